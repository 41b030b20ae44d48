#pragma once

#include "androiddevice.h"

#include <QDir>
#include <QString>
#include <QThread>

class JobReporter;
class QTcpSocket;

// The job that brings the messenger's database (and, on the root route, its thumbnails) from a
// phone into the phone's cache folder: cacheDir()/"ab-extract", a backup tree with
// "apps/kik.android/db/kikDatabase.db". Two routes: as root through the companion app (the
// database with its -journal, -shm and -wal files, staged in "<storage1>/Kik/su"), or, when
// that fails or the phone is not rooted, through an adb backup that the user confirms on the
// phone. Reports only through `receiver` (percent 99 while it works, then success with an empty
// text, or one error) and stops without a report when the user cancels.
//
// After wait() the caller reads the copy (on success), `skippedCount` and `abFile`; it deletes
// `abFile` when it exists, in every outcome.
class AndroidLoadKikThread : public QThread
{
    Q_OBJECT

public:
    // device and receiver are not owned and must outlive the job. tempDir receives the adb
    // backup archive. fetchDb false only checks the copy an earlier fetch left.
    AndroidLoadKikThread(const AndroidDevice *device, QDir tempDir, bool fetchDb,
        JobReporter *receiver, QObject *parent = nullptr);
    ~AndroidLoadKikThread() override;

    const AndroidDevice *device;
    QDir tempDir;
    bool fetchDb;
    JobReporter *receiver;
    QTcpSocket *session = nullptr; // the download session of one run (root route only)
    // Thumbnails of the root route that could not be fetched: a name that is not a plain file
    // name, a copy refused by the phone, or a file that arrived empty.
    int skippedCount = 0;
    QString abFile; // the archive of the adb backup route; empty when that route was not taken

    // Time limits in ms; tests shorten them.
    int sessionTimeout; // opening the session (10 s)
    int backupProcessWait; // the adb backup process (90 s)
    int backupFileWait; // a usable archive after the user's confirmation (90 s)
    int backupPollInterval; // between looks at the archive (500 ms)

    // The backup tree of the phone's messenger data, and the copied database in it.
    QDir workDir() const;
    QString phoneCopyPath() const;
    QString thumbsDir() const;

    // The root route: true when the copy was fetched. False when the route failed; message then
    // holds the failure and the note that the adb backup route comes next. Only the integer -1
    // of a cancel leaves it as an exception.
    bool copyDbByRootThrow(QString &message);
    // The adb backup route: returns when the archive was unpacked into the work folder, or when
    // the user cancelled; throws std::exception on failure.
    void copyDbByAdbBackupThrow();
    // Copies one phone file that the companion app can read to localPath over `session` (which
    // must be open), one block at a time. True when a non-empty file was written or, with force
    // false, a non-empty one was already there; false when it arrived empty (nothing is left).
    // Throws std::runtime_error (the partial file deleted), also when more or fewer bytes came
    // than the app announced, and the integer -1 on cancel.
    bool downloadFileThrow(const QString &remotePath, const QString &localPath, bool force);

protected:
    void run() override;

private:
    void fetchThumbnailsThrow();
    // The folder root copies are staged in; empty when storage1 is not a sound absolute path.
    QString suFolder() const;
};
