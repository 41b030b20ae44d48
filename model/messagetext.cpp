#include "messagetext.h"

#include "common.h"
#include "emoji.h"
#include "kikentity.h"

namespace {

// Field tags inside a record, and the tag that starts a record.
constexpr quint64 recordTag = 0x0A;
constexpr quint64 startTag = 0x08;
constexpr quint64 endTag = 0x10;
constexpr quint64 typeTag = 0x1A;
constexpr quint64 valueTag = 0x22;

// Reads a varint length at `pos` and the bytes it counts, all before `limit`.
bool readLengthDelimited(const QByteArray &blob, qsizetype &pos, qsizetype limit, QByteArray &bytes)
{
    qsizetype at = pos;
    quint64 length = 0;
    if (!readRenderInsVarint(blob, at, limit, length) || length > quint64(limit - at))
        return false;
    bytes = blob.mid(at, qsizetype(length));
    pos = at + qsizetype(length);
    return true;
}

// Moves `pos` past the value of a field the program does not read, by the tag's wire type:
// 0 a varint, 1 eight bytes, 2 a length and its bytes, 5 four bytes. Groups (3, 4) and the
// unused types 6 and 7 cannot be stepped over.
bool skipField(const QByteArray &blob, qsizetype &pos, qsizetype limit, quint64 tag)
{
    quint64 ignored = 0;
    QByteArray bytes;
    switch (tag & 7) {
    case 0:
        return readRenderInsVarint(blob, pos, limit, ignored);
    case 2:
        return readLengthDelimited(blob, pos, limit, bytes);
    case 1:
    case 5: {
        const qsizetype size = (tag & 7) == 1 ? 8 : 4;
        if (limit - pos < size)
            return false;
        pos += size;
        return true;
    }
    default:
        return false;
    }
}

// Reads the fields of one record lying in [pos, limit).
bool readRecordFields(const QByteArray &blob, qsizetype pos, qsizetype limit, RenderInsRecord &r)
{
    while (pos < limit) {
        quint64 tag = 0;
        quint64 number = 0;
        if (!readRenderInsVarint(blob, pos, limit, tag))
            return false;
        bool read = false;
        switch (tag) {
        case startTag:
        case endTag:
            read = readRenderInsVarint(blob, pos, limit, number);
            // The messenger's positions are 32-bit numbers: the low bits, two's complement.
            if (read)
                (tag == startTag ? r.start : r.end) = qint32(quint32(number));
            break;
        case typeTag:
            read = readLengthDelimited(blob, pos, limit, r.type);
            break;
        case valueTag:
            read = readLengthDelimited(blob, pos, limit, r.value);
            r.hasValue = !r.value.isEmpty();
            break;
        default:
            read = skipField(blob, pos, limit, tag);
        }
        if (!read)
            return false;
    }
    return true;
}

} // namespace

bool readRenderInsVarint(const QByteArray &blob, qsizetype &pos, qsizetype limit, quint64 &value)
{
    if (pos < 0)
        return false;
    limit = qMin(limit, blob.size());
    quint64 result = 0;
    for (int i = 0; i < 10 && pos + i < limit; ++i) {
        const quint8 byte = quint8(blob.at(pos + i));
        result |= quint64(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) {
            value = result;
            pos += i + 1;
            return true;
        }
    }
    return false;
}

bool RenderInsReader::next(RenderInsRecord &record)
{
    if (m_stopped || m_pos >= m_blob.size() || quint8(m_blob.at(m_pos)) != recordTag) {
        m_stopped = true;
        return false;
    }
    qsizetype pos = m_pos + 1;
    quint64 length = 0;
    RenderInsRecord r;
    if (!readRenderInsVarint(m_blob, pos, m_blob.size(), length)
        || length > quint64(m_blob.size() - pos)
        || !readRecordFields(m_blob, pos, pos + qsizetype(length), r)) {
        m_stopped = true;
        return false;
    }
    m_pos = pos + qsizetype(length);
    record = r;
    return true;
}

QString renderInsToText(
    const QString &body, const QByteArray &renderIns, const RenderInsSpanFunc &fn, bool escapeHtml)
{
    const qint64 length = body.size();
    QString out;
    // Copies body[from, to), clamped to the body: spans may point before or past it.
    auto appendPlain = [&](qint64 from, qint64 to) {
        from = qBound<qint64>(0, from, length);
        to = qBound<qint64>(0, to, length);
        if (from >= to)
            return;
        const QString run = body.mid(from, to - from);
        out += escapeHtml ? htmlEscape(run) : run;
    };

    // The body is copied up to `pos`, which only moves forward: a damaged blob may list spans
    // going back over the body again and again, and each must not copy it once more.
    qint64 pos = 0;
    qint64 shift = 0;
    bool spanBefore = false;
    RenderInsReader reader(renderIns);
    RenderInsRecord record;
    while (reader.next(record)) {
        if (record.start >= record.end)
            break;
        const qint64 spanAt = record.start - shift;
        const qint64 shifted = shift + record.type.size() - 1;
        const qint64 next = record.end - shifted;
        // A span starting inside or before the one before it, or one whose type is too long for
        // it (it would end before it starts), is left as plain text. It moves nothing either, so
        // the spans after it land where they would without it.
        if ((spanBefore && spanAt < pos) || next < spanAt)
            continue;
        shift = shifted;
        if (pos < spanAt)
            appendPlain(pos, spanAt);
        out += fn(record.type.constData(), record.hasValue ? record.value.constData() : nullptr);
        pos = next;
        spanBefore = true;
    }
    if (pos != length)
        appendPlain(pos, length);
    return out;
}

QString renderInsPlaceholder(const char *type, const char *value)
{
    if (value && *value)
        return QStringLiteral("[EMOJI:%1]").arg(QString::fromLatin1(value));
    if (type && *type)
        return QStringLiteral("[%1]").arg(QString::fromLatin1(type));
    return QStringLiteral("[EMOJI]");
}

QString emojiPlaceholder(void *, const QString &)
{
    return QStringLiteral("[EMOJI]");
}

QString _KikMessage::summaryText() const
{
    auto appIs
        = [this](QLatin1String prefix) { return app_id.startsWith(prefix, Qt::CaseInsensitive); };
    if (appIs(QLatin1String("com.kik.ext.camera")) || appIs(QLatin1String("com.kik.ext.gallery")))
        return QStringLiteral("[IMAGE]");
    if (appIs(QLatin1String("com.kik.ext.video")))
        return QStringLiteral("[VIDEO]");
    if (appIs(QLatin1String("com.kik.cards")))
        return QLatin1Char('[') + sub_app_id + QLatin1Char(']');
    if (render_ins.isEmpty())
        return replaceEmoji(body, emojiPlaceholder, nullptr);
    return replaceEmoji(
        renderInsToText(body, render_ins, renderInsPlaceholder, false), emojiPlaceholder, nullptr);
}
