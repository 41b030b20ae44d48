/*
 * Sets up the backup tool runner for one phone and work folder and links it to the job's reporter:
 * the cancel flag flows in, and progress flows out through backupUpdate. The runner is created and
 * released with the job.
 */
#include "iosbackuptoolthread.h"

#include "backup2tool.h"

IOSBackupToolThread::IOSBackupToolThread(
    const IOSDevice &device, const QDir &backupRoot, JobReporter *ui, QObject *parent)
    : QThread(parent)
    , device(device)
    , ui(ui)
    , backupRoot(backupRoot)
    , tool(new backup2tool(device.device, device.udid, backupRoot))
{
    tool->watchCancel(&ui->cancelled);
    // Direct: the reporter's posts are safe from the job's thread.
    connect(tool, &backup2tool::update, this, &IOSBackupToolThread::backupUpdate,
        Qt::DirectConnection);
}

IOSBackupToolThread::~IOSBackupToolThread()
{
    // Deletion waits for the event loop of the thread the runner lives in.
    tool->deleteLater();
}

bool IOSBackupToolThread::isBackupUdid(const QString &udid)
{
    return IOSDevice::isValidUdid(udid) && !udid.startsWith(QLatin1String("virtual_"));
}

QString IOSBackupToolThread::invalidUdidText()
{
    return QStringLiteral("The iPhone reported an invalid device identifier.");
}

void IOSBackupToolThread::backupUpdate(double progress, QString, QString)
{
    ui->postUpdateProgress(QString(), int(progress), QString());
}
