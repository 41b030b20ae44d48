#pragma once

// Splits a fuzz input into a message body and a render blob: the first two bytes give the body's
// length in UTF-16 units (cut to what the input holds), the body follows, the rest is the blob.
#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstring>

struct BodyAndBlob
{
    QString body;
    QByteArray blob;
};

// False when the input is too short to hold the length.
inline bool splitBodyAndBlob(const uint8_t *data, size_t size, BodyAndBlob &out)
{
    if (size < 2)
        return false;
    size_t units = (size_t(data[0]) << 8 | data[1]);
    size -= 2;
    data += 2;
    units = std::min(units, size / 2);
    out.body = QString(qsizetype(units), Qt::Uninitialized);
    std::memcpy(out.body.data(), data, units * 2);
    out.blob
        = QByteArray(reinterpret_cast<const char *>(data + units * 2), qsizetype(size - units * 2));
    return true;
}
