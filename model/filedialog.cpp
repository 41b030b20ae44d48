/*
 * Sends a request for a path to the installed responder, or to Qt's dialog when there is none,
 * deciding anew on each call.
 */
#include "filedialog.h"

#include <QFileDialog>

namespace {

FileDialogResponder &installedResponder()
{
    // Built on first use, so a responder can be installed even during another file's static
    // initialisation.
    static FileDialogResponder responder;
    return responder;
}

} // namespace

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
    const QString &filter, QString *selectedFilter)
{
    if (const FileDialogResponder &responder = installedResponder())
        return responder(FileDialogCall { FileDialogCall::Save, caption, dir, filter, selectedFilter });
    return QFileDialog::getSaveFileName(parent, caption, dir, filter, selectedFilter);
}

QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir)
{
    if (const FileDialogResponder &responder = installedResponder())
        return responder(
            FileDialogCall { FileDialogCall::Directory, caption, dir, QString(), nullptr });
    return QFileDialog::getExistingDirectory(parent, caption, dir, QFileDialog::ShowDirsOnly);
}

FileDialogResponder setFileDialogResponder(FileDialogResponder responder)
{
    // Moved out before the slot is overwritten; passing the returned value back in later
    // reinstates the earlier responder.
    FileDialogResponder previous = std::move(installedResponder());
    installedResponder() = std::move(responder);
    return previous;
}
