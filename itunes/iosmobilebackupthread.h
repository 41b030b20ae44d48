#pragma once

#include "iosbackuptoolthread.h"

#include <QDir>

// The work folder for device backups (the same folder for backup, merge and restore): the
// folder "__quillmarten_iosbk_temp" in a root that is chosen once and recorded as UTF-8 in
// "__quillmarten_iosbk_temp.path" of the data folder. A recorded absolute path is used whether or
// not it still exists. Otherwise the root is the mount point with the most space free among the
// writable block-device volumes where a probe folder can be made (the probe is removed again),
// else the data folder; the choice is recorded when the file can be written. The work folder
// itself is not created. A phone's backup is the folder named by its UDID inside it.
QDir iosBackupTempDir();

// Deletes the work folder with everything in it (links removed, never followed), then the file
// that records its place. Nothing is reported.
void removeIosBackupTempDir();

// The job that backs one phone up with the backup tool into the work folder (into the folder
// named by its UDID). A backup already there stays as the base of the new one only when it is
// complete ("Status.plist" says "finished", Manifest.plist and Manifest.mbdb are there) and of the
// phone's iOS version; otherwise it is deleted first. A failed backup is deleted. A cancel of the
// reporter (even before the job starts) kills the tool and ends the job without an error.
class IOSMobileBackupThread : public IOSBackupToolThread
{
    Q_OBJECT

public:
    // Keeps a copy of the phone's record; `ui` is not owned and must outlive the job.
    IOSMobileBackupThread(const IOSDevice &device, JobReporter *ui, QObject *parent = nullptr);

    // The work folder; the new backup is its subfolder named by the UDID.
    const QDir &workDir() const { return backupRoot; }

    // The text shown for a failure message of the backup tool: escaped, and with the steps to
    // take when the connection was lost or the phone is not set up; otherwise with a note to
    // restart the phone.
    static QString mapConnectionError(const QString &message);

protected:
    void run() override;
};
