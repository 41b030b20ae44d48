#pragma once

#include "afcclient.h"
#include "iosafcfiledownload.h"
#include "iosdevice.h"
#include "iosmergewafiles2itunesbkthread.h"
#include "jobreporter.h"
#include "kikentity.h"

#include <QDir>
#include <QList>
#include <QString>
#include <QThread>

class IOSKikDb;

// The job that writes messages of any loaded data set into the iPhone messenger's database. It
// works on the local mirror of the messenger's app container (`IOSDevice::kikCacheDir`), which
// the caller has just filled from the phone or from a backup: users, chats, messages and their
// attachment rows go into the mirror's "Documents/kik.sqlite" in one transaction, the
// attachment property lists and content metadata archives the messenger expects are written
// beside it, and the database is finished and closed cleanly (checkpointed, no -wal left).
//
// Then the changed files go to their destination:
// - direct mode: over house_arrest into the phone's container. The database travels under a
//   temporary name; the phone's -shm, -wal and -journal are renamed aside, the new file is
//   renamed over "/Documents/kik.sqlite" and the aside files are removed (IOSPhoneDbSwap), so
//   the messenger never plays an old -wal or -journal back over the new database. A failure or
//   cancel before the rename puts the side files back and removes the temporary file, leaving
//   the phone's database as it was; when the connection is gone, the error names what may be
//   left aside on the phone.
// - backup mode: every file is queued in `files` for the backup merge, in the order it was
//   put; the database comes last with its -shm, -wal and -journal (zero-length when the mirror
//   has none, so a backup's old -wal or -journal is replaced). The phone is never contacted.
//
// A cancel is seen once per message and before the commit: the mirror's database then keeps
// its old rows. Attachment and metadata files already written in the mirror stay.
class IOSRestoreKikMsgThread : public QThread
{
    Q_OBJECT

public:
    // Keeps a copy of the device record and of the list; the messages stay owned by the
    // caller's data set, which must live until the job has ended. `ui` is not owned and must
    // outlive the job. Nothing touches the phone or the mirror yet; the caller sets
    // `directMode` before start().
    IOSRestoreKikMsgThread(const IOSDevice &device, const KikMessageList &messages, JobReporter *ui,
        QObject *parent = nullptr);
    // Waits for the job and closes the phone connection.
    ~IOSRestoreKikMsgThread() override;

    // The single exit of every file: in direct mode uploads localPath to the absolute phone
    // path devicePath (throws the uploader's exceptions, the integer -1 of a cancel included);
    // otherwise queues it for the backup merge under domain, with devicePath's leading "/"
    // removed, without reading the local file.
    void putFileThrow(
        const QString &localPath, const QString &devicePath, bool overwrite, const QString &domain);

    bool directMode = true;
    // Messages handled (those whose chat has a user, messages the database held already
    // included); read by the caller after a successful run.
    int writtenCount = 0;
    // The files for the backup merge, in the order they were put; empty in direct mode.
    QList<IOSMergeWAFiles2iTunesBKThread::_FileItem> files;
    IOSDevice device;
    KikMessageList messages;
    JobReporter *ui;
    IOSAfcFileDownload uploader;
    AfcClient afc; // opened by run in direct mode only

    // The name under which the new database travels to the phone before it replaces the old.
    static const QString phoneTempDatabase;

protected:
    void run() override;

private:
    void writeMessageThrow(IOSKikDb &db, const QDir &mirror, const _KikMessage *m);
    void putAttachmentFilesThrow(const QDir &mirror, const _KikMessage *m);
    void putDatabaseThrow(const QDir &mirror);
    void replacePhoneDatabaseThrow(const QString &localDb);
};
