// The notification relay client: observing and posting against the simulated phone, hostile
// replies through a scripted peer, and the relay thread's loop, stop and end.

#include "mobiledeviceloader.h"
#include "notificationrelay.h"
#include "notificationthread.h"
#include "scriptedpeer.h"
#include "serviceframe.h"
#include "servicesocket.h"
#include "servicetest.h"

#include <QElapsedTimer>
#include <QTest>
#include <memory>

namespace {

const char kService[] = "com.apple.mobile.notification_proxy";

// Builds one relay message. A null notification leaves out the Name key, so command("ProxyDeath")
// holds Command alone, while an empty but non-null one would still add the key.
QByteArray command(const QByteArray &name, const QByteArray &notification = QByteArray())
{
    QByteArray dict = "<dict><key>Command</key><string>" + name + "</string>";
    if (!notification.isNull())
        dict += "<key>Name</key><string>" + notification + "</string>";
    return ScriptedPeer::plist(dict + "</dict>");
}

} // namespace

// Two kinds of peer are used. Tests of the thread run against the simulated phone, and tests of
// single replies use a scripted peer on a socket pair, which can send answers a normal phone would
// not.
class TestNotificationRelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void observeThenPostRelaysThroughThePhone();
    void receiveReplies_data();
    void receiveReplies();
    void postAnswers_data();
    void postAnswers();
    void relaySentDuringThePauseArrivesInTheNextPass();
    void stopEndsAWaitingLoopAndClosesTheSocket_data();
    void stopEndsAWaitingLoopAndClosesTheSocket();
    void runWithoutServiceLogsOnceAndReturns();
    void destroyingARunningThreadIsSafe();

private:
    // Attached anew by init() for each test, after the simulation was reset.
    AMDeviceRef m_phone = nullptr;
};

void TestNotificationRelay::initTestCase()
{
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
}

// The order matters: the servers left over from the previous test must be gone before the
// simulation is reset, and the phone is attached after the reset.
void TestNotificationRelay::init()
{
    // Servers of the previous test end once they see their connection closed.
    QTRY_COMPARE_WITH_TIMEOUT(simphone_running_services(), 0, 3000);
    setServiceLengthTimeoutMsForTests(0);
    simphone_reset();
    m_phone = simphone_attach("notify-phone");
}

void TestNotificationRelay::observeThenPostRelaysThroughThePhone()
{
    QStringList received;
    mobiledevice_notification_thread observer(m_phone);
    // The receiver object lives in the main thread, so signals emitted from the observer's thread
    // are queued and run there. The list needs no lock, but it fills only while events are
    // processed, as the QTRY macros do while waiting.
    connect(&observer, &mobiledevice_notification_thread::recNotification, this,
        [&](const QString &name) { received.append(name); });
    observer.startObserving(
        { QStringLiteral("com.test.first"), QStringLiteral("com.test.second") });
    observer.start();
    // Waits until the phone has logged both subscriptions. A notification posted earlier could
    // reach a phone that has no observer for it yet and be lost.
    QTRY_COMPARE_WITH_TIMEOUT(simServiceLog(m_phone, kService).size(), 2, 3000);

    LogCapture log;
    int sock = 0;
    mobiledevice_notification_start_service_throw(m_phone, &sock);
    // Descriptors 0 to 2 are normally standard input, output and error, so a smaller value would
    // not be a newly opened socket.
    QVERIFY(sock >= 3);
    // The phone answers the shutdown with "ProxyDeath": nothing is logged as unexpected.
    mobiledevice_notification_post(sock, QStringLiteral("com.test.second"));
    mobiledevice_close_socket(sock);
    // The observer subscribed to two names and gets the posted one, once. The post travels through
    // a second connection to the same phone.
    QTRY_COMPARE_WITH_TIMEOUT(received, QStringList { QStringLiteral("com.test.second") }, 3000);
    QCOMPARE(log.count(QStringLiteral("unexpected answer")), 0);
    QCOMPARE(
        log.count(QStringLiteral("mobiledevice_notification_post, notification:com.test.second")),
        1);

    // A name the phone relays by itself; a name nobody observes goes nowhere.
    QCOMPARE(simphone_relay_notification(m_phone, "com.test.first"), 1);
    QCOMPARE(simphone_relay_notification(m_phone, "com.test.other"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 3000);
    QCOMPARE(received.last(), QStringLiteral("com.test.first"));

    // What the phone received, all as XML.
    QList<bool> binary;
    // The log covers both connections to the service: two subscriptions from the observer, then
    // the post and the shutdown from the posting call.
    const QList<CFType> sent = simServiceLog(m_phone, kService, &binary);
    QStringList commands;
    // A message without a Name gives an empty text after the colon, which is why the last expected
    // entry reads "Shutdown:".
    for (const CFType &m : sent)
        commands << m.value(QStringLiteral("Command")).toQString() + QLatin1Char(':')
                + m.value(QStringLiteral("Name")).toQString();
    QCOMPARE(commands,
        QStringList({ QStringLiteral("ObserveNotification:com.test.first"),
            QStringLiteral("ObserveNotification:com.test.second"),
            QStringLiteral("PostNotification:com.test.second"), QStringLiteral("Shutdown:") }));
    QVERIFY(!binary.contains(true));

    observer.requestStop();
    // The limit is far below the up to 60 seconds a pass may wait for a length, so the stop has to
    // cut that wait short.
    QVERIFY(observer.wait(1500));
}

void TestNotificationRelay::receiveReplies_data()
{
    QTest::addColumn<QByteArray>("reply"); // a whole frame body; null: a length without a body
    QTest::addColumn<QString>("expected"); // the name returned, or the error text

    QTest::newRow("relay") << command("RelayNotification", "com.test.a")
                           << QStringLiteral("com.test.a");
    // Command names are matched without regard to case, here and for ProxyDeath in the post test.
    QTest::newRow("lower-case-relay")
        << command("relaynotification", "com.test.b") << QStringLiteral("com.test.b");
    QTest::newRow("proxy-death") << command("ProxyDeath")
                                 << QStringLiteral("ERROR: NotificationProxy died!");
    QTest::newRow("unknown-command") << command(
        "Restart") << QStringLiteral("unknown NotificationProxy command 'Restart' received!");
    // A body that cannot be parsed yields no command, so the quotes in the error text stay empty.
    QTest::newRow("no-property-list") << QByteArray(
        "garbage") << QStringLiteral("unknown NotificationProxy command '' received!");
    // The length announces 200 bytes and none follow, so the error reports 0 received bytes.
    QTest::newRow("length-without-body")
        << QByteArray() << QStringLiteral("mobiledevice_recmsg(msg) error, received length: 0.");
}

void TestNotificationRelay::receiveReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, expected);
    ScriptedPeer peer;
    if (reply.isNull())
        peer.sendLengthOnly(200).pause(1500);
    else
        peer.sendFrame(reply);
    const int sock = peer.startOnSocketPair();
    QElapsedTimer timer;
    timer.start();
    QString result;
    // The call either fills result or throws. The text is "<no error>" when nothing was thrown,
    // and the comparison below picks whichever of the two applies.
    const QString error = thrownText([&] { result = mobiledevice_notification_get_throw(sock); });
    // The body is awaited 500 ms, not as long as the peer keeps the connection.
    QVERIFY2(timer.elapsed() < 1200, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(error == QLatin1String("<no error>") ? result : error, expected);
    mobiledevice_close_socket(sock);
    QVERIFY(peer.waitDone());
}

void TestNotificationRelay::postAnswers_data()
{
    QTest::addColumn<QByteArray>("answer"); // null: the phone closes without answering
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("unexpectedLogged");

    QTest::newRow("proxy-death") << command("ProxyDeath") << QStringLiteral("<no error>") << 0;
    QTest::newRow("lower-case-proxy-death")
        << command("proxydeath") << QStringLiteral("<no error>") << 0;
    // An answer other than ProxyDeath is logged once but is no error for the caller.
    QTest::newRow("other-answer") << command("Busy") << QStringLiteral("<no error>") << 1;
    // A missing answer does throw. The expected text ends with a line break because the quoted
    // request follows it, so the test compares just the beginning.
    QTest::newRow("phone-closes")
        << QByteArray()
        << QStringLiteral("mobiledevice_recmsg(msg-length) error, received length: 0.\n") << 0;
}

void TestNotificationRelay::postAnswers()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);
    QFETCH(int, unexpectedLogged);
    ScriptedPeer peer;
    // The peer takes in two messages, the post and the shutdown, before it answers. Its answer is
    // therefore the reply to the shutdown.
    peer.expect().expect();
    if (!answer.isNull())
        peer.sendXml(answer);
    const int sock = peer.startOnSocketPair();
    LogCapture log;
    const QString text = thrownText(
        [&] { mobiledevice_notification_post(sock, QStringLiteral("com.test.post")); });
    QVERIFY2(text.startsWith(error), qPrintable(text));
    if (answer.isNull()) // the shutdown it answers is quoted
        QVERIFY(text.contains(QStringLiteral("<string>Shutdown</string>")));
    QCOMPARE(log.count(QStringLiteral("mobiledevice_notification_post, unexpected answer: ")),
        unexpectedLogged);
    mobiledevice_close_socket(sock);
    QVERIFY(peer.waitDone());
    const QList<ScriptedPeer::Frame> frames = peer.frames();
    // Both messages arrive even when the phone then closes without answering, as the count is
    // checked in each row.
    QCOMPARE(frames.size(), 2);
    for (const ScriptedPeer::Frame &f : frames)
        QVERIFY(!f.binary);
    const CFType post = CFType::fromPlistData(frames[0].body);
    QCOMPARE(post.value(QStringLiteral("Command")).toQString(), QStringLiteral("PostNotification"));
    QCOMPARE(post.value(QStringLiteral("Name")).toQString(), QStringLiteral("com.test.post"));
    // The shutdown dictionary has a single key. A Name left over from the post would make it two.
    QCOMPARE(CFType::fromPlistData(frames[1].body).dictionaryCount(), 1);
}

void TestNotificationRelay::relaySentDuringThePauseArrivesInTheNextPass()
{
    QStringList received;
    mobiledevice_notification_thread observer(m_phone);
    connect(&observer, &mobiledevice_notification_thread::recNotification, this,
        [&](const QString &name) { received.append(name); });
    observer.startObserving({ QStringLiteral("com.test.tick") });
    observer.start();
    // Relayed once the phone has taken the subscription.
    QTRY_COMPARE_WITH_TIMEOUT(simphone_relay_notification(m_phone, "com.test.tick"), 1, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 3000);
    // The loop now pauses a second before its next pass.
    QElapsedTimer timer;
    timer.start();
    // Nobody reads the socket during the pause, so the notification has to wait in it. With a
    // pause of one second, 1500 ms leaves half a second for the next pass to deliver it.
    QCOMPARE(simphone_relay_notification(m_phone, "com.test.tick"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 1500);
    QVERIFY(timer.elapsed() < 1500);
}

void TestNotificationRelay::stopEndsAWaitingLoopAndClosesTheSocket_data()
{
    QTest::addColumn<bool>("stopBeforeStart");
    QTest::newRow("during-the-wait") << false;
    QTest::newRow("before-run") << true;
}

void TestNotificationRelay::stopEndsAWaitingLoopAndClosesTheSocket()
{
    QFETCH(bool, stopBeforeStart);
    LogCapture log;
    // Compared as a difference, so the test depends on the one service it opens and not on an
    // absolute count.
    const int servicesBefore = simphone_running_services();
    mobiledevice_notification_thread observer(m_phone);
    observer.startObserving({ QStringLiteral("com.test.never") });
    // The service is already running before start(), so startObserving() opens the connection
    // itself and the thread merely takes it over.
    QTRY_COMPARE_WITH_TIMEOUT(simphone_running_services(), servicesBefore + 1, 3000);
    // A stop requested before start() must not be forgotten when the thread begins, or run() would
    // enter its long wait.
    if (stopBeforeStart)
        observer.requestStop();
    observer.start();
    if (!stopBeforeStart) {
        QTest::qWait(200); // the pass waits up to 60 s for a length
        observer.requestStop();
    }
    QElapsedTimer timer;
    timer.start();
    QVERIFY(observer.wait(1500));
    QVERIFY(timer.elapsed() < 1500);
    // The phone's server ends when the thread closed its end.
    QTRY_COMPARE_WITH_TIMEOUT(simphone_running_services(), servicesBefore, 3000);
    // A stop before the start is a normal end, so run() must not log anything under its name.
    if (stopBeforeStart)
        QCOMPARE(log.count(QStringLiteral("mobiledevice_notification_thread::run")), 0);
}

// Without startObserving() there is no socket to read. The thread must end by itself, and a count
// of 1 shows that it does not go round its loop again with the same error.
void TestNotificationRelay::runWithoutServiceLogsOnceAndReturns()
{
    LogCapture log;
    mobiledevice_notification_thread observer(m_phone);
    observer.start();
    QVERIFY(observer.wait(1500));
    QCOMPARE(
        log.count(QStringLiteral("mobiledevice_notification_thread::run, "
                                 "mobiledevice_notification_thread::run, start service first.")),
        1);
}

void TestNotificationRelay::destroyingARunningThreadIsSafe()
{
    // Taken before the observer exists, so returning to this count proves that its connection was
    // closed.
    const int servicesBefore = simphone_running_services();
    auto observer = std::make_unique<mobiledevice_notification_thread>(m_phone);
    observer->startObserving({ QStringLiteral("com.test.never") });
    observer->start();
    // Gives the thread time to reach its wait, so the destructor meets a thread that is really
    // running.
    QTest::qWait(100);
    QElapsedTimer timer;
    timer.start();
    // The destructor has to stop the thread and wait for it, since Qt aborts the program when a
    // QThread is destroyed while running. The time check shows that it does not sit out the long
    // wait.
    observer.reset();
    QVERIFY(timer.elapsed() < 1500);
    QTRY_COMPARE_WITH_TIMEOUT(simphone_running_services(), servicesBefore, 3000);

    // Never started: the socket it holds is closed all the same.
    auto idle = std::make_unique<mobiledevice_notification_thread>(m_phone);
    idle->startObserving({ QStringLiteral("com.test.never") });
    QTRY_COMPARE_WITH_TIMEOUT(simphone_running_services(), servicesBefore + 1, 3000);
    idle.reset();
    QTRY_COMPARE_WITH_TIMEOUT(simphone_running_services(), servicesBefore, 3000);
}

QTEST_GUILESS_MAIN(TestNotificationRelay)
#include "tst_notificationrelay.moc"
