#include "messagetext.h"

#include "common.h"
#include "emoji.h"
#include "kikentity.h"

#include <QtEndian>

namespace {

bool readRecordBytes(const QByteArray &blob, qsizetype &pos, qint16 length, QByteArray &bytes)
{
    if (length < 0 || length > blob.size() - pos)
        return false;
    bytes = blob.mid(pos, length);
    pos += length;
    return true;
}

} // namespace

bool readRenderInsField(const QByteArray &blob, qsizetype &pos, qint16 &value)
{
    if (pos < 0 || blob.size() - pos < 2)
        return false;
    value = qFromBigEndian<qint16>(blob.constData() + pos);
    pos += 2;
    return true;
}

bool RenderInsReader::next(RenderInsRecord &record)
{
    if (m_stopped)
        return false;
    RenderInsRecord r;
    qint16 typeLength = 0;
    qint16 valueLength = 0;
    bool whole = readRenderInsField(m_blob, m_pos, r.kind)
        && readRenderInsField(m_blob, m_pos, r.start) && readRenderInsField(m_blob, m_pos, r.end)
        && readRenderInsField(m_blob, m_pos, typeLength)
        && readRecordBytes(m_blob, m_pos, typeLength, r.type)
        && readRenderInsField(m_blob, m_pos, valueLength);
    if (whole && valueLength > 0) {
        whole = readRecordBytes(m_blob, m_pos, valueLength, r.value);
        r.hasValue = whole;
    }
    if (!whole) {
        m_stopped = true;
        return false;
    }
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

    qint64 pos = 0;
    qint64 shift = 0;
    RenderInsReader reader(renderIns);
    RenderInsRecord record;
    while (reader.next(record)) {
        if (record.start >= record.end)
            break;
        const qint64 spanAt = record.start - shift;
        shift += record.type.size() - 1;
        const qint64 next = record.end - shift;
        if (pos < spanAt)
            appendPlain(pos, spanAt);
        out += fn(record.type.constData(), record.hasValue ? record.value.constData() : nullptr);
        pos = next;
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
