#pragma once

#include "iosdevice.h"
#include "jobreporter.h"

#include <QDir>
#include <QThread>

class backup2tool;

// What the device backup and restore jobs share: the phone's record (a copy), the reporter, the
// work folder and the backup tool runner for the phone and that folder. The runner watches the
// reporter's cancel flag from construction on, so a cancel that comes before the job starts
// still stops it, and its progress reaches the reporter through backupUpdate.
class IOSBackupToolThread : public QThread
{
    Q_OBJECT

public:
    ~IOSBackupToolThread() override;

    // Whether udid may name a phone's backup folder in the work folder: a valid identifier of a
    // connected phone, not the "virtual_" one of a kept copy. The jobs join nothing else to the
    // work folder.
    static bool isBackupUdid(const QString &udid);
    // The error of a job whose phone fails isBackupUdid.
    static QString invalidUdidText();

    IOSDevice device;
    JobReporter *ui;
    QDir backupRoot;
    backup2tool *tool;

public slots:
    // Shows the runner's percent (truncated) in the reporter; its texts are not shown.
    void backupUpdate(double progress, QString title, QString detail);

protected:
    // `ui` is not owned and must outlive the job.
    IOSBackupToolThread(const IOSDevice &device, const QDir &backupRoot, JobReporter *ui,
        QObject *parent);
};
