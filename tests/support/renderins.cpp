#include "renderins.h"

#include <QtEndian>

QByteArray renderInsField(qint16 value)
{
    char raw[2];
    qToBigEndian(value, raw);
    return QByteArray(raw, 2);
}

QByteArray renderInsRecord(
    qint16 start, qint16 end, const QByteArray &type, const QByteArray &value, qint16 kind)
{
    return renderInsField(kind) + renderInsField(start) + renderInsField(end)
        + renderInsField(qint16(type.size())) + type + renderInsField(qint16(value.size())) + value;
}
