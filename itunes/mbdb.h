#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

class QIODevice;

// One string field of Manifest.mbdb: a 16-bit length as stored (0xFFFF marks a null string)
// and its bytes. Length and bytes are kept separately, exactly as the file has them.
struct MbdbString
{
    quint16 length = 0xFFFF;
    QByteArray bytes;

    MbdbString() = default;
    // A string holding exactly these bytes (length = their count); the caller keeps them
    // below 0xFFFF bytes.
    static MbdbString fromBytes(const QByteArray &bytes);
    static MbdbString fromText(const QString &text) { return fromBytes(text.toUtf8()); }

    // True when length is neither 0 nor 0xFFFF.
    bool hasBytes() const { return length != 0 && length != 0xFFFF; }
    // The bytes decoded as UTF-8 up to the first zero byte; "" for a null or empty string.
    QString toString() const;
};

struct MbdbProperty
{
    MbdbString name;
    MbdbString value;
};

// One record of Manifest.mbdb: a backed-up file, folder or link of the device.
struct MbdbRecord
{
    MbdbString domain;
    MbdbString path;
    MbdbString linkTarget;
    MbdbString dataHash;
    MbdbString encryptionKey;
    quint16 mode = 0;
    quint32 inodeHigh = 0;
    quint32 inodeLow = 0;
    quint32 uid = 0;
    quint32 gid = 0;
    quint32 mtime = 0;
    quint32 atime = 0;
    quint32 ctime = 0;
    quint64 size = 0;
    quint8 protectionClass = 0;
    QList<MbdbProperty> properties;

    // hashName of the texts of domain and path: the file's name in the backup folder.
    QString backupFileName() const;
    // True when size is 0 and the link target is empty, whatever the mode says.
    bool isDir() const;
};

// Reads a Manifest.mbdb file; records are keyed by their backupFileName, a later record of
// the same domain and path replacing the earlier one. The first 6 bytes are skipped unread.
// Throws std::runtime_error when the file cannot be opened or ends inside a record; nothing
// of a failed read is kept.
QHash<QString, MbdbRecord> readMbdbThrow(const QString &path);
// The same over an open, readable device (from its current position to its end).
QHash<QString, MbdbRecord> readMbdbThrow(QIODevice &device);

// Sorts records in place with mbdbRecordLessThan and writes them as a complete
// Manifest.mbdb at path. The file is written under a temporary name and renamed into place,
// so a failure leaves the former file intact. Throws std::runtime_error.
void writeMbdbThrow(QList<MbdbRecord> &records, const QString &path);
// The same onto an open, writable device (header and records; no sorting, no renaming).
void writeMbdbThrow(const QList<MbdbRecord> &records, QIODevice &device);

// Order of records: by the text of domain, then of path, case-sensitively by UTF-16 code
// units. Null and empty strings sort alike, before any other text.
bool mbdbRecordLessThan(const MbdbRecord &a, const MbdbRecord &b);
// Sorts records with mbdbRecordLessThan, keeping equal records in their order.
void sortMbdbRecords(QList<MbdbRecord> &records);

// 40 lower-case hex digits of the SHA-1 of the UTF-8 of domain + "-" + path.
QString hashName(const QString &domain, const QString &path);
