#pragma once

// tinykv: the program's own binary format of a QVariantHash, kept in the `attachment` column of
// a local store's messages. It is a stored format: every byte below is fixed.
//
// All integers are little-endian; lengths and counts are signed 32-bit. A blob is the six ASCII
// letters "tinykv" followed by zero or more entries up to its end, each a key (string) and a
// value; there is no count, version or checksum. A string is its UTF-8 bytes written as bytes:
// int32 length n, then n bytes. A value is one tag byte and its payload:
//   'i' int32  for bool (1/0), int, uint (same 32 bits), QChar (its code)  -> reads back as int
//   'l' int64  for qlonglong, qulonglong (same 64 bits)                    -> qlonglong
//   'd' double (IEEE 754 binary64) for double                              -> double
//   's' string for QString;  'v' bytes for QByteArray
//   '[' bytes holding an int32 count and that many values, for QVariantList and QStringList
//       (a string list reads back as a QVariantList of strings)
//   '{' bytes holding a complete blob, for QVariantHash
//   'n' nothing, for every other type (invalid, QVariantMap, dates, ...): reads back invalid
// The tag is chosen by the value's exact type. Entries are written in ascending key order, so
// equal hashes give equal blobs; readers accept any order, and a repeated key keeps its last
// value. Hashes and lists nest at most 64 levels below the blob; a deeper value fails to write
// and to read. A length or count is checked against the bytes left before anything is allocated.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantHash>

class QIODevice;

// The blob of `hash`; an empty array when writing fails (nesting too deep, a value too large).
QByteArray tinykvFromHash(const QVariantHash &hash);
// The hash of `blob`; an empty hash when the blob is empty, lacks the magic, or holds a bad value
// anywhere (unknown tag, payload or list cut short, negative or oversized length, too deep).
// A blob that ends inside a key keeps the entries before it.
QVariantHash tinykvToHash(const QByteArray &blob);

// The device operations below report success only when the device accepted or delivered exactly
// the bytes asked for. They neither open nor close the device.

// Writes the magic and every entry; stops and fails at the first failure.
bool tinykvWriteHash(QIODevice *device, const QVariantHash &hash);
// Reads the magic (fails, leaving `hash` alone, when it is short or wrong), empties `hash`, then
// reads entries until a key cannot be read (success, keeping the entries read). A value that
// cannot be read empties `hash` and fails.
bool tinykvReadHash(QIODevice *device, QVariantHash &hash);
// Writes a tag and its payload.
bool tinykvWriteValue(QIODevice *device, const QVariant &value);
// Reads a tag and its payload into `value`. A nested hash whose blob does not parse reads as an
// empty hash (the value still succeeds); a list with fewer values than its count fails.
bool tinykvReadValue(QIODevice *device, QVariant &value);
// How many bytes the reads on this thread have copied out of their devices so far: keys and
// values, and nested hashes and lists read from a device that is no QBuffer. Those read from a
// QBuffer are not copied, so reading a blob copies at most its own size however deep it nests.
qint64 tinykvBytesCopied();
// Length-prefixed bytes.
bool tinykvWriteBytes(QIODevice *device, const QByteArray &bytes);
bool tinykvReadBytes(QIODevice *device, QByteArray &bytes);
// Length-prefixed UTF-8.
bool tinykvWriteString(QIODevice *device, const QString &text);
bool tinykvReadString(QIODevice *device, QString &text);
