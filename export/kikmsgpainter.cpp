/*
 * Paints laid-out messages on a printer's pages. begin hands the content rectangle to the layout
 * and opens the painter; drawMessage then asks the layout for a message's items, turns pages until
 * the painted page matches each item's page, and draws date rows directly and bubbles as finished
 * images. The layout decides all positions and page numbers, and paintedPage only follows it.
 */
#include "kikmsgpainter.h"

#include "messagehtml.h"

#include <QDir>
#include <QPrinter>
#include <QTextLayout>

namespace {

const QColor kPageBackground(238, 238, 238);
const QColor kMessageText(0, 0, 0);
const QColor kDate(143, 150, 157);
const QColor kPageNumber(146, 146, 165);
const QColor kName(242, 116, 5);

struct BubblePictures
{
    QImage received[9];
    QImage sent[9];
    BubblePictures()
    {
        const QDir dir(bubbleInstallDir());
        for (int i = 0; i < 9; ++i) {
            // Array index 0 holds picture 01, so the index order runs left to right, then top to
            // bottom, as drawNineSlice expects.
            received[i] = QImage(dir.absoluteFilePath(QStringLiteral("kikbb/bb1_0%1.png").arg(i + 1)));
            sent[i] = QImage(dir.absoluteFilePath(QStringLiteral("kikbb/bb2_0%1.png").arg(i + 1)));
        }
    }
};

const BubblePictures &bubblePictures()
{
    // Loaded from disk on the first call and kept for the rest of the run.
    static const BubblePictures pictures;
    return pictures;
}

} // namespace

void drawNineSlice(QPainter *painter, const QRect &area, const QImage pictures[9], int top,
    int right, int bottom, int left)
{
    const qreal x1 = area.left();
    const qreal y1 = area.top();
    const qreal x2 = x1 + area.width() - 1;
    const qreal y2 = y1 + area.height() - 1;
    const qreal xs[3] = { x1, x1 + left, x2 - right };
    const qreal ws[3] = { qreal(left), qreal(area.width() - left - right), qreal(right) };
    const qreal ys[3] = { y1, y1 + top, y2 - bottom };
    const qreal hs[3] = { qreal(top), qreal(area.height() - top - bottom), qreal(bottom) };
    for (int i = 0; i < 9; ++i) {
        const QImage &picture = pictures[i];
        // A picture that could not be loaded leaves its part of the area as it was.
        if (picture.isNull())
            continue;
        // i % 3 picks the column and i / 3 the row: index 5 (picture 06) lands in the right column
        // of the middle row.
        painter->drawImage(QRectF(xs[i % 3], ys[i / 3], ws[i % 3], hs[i / 3]), picture,
            QRectF(0, 0, picture.width(), picture.height()));
    }
}

QRect _KikMsgPainter::contentRect(QPrinter *printer)
{
    const QMarginsF margins = printer->pageLayout().margins(QPageLayout::Point);
    const QRectF page = printer->pageRect(QPrinter::DevicePixel);
    return QRect(int(margins.left()), int(margins.top()),
        int(page.width() - margins.left() - margins.right()),
        int(page.height() - margins.top() - margins.bottom()));
}

QImage _KikMsgPainter::renderBubble(const PageItem &item)
{
    const BubbleMetrics &bm = bubbleMetrics(item.sent);
    QImage image(item.rect.size(), QImage::Format_ARGB32);
    // A new QImage has undefined pixels. Filling it with the page colour also makes any
    // transparent part of the bubble pictures look like the page behind.
    image.fill(kPageBackground);
    QPainter p(&image);
    p.setFont(KikPageLayout::messageFont());
    drawNineSlice(&p, image.rect(), item.sent ? bubblePictures().sent : bubblePictures().received,
        bm.sliceTop, bm.sliceRight, bm.sliceBottom, bm.sliceLeft);
    if (!item.name.isEmpty()) {
        p.setPen(kName);
        // The name gets the strip between the top inset and contentPos, which the layout made
        // taller by the name's height.
        p.drawText(QRect(bm.insetLeft, bm.insetTop, image.width() - bm.insetLeft - bm.insetRight,
                       item.contentPos.y() - bm.insetTop),
            Qt::AlignTop | Qt::TextSingleLine, item.name);
    }
    if (item.kind == PageItem::PictureBubble) {
        p.drawImage(item.contentPos, item.picture);
    } else if (item.lines) {
        p.setPen(kMessageText);
        // Line positions count from the start of the whole text, but a slice may start further
        // down. If its first line lies at y 640, everything moves up by 640, so that line lands
        // exactly at contentPos.
        const qreal top = item.lines->lineAt(item.firstLine).y();
        for (int i = item.firstLine; i < item.firstLine + item.lineCount; ++i)
            item.lines->lineAt(i).draw(&p, QPointF(item.contentPos.x(), item.contentPos.y() - top));
    }
    return image;
}

bool _KikMsgPainter::begin(QPrinter *target)
{
    printer = target;
    layout.start(contentRect(printer));
    // After a failure here the painter stays inactive, which makes drawMessage draw nothing and
    // end return false.
    if (!painter.begin(printer))
        return false;
    paintedPage = 1;
    startPage();
    return true;
}

void _KikMsgPainter::startPage()
{
    const QRect content = layout.content();
    painter.fillRect(content, kPageBackground);
    painter.save();
    painter.setFont(KikPageLayout::messageFont());
    painter.setPen(kPageNumber);
    // The number sits 2 units below the content rectangle, so no bubble that keeps within the
    // content covers it.
    painter.drawText(QRectF(content.left(), content.bottom() + 2, content.width(), 18),
        QString::number(paintedPage), QTextOption(Qt::AlignRight));
    painter.restore();
}

void _KikMsgPainter::drawMessage(const _KikMessage *message)
{
    const QList<PageItem> items = layout.place(message);
    if (!painter.isActive())
        return;
    for (const PageItem &item : items) {
        // One message can span several pages, so the page is checked per item; every page passed
        // on the way gets its background and number.
        while (paintedPage < item.page) {
            printer->newPage();
            ++paintedPage;
            startPage();
        }
        if (item.kind == PageItem::DateRow) {
            painter.setFont(KikPageLayout::dateFont());
            painter.setPen(kDate);
            painter.drawText(item.rect, Qt::AlignCenter, item.text);
        } else {
            painter.drawImage(item.rect.topLeft(), renderBubble(item));
        }
    }
}

bool _KikMsgPainter::end()
{
    return painter.isActive() && painter.end();
}
