#pragma once

// Rendering of message bodies. A body holds every span that the messenger draws specially (a
// smiley, for instance) as one character; the message's render_ins blob lists those spans.
// renderInsToText hands each span to the caller's function and copies the text between spans;
// together with replaceEmoji (emoji.h) it gives the plain, HTML and messenger forms of a body.
//
// The render_ins blob is the messenger's own protocol-buffer form: a sequence of records with
// no header and no count; it simply ends. Android phones keep it as Base64 text, iPhones as the
// bytes. Each record is the byte 0x0A, the record's length as a varint, then that many bytes
// holding fields by tag:
//   0x08 start (varint), 0x10 end (varint, exclusive), 0x1A type (varint length, then the bytes:
//   for a smiley its text such as ":)"), 0x22 value (varint length, then the bytes).
// A varint holds 7 bits a byte, the low group first, the high bit set on every byte but the
// last: 40 is 0x28, 150 is 0x96 0x01. An absent start or end counts as 0; a record without a
// value field, or with an empty one, has no value; a field with any other tag is skipped by its
// wire type (the low three bits of the tag).

#include <QByteArray>
#include <QString>
#include <functional>

// One whole record of a render_ins blob. `type` and `value` hold the record's bytes (as
// QByteArray, always NUL-terminated for C use); `value` is empty when hasValue is false.
// Positions are the messenger's 32-bit numbers: the low 32 bits of the varint, so a negative
// one (written in ten bytes) reads back as itself.
struct RenderInsRecord
{
    qint32 start = 0;
    qint32 end = 0;
    QByteArray type;
    QByteArray value;
    bool hasValue = false;
};

// Reads the varint at `pos`, which must end before `limit` (the end of its record or blob), and
// moves `pos` past it. Returns false, leaving `pos` alone, when the varint runs to `limit` or
// past ten bytes (more than a 64-bit number holds). Every reader of render_ins records (here and
// in the Android messenger's smiley conversion) reads its numbers and lengths through this.
bool readRenderInsVarint(const QByteArray &blob, qsizetype &pos, qsizetype limit, quint64 &value);

// Walks the records of a render_ins blob in order. next() fills `record` and returns true for
// each whole record; it returns false at the end of the blob and at the first damage (a record
// that does not start with 0x0A, a varint or a length running past the end of its record or of
// the blob, a field of a wire type that cannot be skipped), and keeps returning false after
// that. Callers stop their walk there.
class RenderInsReader
{
public:
    explicit RenderInsReader(const QByteArray &blob)
        : m_blob(blob)
    {
    }
    bool next(RenderInsRecord &record);

private:
    QByteArray m_blob;
    qsizetype m_pos = 0;
    bool m_stopped = false;
};

// The caller's rendering of one span: receives the span's type text and its value text, both
// NUL-terminated 8-bit text (value null when the record has none); returns the text that takes
// the span's place.
using RenderInsSpanFunc = std::function<QString(const char *type, const char *value)>;

// Returns `body` with every span of `renderIns` replaced by fn(type, value); fn must be set.
// Record positions count the text in which every span stands in full, while the body holds each
// span as one character, so every record moves later positions back by its type's length - 1.
// The text between spans, and after the last one, is copied, through htmlEscape (common.h) when
// escapeHtml is set; fn's text is copied unescaped (it is the caller's markup). The walk stops
// at the first record whose start is not below its end, and at the first damaged record (see
// RenderInsReader); the rest of the body follows as plain text. A record whose span starts before
// the end of the span before it (overlapping it or going back), or whose type is too long for its
// span so that it would end before it starts, is passed over: its text stays plain and later
// positions do not move for it. So every character of the body is copied at most once, and the
// result is at most the body (escaped) and one fn text per record. Never fails.
QString renderInsToText(
    const QString &body, const QByteArray &renderIns, const RenderInsSpanFunc &fn, bool escapeHtml);

// The span text of the one-line summary: "[EMOJI:%1]" with the value, else "[%1]" with the type,
// else "[EMOJI]" (texts taken as Latin-1; an empty text counts as none).
QString renderInsPlaceholder(const char *type, const char *value);
// The emoji text of the one-line summary: always "[EMOJI]".
QString emojiPlaceholder(void *userData, const QString &hexCodePoint);
