#pragma once

#include <QByteArray>

// Builds one render_ins record as the messenger writes it: 0x0A and the record's length, then
// start (0x08), end (0x10), type (0x1A) and, only when not empty, value (0x22). A negative
// position takes ten bytes, as the messenger writes one. Concatenate records to make a blob.
QByteArray renderInsRecord(
    qint32 start, qint32 end, const QByteArray &type, const QByteArray &value = QByteArray());

// The pieces, for hand-made and damaged records: a varint; a field of a tag and a varint; a
// field of a tag, a length and the bytes; a record around the given field bytes.
QByteArray renderInsVarint(quint64 value);
QByteArray renderInsNumberField(quint8 tag, quint64 value);
QByteArray renderInsBytesField(quint8 tag, const QByteArray &bytes);
QByteArray renderInsWrap(const QByteArray &fields);
