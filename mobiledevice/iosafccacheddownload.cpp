/*
 * Copies files and folder trees from the phone to local disk, using a manifest of modification
 * times to skip unchanged files. A folder copy lists the phone folder, maps the names to local
 * ones, checks that the target stays inside the root, and passes files to the file copy and
 * subfolders to itself. The manifest and the read buffer are shared by the copies of one object.
 * Cancelling throws the integer -1, which passes by handlers for std::exception and must be caught
 * separately.
 */
#include "iosafccacheddownload.h"

#include "afcclient.h"
#include "common.h"
#include "jobreporter.h"
#include "servicesocket.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <stdexcept>

namespace {

constexpr int kBufferSize = 524288;
constexpr int kMaxDepth = 64;

[[noreturn]] void throwText(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

[[noreturn]] void throwCannotRead(const QString &phonePath)
{
    throwText(QStringLiteral("Please restart your phone to try again.<br/><br/>can not read %1.")
                  .arg(htmlEscape(phonePath)));
}

QString lastPart(const QString &phonePath)
{
    // "/DCIM/IMG_1.JPG" gives "IMG_1.JPG"; a path ending in a slash gives an empty name, which
    // localName turns into "_".
    return phonePath.section(QLatin1Char('/'), -1);
}

// A phone name as a local name that stays inside its folder.
QString localName(const QString &phoneName)
{
    const QString name = validFileName(phoneName);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QLatin1Char('_') + name;
    return name;
}

// The modification time in whole seconds as the cache keeps it; -1 when there is none.
int cacheStamp(const _AfcFileInfo &info)
{
    if (!info.mtime.isValid())
        return -1;
    // Times beyond the int range wrap: 2200000000 becomes -2094967296. Stored and compared stamps
    // both come from here, so they still match.
    return int(quint32(quint64(info.mtime.toSecsSinceEpoch())));
}

QString kib(qint64 bytes)
{
    // Whole KiB, rounded down: 1535 bytes show as 1.
    return QLocale().toString(bytes / 1024);
}

} // namespace

IOSAfcCachedDownload::IOSAfcCachedDownload(const QString &manifestDbPath, JobReporter *ui)
    : ui(ui)
    , manifest(manifestDbPath)
{
}

void IOSAfcCachedDownload::checkCancelThrow() const
{
    if (ui && ui->cancelled)
        throw -1;
}

void IOSAfcCachedDownload::downloadFileThrow(
    AfcClient &afc, const _AfcFileInfo &remote, const QString &localPath, bool useCache)
{
    checkCancelThrow();
    const QFileInfo localInfo(localPath);
    // Runs before the kind check, so the parent folder appears even for a skipped record. A
    // failure here shows up when the local file is opened.
    QDir().mkpath(localInfo.absolutePath());
    if (remote.isDir() || !remote.isFile())
        return;
    const int stamp = cacheStamp(remote);
    // The local file must exist as well, so a copy deleted by the user is fetched again despite
    // its row.
    if (useCache && localInfo.isFile() && manifest.lastDate(remote.path) == stamp)
        return;

    // Every wait for the phone below ends as soon as the job is cancelled.
    ServiceCancelScope scope(ui ? &ui->cancelled : nullptr);
    AfcFile file;
    // The phone file is opened before the local one is truncated, so a refused read leaves an
    // older local copy intact.
    if (!afc.openRead(remote.path, &file)) {
        checkCancelThrow();
        throwCannotRead(remote.path);
    }
    QFile local(localPath);
    if (!local.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throwText(QStringLiteral("can not create %1.%2").arg(localPath, local.errorString()));
    if (buffer.isNull())
        buffer.resize(kBufferSize);

    auto failLocal = [&] {
        // The text is read first because close() can clear it.
        const QString error = local.errorString();
        local.close();
        // The partial file stays, but is never taken for a current copy.
        if (useCache)
            manifest.remove(remote.path);
        throwText(QStringLiteral("write file %1 failed. %2").arg(localPath, error));
    };

    const QString name = lastPart(remote.path);
    const QString total = kib(remote.size);
    qint64 copied = 0;
    // If the phone fills the blocks, 1200000 bytes arrive as 524288, 524288 and 151424, and the
    // short third block ends the loop. A file of exactly 1048576 bytes needs a third read that
    // returns 0.
    for (;;) {
        if (ui && ui->cancelled) {
            local.close();
            local.remove();
            throw -1;
        }
        const int n = file.read(buffer.data(), int(buffer.size()));
        if (n < 0) {
            // A failed read is not the end of the file: nothing of it is kept.
            local.close();
            // An older manifest row may remain, but without the local file the check at the top
            // does not skip the next copy.
            local.remove();
            checkCancelThrow();
            throwCannotRead(remote.path);
        }
        if (n == 0)
            break;
        if (local.write(buffer.constData(), n) != n)
            failLocal();
        copied += n;
        if (ui)
            ui->postUpdateProgress(QString(), -1,
                QStringLiteral("Loading %1, %2KB / %3KB").arg(name, kib(copied), total));
        // A short block means the phone already answered the end of the file.
        if (n < buffer.size())
            break;
    }
    // QFile buffers writes, so a full disk may first show here or in close(), not in write().
    if (!local.flush())
        failLocal();
    local.close();
    if (local.error() != QFileDevice::NoError)
        failLocal();
    // Stored after flush and close have succeeded, so a failed write never records the new stamp.
    if (useCache)
        manifest.setLastDate(remote.path, stamp);
}

void IOSAfcCachedDownload::downloadDirThrow(
    AfcClient &afc, const _AfcFileInfo &remoteDir, const QDir &localParent, bool useCache)
{
    const QString root = localParent.absolutePath();
    // The parent is also the root, which stays the same through the recursion while the parent
    // moves down. The first folder is level 1, so level 64 is still copied and level 65 fails.
    downloadDirInsideThrow(afc, remoteDir, root, root, 1, useCache);
}

void IOSAfcCachedDownload::downloadDirInsideThrow(AfcClient &afc, const _AfcFileInfo &remoteDir,
    const QString &localParent, const QString &root, int depth, bool useCache)
{
    checkCancelThrow();
    if (!remoteDir.isDir())
        return;
    if (depth > kMaxDepth)
        throwCannotRead(remoteDir.path);
    const QString localDir = localParent + QLatin1Char('/') + localName(lastPart(remoteDir.path));
    if (!isPathInside(root, localDir))
        throwCannotRead(remoteDir.path);

    QList<_AfcFileInfo> entries;
    try {
        ServiceCancelScope scope(ui ? &ui->cancelled : nullptr);
        entries = afc.listThrow(remoteDir.path);
    } catch (const std::exception &) {
        // A listing cut short by a cancel is the cancel, not a failure of the phone.
        checkCancelThrow();
        throw;
    }
    // A listing can also return normally although the job was cancelled meanwhile.
    checkCancelThrow();
    // Local folders are created by the file copy, so a phone folder without files below it leaves
    // none. Entries that are neither file nor folder are passed over.
    for (const _AfcFileInfo &entry : entries) {
        if (entry.isFile()) {
            const QString localPath = localDir + QLatin1Char('/') + localName(lastPart(entry.path));
            if (!isPathInside(root, localPath))
                throwCannotRead(entry.path);
            downloadFileThrow(afc, entry, localPath, useCache);
        } else if (entry.isDir()) {
            downloadDirInsideThrow(afc, entry, localDir, root, depth + 1, useCache);
        }
    }
}
