#include "androidemoji.h"

#include "messagetext.h"

#include <QHash>

namespace {

struct Smiley
{
    QByteArray hex;
    QString character;
};

// Built by the first caller; C++ guarantees that a second thread arriving meanwhile waits.
const QHash<QByteArray, Smiley> &smileyTable()
{
    static const QHash<QByteArray, Smiley> table = [] {
        static const char *const entries[][2] = {
            { ":)", "ee8196" },
            { ";)", "ee9085" },
            { ":(", "ee9083" },
            { ":D", "ee8197" },
            { ":P", "ee8485" },
            { ":|", "ee908e" },
            { ":/", "ee908b" },
            { ">:(", "ee9096" },
            { ":X", "ee9086" },
            { "<3", "ee8ca8" },
            { "</3", "ee80a3" },
            { "B)", "ee9082" },
            { ":3", "ee818f" },
            { ":'(", "ee9093" },
            { ":O", "ee9090" },
            { ":S", "ee9091" },
            { ":$", "ee908d" },
            { ":*", "ee9098" },
            { ">:)", "ee9092" },
            { ":E", "ee9084" },
        };
        QHash<QByteArray, Smiley> t;
        for (const auto &e : entries) {
            const QByteArray hex(e[1]);
            t.insert(QByteArray(e[0]), Smiley { hex, QString::fromUtf8(QByteArray::fromHex(hex)) });
        }
        return t;
    }();
    return table;
}

const QByteArray defaultHex("ee908d");

const Smiley &smileyFor(const QByteArray &text)
{
    const auto &table = smileyTable();
    const auto it = table.constFind(text);
    if (it != table.constEnd())
        return *it;
    static const Smiley fallback { defaultHex, QString::fromUtf8(QByteArray::fromHex(defaultHex)) };
    return fallback;
}

} // namespace

QByteArray androidSmileyHex(const QByteArray &smileyText)
{
    return smileyFor(smileyText).hex;
}

QString androidRenderEmoji(const QString &body, const QByteArray &renderIns)
{
    const qsizetype length = body.size();
    // Positions come from the phone's file; a damaged blob may name any of them.
    const auto clamp = [length](qsizetype p) { return qBound<qsizetype>(0, p, length); };

    QString out;
    out.reserve(length);
    qsizetype pos = 0;
    bool spanBefore = false;
    RenderInsReader reader(renderIns);
    RenderInsRecord rec;
    while (reader.next(rec)) {
        if (rec.start >= rec.end)
            break;
        // A span starting inside or before the one before it is left as it is: going back would
        // copy the body once more for every such record.
        if (spanBefore && rec.start < pos)
            continue;
        if (pos < rec.start)
            out += QStringView(body).mid(clamp(pos), clamp(rec.start) - clamp(pos));
        // The type text ends at its first zero byte.
        const qsizetype nul = rec.type.indexOf('\0');
        out += smileyFor(nul < 0 ? rec.type : rec.type.left(nul)).character;
        pos = rec.end;
        spanBefore = true;
    }
    if (pos < length)
        out += QStringView(body).mid(clamp(pos));
    return out;
}
