#pragma once

#include "mbdb.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// Adds or refreshes the Manifest.mbdb records of one file put into a backup that is not
// encrypted: a folder record for every missing folder above relativePath (walking up until a
// recorded folder is met) and the file's own record, keyed by hashName. filePath is the copy
// on this computer whose size, times and contents the record describes. New records take
// consecutive inode numbers after the largest one below 2^31. sha1, when not null, is the
// file's SHA-1 that the caller computed while writing it; otherwise the file is read for it.
// Throws nothing.
void addNewFileRecords(QHash<QString, MbdbRecord> &records, const QString &filePath,
    const QString &domain, const QString &relativePath, const QByteArray &sha1 = QByteArray());

// The same for a caller that adds many files to one set of records: lastInode starts as
// largestInode(records) and is moved on past the numbers each call gives out, so the records are
// not scanned again for every file.
void addNewFileRecords(QHash<QString, MbdbRecord> &records, const QString &filePath,
    const QString &domain, const QString &relativePath, const QByteArray &sha1, qint32 &lastInode);

// The largest inode number below 2^31 among records, 0 when there is none.
qint32 largestInode(const QHash<QString, MbdbRecord> &records);

// The 20-byte SHA-1 of the whole file, or a null array when it cannot be opened.
QByteArray fileSha1(const QString &path);
