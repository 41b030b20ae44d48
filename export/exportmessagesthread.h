#pragma once

#include "kikentity.h"
#include "usedfilenames.h"

#include <QPair>
#include <QStringList>
#include <QThread>

class JobReporter;

// The job behind the window's export commands. Text and CSV go into the one file `path`, in
// message order; PDF and HTML into the folder `path` (created when missing), one file per chat
// named after the chat's display name, chats in ascending id, each in message order; an HTML
// export also gets copies of the style sheet and bubble pictures ("files"), the emoji pictures
// ("emoji") and smiley pictures ("kikemoji") of the installation folder. Messages without a
// chat are skipped and not counted.
//
// Every file is written under a temporary name beside its target and renamed into place once
// the whole export has succeeded, the older files it replaces kept aside until the last rename
// has succeeded (a failed rename puts them back). A failure or a cancel removes the temporary
// files, this run's copies and the folders this run made, so an older file of the same name
// survives; copies of pictures and attachments never replace an existing file. Reports
// only through `form` (progress, success "Successfully exported N Messages.", error texts); a
// cancel posts nothing. The messages and `form` must outlive the job.
class ExportMessagesThread : public QThread
{
    Q_OBJECT

public:
    ExportMessagesThread(KikMessageList messages, const QString &path, unsigned format,
        JobReporter *form, QObject *parent = nullptr);
    ~ExportMessagesThread() override;

    // The file name of a chat's PDF or HTML file: the chat user's display name without tabs,
    // line breaks and the invisible marks U+202A, U+00A0 and U+202C, made a valid file name, with
    // suffix (".pdf"); "unknown-chat" + suffix for a chat without user or a name that cleans to
    // nothing. Cut to 255 bytes of UTF-8; "(1)", "(2)", ... before the suffix when the name
    // (ignoring case) is in `used`, to which the result is added.
    static QString chatFileName(const _KikChat *chat, const QString &suffix, UsedFileNames &used);

protected:
    void run() override;

private:
    void exportFileThrow();
    void exportFolderThrow();
    void copyAssets();
    void copyFolder(const QString &name, const QString &into);
    // Throws -1 once the user cancelled.
    void progress();
    void countMessage();
    QString temporaryName(const QString &folder);
    void commitThrow();
    void rollBack();

    KikMessageList messages;
    QString path;
    unsigned format;
    JobReporter *form;

    int m_total = 0;
    int m_count = 0;
    int m_lastPercent = -1;
    QList<QPair<QString, QString>> m_pending; // temporary file, its target
    QStringList m_createdFiles; // copies this run made
    QStringList m_createdDirs; // folders this run made, the outermost first
};
