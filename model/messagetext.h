#pragma once

// Rendering of message bodies. A body holds every span that the messenger draws specially (a
// smiley, for instance) as one character; the message's render_ins blob lists those spans.
// renderInsToText hands each span to the caller's function and copies the text between spans;
// together with replaceEmoji (emoji.h) it gives the plain, HTML and messenger forms of a body.
//
// The render_ins blob is a sequence of records with no header and no count; it simply ends.
// Each record, every numeric field a big-endian signed 16-bit number:
//   kind (2 bytes, not used), start (2), end (2, exclusive), typeLen (2), type (typeLen bytes:
//   for a smiley its text such as ":)"), valueLen (2), value (valueLen bytes, only when
//   valueLen > 0; 0 or less means no value).

#include <QByteArray>
#include <QString>
#include <functional>

// One whole record of a render_ins blob. `type` and `value` hold the record's bytes (as
// QByteArray, always NUL-terminated for C use); `value` is empty when hasValue is false.
struct RenderInsRecord
{
    qint16 kind = 0;
    qint16 start = 0;
    qint16 end = 0;
    QByteArray type;
    QByteArray value;
    bool hasValue = false;
};

// Reads one numeric field of a render_ins record: the big-endian signed 16-bit number at `pos`,
// which then moves past it. Returns false, leaving `pos` alone, when fewer than 2 bytes remain.
// Every reader of render_ins records (here and in the Android messenger's smiley conversion)
// reads its fields through this.
bool readRenderInsField(const QByteArray &blob, qsizetype &pos, qint16 &value);

// Walks the records of a render_ins blob in order. next() fills `record` and returns true for
// each whole record; it returns false at the end of the blob and at the first field that cannot
// be read whole (a numeric field short of 2 bytes, a negative type length, the type or value
// short of its length), and keeps returning false after that. Callers stop their walk there.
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
// span as one character, so every record moves later positions back by typeLen - 1. The text
// between spans, and after the last one, is copied, through htmlEscape (common.h) when
// escapeHtml is set; fn's text is copied unescaped (it is the caller's
// markup). The walk stops at the first record whose start is not below its end, and at the
// first record that is cut short; the rest of the body follows as plain text. Never fails.
QString renderInsToText(
    const QString &body, const QByteArray &renderIns, const RenderInsSpanFunc &fn, bool escapeHtml);

// The span text of the one-line summary: "[EMOJI:%1]" with the value, else "[%1]" with the type,
// else "[EMOJI]" (texts taken as Latin-1; an empty text counts as none).
QString renderInsPlaceholder(const char *type, const char *value);
// The emoji text of the one-line summary: always "[EMOJI]".
QString emojiPlaceholder(void *userData, const QString &hexCodePoint);
