/*
 * Arranges messages as date rows and bubbles down a series of pages, without painting anything.
 * start sets the page area, and each place call continues at the height and page where the last
 * one stopped, so messages have to come in order. place chooses a picture, a text or both;
 * placePicture and placeText measure the bubble, make room for it and append the resulting items.
 * Text is measured with the same fonts that the painter draws with.
 */
#include "kikpagelayout.h"

#include "kikentity.h"
#include "messagehtml.h"

#include <QDir>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QTextLayout>
#include <QtMath>

namespace {

const BubbleMetrics kSent { 7, 16, 8, 10, 12, 19, 17, 16 };
const BubbleMetrics kReceived { 7, 10, 8, 16, 11, 12, 12, 14 };

QFont sizedFont(int points)
{
    QFont font = QGuiApplication::font();
    font.setPointSize(points);
    return font;
}

QImage loadPicture(const QString &path)
{
    QImage picture(path, "JPEG");
    if (picture.isNull())
        picture = QImage(path, "PNG");
    if (picture.isNull())
        picture = QImage(QDir(bubbleInstallDir()).absoluteFilePath(QStringLiteral("kikbb/empty_photo.jpg")));
    return picture;
}

bool isCard(const QString &sub, const char *name)
{
    return sub.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// Zero for an empty name, so callers can add the result without a check of their own.
int nameHeight(const QString &name)
{
    return name.isEmpty() ? 0
                          : QFontMetrics(KikPageLayout::messageFont()).boundingRect(name).height()
            + KikPageLayout::kNameGap;
}

} // namespace

const BubbleMetrics &bubbleMetrics(bool sent)
{
    return sent ? kSent : kReceived;
}

const QFont &KikPageLayout::messageFont()
{
    // Created on the first call because the application font needs a running QGuiApplication; a
    // later change of that font has no effect here.
    static const QFont font = sizedFont(12);
    return font;
}

const QFont &KikPageLayout::dateFont()
{
    static const QFont font = sizedFont(13);
    return font;
}

QImage KikPageLayout::scalePicture(const QImage &picture)
{
    // When the width is the longer side, limiting it brings the height under the limit too. Tall
    // and square pictures are limited by height, and a null picture passes through unchanged.
    if (picture.width() > picture.height() && picture.width() > kMaxPictureSide)
        return picture.scaledToWidth(kMaxPictureSide, Qt::FastTransformation);
    if (picture.height() > kMaxPictureSide)
        return picture.scaledToHeight(kMaxPictureSide, Qt::FastTransformation);
    return picture;
}

void KikPageLayout::start(const QRect &content)
{
    // Position and page number restart here, but the minute of the last date row carries over.
    m_content = content;
    m_y = content.top();
    m_pageNo = 1;
}

void KikPageLayout::newPage()
{
    ++m_pageNo;
    m_y = m_content.top();
}

void KikPageLayout::ensureSpace(int height)
{
    // At the top of a page a new page would not give more room: the item runs past the foot.
    if (roomLeft() >= height || m_y == m_content.top())
        return;
    newPage();
}

// Takes its top from m_y, so ensureSpace or newPage has to run before it. The caller fills in the
// page and the content.
PageItem KikPageLayout::bubble(PageItem::Kind kind, const _KikMessage *message, QSize size)
{
    PageItem item;
    item.kind = kind;
    item.sent = message->was_me;
    const int x = item.sent ? m_content.right() - size.width() : m_content.left();
    item.rect = QRect(QPoint(x, m_y), size);
    return item;
}

QList<PageItem> KikPageLayout::place(const _KikMessage *message)
{
    QList<PageItem> items;

    const qint64 secs = message->ts.isValid() ? message->ts.toSecsSinceEpoch() : 0;
    // Rounds down to the full minute, also before 1970: 125 gives 120, and -5 gives -60 because
    // the remainder is first made positive (55).
    const qint64 minute = secs - ((secs % 60) + 60) % 60;
    if (m_lastMinute != minute) {
        PageItem row;
        row.kind = PageItem::DateRow;
        row.text = message->ts.toString(QStringLiteral("dd MMM yyyy @ hh:mm AP"));
        const int h = QFontMetrics(dateFont())
                          .boundingRect(QRect(0, m_y, m_content.width() - 20, 0), Qt::TextWordWrap,
                              row.text)
                          .height();
        // May move to a new page, so m_pageNo and m_y are read only afterwards.
        ensureSpace(h);
        row.page = m_pageNo;
        // Both corners belong to a QRect, hence the - 1: with m_y 100 and h 20 it covers 100 to
        // 119.
        row.rect = QRect(QPoint(10, m_y), QPoint(m_content.right() - 10, m_y + h - 1));
        items.append(row);
        m_lastMinute = minute;
        m_y += h + kGap;
    }

    const QString name = showsSenderName(message) ? message->target_user->displayName() : QString();
    QString picturePath;
    QString text;
    switch (messageKind(message)) {
    case MessageKind::Media:
        picturePath = message->previewPath;
        break;
    case MessageKind::Card: {
        const QString &sub = message->sub_app_id;
        if (isCard(sub, "Image Search") || isCard(sub, "Kik Points") || isCard(sub, "Memes")
            || isCard(sub, "Stickers")) {
            picturePath = message->previewPath;
        } else if (isCard(sub, "Viral Videos") || isCard(sub, "Sketch")) {
            // These cards can yield two bubbles, the picture and below it the title.
            picturePath = message->previewPath;
            text = attachmentText(message, "string:title");
        } else {
            text = message->summaryText();
        }
        break;
    }
    case MessageKind::Text:
        text = message->summaryText();
        break;
    }
    // An empty path gives no picture bubble at all; the placeholder in loadPicture serves only
    // paths that do not load.
    if (!picturePath.isEmpty())
        placePicture(message, picturePath, name, items);
    if (!text.trimmed().isEmpty())
        placeText(message, text, name, items);
    return items;
}

void KikPageLayout::placePicture(
    const _KikMessage *message, const QString &path, const QString &name, QList<PageItem> &items)
{
    const QImage picture = scalePicture(loadPicture(path));
    // Reached when even the placeholder cannot be loaded; the message then leaves just a gap.
    if (picture.isNull()) {
        m_y += kGap;
        return;
    }
    const BubbleMetrics &bm = bubbleMetrics(message->was_me);
    const int n = nameHeight(name);
    // The minimum height applies to the picture and its insets; the name's height is added on top
    // of it.
    const QSize size(qMax(picture.width() + bm.insetLeft + bm.insetRight, kMinBubbleWidth),
        qMax(picture.height() + bm.insetTop + bm.insetBottom, kMinBubbleHeight) + n);
    ensureSpace(size.height());
    PageItem item = bubble(PageItem::PictureBubble, message, size);
    item.page = m_pageNo;
    item.name = name;
    item.picture = picture;
    item.contentPos = QPoint(bm.insetLeft, bm.insetTop + n);
    items.append(item);
    m_y += size.height() + kGap;
}

void KikPageLayout::placeText(
    const _KikMessage *message, const QString &text, const QString &name, QList<PageItem> &items)
{
    const BubbleMetrics &bm = bubbleMetrics(message->was_me);
    const int maxWidth = int(kMaxTextShare * m_content.width());
    // Stays at least 1 even when the insets use up the whole width of a narrow page.
    const int lineWidth = qMax(1, maxWidth - bm.insetLeft - bm.insetRight);

    // Line breaks of the text as the layout's own line separators.
    QString lines = text;
    // The pair goes first, otherwise "\r\n" would turn into two line breaks.
    lines.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    lines.replace(QLatin1Char('\r'), QChar::LineSeparator);
    // Shared, since every slice of a long text points to the same layout and keeps it alive until
    // it is painted.
    auto layout = std::make_shared<QTextLayout>(lines, messageFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    // Whole-pixel line tops, so that slices split exactly between lines.
    QList<int> tops;
    int textHeight = 0;
    qreal textWidth = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(lineWidth);
        // renderBubble reads this position back to shift a slice to the top of its bubble.
        line.setPosition(QPointF(0, textHeight));
        tops.append(textHeight);
        textHeight += qCeil(line.height());
        textWidth = qMax(textWidth, line.naturalTextWidth());
    }
    layout->endLayout();
    tops.append(textHeight);
    const int lineCount = int(tops.size()) - 1;

    // The text share of the page wins over the minimum bubble width if the two conflict.
    const int width = qMin(maxWidth,
        qMax(qCeil(textWidth) + bm.insetLeft + bm.insetRight, kMinBubbleWidth));
    const int frame = bm.insetTop + bm.insetBottom;
    const int n = nameHeight(name);
    const int whole = qMax(textHeight + frame, kMinBubbleHeight) + n;

    auto addSlice = [&](int first, int count, int nameSpace) {
        const int h = qMax(tops.at(first + count) - tops.at(first) + frame, kMinBubbleHeight)
            + nameSpace;
        PageItem item = bubble(PageItem::TextBubble, message, QSize(width, h));
        item.page = m_pageNo;
        item.name = nameSpace ? name : QString();
        item.contentPos = QPoint(bm.insetLeft, bm.insetTop + nameSpace);
        item.lines = layout;
        item.firstLine = first;
        item.lineCount = count;
        items.append(item);
        m_y += h + kGap;
    };

    // A bubble that fits on an empty page is moved there whole rather than split, and a single
    // line cannot be split.
    if (whole <= roomLeft() || whole <= m_content.height() || lineCount <= 1) {
        ensureSpace(whole);
        addSlice(0, lineCount, n);
        return;
    }
    // Taller than a page: as many lines as fit on each page, the writer's name on the first.
    int first = 0;
    int nameSpace = n;
    while (first < lineCount) {
        int count = 0;
        // Each slice carries its own frame. With 16-high lines, a frame of 24, no name and 100
        // left, four lines fit (64 + 24 = 88) and a fifth does not (104).
        while (first + count < lineCount
            && tops.at(first + count + 1) - tops.at(first) + frame + nameSpace <= roomLeft())
            ++count;
        if (count == 0) {
            // Nothing fits in the rest of this page, so the same line is tried again on a fresh
            // one. At the top of a page one line is taken regardless, otherwise the loop would
            // never end.
            if (m_y != m_content.top()) {
                newPage();
                continue;
            }
            count = 1; // a single line taller than a page
        }
        addSlice(first, count, nameSpace);
        first += count;
        nameSpace = 0;
        // No page break after the last slice, so the next message can follow right below it.
        if (first < lineCount)
            newPage();
    }
}
