#pragma once

#include "jobreporter.h"
#include "kikentity.h"

#include <QDir>
#include <QThread>

class KikLocalDb;

// The job that copies messages from any loaded source into one local store, with their chat
// partners and groups, the groups' members, the chats, the links and the picture and content
// files. Backing the same messages up twice adds nothing the store already holds (messages are
// matched by uid, users by jid, chats by their user). All rows of one run are written in one
// transaction: a cancelled or failed run leaves the store's rows as they were (files already
// copied stay).
class BackupKikMessagesThread : public QThread
{
    Q_OBJECT

public:
    // Keeps its own copy of the list, sorted in message order. The messages' data set must
    // stay alive until the job has ended; `ui` is not owned and must outlive the job.
    BackupKikMessagesThread(const KikMessageList &msgs, const QDir &dbFolder, JobReporter *ui,
        QObject *parent = nullptr);
    ~BackupKikMessagesThread() override;

    KikMessageList messages;
    QDir dbFolder;
    JobReporter *ui;

protected:
    void run() override;

private:
    struct RunState;
    void backupMessageThrow(KikLocalDb &db, RunState &state, const _KikMessage *m);
};
