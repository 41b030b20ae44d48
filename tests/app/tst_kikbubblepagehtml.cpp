/*
 * Checks how a list of chat messages is cut into HTML pages and how the view manager moves between
 * them, with no web view attached. The page tests render a chat from chatOf through bubblePageHtml
 * and read anchors and date rows back out of the string. The manager tests call the paging slots
 * and compare the page, the pending anchor and the HTML with what bubblePageHtml gives for the
 * same list. List positions count from 0, pages from 1, and sms_ anchors from 1 over the whole
 * chat.
 */
#include "kikbubblehtml.h"
#include "kikbubblepagehtml.h"
#include "kikbubbleviewmgr.h"
#include "kikfixture.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// A chat of `count` messages, `step` seconds apart from `start`.
KikMessageList chatOf(KikFixture &f, int count, int step = 60)
{
    _KikChat *chat = f.addChat(f.addUser("a@talk.kik.com", "A"));
    KikMessageList list;
    for (int i = 0; i < count; ++i) {
        _KikMessage *m = f.addMessage(chat, QString::number(i), QString("m%1").arg(i), i % 2);
        // Widened before the multiplication, so a long chat with a large step does not overflow
        // int. With the default 60 s no two messages share a minute, and each gets its own date
        // row.
        m->ts = f.start.addSecs(qint64(step) * i);
        list << m;
    }
    return list;
}

QStringList anchorsOf(const QString &html)
{
    static const QRegularExpression rx("<a name=\"([^\"]+)\"></a>");
    QStringList names;
    for (auto it = rx.globalMatch(html); it.hasNext();)
        names << it.next().captured(1);
    return names;
}

QStringList dateRowsOf(const QString &html)
{
    // The star lets an empty row match, so a row without text comes back as one empty string and
    // differs from no row at all.
    static const QRegularExpression rx("<div class=\"dt\">([^<]*)</div>");
    QStringList rows;
    for (auto it = rx.globalMatch(html); it.hasNext();)
        rows << it.next().captured(1);
    return rows;
}

} // namespace

class TestKikBubblePageHtml : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { setBubbleInstallDir("/opt/vintelbar"); }
    void pageCounts_data();
    void pageCounts();
    void pageFrame();
    void pagingLinks_data();
    void pagingLinks();
    void dateRows_data();
    void dateRows();
    void managerPaging();
    void managerScrollToPos();
    void managerEmptyList();
};

void TestKikBubblePageHtml::pageCounts_data()
{
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("pages");
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("one") << 1 << 1;
    QTest::newRow("fifty") << 50 << 1;
    // A page holds 50 messages and a started page counts: 50 messages fill one, the 51st opens the
    // second, 120 need three.
    QTest::newRow("fifty-one") << 51 << 2;
    QTest::newRow("hundred") << 100 << 2;
    QTest::newRow("hundred-twenty") << 120 << 3;
}

void TestKikBubblePageHtml::pageCounts()
{
    QFETCH(int, messages);
    QFETCH(int, pages);
    QCOMPARE(bubblePageCount(messages), pages);
    // Rows count from 0, so the last of 120 messages is row 119 and must lie on page 3. An empty
    // chat has no last row to ask about.
    if (messages > 0)
        QCOMPARE(bubblePageOfRow(messages - 1), pages);
}

void TestKikBubblePageHtml::pageFrame()
{
    KikFixture f;
    const KikMessageList list = chatOf(f, 3);
    const QString html = bubblePageHtml(list, 1, 1);
    QVERIFY(html.startsWith(
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"><html "
        "xmlns=\"http://www.w3.org/1999/xhtml\"><head><meta http-equiv=\"Content-Type\" "
        "content=\"text/html; charset=utf-8\" /><title>Bubble</title><link "
        "href=\"kikbb/style.css\" type=\"text/css\" rel=\"stylesheet\"/></head><body><a "
        "name=\"start\"></a>"));
    QVERIFY(html.endsWith("<a name=\"end\"></a></body></html>"));
    // Anchor, date row, bubble, in list order.
    const qsizetype anchor = html.indexOf("<a name=\"sms_2\"></a>");
    const qsizetype row = html.indexOf("<div class=\"dt\">01 Jan 2015 @ 12:01 AM</div>");
    const qsizetype bubble = html.indexOf(bubbleHtml(list.at(1)));
    // indexOf gives -1 for a missing part, which breaks this chain just as a wrong order does.
    QVERIFY(anchor > 0 && anchor < row && row < bubble);
    QCOMPARE(anchorsOf(html), QStringList({ "start", "sms_1", "sms_2", "sms_3", "end" }));
    // Pages run from 1 to the page count; a number on either side yields an empty string.
    QCOMPARE(bubblePageHtml(list, 0, 1), QString());
    QCOMPARE(bubblePageHtml(list, 2, 1), QString());
}

// firstAnchor shows that the numbering runs on through the chat: page 3 of 120 starts after 2 * 50
// messages, at sms_101, and holds the remaining 20.
void TestKikBubblePageHtml::pagingLinks_data()
{
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("previous");
    QTest::addColumn<bool>("next");
    QTest::addColumn<int>("bubbles");
    QTest::addColumn<QString>("firstAnchor");
    QTest::newRow("50-single-page") << 50 << 1 << false << false << 50 << "sms_1";
    QTest::newRow("51-first") << 51 << 1 << false << true << 50 << "sms_1";
    QTest::newRow("51-second") << 51 << 2 << true << false << 1 << "sms_51";
    QTest::newRow("120-middle") << 120 << 2 << true << true << 50 << "sms_51";
    QTest::newRow("120-last") << 120 << 3 << true << false << 20 << "sms_101";
}

void TestKikBubblePageHtml::pagingLinks()
{
    QFETCH(int, messages);
    QFETCH(int, page);
    QFETCH(bool, previous);
    QFETCH(bool, next);
    QFETCH(int, bubbles);
    QFETCH(QString, firstAnchor);
    KikFixture f;
    const KikMessageList list = chatOf(f, messages);
    const QString html = bubblePageHtml(list, page, bubblePageCount(messages));
    // The neighbouring markup is part of the search text, so a link in the wrong place counts as
    // absent: Previous belongs right before the first message's anchor, Next between the last
    // bubble and the end anchor.
    QCOMPARE(html.contains("<p><a href=\"/pre_page\">&lt;&lt;Previous Page</a></p><a name=\"sms_"),
        previous);
    QCOMPARE(html.contains("</div><p><a href=\"/next_page\">&gt;&gt;Next Page</a></p><a "
                           "name=\"end\"></a>"),
        next);
    QCOMPARE(html.count("<div class=\"bb_bg top_left\">"), bubbles);
    QCOMPARE(anchorsOf(html).value(1), firstAnchor);
}

void TestKikBubblePageHtml::dateRows_data()
{
    QTest::addColumn<QStringList>("times"); // "yyyy-MM-ddThh:mm:ss" in UTC, or "" for none
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("same-minute-share-a-row")
        << QStringList { "2015-03-04T10:15:05", "2015-03-04T10:15:59" }
        << QStringList { "04 Mar 2015 @ 10:15 AM" };
    QTest::newRow("next-minute-gets-its-own")
        << QStringList { "2015-03-04T10:15:59", "2015-03-04T10:16:00" }
        << QStringList { "04 Mar 2015 @ 10:15 AM", "04 Mar 2015 @ 10:16 AM" };
    // A row depends on the message just before, not on the minutes already seen: 10:15 PM returns
    // after 10:17 PM has come between.
    QTest::newRow("interrupted-minute-twice")
        << QStringList { "2015-03-04T22:15:05", "2015-03-04T22:17:00", "2015-03-04T22:15:30" }
        << QStringList { "04 Mar 2015 @ 10:15 PM", "04 Mar 2015 @ 10:17 PM",
               "04 Mar 2015 @ 10:15 PM" };
    QTest::newRow("newest-first-shows-first-message-time")
        << QStringList { "2015-03-04T10:16:10", "2015-03-04T10:15:10" }
        << QStringList { "04 Mar 2015 @ 10:16 AM", "04 Mar 2015 @ 10:15 AM" };
    // Minute 0 of the epoch counts as no change for the first message, so 00:00:30 gets no row
    // while 00:01:00, minute 1, does.
    QTest::newRow("epoch-minute-has-no-row")
        << QStringList { "1970-01-01T00:00:30", "1970-01-01T00:01:00" }
        << QStringList { "01 Jan 1970 @ 12:01 AM" };
    // A missing time is not the same as minute 0: the first such message gets a row with no text,
    // and the second shares it.
    QTest::newRow("null-time-has-an-empty-row") << QStringList { "", "" } << QStringList { "" };
}

void TestKikBubblePageHtml::dateRows()
{
    QFETCH(QStringList, times);
    QFETCH(QStringList, rows);
    KikFixture f;
    KikMessageList list = chatOf(f, times.size());
    for (int i = 0; i < times.size(); ++i)
        list[i]->ts = times[i].isEmpty() ? QDateTime()
                                         : QDateTime::fromString(times[i], Qt::ISODate);
    QCOMPARE(dateRowsOf(bubblePageHtml(list, 1, 1)), rows);
}

void TestKikBubblePageHtml::managerPaging()
{
    KikFixture f;
    const KikMessageList list = chatOf(f, 120);
    KikBubbleViewMgr mgr;
    mgr.showBubble(list);
    QCOMPARE(mgr.numberOfPages(), 3);
    QCOMPARE(mgr.currentPage(), 1);
    QCOMPARE(mgr.pendingAnchor(), QString("start"));
    QCOMPARE(mgr.lastPageHtml(), bubblePageHtml(list, 1, 3));

    mgr.previousPage(); // nothing before the first page
    QCOMPARE(mgr.currentPage(), 1);

    mgr.lastPage();
    QCOMPARE(mgr.currentPage(), 3);
    QCOMPARE(mgr.pendingAnchor(), QString("end"));
    mgr.nextPage(); // nothing after the last page
    QCOMPARE(mgr.currentPage(), 3);
    // The refused step leaves the anchor alone too; a step forward would have set it to start.
    QCOMPARE(mgr.pendingAnchor(), QString("end"));
    mgr.previousPage();
    QCOMPARE(mgr.currentPage(), 2);
    // Going back lands at the end of the earlier page, going forward at the start of the later
    // one, so reading goes on where it left off.
    QCOMPARE(mgr.pendingAnchor(), QString("end"));
    QCOMPARE(mgr.lastPageHtml(), bubblePageHtml(list, 2, 3));
    mgr.nextPage();
    QCOMPARE(mgr.currentPage(), 3);
    QCOMPARE(mgr.pendingAnchor(), QString("start"));
    mgr.firstPage();
    QCOMPARE(mgr.currentPage(), 1);

    // The paging links of the page lead to the same slots.
    mgr.onLinkClicked(QUrl("file:///next_page"));
    QCOMPARE(mgr.currentPage(), 2);
    mgr.onLinkClicked(QUrl("file:///pre_page"));
    QCOMPARE(mgr.currentPage(), 1);
}

void TestKikBubblePageHtml::managerScrollToPos()
{
    KikFixture f;
    const KikMessageList list = chatOf(f, 120);
    KikBubbleViewMgr mgr;
    mgr.showBubble(list);
    const QString page1 = mgr.lastPageHtml();

    // Position p lies on page p / 50 + 1 under anchor sms_(p + 1): 49 gives page 1 and sms_50, 50
    // gives page 2 and sms_51.
    mgr.scrollToPos(49); // still page 1: no new page
    QCOMPARE(mgr.currentPage(), 1);
    QCOMPARE(mgr.pendingAnchor(), QString("sms_50"));
    QCOMPARE(mgr.lastPageHtml(), page1);

    mgr.scrollToPos(50);
    QCOMPARE(mgr.currentPage(), 2);
    QCOMPARE(mgr.pendingAnchor(), QString("sms_51"));
    QVERIFY(anchorsOf(mgr.lastPageHtml()).contains("sms_51"));

    mgr.scrollToPos(119);
    QCOMPARE(mgr.currentPage(), 3);
    QCOMPARE(mgr.pendingAnchor(), QString("sms_120"));
    mgr.scrollToPos(0);
    QCOMPARE(mgr.currentPage(), 1);

    // Both positions lie just outside 0..119. They are ignored, so page 1 and sms_1 from the call
    // above remain.
    for (int outside : { -1, 120 }) {
        mgr.scrollToPos(outside);
        QCOMPARE(mgr.currentPage(), 1);
        QCOMPARE(mgr.pendingAnchor(), QString("sms_1"));
    }
}

void TestKikBubblePageHtml::managerEmptyList()
{
    KikFixture f;
    KikBubbleViewMgr mgr;
    mgr.showBubble(chatOf(f, 51));
    mgr.nextPage();
    mgr.showBubble({});
    QCOMPARE(mgr.currentPage(), 0);
    QCOMPARE(mgr.numberOfPages(), 0);
    QCOMPARE(mgr.lastPageHtml(), QString());
    // firstPage sets page 1 even with no pages, while lastPage goes to the page count, here 0. The
    // later calls find nothing to move to from there.
    mgr.firstPage();
    QCOMPARE(mgr.currentPage(), 1);
    mgr.lastPage();
    QCOMPARE(mgr.currentPage(), 0);
    mgr.nextPage();
    mgr.previousPage();
    mgr.scrollToPos(0);
    QCOMPARE(mgr.currentPage(), 0);
    QCOMPARE(mgr.lastPageHtml(), QString());
}

QTEST_MAIN(TestKikBubblePageHtml)
#include "tst_kikbubblepagehtml.moc"
