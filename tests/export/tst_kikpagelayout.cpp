/*
 * Feeds fixture messages to KikPageLayout and checks the numbers it returns, without painting
 * anything. A layout first gets its content rectangle from start(); each place() then returns the
 * items for one message, a date row when a new minute begins, followed by one bubble or several
 * slices. Page, position and last minute carry over from call to call, so the order of the calls
 * matters.
 */
#include "kikfixture.h"
#include "kikpagelayout.h"

#include <QFontMetrics>
#include <QTemporaryDir>
#include <QTextLayout>
#include <QtTest>

// The page layout as numbers: bubble and picture sizes, sides, names, date rows and page breaks.
class TestKikPageLayout : public QObject
{
    Q_OBJECT

private slots:
    void pictureSizes_data();
    void pictureSizes();
    void shortTextSidesAndNames();
    void dateRowPerNewMinuteAcrossChatsAndPages();
    void dateRowAtPageFootMovesOn();
    void tallTextSplitsBetweenLines();
    void longWordStaysWithinTheShare();

private:
    // QRect edges are inclusive: right() is 20 + 500 - 1 = 519 and bottom() is 719.
    const QRect m_content { 20, 20, 500, 700 };
};

void TestKikPageLayout::pictureSizes_data()
{
    QTest::addColumn<QSize>("original");
    QTest::addColumn<QSize>("drawn");
    // Pictures are fitted into 200 x 200 with their proportions kept: 400 x 300 halves to 200 x
    // 150, and 100 x 300 gives a width of 66.7, rounded to 67. Smaller pictures are not enlarged.
    QTest::newRow("wide") << QSize(400, 300) << QSize(200, 150);
    QTest::newRow("tall") << QSize(100, 300) << QSize(67, 200);
    QTest::newRow("small") << QSize(120, 80) << QSize(120, 80);
    QTest::newRow("square") << QSize(300, 300) << QSize(200, 200);
}

void TestKikPageLayout::pictureSizes()
{
    QFETCH(QSize, original);
    QFETCH(QSize, drawn);
    QTemporaryDir dir;
    QImage picture(original, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString file = dir.filePath("p.png");
    QVERIFY(picture.save(file));

    KikFixture fx;
    _KikMessage *m = fx.addMessage(fx.addChat(fx.addUser("a@x", "A")), "u1", QString(), true);
    m->app_id = "com.kik.ext.gallery";
    m->previewPath = file;
    KikPageLayout layout;
    layout.start(m_content);
    const QList<PageItem> items = layout.place(m);
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).kind, PageItem::DateRow);
    const PageItem &b = items.at(1);
    QCOMPARE(b.kind, PageItem::PictureBubble);
    QCOMPARE(b.picture.size(), drawn);
    const BubbleMetrics &bm = bubbleMetrics(true);
    // 150 is the least bubble width, for pictures as for text.
    QCOMPARE(b.rect.width(), qMax(drawn.width() + bm.insetLeft + bm.insetRight, 150));
    QCOMPARE(b.rect.height(), drawn.height() + bm.insetTop + bm.insetBottom);
    QCOMPARE(b.rect.right(), m_content.right() - 1); // sent: against the right edge
    QCOMPARE(b.contentPos, QPoint(bm.insetLeft, bm.insetTop));
}

void TestKikPageLayout::shortTextSidesAndNames()
{
    KikFixture fx;
    _KikUser *ann = fx.addUser("ann@x", "Ann");
    _KikUser *bob = fx.addUser("bob@x", "Bob");
    _KikChat *group = fx.addChat(fx.addGroup("g@groups", "G", { ann, bob }));
    _KikChat *single = fx.addChat(ann);
    _KikMessage *receivedGroup = fx.addMessage(group, "1", "hi", false, bob);
    // Bob is given as the sender here too, so the name is left out because the message is sent,
    // not because there is none.
    _KikMessage *sentGroup = fx.addMessage(group, "2", "hi", true, bob);
    _KikMessage *receivedSingle = fx.addMessage(single, "3", "hi", false, ann);

    KikPageLayout layout;
    layout.start(m_content);
    const auto bubbleOf = [&layout](const _KikMessage *m) {
        const QList<PageItem> items = layout.place(m);
        return items.last();
    };
    const PageItem named = bubbleOf(receivedGroup);
    const PageItem sent = bubbleOf(sentGroup);
    const PageItem plain = bubbleOf(receivedSingle);

    QCOMPARE(named.name, QString("Bob"));
    QVERIFY(sent.name.isEmpty());
    QVERIFY(plain.name.isEmpty());
    for (const PageItem &b : { named, sent, plain })
        QCOMPARE(b.rect.width(), 150);
    QCOMPARE(named.rect.left(), m_content.left());
    QCOMPARE(plain.rect.left(), m_content.left());
    // 519 - 150 = 369, so the bubble's last column is 518, one short of the content edge.
    QCOMPARE(sent.rect.left(), m_content.right() - 150);
    const int n = QFontMetrics(KikPageLayout::messageFont()).boundingRect("Bob").height();
    // The name line adds its own height plus 5 to the bubble and moves the text down by the same
    // amount.
    QCOMPARE(named.rect.height(), plain.rect.height() + n + 5);
    QCOMPARE(named.contentPos.y(), plain.contentPos.y() + n + 5);
}

void TestKikPageLayout::dateRowPerNewMinuteAcrossChatsAndPages()
{
    KikFixture fx;
    _KikChat *a = fx.addChat(fx.addUser("a@x", "A"));
    _KikChat *b = fx.addChat(fx.addUser("b@x", "B"));
    KikPageLayout layout;
    layout.start(QRect(0, 0, 400, 120));
    // The steps need this to fall on a full minute: second 59 still shares the row, 60 does not.
    // Second 201 lies in minute 3 like 200 and gets no row, 260 lies in minute 4 and gets one.
    const QDateTime t0 = fx.start;
    struct Step
    {
        _KikChat *chat;
        int secs;
        bool dateRow;
    };
    // The same minute across two chats shares a row; every new minute gets one, on any page.
    const QList<Step> steps = { { a, 0, true }, { b, 30, false }, { a, 59, false },
        { b, 60, true }, { a, 60, false }, { a, 200, true }, { b, 201, false }, { b, 260, true } };
    int lastPage = 1;
    for (const Step &step : steps) {
        _KikMessage *m = fx.addMessage(step.chat, "u", "text");
        m->ts = t0.addSecs(step.secs);
        const QList<PageItem> items = layout.place(m);
        QCOMPARE(items.first().kind == PageItem::DateRow, step.dateRow);
        lastPage = items.last().page;
    }
    QVERIFY2(lastPage > 2, "the steps should run over several pages");
}

void TestKikPageLayout::dateRowAtPageFootMovesOn()
{
    KikFixture fx;
    _KikChat *chat = fx.addChat(fx.addUser("a@x", "A"));
    const auto message = [&](int secs) {
        _KikMessage *m = fx.addMessage(chat, "u", "text");
        m->ts = fx.start.addSecs(secs);
        return m;
    };
    // Heights depend on the font, so they are measured first, in a separate layout that leaves no
    // minute or position behind in the one under test.
    KikPageLayout probe;
    probe.start(m_content);
    const QList<PageItem> measured = probe.place(message(0));
    const int dateHeight = measured.at(0).rect.height();
    const int bubbleHeight = measured.at(1).rect.height();

    // A page that leaves one pixel less than a date row below three bubbles.
    const QRect content(20, 20, 500, dateHeight + 10 + 3 * (bubbleHeight + 10) + dateHeight - 1);
    KikPageLayout layout;
    layout.start(content);
    // Seconds 0 to 2 share one date row; second 120 starts a new minute and needs another.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(layout.place(message(i)).last().page, 1);
    const QList<PageItem> items = layout.place(message(120));
    QCOMPARE(items.first().kind, PageItem::DateRow);
    QCOMPARE(items.first().page, 2);
    QCOMPARE(items.first().rect.top(), content.top());
    QCOMPARE(items.last().page, 2);
    QCOMPARE(items.last().rect.top(), content.top() + dateHeight + 10);
}

void TestKikPageLayout::tallTextSplitsBetweenLines()
{
    KikFixture fx;
    QStringList lines;
    for (int i = 1; i <= 300; ++i)
        lines << QString("line %1").arg(i);
    _KikMessage *m = fx.addMessage(fx.addChat(fx.addUser("a@x", "A")), "u", lines.join('\n'));
    KikPageLayout layout;
    layout.start(m_content);
    const QList<PageItem> items = layout.place(m);
    QCOMPARE(items.first().kind, PageItem::DateRow);
    int nextLine = 0;
    int page = items.first().page;
    // The slices have to cover the text without gap or overlap: each starts at the line where the
    // last one ended, and none skips a page.
    for (const PageItem &slice : items.mid(1)) {
        QCOMPARE(slice.kind, PageItem::TextBubble);
        QCOMPARE(slice.firstLine, nextLine);
        QVERIFY(slice.lineCount > 0);
        QVERIFY2(slice.rect.bottom() <= m_content.bottom(), "a slice runs past the page foot");
        QVERIFY(slice.page == page || slice.page == page + 1);
        page = slice.page;
        nextLine += slice.lineCount;
    }
    QVERIFY(items.size() > 2);
    QCOMPARE(nextLine, 300);
    // lines holds the whole text, not just the slice; firstLine and lineCount pick out the slice's
    // part.
    QCOMPARE(items.last().lines->lineCount(), 300);
    QVERIFY(page > 1);
}

void TestKikPageLayout::longWordStaysWithinTheShare()
{
    KikFixture fx;
    // The text has no space to break at, so the layout must cut inside the word.
    _KikMessage *m = fx.addMessage(fx.addChat(fx.addUser("a@x", "A")), "u", QString(2000, 'W'));
    KikPageLayout layout;
    layout.start(m_content);
    const QList<PageItem> items = layout.place(m);
    const PageItem &b = items.last();
    QCOMPARE(b.kind, PageItem::TextBubble);
    // The widest bubble allowed here is 0.8 * 500 = 400.
    QVERIFY2(b.rect.width() <= int(0.8 * m_content.width()),
        qPrintable(QString("bubble %1 wide").arg(b.rect.width())));
    QVERIFY(b.lines->lineCount() > 10);
    for (int i = 0; i < b.lines->lineCount(); ++i)
        QVERIFY(b.lines->lineAt(i).naturalTextWidth() <= b.rect.width());
}

QTEST_MAIN(TestKikPageLayout)
#include "tst_kikpagelayout.moc"
