/*
 * Turns a slice of the message list into one complete page: bubblePageHtml works out the rows of
 * the page, then adds anchors, date rows and the fragments from bubbleHtml in list order.
 * KikBubbleViewMgr scrolls to these anchor names and recognises the two paging paths, so they must
 * change together.
 */
#include "kikbubblepagehtml.h"

#include "kikbubblehtml.h"

namespace {

// KikBubblePage::showHtml searches for the exact text "<head>" to insert a base element into large
// pages; with attributes on that tag their relative references would break.
const QLatin1String kHead(
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">"
    "<head>"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />"
    "<title>Bubble</title>"
    "<link href=\"kikbb/style.css\" type=\"text/css\" rel=\"stylesheet\"/>"
    "</head><body>"
    "<a name=\"start\"></a>");

} // namespace

int bubblePageCount(qsizetype count)
{
    // Rounds up: 50 messages give 99 / 50 = 1 page, 51 give 100 / 50 = 2.
    return count <= 0 ? 0 : int((count + kBubblePageSize - 1) / kBubblePageSize);
}

int bubblePageOfRow(qsizetype row)
{
    return int(row / kBubblePageSize) + 1;
}

quint32 bubbleMinute(const QDateTime &ts)
{
    // Times that don't fit all become 4294967280 after the rounding, so neighbours without a valid
    // time share one date row.
    quint32 seconds = 0xFFFFFFFFu;
    if (ts.isValid()) {
        const qint64 s = ts.toSecsSinceEpoch();
        if (s >= 0 && s < qint64(0xFFFFFFFFu))
            seconds = quint32(s);
    }
    return seconds / 60u * 60u;
}

QString bubblePageHtml(const KikMessageList &messages, int page, int pageCount)
{
    if (page <= 0 || page > pageCount)
        return QString();
    const qsizetype first = qsizetype(page - 1) * kBubblePageSize;
    const qsizetype last = qMin<qsizetype>(messages.size(), first + kBubblePageSize);

    QString html;
    html.reserve(64 * 1024);
    html += kHead;
    if (page != 1)
        html += QLatin1String("<p><a href=\"/pre_page\">&lt;&lt;Previous Page</a></p>");
    quint32 minute = 0;
    for (qsizetype i = first; i < last; ++i) {
        const _KikMessage *m = messages.at(i);
        // A null entry shows nothing but keeps its place, so bubblePageOfRow stays correct.
        if (!m)
            continue;
        // The anchor precedes the date row, so scrolling to a message shows its date too.
        html += QLatin1String("<a name=\"sms_") + QString::number(m->_id)
            + QLatin1String("\"></a>");
        const quint32 m60 = bubbleMinute(m->ts);
        if (m60 != minute) {
            html += QLatin1String("<div class=\"dt\">")
                + m->ts.toString(QStringLiteral("dd MMM yyyy @ hh:mm AP"))
                + QLatin1String("</div>");
            minute = m60;
        }
        html += bubbleHtml(m);
    }
    if (page != pageCount)
        html += QLatin1String("<p><a href=\"/next_page\">&gt;&gt;Next Page</a></p>");
    html += QLatin1String("<a name=\"end\"></a></body></html>");
    return html;
}
