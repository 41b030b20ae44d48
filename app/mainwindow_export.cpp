/*
 * Passes the messages it is given to a printer, or asks for a file and writes them to it on a
 * worker thread through runJob.
 */
#include "exportmessagesthread.h"
#include "exporttarget.h"
#include "filedialog.h"
#include "kikmsgprinter.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "progressform.h"

#include <QDateTime>
#include <QDir>

// The print and export launchers of the Print and Export command families.

void MainWindow::printMessages(KikMessageList messages)
{
    KikMsgPrinter printer(this);
    printer.print(messages);
}

void MainWindow::exportMessages(KikMessageList messages)
{
    QStringList filters;
    for (const char *filter : kExportFilters)
        filters << tr(filter);
    // The time in the proposed name, down to the second, keeps successive exports from suggesting
    // the same file.
    const QString proposed = QDir(QDir::homePath())
                                 .filePath(QStringLiteral("chats(%1)").arg(
                                     QDateTime::currentDateTime().toString(
                                         QStringLiteral("yyyyMMdd-hhmmss"))));
    QString selected;
    const QString name = getSaveFileName(this, tr("IDS_SEL_EXPORT_MESSAGES_PATH"), proposed,
        filters.join(QStringLiteral(";;")), &selected);
    if (name.isEmpty())
        return;
    // The format is chosen by the position of the selected filter text, so filters must keep the
    // order of kExportFilters. A text not in the list gives -1.
    const std::optional<ExportTarget> target = exportTarget(int(filters.indexOf(selected)), name);
    if (!target) {
        showWarning(QStringLiteral("unknown export format."));
        return;
    }

    ProgressForm progress(QString(), this);
    ExportMessagesThread job(messages, target->path, target->format, &progress, this);
    runJob(progress, job);
}
