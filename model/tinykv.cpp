/*
 * Turns a hash of variants into a little-endian byte form and back. A hash is a magic followed by
 * pairs of key and tagged value, with no count, so it ends where its bytes end; nested hashes and
 * lists are therefore built in a buffer first and stored behind their length. Writing and reading
 * both recurse through one function per value, which hands containers back to the hash and list
 * functions. The writer passes its depth as an argument, while the reader carries it in a
 * ReadState shared by all levels of one read. Lengths and counts are checked before use, since the
 * input may be damaged.
 */
#include "tinykv.h"

#include <QBuffer>
#include <QIODevice>
#include <QStringList>
#include <QVariantList>
#include <QtEndian>
#include <algorithm>
#include <bit>
#include <limits>

namespace {

constexpr char kMagic[6] = { 't', 'i', 'n', 'y', 'k', 'v' };
// Bounds the recursion. Writer and reader count levels alike, so nesting that the writer accepts
// is not too deep for the reader.
constexpr int kMaxDepth = 64;
// No single length may exceed this, whatever the device holds.
constexpr qint64 kMaxLength = qint64(1) << 30;
// Bytes from a sequential device are read in steps of this size, so that a lying length never
// allocates more than what actually arrived.
constexpr qint64 kReadStep = 64 * 1024;

// Where a read stands: how deep it is and whether it has gone too deep. Going too deep fails
// every enclosing value, unlike other faults inside a nested hash.
struct ReadState
{
    // Raised while the contents of a nested hash or list are read and lowered again afterwards, on
    // failure too.
    int depth = 0;
    // Stays set for the rest of the read, so every enclosing nested hash sees it and fails as
    // well.
    bool tooDeep = false;
};

bool writeRaw(QIODevice *device, const char *data, qint64 size)
{
    return device->write(data, size) == size;
}

template <typename T> bool writeScalar(QIODevice *device, T value)
{
    char raw[sizeof(T)];
    // The fixed byte order makes the bytes the same on every machine: a 32-bit 1 is 01 00 00 00.
    qToLittleEndian(value, raw);
    return writeRaw(device, raw, sizeof(T));
}

bool writeTag(QIODevice *device, char tag)
{
    return writeRaw(device, &tag, 1);
}

bool readRaw(QIODevice *device, char *data, qint64 size)
{
    return device->read(data, size) == size;
}

template <typename T> bool readScalar(QIODevice *device, T &value)
{
    char raw[sizeof(T)];
    if (!readRaw(device, raw, sizeof(T)))
        return false;
    // Assigned after a full read, so a failed read leaves the caller's value as it was.
    value = qFromLittleEndian<T>(raw);
    return true;
}

// Bytes copied out of devices by the reads of this thread.
thread_local qint64 t_bytesCopied = 0;

// Reads exactly `length` bytes, checking the length against what is left first.
bool readExact(QIODevice *device, qint64 length, QByteArray &bytes)
{
    if (length < 0 || length > kMaxLength)
        return false;
    if (!device->isSequential()) {
        // With a known size, a length past the end is refused before anything is allocated.
        if (length > device->size() - device->pos())
            return false;
        QByteArray data(length, Qt::Uninitialized);
        if (!readRaw(device, data.data(), length))
            return false;
        t_bytesCopied += length;
        bytes = data;
        return true;
    }
    QByteArray data;
    while (data.size() < length) {
        // A length of 100000 is read as 65536 and then 34464 bytes.
        const qint64 step = std::min(kReadStep, length - data.size());
        const QByteArray part = device->read(step);
        if (part.size() != step)
            return false;
        data += part;
    }
    t_bytesCopied += length;
    bytes = data;
    return true;
}

// Reads the length-prefixed bytes of a nested hash or list. From a buffer in memory they are
// not copied but stand for the buffer's own bytes, which outlive the nested read and are only
// read by it: a copy per level would hold the innermost bytes once for every level around them.
bool readNestedBytes(QIODevice *device, QByteArray &bytes)
{
    const auto *buffer = qobject_cast<const QBuffer *>(device);
    if (!buffer)
        return tinykvReadBytes(device, bytes);
    qint32 length = 0;
    if (!readScalar(device, length) || length < 0 || length > kMaxLength
        || length > device->size() - device->pos())
        return false;
    const qint64 at = device->pos();
    // Moves the outer buffer past the nested bytes as a normal read would, so the next value is
    // read from the right place.
    if (!device->seek(at + length))
        return false;
    // The array does not own these bytes: it is valid while the buffer's data stays alive and
    // unchanged. Strings and byte arrays read out of it later are copied, so results do not point
    // into it.
    bytes = QByteArray::fromRawData(buffer->data().constData() + at, length);
    return true;
}

bool writeValue(QIODevice *device, const QVariant &value, int depth);
bool readValue(QIODevice *device, QVariant &value, ReadState &state);

bool writeEntries(QIODevice *device, const QVariantHash &hash, int depth)
{
    if (!writeRaw(device, kMagic, sizeof kMagic))
        return false;
    // Sorting gives equal hashes equal bytes, whatever order the hash iterates in.
    QStringList keys = hash.keys();
    std::sort(keys.begin(), keys.end());
    for (const QString &key : std::as_const(keys)) {
        if (!tinykvWriteString(device, key) || !writeValue(device, hash.value(key), depth))
            return false;
    }
    return true;
}

bool readEntries(QIODevice *device, QVariantHash &hash, ReadState &state)
{
    char magic[sizeof kMagic];
    if (!readRaw(device, magic, sizeof magic) || !std::equal(magic, magic + sizeof magic, kMagic))
        return false;
    // Cleared once the magic has matched; a wrong magic leaves the caller's hash untouched.
    hash.clear();
    for (;;) {
        QString key;
        // With no count stored, a key that cannot be read is the end mark, and the entries
        // gathered so far are kept. A value that cannot be read discards them instead.
        if (!tinykvReadString(device, key))
            return true; // the blob ends here
        QVariant value;
        if (!readValue(device, value, state)) {
            hash.clear();
            return false;
        }
        // If a key occurs twice, the later value replaces the earlier one.
        hash.insert(key, value);
    }
}

template <typename List> bool writeList(QIODevice *device, const List &list, int depth)
{
    if (depth >= kMaxDepth || list.size() > std::numeric_limits<qint32>::max())
        return false;
    // The byte length must precede the content, so the content is collected here first; a failing
    // element then leaves nothing of this list on the device. A list holding the int 1 has a
    // length of 9: four bytes of count, one of tag, four of value.
    QBuffer content;
    content.open(QIODevice::WriteOnly);
    if (!writeScalar<qint32>(&content, qint32(list.size())))
        return false;
    for (const auto &element : list) {
        if (!writeValue(&content, QVariant(element), depth + 1))
            return false;
    }
    return writeTag(device, '[') && tinykvWriteBytes(device, content.data());
}

// Several types share a tag, so a value may come back as another type: bool, unsigned int and
// QChar return as int, and a QStringList as a QVariantList. An unsigned int keeps its 32 bits but
// is read as signed, so 3000000000 comes back as -1294967296.
bool writeValue(QIODevice *device, const QVariant &value, int depth)
{
    switch (value.typeId()) {
    case QMetaType::QVariantHash: {
        if (depth >= kMaxDepth)
            return false;
        QBuffer content;
        content.open(QIODevice::WriteOnly);
        // The content is finished before the tag is written, so a nested failure adds nothing to
        // the device for this hash.
        return writeEntries(&content, value.toHash(), depth + 1) && writeTag(device, '{')
            && tinykvWriteBytes(device, content.data());
    }
    case QMetaType::QVariantList:
        return writeList(device, value.toList(), depth);
    case QMetaType::QStringList:
        return writeList(device, value.toStringList(), depth);
    case QMetaType::Bool:
        return writeTag(device, 'i') && writeScalar<qint32>(device, value.toBool() ? 1 : 0);
    case QMetaType::Int:
        return writeTag(device, 'i') && writeScalar<qint32>(device, value.toInt());
    case QMetaType::UInt:
        return writeTag(device, 'i') && writeScalar<quint32>(device, value.toUInt());
    case QMetaType::QChar:
        return writeTag(device, 'i') && writeScalar<qint32>(device, value.toChar().unicode());
    case QMetaType::LongLong:
        return writeTag(device, 'l') && writeScalar<qint64>(device, value.toLongLong());
    case QMetaType::ULongLong:
        return writeTag(device, 'l') && writeScalar<quint64>(device, value.toULongLong());
    case QMetaType::Double:
        // Storing the bit pattern keeps special values such as negative zero exact.
        return writeTag(device, 'd')
            && writeScalar<quint64>(device, std::bit_cast<quint64>(value.toDouble()));
    case QMetaType::QString:
        return writeTag(device, 's') && tinykvWriteString(device, value.toString());
    case QMetaType::QByteArray:
        return writeTag(device, 'v') && tinykvWriteBytes(device, value.toByteArray());
    default:
        // Any other type, an invalid variant included, is stored as a bare tag: its key survives,
        // its value does not.
        return writeTag(device, 'n');
    }
}

bool readNestedHash(QIODevice *device, QVariant &value, ReadState &state)
{
    QByteArray blob;
    if (!readNestedBytes(device, blob))
        return false;
    // The depth starts at 0, so 64 containers may lie inside one another and the 65th fails.
    if (state.depth >= kMaxDepth) {
        state.tooDeep = true;
        return false;
    }
    QBuffer content(&blob);
    content.open(QIODevice::ReadOnly);
    QVariantHash hash;
    ++state.depth;
    // The outer device already stands past this blob, so after damage in here the parent goes on
    // with its next entry.
    if (!readEntries(&content, hash, state))
        hash.clear(); // a nested blob that does not parse is an empty hash...
    --state.depth;
    if (state.tooDeep)
        return false; // ...unless it went too deep
    value = hash;
    return true;
}

bool readList(QIODevice *device, QVariant &value, ReadState &state)
{
    QByteArray bytes;
    if (!readNestedBytes(device, bytes))
        return false;
    if (state.depth >= kMaxDepth) {
        state.tooDeep = true;
        return false;
    }
    QBuffer content(&bytes);
    content.open(QIODevice::ReadOnly);
    qint32 count = 0;
    // Unlike a damaged nested hash, a damaged list fails as a whole, and with it the hash or list
    // that holds it.
    if (!readScalar(&content, count))
        return false;
    QVariantList list;
    // A zero or negative count gives an empty list.
    if (count >= 1) {
        // Every value takes at least its tag byte.
        if (count > content.size() - content.pos())
            return false;
        ++state.depth;
        for (qint32 i = 0; i < count; ++i) {
            QVariant element;
            if (!readValue(&content, element, state)) {
                // Restored on failure too, because an enclosing nested hash may absorb the fault
                // and reading goes on with the same state.
                --state.depth;
                return false;
            }
            list.append(element);
        }
        --state.depth;
    }
    value = list;
    return true;
}

bool readValue(QIODevice *device, QVariant &value, ReadState &state)
{
    char tag = 0;
    if (!readRaw(device, &tag, 1))
        return false;
    switch (tag) {
    case 'i': {
        qint32 v = 0;
        if (!readScalar(device, v))
            return false;
        value = QVariant(int(v));
        return true;
    }
    case 'l': {
        qint64 v = 0;
        if (!readScalar(device, v))
            return false;
        value = QVariant(qlonglong(v));
        return true;
    }
    case 'd': {
        quint64 bits = 0;
        if (!readScalar(device, bits))
            return false;
        value = QVariant(std::bit_cast<double>(bits));
        return true;
    }
    case 's': {
        QString text;
        if (!tinykvReadString(device, text))
            return false;
        value = text;
        return true;
    }
    case 'v': {
        QByteArray bytes;
        if (!tinykvReadBytes(device, bytes))
            return false;
        value = bytes;
        return true;
    }
    case 'n':
        // Succeeds without assigning, so the caller's variant must be fresh to come out invalid;
        // the hash and list loops pass a new one each time.
        return true;
    case '{':
        return readNestedHash(device, value, state);
    case '[':
        return readList(device, value, state);
    default:
        // An unknown tag gives no length to skip by, so reading cannot go on past it.
        return false;
    }
}

} // namespace

// An empty array means failure; an empty hash still gives the six bytes of the magic.
QByteArray tinykvFromHash(const QVariantHash &hash)
{
    QBuffer buffer;
    if (!buffer.open(QIODevice::WriteOnly) || !tinykvWriteHash(&buffer, hash))
        return QByteArray();
    return buffer.data();
}

QVariantHash tinykvToHash(const QByteArray &blob)
{
    // QBuffer takes a pointer to a non-const array; this copy shares its data with blob, so no
    // bytes are duplicated.
    QByteArray copy = blob;
    QBuffer buffer(&copy);
    QVariantHash hash;
    // A failed read returns an empty hash, which the caller cannot tell from a stored empty one.
    if (!buffer.open(QIODevice::ReadOnly) || !tinykvReadHash(&buffer, hash))
        return QVariantHash();
    return hash;
}

bool tinykvWriteHash(QIODevice *device, const QVariantHash &hash)
{
    // Writes no length and no end mark, so the hash must be the last thing on the device: bytes
    // after it would be read as further keys.
    return writeEntries(device, hash, 0);
}

bool tinykvReadHash(QIODevice *device, QVariantHash &hash)
{
    ReadState state;
    return readEntries(device, hash, state);
}

bool tinykvWriteValue(QIODevice *device, const QVariant &value)
{
    return writeValue(device, value, 0);
}

bool tinykvReadValue(QIODevice *device, QVariant &value)
{
    ReadState state;
    return readValue(device, value, state);
}

qint64 tinykvBytesCopied()
{
    // A running total for the calling thread that is not reset here; take the difference of two
    // calls to measure one read.
    return t_bytesCopied;
}

bool tinykvWriteBytes(QIODevice *device, const QByteArray &bytes)
{
    // The reader's own limit, which also guarantees that the size fits the 32-bit length field.
    if (bytes.size() > kMaxLength)
        return false;
    return writeScalar<qint32>(device, qint32(bytes.size()))
        && writeRaw(device, bytes.constData(), bytes.size());
}

bool tinykvReadBytes(QIODevice *device, QByteArray &bytes)
{
    qint32 length = 0;
    return readScalar(device, length) && readExact(device, length, bytes);
}

bool tinykvWriteString(QIODevice *device, const QString &text)
{
    // The stored length counts UTF-8 bytes, not characters: "é" has length 2.
    return tinykvWriteBytes(device, text.toUtf8());
}

bool tinykvReadString(QIODevice *device, QString &text)
{
    QByteArray bytes;
    if (!tinykvReadBytes(device, bytes))
        return false;
    text = QString::fromUtf8(bytes);
    return true;
}
