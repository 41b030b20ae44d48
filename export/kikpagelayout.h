#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <memory>
#include <optional>

class QFont;
class QTextLayout;
struct _KikMessage;

// One thing the page painter draws: a date row or a bubble (or one page's slice of a text
// bubble too tall for a page), with its page and its place in painter coordinates.
struct PageItem
{
    enum Kind { DateRow, PictureBubble, TextBubble };
    Kind kind = DateRow;
    int page = 1;
    QRect rect; // on its page
    bool sent = false; // bubbles: the sent side (right edge, sent pictures)
    QString text; // date rows: the date text
    QString name; // bubbles: the writer's name drawn at the top; "" for none
    QImage picture; // picture bubbles: the scaled picture
    QPoint contentPos; // bubbles: top-left of the picture or the first text line in the bubble
    // text bubbles: the wrapped text (shared by the slices of one message) and the slice's lines
    std::shared_ptr<QTextLayout> lines;
    int firstLine = 0;
    int lineCount = 0;
};

// The layout of messages as chat bubbles on pages, without drawing: a single column flowing
// down a content rectangle, a centred date row whenever a message's minute differs from the last
// date row's (across chats and pages), then a picture bubble, a text bubble or both, received
// ones against the left edge and sent ones against the right edge. An item that does not fit in
// what is left of a page starts the next page; a text bubble taller than a whole page is split
// between lines over as many pages as it needs. Text wraps at word boundaries, and anywhere
// inside a word longer than a line, so no bubble is wider than 0.8 of the content.
//
// Pure apart from reading the pictures a message names; one thread at a time.
class KikPageLayout
{
public:
    // Starts page 1 at the top of content.
    void start(const QRect &content);
    // Lays out one message below the previous one and returns its items in drawing order.
    QList<PageItem> place(const _KikMessage *message);

    QRect content() const { return m_content; }
    int pageNo() const { return m_pageNo; }
    int y() const { return m_y; }

    // Layout numbers.
    static constexpr int kMinBubbleWidth = 150;
    static constexpr int kMinBubbleHeight = 16;
    static constexpr int kGap = 10;
    static constexpr int kNameGap = 5;
    static constexpr int kMaxPictureSide = 200;
    static constexpr double kMaxTextShare = 0.8;

    // The fonts of message text and names (12 points) and of date rows (13 points) of the
    // application's default family; made once per process.
    static const QFont &messageFont();
    static const QFont &dateFont();
    // picture scaled with its aspect kept so that no side exceeds 200: a wide picture to width
    // 200, else a tall one to height 200 (fast transformation).
    static QImage scalePicture(const QImage &picture);

private:
    void ensureSpace(int height);
    void newPage();
    int roomLeft() const { return m_content.top() + m_content.height() - m_y; }
    void placePicture(const _KikMessage *message, const QString &path, const QString &name,
        QList<PageItem> &items);
    void placeText(const _KikMessage *message, const QString &text, const QString &name,
        QList<PageItem> &items);
    PageItem bubble(PageItem::Kind kind, const _KikMessage *message, QSize size);

    QRect m_content;
    int m_y = 0;
    int m_pageNo = 1;
    std::optional<qint64> m_lastMinute;
};

// The insets (content to the bubble's edge) and slice margins of the nine-part pictures of one
// side, each as top, right, bottom, left.
struct BubbleMetrics
{
    int insetTop, insetRight, insetBottom, insetLeft;
    int sliceTop, sliceRight, sliceBottom, sliceLeft;
};
const BubbleMetrics &bubbleMetrics(bool sent);
