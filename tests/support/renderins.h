#pragma once

#include <QByteArray>

// Builds one render_ins record as the messenger writes it (every numeric field big-endian signed
// 16-bit): kind, start, end, type length, type, value length, value. An empty value is written
// with length 0 (no value). Concatenate records to make a blob.
QByteArray renderInsRecord(qint16 start, qint16 end, const QByteArray &type,
    const QByteArray &value = QByteArray(), qint16 kind = 0);
// One big-endian signed 16-bit field, for hand-made damaged records.
QByteArray renderInsField(qint16 value);
