#pragma once

#include "iosbackuptoolthread.h"

// The job that puts a phone's backup in the work folder (the folder named by its UDID in
// backupRoot) back on the phone with the backup tool: the last step of a transfer into a phone
// that refused its app container. While the tool runs, the backup's Info.plist is kept aside as
// "Info.plist-<start time in ms>" and it is back under its own name after every ending: success,
// failure and cancel. A cancel of the reporter (even before the job starts) kills the tool and
// ends the job without a report. The backup folder itself is left as it is.
class IOSMobileRestoreThread : public IOSBackupToolThread
{
    Q_OBJECT

public:
    // Keeps a copy of the phone's record and of backupRoot; `ui` is not owned and must outlive
    // the job.
    IOSMobileRestoreThread(const IOSDevice &device, const QDir &backupRoot, JobReporter *ui,
        QObject *parent = nullptr);

    // The text shown for a failure message of the backup tool during a restore: the help on
    // Find My iPhone or on the space the phone lacks when the tool names them, otherwise the
    // backup job's connection-error text.
    static QString mapRestoreError(const QString &message);

protected:
    void run() override;
};
