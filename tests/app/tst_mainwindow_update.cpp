#include "common.h"
#include "loopbackhttpserver.h"
#include "mainwindow.h"
#include "ownprocess.h"
#include "progressform.h"
#include "recordingurlopener.h"
#include "startup.h"
#include "translation.h"
#include "volumeserial.h"
#include "windowtestenv.h"

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

// These serve both as the key for setResponse() and as the start of the request targets compared
// below, which also carry a query.
const QByteArray kVersionPath = "/sms_check_update.php";
const QByteArray kAdvPath = "/adv.php";
const char kProductId[] = "7D1F0C93B54E2A86F0B7C31D9E42A5F8";

QString stateFile(const char *name)
{
    return dataDir().absoluteFilePath(QString::fromLatin1(name));
}

// True when the file holds the decimal seconds of a time within a minute of now, and nothing
// else.
bool holdsNow(const QString &path)
{
    // The round trip through a number rejects what toLongLong() would tolerate, such as a line end
    // or a plus sign: "+5" parses as 5 but differs from "5".
    const QByteArray text = readTestFile(path);
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    return ok && text == QByteArray::number(seconds)
        && qAbs(QDateTime::currentSecsSinceEpoch() - seconds) <= 60;
}

// Counts the replies of the window's web requests from the moment it is built (before any
// event is processed, so none is missed).
std::unique_ptr<QSignalSpy> replySpy(MainWindow &w)
{
    // Null when the window made no network manager, which is how a window without web requests
    // shows itself; callers must check before they count. With a check due the count reaches 2,
    // one reply for the version and one for the advertising.
    auto *network = w.findChild<QNetworkAccessManager *>();
    return network ? std::make_unique<QSignalSpy>(network, &QNetworkAccessManager::finished)
                   : nullptr;
}

// Joins label and role number into one comparable string. AcceptRole is 0 and RejectRole is 1, so
// the question gives "Download now:0" and "Download later:1".
QStringList buttonTexts(const MessageBoxCall &call)
{
    QStringList out;
    for (const MessageBoxButton &button : call.customButtons)
        out << QStringLiteral("%1:%2").arg(button.text).arg(button.role);
    return out;
}

// Which of the two texts appears depends on the record of an earlier check: the question when
// "last-check-version-time" exists, the obsolete notice when it does not.
const QString kQuestionText = "A new version of Vintelbar is available. To support your phone, "
                              "please download the latest version.";
const QString kObsoleteText = "This version of Quillmarten software has become obsolete. Please "
                              "download the latest version to install on your computer.";

} // namespace

// QtTest runs init() and cleanup() around each data row, not just around each test function. The
// rows rely on that: "obsolete" needs a data folder without the record that the rows before it
// left.
class TestMainWindowUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void requestsThenDailyRecord();
    void versionReplies_data();
    void versionReplies();
    void advertisingReplies_data();
    void advertisingReplies();
    void advertisingLabelOpensOnlyWebPages();
    void replyDuringAJobWaitsForTheLauncher();
    void obsoleteVersionEndsTheProgram();
    void checkForUpdateOpensTheUpdatePage();

private:
    std::unique_ptr<WindowTestEnv> m_env;
    std::unique_ptr<LoopbackHttpServer> m_web;
    std::unique_ptr<RecordingUrlOpener> m_opened;
    // The exit codes handed to the process ender, in order; empty means that nobody asked the
    // program to end.
    QList<int> m_quits;
};

void TestMainWindowUpdate::initTestCase()
{
    QVERIFY(installTranslation());
    MainWindow::setUsbTipsDelay(-1); // no tip box in the middle of a test
}

void TestMainWindowUpdate::init()
{
    m_env = std::make_unique<WindowTestEnv>();
    m_web = std::make_unique<LoopbackHttpServer>();
    QVERIFY(m_web->isListening());
    // Must be set before a test builds its window: with an empty host the window sends no requests
    // at all.
    qputenv("VINTELBAR_WEB_HOST", m_web->baseUrl().toUtf8());
    m_opened = std::make_unique<RecordingUrlOpener>();
    m_quits.clear();
    // Replaces the real end of the process, so that a test can go on and look at the window after
    // the program was asked to quit. The lambda holds this object, and cleanup() removes it again.
    Os::setProcessEnder([this](int code) { m_quits << code; });
}

// Runs after a failed check too, so overrides that a test sets halfway, such as the volume serial
// reader, are undone here and not at the end of that test.
void TestMainWindowUpdate::cleanup()
{
    Os::setProcessEnder({});
    Os::setVolumeSerialReader({});
    qputenv("VINTELBAR_WEB_HOST", "");
    m_opened.reset();
    m_web.reset();
    m_env.reset();
}

// Three windows in turn share one data folder and one server. Each lives in its own block, so it
// is gone before the next is built, and the request count of 2 from the first must still hold at
// the end.
void TestMainWindowUpdate::requestsThenDailyRecord()
{
    {
        MainWindow w;
        QVERIFY(w.wantsVersionCheck());
        const auto replies = replySpy(w);
        QVERIFY(replies);
        QTRY_COMPARE_WITH_TIMEOUT(replies->count(), 2, kWindowWaitMs);
        QCOMPARE(m_web->requests().size(), 2);
        QCOMPARE(m_web->requests().at(0).method, QByteArray("GET"));
        // The order is part of the check: the version request goes out first, the advertising
        // request second.
        QCOMPARE(
            m_web->requests().at(0).target, kVersionPath + "?pid=" + kProductId + "&ver=2&q=1");
        QCOMPARE(m_web->requests().at(1).method, QByteArray("GET"));
        QCOMPARE(m_web->requests().at(1).target, kAdvPath + "?pid=" + kProductId);
        // Both answered 200 with an empty body: no box, no page, the check recorded.
        QVERIFY(holdsNow(stateFile("last-check-version-time")));
        QVERIFY(!QFileInfo::exists(stateFile("last-adv")));
        QVERIFY(m_env->boxes->calls().isEmpty());
        QVERIFY(m_opened->urls().isEmpty());
    }

    // Within a day a new window asks nothing.
    {
        MainWindow w;
        QVERIFY(!w.wantsVersionCheck());
        QVERIFY(!w.findChild<QNetworkAccessManager *>());
    }

    // Without a web host nothing is sent, whatever the file says; the update page stays shut.
    QVERIFY(QFile::remove(stateFile("last-check-version-time")));
    // With the record just removed a check would be due again, so the empty host alone must keep
    // this window quiet. The server goes on listening and would count a stray request.
    qputenv("VINTELBAR_WEB_HOST", "");
    {
        MainWindow w;
        QVERIFY(!w.wantsVersionCheck());
        QVERIFY(!w.findChild<QNetworkAccessManager *>());
        w.miCheckUpdate();
    }
    // Lets the event loop run for a moment, so that a request sent by mistake has time to reach
    // the server before the count is compared.
    QTest::qWait(50);
    QCOMPARE(m_web->requests().size(), 2);
    QVERIFY(m_opened->urls().isEmpty());
}

void TestMainWindowUpdate::versionReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("checkedBefore"); // "last-check-version-time" exists
    QTest::addColumn<int>("answer"); // the role pressed; -1: as if closed with Escape
    QTest::addColumn<QString>("box"); // "question", "obsolete" or empty
    QTest::addColumn<QString>("opened"); // the page opened, or empty
    QTest::addColumn<bool>("ends"); // the window closed and the program asked to end
    QTest::addColumn<bool>("recorded");

    // The port is a placeholder because QtTest calls this function before init(), when no server
    // exists yet, and each row gets a new server. The upper-case scheme must still count as http;
    // the opened address has it in lower case.
    const QByteArray page = "HTTP://127.0.0.1:%PORT%/dl.html";
    const QString opened = "http://127.0.0.1:%PORT%/dl.html";
    // Declining still counts as a finished check: the time is recorded, no page opens and the
    // window stays.
    QTest::newRow("download-later")
        << 200 << page << true << int(QMessageBox::RejectRole) << "question"
        << "" << false << true;
    QTest::newRow("download-now") << 200 << page << true << int(QMessageBox::AcceptRole)
                                  << "question" << opened << true << true;
    // Here closing the box is no way out: the page opens and the program ends all the same.
    // Nothing is recorded, so a further start would again find no record and show the same notice.
    QTest::newRow("obsolete") << 200 << page << false << -1 << "obsolete" << opened << true
                              << false;
    // The explicit length keeps the tail in the body: built from the bare pointer, the byte array
    // would stop at the zero byte. The expected address ends before the line break.
    static const char endsAtZero[] = "http://127.0.0.1/dl.html\r\n\0<script>";
    QTest::newRow("line-end-and-zero-byte-after-the-page")
        << 200 << QByteArray(endsAtZero, sizeof(endsAtZero) - 1) << true
        << int(QMessageBox::AcceptRole) << "question"
        << "http://127.0.0.1/dl.html" << true << true;
    // This row and the next carry a usable page in the body, so the status alone makes the
    // difference: without a 200 there is no box, and the old record stays, leaving the check due.
    QTest::newRow("not-found") << 404 << page << true << -1 << ""
                               << "" << false << false;
    QTest::newRow("redirect") << 302 << page << true << -1 << ""
                              << "" << false << false;
    QTest::newRow("https-is-no-update")
        << 200 << QByteArray("https://127.0.0.1/dl.html") << true << -1 << ""
        << "" << false << true;
    QTest::newRow("no-update") << 200 << QByteArray("no update") << true << -1 << ""
                               << "" << false << true;
    // From here on the replies begin like an update but hold no acceptable address. They are
    // treated as failed checks: no box, and no new time recorded.
    QTest::newRow("scheme-only") << 200 << QByteArray("http://") << true << -1 << ""
                                 << "" << false << false;
    QTest::newRow("no-host") << 200 << QByteArray("http:///x") << true << -1 << ""
                             << "" << false << false;
    QTest::newRow("blank-in-host") << 200 << QByteArray("http://a b/") << true << -1 << ""
                                   << "" << false << false;
    QTest::newRow("script-after-line-break")
        << 200 << QByteArray("http://x/\n<script>alert(1)</script>") << true << -1 << ""
        << "" << false << false;
    // The address itself is well formed; its length of 9 + 70000 = 70009 bytes is what gets it
    // turned down.
    QTest::newRow("oversized") << 200 << QByteArray("http://x/").append(70000, 'a') << true << -1
                               << ""
                               << "" << false << false;
}

void TestMainWindowUpdate::versionReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, checkedBefore);
    QFETCH(int, answer);
    QFETCH(QString, box);
    QFETCH(QString, opened);
    QFETCH(bool, ends);
    QFETCH(bool, recorded);

    const QByteArray port = QByteArray::number(m_web->port());
    body.replace("%PORT%", port);
    opened.replace("%PORT%", QString::fromLatin1(port));
    m_web->setResponse(kVersionPath, status, body);
    const QString lastCheck = stateFile("last-check-version-time");
    // A check long ago: due again.
    if (checkedBefore)
        QVERIFY(writeTestFile(lastCheck, "1"));
    // AcceptRole is 0, hence >= and not >; -1 leaves the answer of the box unset.
    if (answer >= 0)
        m_env->boxes->setNextAnswer(answer);

    MainWindow w;
    const auto replies = replySpy(w);
    QVERIFY(replies);
    // The window has to be visible first, or the later check that an ending update closed it would
    // prove nothing.
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_COMPARE_WITH_TIMEOUT(replies->count(), 2, kWindowWaitMs);

    const QList<MessageBoxCall> &calls = m_env->boxes->calls();
    if (box.isEmpty()) {
        QVERIFY(calls.isEmpty());
    } else {
        QCOMPARE(calls.size(), 1);
        const bool question = box == "question";
        QCOMPARE(calls.first().icon, int(question ? QMessageBox::Question : QMessageBox::Warning));
        QCOMPARE(calls.first().text, question ? kQuestionText : kObsoleteText);
        QCOMPARE(buttonTexts(calls.first()),
            question ? QStringList({ "Download now:0", "Download later:1" })
                     : QStringList({ "Download:0" }));
    }
    QCOMPARE(m_opened->urls(), opened.isEmpty() ? QList<QUrl>() : QList<QUrl>({ QUrl(opened) }));
    // A list with a single 0 means that the end was asked for exactly once, with the code for
    // success.
    QCOMPARE(m_quits, ends ? QList<int>({ 0 }) : QList<int>());
    QCOMPARE(w.isVisible(), !ends);
    // Three outcomes: a fresh time, the old "1" left untouched, or still no file where none was
    // before.
    if (recorded)
        QVERIFY(holdsNow(lastCheck));
    else if (checkedBefore)
        QCOMPARE(readTestFile(lastCheck), QByteArray("1"));
    else
        QVERIFY(!QFileInfo::exists(lastCheck));
}

void TestMainWindowUpdate::advertisingReplies_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("shown"); // the label's text and "last-adv"; empty: unchanged
    QTest::addColumn<bool>("refused"); // a link reply without a usable link: a warning

    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break, the "a" of "al" would become part of \xa9.
    const QByteArray link = "<A href=\"http://127.0.0.1/p\">D\xc3\xa9"
                            "al</A>";
    // The label's markup is put together anew from this fixed start, the address and the text; the
    // tag and attributes of the reply are not passed through.
    const QString linkStart = "<a style=\"color:#2762DA;text-decoration:none;\" ";
    const QString deal = linkStart + "href=\"http://127.0.0.1/p\">Deal</a>";
    QTest::newRow("upper-case-link")
        << 200 << link
        << linkStart + QString::fromUtf8("href=\"http://127.0.0.1/p\">D\xc3\xa9"
                                         "al</a>")
        << false;
    // A reply has to begin with the link. Otherwise it counts as no advertising at all and is
    // dropped without a warning, unlike the refused links at the end.
    QTest::newRow("text-before-the-link")
        << 200 << QByteArray("hello <a href=\"x\">x</a>") << "" << false;
    QTest::newRow("server-error") << 500 << link << "" << false;
    QTest::newRow("oversized") << 200 << QByteArray("<a>").append(70000, 'a') << "" << false;
    // Anyone on the way can answer in the service's place: nothing of the reply but the link's
    // address and text reaches the label, so nothing it names is ever read.
    QTest::newRow("pictures-in-and-after-the-link")
        << 200
        << QByteArray("<a href=\"http://127.0.0.1/p\"><img src=\"/dev/zero\">Deal</a>"
                      "<img src=\"/tmp/fifo\"><img src=\"/usr/share/pixmaps/debian-logo.png\">")
        << deal << false;
    QTest::newRow("style-loading-a-picture")
        << 200
        << QByteArray("<a style=\"background-image:url(/dev/zero)\" href=\"http://127.0.0.1/p\" "
                      "onclick=\"x\">Deal</a>")
        << deal << false;
    // Traced: the single quotes become double ones, the b tags go, the line break and the blanks
    // around it shrink to one blank, and the entities stay escaped, so "&lt;img" is shown as text
    // and never becomes a tag.
    QTest::newRow("markup-and-entities-in-the-text")
        << 200
        << QByteArray("<a href='https://127.0.0.1/p?a=1&amp;b=2'><b>Big</b>\n &amp; "
                      "&lt;img src=/dev/zero&gt;</a>")
        << linkStart
            + "href=\"https://127.0.0.1/p?a=1&amp;b=2\">Big &amp; &lt;img src=/dev/zero&gt;</a>"
        << false;
    // The remaining rows begin with a link but lack a web address or a visible text. Each gives
    // the warning, leaves the label empty and keeps the stored link.
    QTest::newRow("local-file-address")
        << 200 << QByteArray("<a href=\"file:///etc/passwd\">Deal</a>") << "" << true;
    QTest::newRow("script-address")
        << 200 << QByteArray("<a href=\"javascript:alert(1)\">Deal</a>") << "" << true;
    QTest::newRow("no-address") << 200 << QByteArray("<a>Deal</a>") << "" << true;
    QTest::newRow("only-a-picture")
        << 200 << QByteArray("<a href=\"http://127.0.0.1/p\"><img src=\"/dev/zero\"></a>") << ""
        << true;
}

void TestMainWindowUpdate::advertisingReplies()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, shown);
    QFETCH(bool, refused);

    m_web->setResponse(kAdvPath, status, body, "text/html");
    // Has to be announced before the window runs. It also works as a check: QtTest fails the test
    // if the warning never comes.
    if (refused)
        QTest::ignoreMessage(QtWarningMsg, "advertising link: the reply holds no usable link");
    // The marker "old" shows whether the file was written: a reply that is not accepted must leave
    // it as it is.
    QVERIFY(writeTestFile(stateFile("last-adv"), "old"));
    MainWindow w;
    const auto replies = replySpy(w);
    QVERIFY(replies);
    auto *label = w.findChild<QLabel *>("lbAdvLink");
    QVERIFY(label);
    // No check is recorded here, so the version request goes out as well; its empty reply only
    // adds to the count.
    QTRY_COMPARE_WITH_TIMEOUT(replies->count(), 2, kWindowWaitMs);

    QCOMPARE(label->text(), shown);
    QCOMPARE(readTestFile(stateFile("last-adv")), shown.isEmpty() ? "old" : shown.toUtf8());
}

void TestMainWindowUpdate::advertisingLabelOpensOnlyWebPages()
{
    // Without a host no request is sent, so the label's signal is the one source of opened pages.
    qputenv("VINTELBAR_WEB_HOST", "");
    MainWindow w;
    auto *label = w.findChild<QLabel *>("lbAdvLink");
    QVERIFY(label);
    for (const char *link :
        { "file:///etc/passwd", "javascript:alert(1)", "/etc/passwd", "http://127.0.0.1/p" }) {
        if (QByteArray(link) != "http://127.0.0.1/p")
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^advertising link: refused"));
        // Emitting the signal stands for a click and reaches the window's handler even with
        // addresses that the reply filter would never put into the label.
        emit label->linkActivated(QString::fromLatin1(link));
    }
    QCOMPARE(m_opened->urls(), QList<QUrl>({ QUrl("http://127.0.0.1/p") }));
}

void TestMainWindowUpdate::replyDuringAJobWaitsForTheLauncher()
{
    // Together with the old record "1" this reply leads to the question box, not to the obsolete
    // notice.
    m_web->setResponse(kVersionPath, 200, "http://127.0.0.1/dl.html");
    QVERIFY(writeTestFile(stateFile("last-check-version-time"), "1"));
    MainWindow w;
    const auto replies = replySpy(w);
    QVERIFY(replies);

    // The requests go out and are answered while a job runs behind its dialog; the test ends
    // the job once both replies are in.
    ProgressForm progress(QString(), &w);
    QThread job; // runs an event loop until told to quit
    // Stays -1 if the replies never both arrive, which tells that case apart from 0 boxes counted.
    int boxesDuringTheJob = -1;
    QTimer poll;
    poll.setInterval(10);
    int ticks = 0;
    connect(&poll, &QTimer::timeout, this, [&] {
        // Gives up after kWindowWaitMs / 10 ticks of 10 ms, so about kWindowWaitMs in all. The job
        // is ended in that case too; otherwise runJob() would not return and the test would hang
        // instead of failing on the count.
        if (replies->count() < 2 && ++ticks < kWindowWaitMs / 10)
            return;
        poll.stop();
        if (replies->count() == 2)
            boxesDuringTheJob = int(m_env->boxes->calls().size());
        job.quit();
        progress.succeed(QString());
    });
    poll.start();
    QVERIFY(w.runJob(progress, job));
    QCOMPARE(replies->count(), 2);
    QCOMPARE(boxesDuringTheJob, 0);
    QVERIFY(m_env->boxes->calls().isEmpty()); // not before the launcher has returned

    // The held-back question needs the event loop to run again after runJob() has returned, hence
    // the wait.
    QTRY_COMPARE_WITH_TIMEOUT(m_env->boxes->calls().size(), 1, kWindowWaitMs);
    QCOMPARE(m_env->boxes->calls().first().text, kQuestionText);
    // "Download later" (the box closed with Escape): recorded, the program runs on.
    QVERIFY(holdsNow(stateFile("last-check-version-time")));
    QVERIFY(m_opened->urls().isEmpty());
    QVERIFY(m_quits.isEmpty());
}

void TestMainWindowUpdate::obsoleteVersionEndsTheProgram()
{
    Os::setProcessEnder({}); // the real end: the event loop returns
    m_web->setResponse(kVersionPath, 200, "http://127.0.0.1/dl.html");
    // Only the end asked for may end the loop, not the closed window.
    qApp->setQuitOnLastWindowClosed(false);
    // Set by a timer that forces the loop to end with code 1 if the program does not end by
    // itself. The window is the timer's context, so the timer falls away with it.
    bool stuck = false;
    StartupSeams seams;
    // Reports the libraries as loaded without loading them, so the start does not depend on what
    // is installed.
    seams.loadAppleLibraries = [] { return true; };
    seams.windowShown = [&stuck](MainWindow &window) {
        QTimer::singleShot(kWindowWaitMs, &window, [&stuck] {
            stuck = true;
            QCoreApplication::exit(1);
        });
    };
    const int code = startProgram(*qApp, seams);
    // Put back before the checks, because a failed QVERIFY leaves the function at once and later
    // tests would keep the changed setting.
    qApp->setQuitOnLastWindowClosed(true);

    QVERIFY(!stuck);
    QCOMPARE(code, 0);
    QCOMPARE(m_env->boxes->calls().size(), 1);
    QCOMPARE(m_env->boxes->calls().first().text, kObsoleteText);
    QCOMPARE(m_opened->urls(), QList<QUrl>({ QUrl("http://127.0.0.1/dl.html") }));
    QVERIFY(!QFileInfo::exists(stateFile("last-check-version-time")));
    // The Android monitor stopped the adb server before the program ended.
    const QList<QStringList> adbCalls = m_env->adb.calls();
    QVERIFY(!adbCalls.isEmpty());
    QCOMPARE(adbCalls.last(), QStringList({ "kill-server" }));
}

void TestMainWindowUpdate::checkForUpdateOpensTheUpdatePage()
{
    // A check made just now: the window asks nothing by itself, yet the menu action must still
    // open the page.
    QVERIFY(writeTestFile(stateFile("last-check-version-time"),
        QByteArray::number(QDateTime::currentSecsSinceEpoch())));
    MainWindow w;
    QVERIFY(!w.wantsVersionCheck());
    w.miCheckUpdate();
    w.miCheckUpdate();
    // An empty optional stands for a volume whose serial number cannot be read; the third call
    // then has to use the fixed number compared below.
    Os::setVolumeSerialReader([] { return std::optional<quint32>(); });
    w.miCheckUpdate();

    QCOMPARE(m_opened->urls().size(), 3);
    // The base address is escaped because its dots would otherwise match any character. The
    // captured group is the volume serial, checked below to fit into 32 bits, at most 4294967295.
    const QRegularExpression page("^" + QRegularExpression::escape(m_web->baseUrl())
        + "/sms_check_update\\.php\\?pid=" + kProductId + "&ver=2&vs=(\\d+)&sys=win32$");
    const QRegularExpressionMatch first = page.match(m_opened->urls().at(0).toString());
    QVERIFY2(first.hasMatch(), qPrintable(m_opened->urls().at(0).toString()));
    QVERIFY(first.captured(1).toULongLong() <= 0xffffffffULL);
    // Two calls on the same machine must give the same address, so the number may not change from
    // call to call.
    QCOMPARE(m_opened->urls().at(1), m_opened->urls().at(0));
    // A volume without a serial number.
    QCOMPARE(page.match(m_opened->urls().at(2).toString()).captured(1), QString("123456"));
    // The page goes to the URL opener alone; the window never requests it itself.
    QVERIFY(m_web->requests().isEmpty());
}

// Creates the QApplication that obsoleteVersionEndsTheProgram() passes on to startProgram() as
// qApp.
QTEST_MAIN(TestMainWindowUpdate)
#include "tst_mainwindow_update.moc"
