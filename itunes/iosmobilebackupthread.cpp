#include "iosmobilebackupthread.h"

#include "common.h"

#include <QDateTime>
#include <QFile>
#include <QStorageInfo>

namespace {

constexpr char kWorkFolder[] = "__quillmarten_iosbk_temp";
constexpr char kPathFile[] = "__quillmarten_iosbk_temp.path";

QString pathFile()
{
    return dataDir().absoluteFilePath(QString::fromLatin1(kPathFile));
}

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
    QString best = dataDir().absolutePath();
    qint64 bestFree = 0;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady() || volume.isReadOnly()
            || !volume.device().startsWith("/dev/"))
            continue;
        QDir root(volume.rootPath());
        const QString probe = QStringLiteral("__test%1").arg(QDateTime::currentMSecsSinceEpoch());
        if (!root.mkpath(probe))
            continue;
        root.rmpath(probe);
        if (volume.bytesAvailable() > bestFree) {
            bestFree = volume.bytesAvailable();
            best = root.absolutePath();
        }
    }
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
    removeDir(iosBackupTempDir().absolutePath());
    QFile::remove(pathFile());
}
