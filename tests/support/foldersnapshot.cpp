/*
 * Records the state of a folder tree as sorted text lines, and changes times or write permissions
 * across a tree, so that tests can tell whether anything was written. The functions walk the tree
 * through entriesBelow(), which leaves out root itself, so each adds root on its own.
 * backdateFolder() belongs before the first snapshot, since it changes the times that
 * folderSnapshot() records.
 */
#include "foldersnapshot.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace {

QString mtime(const QFileInfo &info)
{
    return info.lastModified().toUTC().toString(Qt::ISODateWithMs);
}

QStringList entriesBelow(const QString &root)
{
    QStringList paths;
    // Links to folders are listed but not entered, as FollowSymlinks is not set.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    return paths;
}

} // namespace

QStringList folderSnapshot(const QString &root)
{
    const QDir base(root);
    QStringList lines { QStringLiteral(". dir ") + mtime(QFileInfo(root)) };
    for (const QString &path : entriesBelow(root)) {
        const QFileInfo info(path);
        QString line = base.relativeFilePath(path);
        if (info.isDir()) {
            line += QStringLiteral(" dir ") + mtime(info);
        } else {
            QFile f(path);
            QCryptographicHash sha1(QCryptographicHash::Sha1);
            // A file that can not be opened gets the SHA-1 of no data; its size and time still
            // count.
            if (f.open(QIODevice::ReadOnly))
                sha1.addData(&f);
            line += QStringLiteral(" %1 %2 %3")
                        .arg(info.size())
                        .arg(mtime(info), QString::fromLatin1(sha1.result().toHex()));
        }
        lines << line;
    }
    lines.sort();
    return lines;
}

bool backdateFolder(const QString &root)
{
#ifdef Q_OS_UNIX
    QStringList paths = entriesBelow(root);
    paths << root; // last: setting the others does not touch a folder's own time, but be plain
    const timespec past { 1000000000, 0 };
    const timespec times[2] = { past, past };
    bool ok = true;
    // The call stands before "&& ok", so one failure does not keep the remaining entries from
    // being set.
    for (const QString &path : std::as_const(paths))
        ok = utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW)
                == 0
            && ok;
    return ok;
#else
    Q_UNUSED(root);
    return true;
#endif
}

bool setTreeWritable(const QString &root, bool writable)
{
    QStringList paths = entriesBelow(root);
    paths.prepend(root);
    const QFileDevice::Permissions write = QFileDevice::WriteOwner | QFileDevice::WriteUser
        | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    bool ok = true;
    for (const QString &path : std::as_const(paths)) {
        const QFileDevice::Permissions now = QFile::permissions(path);
        // Taking clears every write bit, giving sets the owner's alone: mode 0664 becomes 0444 and
        // then 0644.
        const QFileDevice::Permissions wanted
            = writable ? now | QFileDevice::WriteOwner | QFileDevice::WriteUser : now & ~write;
        ok = QFile::setPermissions(path, wanted) && ok;
    }
    return ok;
}
