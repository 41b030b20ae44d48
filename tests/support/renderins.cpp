/*
 * Encodes records from the inside out: varints, then tagged fields, then the wrapper whose length
 * covers the finished fields.
 */
#include "renderins.h"

// Low seven bits first, with the top bit set while more follow: 300 gives AC 02.
QByteArray renderInsVarint(quint64 value)
{
    QByteArray out;
    while (value >= 0x80) {
        out.append(char(0x80 | (value & 0x7F)));
        value >>= 7;
    }
    out.append(char(value));
    return out;
}

QByteArray renderInsNumberField(quint8 tag, quint64 value)
{
    return char(tag) + renderInsVarint(value);
}

QByteArray renderInsBytesField(quint8 tag, const QByteArray &bytes)
{
    return char(tag) + renderInsVarint(quint64(bytes.size())) + bytes;
}

QByteArray renderInsWrap(const QByteArray &fields)
{
    return renderInsBytesField(0x0A, fields);
}

// Start 0, end 5 and type "b" give 0A 07 08 00 10 05 1A 01 62.
QByteArray renderInsRecord(
    qint32 start, qint32 end, const QByteArray &type, const QByteArray &value)
{
    // Sign-extended to 64 bits, as a negative 32-bit number is written.
    QByteArray fields = renderInsNumberField(0x08, quint64(qint64(start)))
        + renderInsNumberField(0x10, quint64(qint64(end))) + renderInsBytesField(0x1A, type);
    if (!value.isEmpty())
        fields += renderInsBytesField(0x22, value);
    return renderInsWrap(fields);
}
