#pragma once

#include <QString>
#include <functional>

class QWidget;

// The program's file dialogs, behind one seam so that tests can answer them. GUI thread only.

// QFileDialog::getSaveFileName with the same arguments and no options; "" when cancelled.
// When a responder is installed (setFileDialogResponder), it answers instead.
QString getSaveFileName(
    QWidget *parent, const QString &caption, const QString &dir, const QString &filter);

// Test seam. While a responder is installed no dialog is shown: the responder receives the
// dialog's description and its answer is the chosen path ("" = cancelled). An empty responder
// restores the real dialogs. Returns the responder installed before.
struct FileDialogCall
{
    enum Kind { Save };
    Kind kind;
    QString caption;
    QString dir;
    QString filter;
};
using FileDialogResponder = std::function<QString(const FileDialogCall &call)>;
FileDialogResponder setFileDialogResponder(FileDialogResponder responder);
