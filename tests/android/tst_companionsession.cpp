/*
 * Exercises AndroidDevice::connectThrow() against a fake phone app, over USB and over Wi-Fi. On
 * USB a fake adb takes the broadcast that carries the session URL and then a port forward; on
 * Wi-Fi the URL goes as a line to a control port, and the session then opens on the port the URL
 * names. init() picks that port anew for each test and also installs it as the process-wide port
 * provider, which cleanup() undoes. Tests that connect go on with the hello and bye exchange in
 * helloOf(), while failures are mostly checked by their exception text through whatOf().
 */
#include "androiddevice.h"
#include "fakeadb.h"
#include "fakecompanion.h"
#include "simpleprotocol.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

using namespace simpleprotocol;

namespace {

const QString Serial = QStringLiteral("R58M123ABC");

QString deviceInfoUrl(int port)
{
    return QStringLiteral("backup://127.0.0.1:%1/device-info").arg(port);
}

AndroidDevice usbDevice()
{
    AndroidDevice device;
    device.serial = Serial;
    return device;
}

AndroidDevice wifiDevice(int controlPort)
{
    AndroidDevice device;
    device.wifi = true;
    device.host = QStringLiteral("127.0.0.1");
    device.port = controlPort;
    return device;
}

// Turns a failure into text that QCOMPARE can show. The marker returned when nothing is thrown
// makes a call that wrongly succeeds fail the comparison readably. Only std::exception is caught,
// so a thrown int, such as the -1 of a cancelled read, passes through.
QString whatOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no exception>");
}

// Runs the device-information conversation on an open session, as the connect jobs do.
QString helloOf(QTcpSocket *session)
{
    const QString hello = readCommandThrow(session, NoTimeLimit);
    sendCommandThrow(session, QStringLiteral("$bye:"), QString(), true, NoTimeLimit);
    return hello;
}

} // namespace

class TestCompanionSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void usbSession();
    void usbSlowAppIsRetried();
    void usbNeverReady();
    void usbAppRefuses();
    void usbBroadcastError();

    void wifiSession();
    void wifiRefusal();
    void wifiClosedControlPort();
    void wifiDataPortClosed();

private:
    int m_port = 0;
    int m_oldIdle = 0;
    std::function<int()> m_oldProvider;
};

// Both setters return the value they replace, kept here for cleanup(). The idle limit of 5000 ms
// bounds the reads and writes that pass NoTimeLimit, so a stuck conversation ends in an exception
// and does not hang the test.
void TestCompanionSession::init()
{
    m_port = FakeCompanion::freePort();
    QVERIFY(m_port > 0);
    const int port = m_port;
    // The lambda holds a copy of the port, not this object, so the provider does not depend on the
    // fixture's lifetime.
    m_oldProvider = setSessionPortProvider([port] { return port; });
    m_oldIdle = setIdleLimit(5000);
}

void TestCompanionSession::cleanup()
{
    setSessionPortProvider(m_oldProvider);
    setIdleLimit(m_oldIdle);
}

void TestCompanionSession::usbSession()
{
    FakeAdb adb;
    adb.addRawRule(FakeCompanion::broadcastRule());
    FakeCompanion app(adb.scenarioDir());
    app.set(QStringLiteral("info"), FakeCompanion::deviceInfo());

    const QString url = deviceInfoUrl(m_port);
    std::unique_ptr<QTcpSocket> session(usbDevice().connectThrow(url, 10000));
    QVERIFY(session);
    QCOMPARE(session->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(helloOf(session.get()), "$hello:" + FakeCompanion::deviceInfo());

    const QString port = QString::number(m_port);
    const QList<QStringList> calls = adb.calls();
    // Exactly two calls also proves that the first attempt succeeded, since a retry would run adb
    // again. The broadcast comes first, then the forward, which uses the same port number on both
    // sides.
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0),
        QStringList({ "-s", Serial, "shell", "am", "broadcast", "-n",
            "com.quillmarten.tolvan/.AdbSyncBroadcastReceiver", "-d", url }));
    QCOMPARE(calls.at(1), QStringList({ "-s", Serial, "forward", "tcp:" + port, "tcp:" + port }));
    // Dropping the session closes the socket before the log is examined. The app records its lines
    // on its own schedule, hence the polling comparison that follows.
    session.reset();
    QTRY_COMPARE(app.linesFromSystem(), QStringList({ "$bye:" }));
    QCOMPARE(
        app.linesFromApp(), QStringList({ "$ready:", "$hello:" + FakeCompanion::deviceInfo() }));
}

void TestCompanionSession::usbSlowAppIsRetried()
{
    FakeAdb adb;
    adb.addRawRule(FakeCompanion::broadcastRule());
    FakeCompanion app(adb.scenarioDir());
    app.set(QStringLiteral("info"), FakeCompanion::deviceInfo());
    app.set(QStringLiteral("ready_delay"), 0.5);

    // With a 2 s limit every attempt waits 1 s for "$ready:": the first one fails and is
    // logged, the next one, begun within the limit, succeeds.
    const QString url = deviceInfoUrl(m_port);
    // This must be announced before the connect. Qt Test fails the test if the message does not
    // appear, so the line also proves that a first attempt really failed.
    QTest::ignoreMessage(QtDebugMsg, qPrintable("connect " + url + " failed, try again..."));
    std::unique_ptr<QTcpSocket> session(usbDevice().connectThrow(url, 2000));
    QCOMPARE(helloOf(session.get()), "$hello:" + FakeCompanion::deviceInfo());
}

void TestCompanionSession::usbNeverReady()
{
    FakeAdb adb;
    adb.addRawRule(FakeCompanion::broadcastRule());
    FakeCompanion app(adb.scenarioDir());
    app.set(QStringLiteral("never_ready"), true);

    const QString url = deviceInfoUrl(m_port);
    QElapsedTimer timer;
    timer.start();
    // The delete only matters if a session opens against expectation: the socket is then freed and
    // whatOf() returns its marker.
    QCOMPARE(
        whatOf([&] { delete usbDevice().connectThrow(url, 1000); }), "start " + url + " failed.");
    // The limit, plus one attempt begun just before it (each runs adb twice: slow on a loaded machine).
    QVERIFY2(timer.elapsed() < 8000, QByteArray::number(timer.elapsed()).constData());
}

void TestCompanionSession::usbAppRefuses()
{
    FakeAdb adb;
    adb.addRawRule(FakeCompanion::broadcastRule());
    FakeCompanion app(adb.scenarioDir());
    app.set(QStringLiteral("refuse"), QStringLiteral("Speicher voll – später"));

    QElapsedTimer timer;
    timer.start();
    // whatOf() would lose the exception's type, and here the type matters: a refusal by the app
    // must arrive as RemoteException. The umlaut-free but non-ASCII dash in the text checks that
    // it survives the way through the protocol.
    try {
        delete usbDevice().connectThrow(deviceInfoUrl(m_port), 10000);
        QFAIL("a refused session opened");
    } catch (const RemoteException &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Speicher voll – später"));
    }
    QVERIFY(timer.elapsed() < 5000); // no retries
}

void TestCompanionSession::usbBroadcastError()
{
    FakeAdb adb;
    const QString output = QStringLiteral(
        "Broadcasting: Intent { }\nError: Broadcast not allowed for the receiver\n");
    adb.addRule({ "-s", Serial, "shell", "am", "broadcast", "**" }, FakeAdb::Reply(output));
    // The whole adb output, line breaks included, becomes the exception's text. The single call
    // counted below shows that an error in the broadcast's output ends the connect without a
    // retry.
    QCOMPARE(whatOf([&] { delete usbDevice().connectThrow(deviceInfoUrl(m_port), 1000); }), output);
    QCOMPARE(adb.calls().size(), 1); // nothing forwarded
}

void TestCompanionSession::wifiSession()
{
    QTemporaryDir dir;
    FakeCompanion app(dir.path());
    app.set(QStringLiteral("info"), FakeCompanion::deviceInfo());
    const int control = app.startControlServer();
    QVERIFY(control > 0);

    const QString url = deviceInfoUrl(m_port);
    std::unique_ptr<QTcpSocket> session(wifiDevice(control).connectThrow(url, 10000));
    // The session must run on the port named in the URL, not on the control port that took the
    // request.
    QCOMPARE(session->peerPort(), quint16(m_port));
    QCOMPARE(helloOf(session.get()), "$hello:" + FakeCompanion::deviceInfo());
    session.reset();
    QTRY_COMPARE(app.linesFromSystem(), QStringList({ url, "$bye:" }));
    QCOMPARE(app.log().first().url, QStringLiteral("control"));
}

void TestCompanionSession::wifiRefusal()
{
    QTemporaryDir dir;
    FakeCompanion app(dir.path());
    app.set(QStringLiteral("refuse"), QStringLiteral("Übertragung läuft bereits"));
    const int control = app.startControlServer();
    QVERIFY(control > 0);

    // The app's reason is appended straight after "failed." with no space between, so the expected
    // text has none either.
    const QString url = deviceInfoUrl(m_port);
    QCOMPARE(whatOf([&] { delete wifiDevice(control).connectThrow(url, 10000); }),
        "start " + url + " failed.Übertragung läuft bereits");
}

void TestCompanionSession::wifiClosedControlPort()
{
    // A port that was just free has no listener, so the connection is refused at once. The message
    // names this control port, not the session port.
    const int closed = FakeCompanion::freePort();
    QCOMPARE(whatOf([&] { delete wifiDevice(closed).connectThrow(deviceInfoUrl(m_port), 10000); }),
        QStringLiteral("can not connect 127.0.0.1:%1.").arg(closed));
}

void TestCompanionSession::wifiDataPortClosed()
{
    // A control server that accepts the session but never listens on its port.
    QTcpServer control;
    QVERIFY(control.listen(QHostAddress::LocalHost, 0));
    const int controlPort = control.serverPort();
    // Declared after the server, so it is deleted first. A pending connection is a child of its
    // QTcpServer, which would otherwise delete the socket itself and leave this pointer to delete
    // it again.
    std::unique_ptr<QTcpSocket> accepted;
    QString result;
    const QString url = deviceInfoUrl(m_port);
    // connectThrow() blocks, and this thread has to play the control server meanwhile, so the
    // client runs on its own thread. It writes result, which is read only after wait() has
    // returned.
    std::unique_ptr<QThread> client(QThread::create(
        [&] { result = whatOf([&] { delete wifiDevice(controlPort).connectThrow(url, 500); }); }));
    client->start();
    QVERIFY(control.waitForNewConnection(5000));
    accepted.reset(control.nextPendingConnection());
    // The line may already be buffered, and waitForReadyRead() waits for new data, so the buffer
    // is checked first.
    QVERIFY(accepted->canReadLine() || accepted->waitForReadyRead(5000));
    QCOMPARE(accepted->readLine(), (deviceInfoUrl(m_port) + "\n").toUtf8());
    accepted->write("1\n");
    accepted->waitForBytesWritten(1000);
    QVERIFY(client->wait(5000));
    QCOMPARE(result, "connec " + url + " failed.");
}

QTEST_GUILESS_MAIN(TestCompanionSession)
#include "tst_companionsession.moc"
