#pragma once

#include "androiddevice.h"
#include "kikentity.h"

#include <QDir>
#include <QList>
#include <QString>
#include <QThread>

class JobReporter;
class QIODevice;
class QTcpSocket;

// The job that writes messages of any loaded data set into an Android phone's messenger. It
// works on the copy of the phone's database that the Android load job left in the phone's cache
// folder ("ab-extract/apps/kik.android/db/kikDatabase.db"): a work copy is made with SQLite's
// online backup (so rows still in the copy's -wal come along), its messages are emptied and
// written again together with the new ones in one merged time order (every row of the phone's
// as it was; a message whose uid the phone holds is not written again), the new users, members,
// attachments and thumbnails are added, and the work copy replaces the local copy. Then the
// database and the thumbnails go back to the phone: as root through the companion app (every
// file staged on the phone, the new database files beside the old ones, before the old ones are
// renamed aside; RootDatabaseSwap), or, when that fails with the phone's database as it was or
// the phone is not rooted, by an adb restore of the whole work folder that the user confirms on
// the phone.
//
// Reports only through `receiver` and stops without a report when the user cancels. Until the
// work copy replaces the local copy, a failure or cancel leaves the local copy as it was.
class AndroidRestoreKikThread : public QThread
{
    Q_OBJECT

public:
    // One file to send to the phone.
    struct _PushFileItem
    {
        QString localPath;
        QString phonePath;
        bool required = false; // a database file: the root route fails when its copy fails
    };

    // device and receiver are not owned and must outlive the job; the messages belong to the
    // caller's data set, which the caller keeps alive until the job has ended.
    AndroidRestoreKikThread(const AndroidDevice *device, KikMessageList messages,
        JobReporter *receiver, QObject *parent = nullptr);
    ~AndroidRestoreKikThread() override;

    const AndroidDevice *device;
    KikMessageList messages;
    JobReporter *receiver;
    QList<_PushFileItem *> pushFiles; // in sending order; owned

    // Time limits in ms; tests shorten them.
    int sessionTimeout; // opening the upload session (10 s)
    int restoreStartWait; // adb restore starting (10 s)
    int restoreProcessWait; // adb restore ending after the instruction box closed (10 min)

    QDir workDir() const;
    QString phoneCopyPath() const;
    QString thumbsDir() const;

    // Sends one local file over the session (open, on this thread) to phonePath as blocks of at
    // most 512 KiB, with progress. Throws the protocol's exceptions, and the integer -1 on cancel.
    void uploadFileThrow(QIODevice *session, const QString &localPath, const QString &phonePath);
    // The root route: stages every file of pushFiles in the su folder, copies the database files
    // as root beside their targets under temporary names and the thumbnails into place, stops
    // the messenger and swaps the database files (RootDatabaseSwap). True when the new database
    // files are in place; false with a text for the user in message when the phone's database is
    // as it was. Throws std::runtime_error naming the phone files that hold the old database when
    // the swap could not end either way, and the integer -1 on a cancel (possible until the
    // uploads are done).
    bool restoreByRootThrow(QIODevice *session, QString &message);
    // The adb restore route: packs the work folder, asks the user to confirm on the phone and
    // waits for adb to end. Throws std::exception on failure and the integer -1 on cancel.
    void restoreByAdbRestoreThrow();

protected:
    void run() override;

private:
    // Steps up to the new local copy and pushFiles; the work copy's path is given.
    void rebuildDatabaseThrow(const QString &workCopy);
    void addThumbnail(const _KikMessage *msg, const QString &localFile, const QString &key);

    QTcpSocket *m_session = nullptr;
};
