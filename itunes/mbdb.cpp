/*
 * Reads and writes Manifest.mbdb, a six-byte header followed by records laid end to end, without a
 * record count. readRecordThrow and writeRecordThrow go through the same fields in the same order
 * on top of small big-endian helpers, so a change to one needs the matching change in the other.
 * Failures travel to the caller as std::runtime_error. Records that were read are keyed by the
 * name hashName builds, and the writer that takes a path sorts its list before writing.
 */
#include "mbdb.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace {

const char kHeader[6] = { 'm', 'b', 'd', 'b', 0x05, 0x00 };

// file is null for a device that is not a QFileDevice, such as a QBuffer; then the error text
// alone decides whether fallback is used.
[[noreturn]] void throwDevice(const QIODevice &device, const char *fallback)
{
    // A plain short read leaves no error of the device's own; say what happened instead.
    const auto *file = qobject_cast<const QFileDevice *>(&device);
    QString text = device.errorString();
    if ((file && file->error() == QFileDevice::NoError) || text.isEmpty()
        || text == QLatin1String("Unknown error"))
        text = QString::fromLatin1(fallback);
    throw std::runtime_error(text.toUtf8().toStdString());
}

const char kCutShort[] = "Manifest.mbdb is damaged: a record ends before its last field.";
const char kWriteFailed[] = "Manifest.mbdb could not be written.";

void readExactThrow(QIODevice &device, char *to, qint64 n)
{
    // An error (-1) and a short count take the same way out, so callers can use the buffer without
    // checking it.
    if (device.read(to, n) != n)
        throwDevice(device, kCutShort);
}

quint8 readUInt8Throw(QIODevice &device)
{
    char c;
    readExactThrow(device, &c, 1);
    return quint8(c);
}

quint16 readUInt16Throw(QIODevice &device)
{
    uchar b[2];
    readExactThrow(device, reinterpret_cast<char *>(b), 2);
    // The first byte is the high one: 0x01 0x02 gives 0x0102, which is 258.
    return qFromBigEndian<quint16>(b);
}

quint32 readUInt32Throw(QIODevice &device)
{
    uchar b[4];
    readExactThrow(device, reinterpret_cast<char *>(b), 4);
    return qFromBigEndian<quint32>(b);
}

quint64 readUInt64Throw(QIODevice &device)
{
    uchar b[8];
    readExactThrow(device, reinterpret_cast<char *>(b), 8);
    return qFromBigEndian<quint64>(b);
}

MbdbString readMbdbStringThrow(QIODevice &device)
{
    MbdbString s;
    s.length = readUInt16Throw(device);
    if (s.length == 0) {
        s.bytes = QByteArray(""); // empty, not null: keeps it apart from the null string
        return s;
    }
    // The null marker has no bytes after it; reading on would swallow the fields that follow.
    // bytes stays null here.
    if (s.length == 0xFFFF)
        return s;
    // A string cut by the end of the file ends the read here rather than leaving a record
    // that can never be written back.
    if (!device.isSequential() && device.size() - device.pos() < s.length)
        throwDevice(device, kCutShort);
    s.bytes.resize(s.length);
    // A sequential device has no usable size, so there a cut string is caught by this read instead
    // of the check above.
    readExactThrow(device, s.bytes.data(), s.length);
    return s;
}

void writeExactThrow(QIODevice &device, const char *from, qint64 n)
{
    if (device.write(from, n) != n)
        throwDevice(device, kWriteFailed);
}

void writeUInt8Throw(QIODevice &device, quint8 v)
{
    const char c = char(v);
    writeExactThrow(device, &c, 1);
}

void writeUInt16Throw(QIODevice &device, quint16 v)
{
    uchar b[2];
    qToBigEndian(v, b);
    writeExactThrow(device, reinterpret_cast<const char *>(b), 2);
}

void writeUInt32Throw(QIODevice &device, quint32 v)
{
    uchar b[4];
    qToBigEndian(v, b);
    writeExactThrow(device, reinterpret_cast<const char *>(b), 4);
}

void writeUInt64Throw(QIODevice &device, quint64 v)
{
    uchar b[8];
    qToBigEndian(v, b);
    writeExactThrow(device, reinterpret_cast<const char *>(b), 8);
}

void writeMbdbStringThrow(QIODevice &device, const MbdbString &s)
{
    // The length goes out as stored, which keeps null (0xFFFF) and empty (0) apart when the file
    // is read again.
    writeUInt16Throw(device, s.length);
    if (s.length == 0 || s.length == 0xFFFF)
        return;
    // A mismatch would shift every later field for the reader. The length is already out at this
    // point, so the output is incomplete once this throws and must be discarded.
    if (s.bytes.size() != s.length)
        throw std::runtime_error("Manifest.mbdb could not be written: a string's length does "
                                 "not match its bytes.");
    writeExactThrow(device, s.bytes.constData(), s.length);
}

MbdbRecord readRecordThrow(QIODevice &device)
{
    MbdbRecord r;
    // The order of these reads is the layout itself: no field carries a tag, so swapping two of
    // them would misread the rest of the file.
    r.domain = readMbdbStringThrow(device);
    r.path = readMbdbStringThrow(device);
    r.linkTarget = readMbdbStringThrow(device);
    r.dataHash = readMbdbStringThrow(device);
    r.encryptionKey = readMbdbStringThrow(device);
    r.mode = readUInt16Throw(device);
    r.inodeHigh = readUInt32Throw(device);
    r.inodeLow = readUInt32Throw(device);
    r.uid = readUInt32Throw(device);
    r.gid = readUInt32Throw(device);
    r.mtime = readUInt32Throw(device);
    r.atime = readUInt32Throw(device);
    r.ctime = readUInt32Throw(device);
    r.size = readUInt64Throw(device);
    r.protectionClass = readUInt8Throw(device);
    // The count is a single byte, so a record has 0 to 255 properties.
    const int count = readUInt8Throw(device);
    r.properties.reserve(count);
    for (int i = 0; i < count; ++i) {
        MbdbProperty p;
        p.name = readMbdbStringThrow(device);
        p.value = readMbdbStringThrow(device);
        r.properties.append(p);
    }
    return r;
}

void writeRecordThrow(QIODevice &device, const MbdbRecord &r)
{
    // Checked before the first byte of the record goes out. The count is stored in one byte: 256
    // would be written as 0, and the properties would be read back as the start of the next
    // record.
    if (r.properties.size() > 255)
        throw std::runtime_error("Manifest.mbdb could not be written: a record has more than "
                                 "255 properties.");
    writeMbdbStringThrow(device, r.domain);
    writeMbdbStringThrow(device, r.path);
    writeMbdbStringThrow(device, r.linkTarget);
    writeMbdbStringThrow(device, r.dataHash);
    writeMbdbStringThrow(device, r.encryptionKey);
    writeUInt16Throw(device, r.mode);
    writeUInt32Throw(device, r.inodeHigh);
    writeUInt32Throw(device, r.inodeLow);
    writeUInt32Throw(device, r.uid);
    writeUInt32Throw(device, r.gid);
    writeUInt32Throw(device, r.mtime);
    writeUInt32Throw(device, r.atime);
    writeUInt32Throw(device, r.ctime);
    writeUInt64Throw(device, r.size);
    writeUInt8Throw(device, r.protectionClass);
    writeUInt8Throw(device, quint8(r.properties.size()));
    for (const MbdbProperty &p : r.properties) {
        writeMbdbStringThrow(device, p.name);
        writeMbdbStringThrow(device, p.value);
    }
}

} // namespace

MbdbString MbdbString::fromBytes(const QByteArray &bytes)
{
    MbdbString s;
    // A null array becomes an empty one, as readMbdbStringThrow gives for length 0. Its size is 0,
    // so the result is an empty string and not a null one.
    s.bytes = bytes.isNull() ? QByteArray("") : bytes;
    s.length = quint16(bytes.size());
    return s;
}

QString MbdbString::toString() const
{
    if (!hasBytes())
        return QString();
    // indexOf gives -1 when there is no zero byte, and then all bytes are decoded. The five bytes
    // a, b, 0, c, d give "ab".
    const qsizetype zero = bytes.indexOf('\0');
    return QString::fromUtf8(bytes.constData(), zero < 0 ? bytes.size() : zero);
}

QString MbdbRecord::backupFileName() const
{
    return hashName(domain.toString(), path.toString());
}

bool MbdbRecord::isDir() const
{
    return size == 0 && linkTarget.toString().isEmpty();
}

QHash<QString, MbdbRecord> readMbdbThrow(QIODevice &device)
{
    QHash<QString, MbdbRecord> records;
    char header[6];
    if (device.read(header, 6) < 6)
        return records; // a file shorter than its header has no records
    // The end of the device is the only stop, so stray bytes after the last record are read as
    // another record and normally end in an exception.
    while (!device.atEnd()) {
        MbdbRecord r = readRecordThrow(device);
        // QHash keeps no order, so the sequence of the records in the file is lost here.
        records.insert(r.backupFileName(), r);
    }
    return records;
}

QHash<QString, MbdbRecord> readMbdbThrow(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toUtf8().toStdString());
    return readMbdbThrow(file);
}

void writeMbdbThrow(const QList<MbdbRecord> &records, QIODevice &device)
{
    writeExactThrow(device, kHeader, sizeof kHeader);
    for (const MbdbRecord &r : records)
        writeRecordThrow(device, r);
}

void writeMbdbThrow(QList<MbdbRecord> &records, const QString &path)
{
    // Sorts the caller's own list, which therefore stays reordered even when the write fails
    // later.
    sortMbdbRecords(records);
    // The backup's only index: build the new one beside it and swap it in when complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(file.errorString().toUtf8().toStdString());
    // If this throws, file is destroyed without commit(), and QSaveFile then drops the temporary
    // file.
    writeMbdbThrow(static_cast<const QList<MbdbRecord> &>(records), file);
    // An earlier write error makes commit() fail too, so only true means that the new index is in
    // place.
    if (!file.commit())
        throwDevice(file, kWriteFailed);
}

// The lambda in sortMbdbRecords repeats this order on decoded keys; the two have to stay in step.
bool mbdbRecordLessThan(const MbdbRecord &a, const MbdbRecord &b)
{
    const int byDomain = a.domain.toString().compare(b.domain.toString(), Qt::CaseSensitive);
    if (byDomain != 0)
        return byDomain < 0;
    return a.path.toString().compare(b.path.toString(), Qt::CaseSensitive) < 0;
}

void sortMbdbRecords(QList<MbdbRecord> &records)
{
    // Decode each key once instead of on every comparison.
    struct Key
    {
        QString domain;
        QString path;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(records.size());
    // index remembers where the record stood, because only the keys are sorted, not the records.
    for (qsizetype i = 0; i < records.size(); ++i)
        keys.push_back({ records[i].domain.toString(), records[i].path.toString(), i });
    // Stability matters for records of the same domain and path: readMbdbThrow lets the later one
    // win, so swapping them would change which one is read back.
    std::stable_sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        const int byDomain = a.domain.compare(b.domain, Qt::CaseSensitive);
        if (byDomain != 0)
            return byDomain < 0;
        return a.path.compare(b.path, Qt::CaseSensitive) < 0;
    });
    QList<MbdbRecord> sorted;
    sorted.reserve(records.size());
    // Each index occurs once in keys, so no record is moved from twice. Keys sorted to the indexes
    // 2, 0, 1 take records[2] first.
    for (const Key &k : keys)
        sorted.append(std::move(records[k.index]));
    records = std::move(sorted);
}

QString hashName(const QString &domain, const QString &path)
{
    // Domain "A" and path "b/c" are hashed as "A-b/c". Changing the separator or the encoding
    // would change the keys of all records.
    const QByteArray text = (domain + QLatin1Char('-') + path).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
}
