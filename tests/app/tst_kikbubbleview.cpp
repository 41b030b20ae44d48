#include "common.h"
#include "filedialogrecorder.h"
#include "kikbubblehtml.h"
#include "kikbubblepage.h"
#include "kikbubbleviewmgr.h"
#include "kikfixture.h"
#include "messageboxrecorder.h"
#include "recordingurlopener.h"
#include "renderins.h"
#include "testenv.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QtTest>

// The chat pane in a real web view: pages load with the installed style sheet and pictures,
// links reach the program (the page never navigates), scrolling follows the anchors.
class TestKikBubbleView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pagesLoadStyledAndScrolled();
    void nextPageLinkInThePage();
    void attachmentLinkReachesTheProgram();
    void webLinkOpensInTheBrowser();
    void fileLinkOfACardLeadingOutDoesNothing();
    void pageScriptsDoNotRun();
    void largePageGoesThroughAFile();
    void installedPicturesAreFound();

private:
    QVariant eval(const QString &script);
    bool loadOnce(const std::function<void()> &action);
    KikMessageList chat(int count);

    QWebEngineView *m_view = nullptr;
    KikBubbleViewMgr *m_mgr = nullptr;
    KikFixture *m_kik = nullptr;
    QTemporaryDir m_files;
};

void TestKikBubbleView::initTestCase()
{
    // The pictures and the style sheet are built beside the program.
    const QString bin = qEnvironmentVariable("VINTELBAR_BIN_DIR");
    QVERIFY(QFile::exists(bin + "/kikbb/style.css"));
    setBubbleInstallDir(bin);
    // Pictures of the messenger's servers must not be fetched by a test.
    qputenv("VINTELBAR_SMILEY_BASE", "http://127.0.0.1:9");
    qputenv("VINTELBAR_MEME_BASE", "http://127.0.0.1:9");
}

void TestKikBubbleView::init()
{
    m_kik = new KikFixture;
    m_view = new QWebEngineView;
    m_view->resize(480, 600);
    m_mgr = new KikBubbleViewMgr;
    m_mgr->setWebView(m_view);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
}

void TestKikBubbleView::cleanup()
{
    delete m_mgr;
    delete m_view;
    delete m_kik;
}

QVariant TestKikBubbleView::eval(const QString &script)
{
    QVariant result;
    bool done = false;
    m_view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
        [&](const QVariant &value) {
            result = value;
            done = true;
        });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        return QStringLiteral("<no answer>");
    return result;
}

// Runs action and waits for the end of the one page load it causes, then for the scroll that
// follows it.
bool TestKikBubbleView::loadOnce(const std::function<void()> &action)
{
    QSignalSpy loaded(m_view->page(), SIGNAL(pageLoaded(bool)));
    action();
    // The engine sometimes reports a page that did load as failed; what it shows is checked.
    if (!loaded.wait(15000)) {
        qWarning() << "no page load";
        return false;
    }
    eval(QStringLiteral("0")); // the scroll script runs before this one answers
    return true;
}

KikMessageList TestKikBubbleView::chat(int count)
{
    _KikChat *c = m_kik->addChat(m_kik->addUser("pat@talk.kik.com", "Pat"));
    KikMessageList list;
    for (int i = 0; i < count; ++i)
        list << m_kik->addMessage(c, QString::number(i), QString("message %1").arg(i), i % 3 == 0);
    return list;
}

void TestKikBubbleView::pagesLoadStyledAndScrolled()
{
    const KikMessageList list = chat(120);
    QVERIFY(loadOnce([&] { m_mgr->showBubble(list); }));
    QCOMPARE(eval("document.querySelectorAll('.bb1, .bb2').length").toInt(), 50);
    // The style sheet beside the program applies: received bubbles float left, own ones right,
    // with the nine-part pictures behind them.
    QCOMPARE(eval("getComputedStyle(document.querySelector('.bb1')).cssFloat").toString(),
        QString("left"));
    QCOMPARE(eval("getComputedStyle(document.querySelector('.bb2')).cssFloat").toString(),
        QString("right"));
    QVERIFY(eval("getComputedStyle(document.querySelector('.bb2 .top_left')).backgroundImage")
                .toString()
                .contains("kikbb/bb2_01.png"));
    QCOMPARE(eval("document.getElementsByName('start')[0].getBoundingClientRect().top").toInt(), 0);

    QVERIFY(loadOnce([&] { m_mgr->lastPage(); }));
    QCOMPARE(eval("document.querySelectorAll('.bb1, .bb2').length").toInt(), 20);
    QTRY_VERIFY(eval("window.scrollY").toInt() > 0); // scrolled to its end

    // A message of another page: its page is drawn and scrolled to it.
    QVERIFY(loadOnce([&] { m_mgr->scrollToPos(60); }));
    QCOMPARE(m_mgr->currentPage(), 2);
    QTRY_COMPARE(eval("Math.round(document.getElementsByName('sms_61')[0]"
                      ".getBoundingClientRect().top)")
                     .toInt(),
        0);
    // One on the same page: no new load, only the scroll.
    m_mgr->scrollToPos(55);
    QTRY_COMPARE(eval("Math.round(document.getElementsByName('sms_56')[0]"
                      ".getBoundingClientRect().top)")
                     .toInt(),
        0);
}

void TestKikBubbleView::nextPageLinkInThePage()
{
    const KikMessageList list = chat(120);
    QVERIFY(loadOnce([&] { m_mgr->showBubble(list); }));
    QVERIFY(loadOnce(
        [&] { eval("document.querySelector('a[href=\"/next_page\"]').click()"); }));
    QCOMPARE(m_mgr->currentPage(), 2);
    QCOMPARE(eval("document.querySelector('a[name^=\"sms_\"]').name").toString(), QString("sms_51"));
    QVERIFY(loadOnce(
        [&] { eval("document.querySelector('a[href=\"/pre_page\"]').click()"); }));
    QCOMPARE(m_mgr->currentPage(), 1);
    // The page itself never went anywhere.
    QCOMPARE(m_view->url(), QUrl::fromLocalFile(bubbleInstallDir() + "/"));
}

void TestKikBubbleView::attachmentLinkReachesTheProgram()
{
    TestDataHome home;
    RecordingUrlOpener opener;
    MessageBoxRecorder boxes;
    const QString content = m_files.filePath("files/7a1c");
    QVERIFY(writeTestFile(content, "jpeg bytes"));
    _KikMessage *m = chat(1).first();
    m->app_id = "com.kik.ext.camera";
    m->contentPath = content;
    m->attachment.insert("string:file-name", "IMG_0042.JPG");
    QVERIFY(loadOnce([&] { m_mgr->showBubble({ m }); }));

    eval("document.querySelector('a[href^=\"atta:\"]').click()");
    const QString copy = privateTempDir() + "/" + md5Hex(content) + ".jpg";
    QTRY_COMPARE(opener.urls(), QList<QUrl>({ QUrl::fromLocalFile(copy) }));
    QCOMPARE(readTestFile(copy), QByteArray("jpeg bytes"));
    QVERIFY(boxes.calls().isEmpty());
    QFile::remove(copy);
}

void TestKikBubbleView::webLinkOpensInTheBrowser()
{
    RecordingUrlOpener opener;
    _KikMessage *m = chat(1).first();
    m->app_id = "com.kik.cards";
    m->sub_app_id = "Stickers";
    m->attachment.insert("extra:sticker_url", "https://stickers.test/pack?id=1");
    QVERIFY(loadOnce([&] { m_mgr->showBubble({ m }); }));
    eval("document.querySelector('a[href^=\"https:\"]').click()");
    QTRY_COMPARE(opener.urls(), QList<QUrl>({ QUrl("https://stickers.test/pack?id=1") }));
    QCOMPARE(m_view->url(), QUrl::fromLocalFile(bubbleInstallDir() + "/"));
}

void TestKikBubbleView::fileLinkOfACardLeadingOutDoesNothing()
{
    RecordingUrlOpener opener;
    FileDialogRecorder dialogs;
    MessageBoxRecorder boxes;
    auto *page = qobject_cast<KikBubblePage *>(m_view->page());
    QVERIFY(page);
    _KikMessage *m = chat(1).first();
    m->app_id = "com.kik.cards";
    m->sub_app_id = "Stickers";
    m->attachment.insert("extra:sticker_url", "file:///etc/passwd");
    QVERIFY(loadOnce([&] { m_mgr->showBubble({ m }); }));
    QSignalSpy clicked(page, &KikBubblePage::linkClicked);
    eval("document.querySelector('a[href=\"file:///etc/passwd\"]').click()");
    QTRY_COMPARE(clicked.count(), 1);
    QVERIFY(dialogs.calls().isEmpty());
    QVERIFY(opener.urls().isEmpty());
    QVERIFY(boxes.calls().isEmpty());
}

void TestKikBubbleView::pageScriptsDoNotRun()
{
    auto *page = qobject_cast<KikBubblePage *>(m_view->page());
    QVERIFY(page);
    QSignalSpy clicked(page, &KikBubblePage::linkClicked);
    QVERIFY(loadOnce([&] {
        page->showHtml("<html><head><title>before</title></head><body onload=\"document.title="
                       "'onload'\"><script>document.title='ran'</script><a id=\"x\" "
                       "href=\"unknownscheme:thing\">x</a></body></html>",
            QUrl::fromLocalFile(bubbleInstallDir() + "/"));
    }));
    QCOMPARE(m_view->title(), QString("before"));
    QCOMPARE(eval("document.title").toString(), QString("before"));
    // A link of an unknown scheme goes nowhere: not to the desktop, not to the program, and
    // the page stays.
    QSignalSpy stopped(page, &QWebEnginePage::loadingChanged);
    eval("document.getElementById('x').click()");
    QTRY_VERIFY(!stopped.isEmpty());
    QTest::qWait(200);
    QVERIFY(clicked.isEmpty());
    QCOMPARE(eval("document.getElementById('x').textContent").toString(), QString("x"));
}

void TestKikBubbleView::largePageGoesThroughAFile()
{
    const KikMessageList list = chat(3);
    // Under 1 MB of text in one bubble, but past the 2 MB a data URL may carry once encoded.
    list.at(1)->body = QString("caf\u20ac\u20ac\u20ac\u20ac ").repeated(56 * 1024) + "<end>";
    QVERIFY(KikBubblePage::needsFile(m_mgr->lastPageHtml().toUtf8()) == false);
    QVERIFY(loadOnce([&] { m_mgr->showBubble(list); }));
    QVERIFY(KikBubblePage::needsFile(m_mgr->lastPageHtml().toUtf8()));
    QCOMPARE(m_view->url().scheme(), QString("file"));
    QVERIFY(m_view->url().toLocalFile().startsWith(privateTempDir()));
    QCOMPARE(eval("document.querySelectorAll('.bb1, .bb2').length").toInt(), 3);
    QVERIFY(eval("document.body.textContent").toString().contains("\u20ac <end>"));
    // Relative references still resolve beside the program.
    QCOMPARE(eval("getComputedStyle(document.querySelector('.bb1')).cssFloat").toString(),
        QString("left"));
    const QString pageFile = m_view->url().toLocalFile();
    // The next (small) page replaces it; the file goes with the page object.
    QVERIFY(loadOnce([&] { m_mgr->showBubble(chat(1)); }));
    QCOMPARE(m_view->url(), QUrl::fromLocalFile(bubbleInstallDir() + "/"));
    delete m_mgr;
    m_mgr = nullptr;
    delete m_view;
    m_view = nullptr;
    QVERIFY(!QFile::exists(pageFile));
}

// A group chat as the user sees it: both bubble colours, the writers' names, date rows, an emoji,
// a smiley and a picture message whose preview is missing. Every picture the page names is found
// beside the program. With VINTELBAR_CHAT_SHOT set, the view is saved there as a picture.
void TestKikBubbleView::installedPicturesAreFound()
{
    m_view->resize(520, 560);
    _KikUser *anna = m_kik->addUser("anna@talk.kik.com", "Anna");
    _KikUser *ben = m_kik->addUser("ben@talk.kik.com", "Ben");
    _KikChat *c = m_kik->addChat(m_kik->addGroup("1100_hikers@groups.kik.com", "Hikers", { anna, ben }));
    KikMessageList list;
    const auto add = [&](const QString &body, _KikUser *writer, int minute) {
        _KikMessage *m = m_kik->addMessage(c, QString::number(list.size()), body, !writer, writer);
        m->ts = m_kik->start.addSecs(minute * 60 + 5);
        list << m;
        return m;
    };
    add("Are we still on for Saturday? " + QString::fromUcs4(U"\U0001F604"), anna, 0);
    add(QString("Yes! Bring water ") + QChar(0xE04A), nullptr, 0);
    add(QString("Great ") + QChar(0xE056) + " see you there", ben, 3)->render_ins
        = renderInsRecord(6, 8, ":)");
    add(QString(), anna, 5)->app_id = "com.kik.ext.camera";
    add("The forecast says <10% rain & light wind.", nullptr, 6);
    QVERIFY(loadOnce([&] { m_mgr->showBubble(list); }));

    QCOMPARE(eval("document.querySelectorAll('.dt').length").toInt(), 4);
    QCOMPARE(eval("document.querySelectorAll('.handle').length").toInt(), 3);
    // Every picture has loaded: none is the broken-picture mark.
    QTRY_COMPARE(eval("Array.from(document.images).filter(i => !i.complete || i.naturalWidth == 0)"
                      ".map(i => i.src).join(' ')")
                     .toString(),
        QString());
    QCOMPARE(eval("Array.from(document.images).map(i => i.src.split('/').slice(-2).join('/'))"
                  ".join(' ')")
                 .toString(),
        QString("emoji/1F604.png emoji/E04A.png kikemoji/3a29.png kikbb/empty_photo.jpg"));
    if (qEnvironmentVariableIsSet("VINTELBAR_CHAT_SHOT")) {
        QTest::qWait(300);
        m_view->grab().save(qEnvironmentVariable("VINTELBAR_CHAT_SHOT"));
    }
}

QTEST_MAIN(TestKikBubbleView)
#include "tst_kikbubbleview.moc"
