/*
 * Finds one work folder for device backups and runs the backup tool into it for a single phone.
 * The root is read from a small path file in the data folder; without a usable entry the mounted
 * volumes are scanned and the choice is written to that file, so that later calls land in the same
 * place. The job takes the folder as its backup root when it is built. Its run() checks the UDID,
 * decides whether an old backup may stay as the base, starts the tool and turns a failure into
 * HTML text for the reporter.
 */
#include "iosmobilebackupthread.h"

#include "backup2tool.h"
#include "cftype.h"
#include "common.h"
#include "settings.h"

#include <QDateTime>
#include <QFile>
#include <QStorageInfo>
#include <QtDebug>
#include <exception>

namespace {

constexpr char kWorkFolder[] = "__quillmarten_iosbk_temp";
constexpr char kPathFile[] = "__quillmarten_iosbk_temp.path";

QString pathFile()
{
    return dataDir().absoluteFilePath(QString::fromLatin1(kPathFile));
}

// An empty result stands for "no usable record": the file cannot be opened, is empty or does not
// hold an absolute path.
QString recordedRoot()
{
    QFile file(pathFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString root = QString::fromUtf8(file.read(4096));
    return QDir::isAbsolutePath(root) ? root : QString();
}

// The volume with the most space free that the program can write to. Block devices only:
// memory file systems and the kernel's own would not hold a backup.
QString chooseRoot()
{
    // The data folder stays the choice when no volume passes the tests. The comparison below is
    // strict, so of two volumes with equal space the first one listed wins.
    QString best = dataDir().absolutePath();
    qint64 bestFree = 0;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady() || volume.isReadOnly()
            || !volume.device().startsWith("/dev/"))
            continue;
        QDir root(volume.rootPath());
        const QString probe = QStringLiteral("__test%1").arg(QDateTime::currentMSecsSinceEpoch());
        // The mount flags do not tell whether this user may write in the volume's root, so a
        // folder is really made there.
        if (!root.mkpath(probe))
            continue;
        root.rmpath(probe);
        if (volume.bytesAvailable() > bestFree) {
            bestFree = volume.bytesAvailable();
            best = root.absolutePath();
        }
    }
    // When this write fails the choice still holds for this call, but the next call finds no
    // record and scans again.
    QFile file(pathFile());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(best.toUtf8());
    return best;
}

} // namespace

QDir iosBackupTempDir()
{
    QString root = recordedRoot();
    if (root.isEmpty())
        root = chooseRoot();
    return QDir(QDir(root).absoluteFilePath(QString::fromLatin1(kWorkFolder)));
}

void removeIosBackupTempDir()
{
    // The folder goes first because its place is read from the path file. With the record deleted
    // first, iosBackupTempDir() would choose a root anew and write the file again.
    removeDir(iosBackupTempDir().absolutePath());
    QFile::remove(pathFile());
}

namespace {

// The maker's help page on resetting the lockdown folder, under the web host setting.
constexpr char kLockdownHelpPage[] = "/help/reset-lockdown-folder.html";

CFType plistOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return CFType::fromPlistData(file.read(16 * 1024 * 1024));
}

// Whether the phone's backup at folder may stay as the base of the next one.
bool keepsBackup(const QDir &folder, const QString &productVersion)
{
    // All three files must be there before any plist is parsed; a folder without one of them is no
    // base.
    for (const char *name : { "Status.plist", "Manifest.plist", "Manifest.mbdb" }) {
        if (!QFileInfo(folder.filePath(QString::fromLatin1(name))).isFile())
            return false;
    }
    const CFType status = plistOfFile(folder.filePath(QStringLiteral("Status.plist")));
    const CFType state = status.value(QStringLiteral("SnapshotState"));
    if (!state.isString() || state.toString() != QLatin1String("finished"))
        return false;
    const CFType manifest = plistOfFile(folder.filePath(QStringLiteral("Manifest.plist")));
    const CFType version
        = manifest.value(QStringLiteral("Lockdown")).value(QStringLiteral("ProductVersion"));
    // The versions must be equal as text: a backup made under 15.1 is not kept for a phone that
    // now runs 15.2.
    return version.isString() && version.toString() == productVersion;
}

} // namespace

// The work folder is settled here, on the thread that builds the job, and not in run(). Without a
// record this includes the scan of the volumes.
IOSMobileBackupThread::IOSMobileBackupThread(const IOSDevice &device, JobReporter *ui, QObject *parent)
    : IOSBackupToolThread(device, iosBackupTempDir(), ui, parent)
{
}

QString IOSMobileBackupThread::mapConnectionError(const QString &message)
{
    QString m = message;
    m.replace(QLatin1Char('<'), QLatin1String("&lt;")).replace(QLatin1Char('>'), QLatin1String("&gt;"));
    // Searching the escaped text is fine, as neither phrase holds an angle bracket. The result is
    // kept because m is overwritten below, before the steps are added.
    const bool lost = m.contains(QLatin1String("Connection to device lost"), Qt::CaseInsensitive);
    if (lost || m.contains(QLatin1String("until Setup is finished"), Qt::CaseInsensitive)) {
        m = lost ? QStringLiteral("Connection to device lost. Please try the following solutions: <br/><br/>")
                 : QStringLiteral("Failed to connect your iPhone. Please try the following solutions: <br/><br/>");
        m += QStringLiteral("A:<br/>Step 1) Restart your iPhone.<br/>Step 2) Connect your iPhone to "
                            "iTunes to backup your iPhone on computer. <br/>Step 3) Run Quillmarten "
                            "software to try again. <br/><br/>");
        m += QStringLiteral("B:<br/>Step 1) Delete the lockdown folder from your computer.(<a "
                            "href=\"%1\">How to</a>) <br/>Step 2) Connect your iPhone to iTunes to "
                            "backup your iPhone on computer.<br/>Step 3) Run Quillmarten software to "
                            "try again. <br/>")
                 .arg(htmlAttributeEscape(Settings::webHost() + QLatin1String(kLockdownHelpPage)));
        return m;
    }
    return m + QStringLiteral("<br/><br/>Note: You can restart your device to try again.");
}

void IOSMobileBackupThread::run()
{
    ui->postUpdateProgress(QStringLiteral("Loading data from Device..."), 0, QString());
    // The UDID names the folder that is deleted below: never join an unchecked one.
    if (!isBackupUdid(device.udid)) {
        ui->postErrorOccurred(invalidUdidText());
        return;
    }
    const QString backup = backupRoot.filePath(device.udid);
    if (QFileInfo::exists(backup) && !keepsBackup(QDir(backup), device.productVersion)) {
        qDebug() << "removing the incomplete or outdated backup of the phone";
        removeDir(backup);
    }
    try {
        backup2tool_op op;
        // 0 makes the tool back up; the restore job passes 1.
        op.op = 0;
        tool->runThrow(op);
        ui->postSucceed(QString());
    } catch (const std::exception &e) {
        // The folder is deleted before the error is posted, so whoever reacts to the report no
        // longer finds a half-written backup. An older backup that served as the base goes with
        // it.
        removeDir(backup);
        ui->postErrorOccurred(mapConnectionError(QString::fromUtf8(e.what())));
    }
}
