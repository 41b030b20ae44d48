#pragma once

#include <QString>
#include <functional>

class QWidget;

// The program's file dialogs, behind one seam so that tests can answer them. GUI thread only.

// QFileDialog::getSaveFileName with the same arguments and no options; "" when cancelled.
// When selectedFilter is given, it receives the file type the user chose (one of filter's
// ";;"-separated entries). When a responder is installed (setFileDialogResponder), it answers
// instead.
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &dir,
    const QString &filter, QString *selectedFilter = nullptr);

// QFileDialog::getExistingDirectory with the same arguments and the option ShowDirsOnly; "" when
// cancelled. When a responder is installed, it answers instead (FileDialogCall::Directory, no
// filter).
QString getExistingDirectory(QWidget *parent, const QString &caption, const QString &dir);

// Test seam. While a responder is installed no dialog is shown: the responder receives the
// dialog's description and its answer is the chosen path ("" = cancelled); it sets the chosen
// file type through selectedFilter when that is not null. An empty responder restores the real
// dialogs. Returns the responder installed before.
struct FileDialogCall
{
    enum Kind { Save, Directory };
    Kind kind;
    QString caption;
    QString dir;
    QString filter;
    QString *selectedFilter; // where the chosen file type goes; null when the caller needs none
};
using FileDialogResponder = std::function<QString(const FileDialogCall &call)>;
FileDialogResponder setFileDialogResponder(FileDialogResponder responder);
