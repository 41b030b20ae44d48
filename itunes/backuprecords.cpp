/*
 * Keeps the record set of a backup in step with a file copied into it. Missing folder records are
 * added from the file upwards, then the file's own record is created or refreshed with size, times
 * and SHA-1. New records draw inode numbers from a running counter that the caller may carry from
 * file to file.
 */
#include "backuprecords.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr quint16 kFolderMode = 040700;
constexpr quint16 kFileMode = 0100644;

quint32 unixTime(const QDateTime &t)
{
    return t.isValid() ? quint32(t.toSecsSinceEpoch()) : 0;
}

MbdbRecord newRecord(const QString &domain, const QString &path, quint16 mode, quint32 inode,
    quint32 mtime, quint32 ctime)
{
    MbdbRecord r;
    r.domain = MbdbString::fromText(domain);
    r.path = MbdbString::fromText(path);
    r.mode = mode;
    r.inodeLow = inode;
    r.uid = 501;
    r.gid = 501;
    r.mtime = mtime;
    r.atime = mtime;
    r.ctime = ctime;
    r.protectionClass = 4;
    return r;
}

} // namespace

QByteArray fileSha1(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // A read error gives a null array as well, not the digest of part of the file.
    if (!hash.addData(&file))
        return QByteArray();
    return hash.result();
}

qint32 largestInode(const QHash<QString, MbdbRecord> &records)
{
    qint32 largest = 0;
    // Numbers from 2^31 up turn negative in the cast and so never beat the starting 0.
    for (const MbdbRecord &r : records)
        largest = qMax(largest, qint32(r.inodeLow));
    return largest;
}

void addNewFileRecords(QHash<QString, MbdbRecord> &records, const QString &filePath,
    const QString &domain, const QString &relativePath, const QByteArray &sha1)
{
    qint32 lastInode = largestInode(records);
    addNewFileRecords(records, filePath, domain, relativePath, sha1, lastInode);
}

void addNewFileRecords(QHash<QString, MbdbRecord> &records, const QString &filePath,
    const QString &domain, const QString &relativePath, const QByteArray &sha1, qint32 &lastInode)
{
    qint32 next = lastInode;

    const QFileInfo info(filePath);
    const quint64 size = info.exists() ? quint64(info.size()) : 0;
    const quint32 mtime = unixTime(info.lastModified());
    // Not every file system keeps a birth time; the status change time stands in then.
    const QDateTime born = info.birthTime();
    const quint32 ctime = unixTime(born.isValid() ? born : info.metadataChangeTime());

    QString p = relativePath;
    qsizetype i = p.lastIndexOf(QLatin1Char('/'));
    // With lastInode 100 and "a/b/c.txt", "a/b" gets 101, "a" 102 and the file 103. The walk stops
    // at the first recorded folder, taking those above it as recorded too.
    while (i > 0) {
        p = p.left(i);
        const QString key = hashName(domain, p);
        if (records.contains(key))
            break;
        ++next;
        records.insert(key, newRecord(domain, p, kFolderMode, quint32(next), mtime, ctime));
        i = p.lastIndexOf(QLatin1Char('/'));
    }

    const QString key = hashName(domain, relativePath);
    // Searched only after the folder inserts, because inserting into a QHash can invalidate
    // iterators. A record found here keeps its inode, mode and owner; only hash, times and size
    // change.
    auto it = records.find(key);
    if (it == records.end())
        it = records.insert(
            key, newRecord(domain, relativePath, kFileMode, quint32(++next), mtime, ctime));
    lastInode = next;
    const QByteArray digest = sha1.isNull() ? fileSha1(filePath) : sha1;
    it->dataHash = MbdbString::fromBytes(digest);
    it->mtime = mtime;
    it->atime = mtime;
    it->ctime = ctime;
    it->size = size;
}
