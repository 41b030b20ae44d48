/*
 * Tests the line and block protocol functions against real loopback sockets and against a device
 * that fails on demand. In most tests Loopback supplies both ends on one thread: the test writes
 * the app's bytes on the peer, calls the function on the client, then checks the result, the
 * exception's type and text, and sometimes what the peer was sent. Where one side must act while
 * the other blocks, a second thread is used. The idle limit and the session port counter and
 * provider are process-wide; init() and cleanup() save and restore only the idle limit.
 */
#include "faildevice.h"
#include "simpleprotocol.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <thread>

using namespace simpleprotocol;

namespace {

// A connected pair over loopback: the code under test uses `client`, the test plays the app on
// `peer`.
struct Loopback
{
    QTcpServer server;
    QTcpSocket client;
    // Owned by the server as its child, so nothing here deletes it.
    QTcpSocket *peer = nullptr;

    bool open()
    {
        if (!server.listen(QHostAddress::LocalHost, 0))
            return false;
        // One thread can do both ends because the system completes the connection from the listen
        // queue; the server need not have accepted it yet. Port 0 above lets the system choose a
        // free one.
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!client.waitForConnected(3000) || !server.waitForNewConnection(3000))
            return false;
        peer = server.nextPendingConnection();
        return peer != nullptr;
    }

    void send(const QByteArray &bytes)
    {
        peer->write(bytes);
        // No event loop runs here, so write() alone would leave the bytes in Qt's buffer. The loop
        // hands them to the system and stops early if a second passes without progress.
        while (peer->bytesToWrite() > 0 && peer->waitForBytesWritten(1000)) { }
    }

    // What the peer received, waiting until it holds at least `atLeast` bytes or a second has
    // passed.
    QByteArray received(qsizetype atLeast = 1)
    {
        // Bytes already buffered are taken first, since waitForReadyRead() reports only new
        // arrivals. The waits are cut into 100 ms slices so that the total stays near one second.
        QByteArray all = peer->readAll();
        QElapsedTimer timer;
        timer.start();
        while (all.size() < atLeast && timer.elapsed() < 1000) {
            if (peer->waitForReadyRead(100))
                all += peer->readAll();
        }
        return all;
    }
};

// Builds the error line as the protocol sends it. Base64 keeps line breaks and non-ASCII
// characters in the text from disturbing the line: "abc" becomes "$error:YWJj" and a line feed.
QByteArray errorLine(const QString &text)
{
    return "$error:" + text.toUtf8().toBase64() + "\n";
}

// Reads everything from one connection on its own thread, so that a writer can fill the
// socket's buffers without dead-locking the test.
class SinkThread : public QThread
{
public:
    // Released once port has been set. Another thread must acquire it before reading port, which
    // is why port itself needs no atomic.
    QSemaphore listening;
    quint16 port = 0;
    std::atomic<qint64> total { 0 };

protected:
    // The server and its socket are created here so that they belong to this thread. The loop ends
    // when the writer disconnects or stays silent for 5 seconds, and the read after it collects
    // whatever is still buffered.
    void run() override
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
        listening.release();
        if (!server.waitForNewConnection(5000))
            return;
        QTcpSocket *s = server.nextPendingConnection();
        for (;;) {
            if (s->bytesAvailable() == 0 && !s->waitForReadyRead(5000))
                break;
            total += s->readAll().size();
            QThread::usleep(200); // a slow reader: the writer must really wait
        }
        total += s->readAll().size();
    }
};

} // namespace

class TestSimpleProtocol : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sessionPort_data();
    void sessionPort();
    void sessionPortCounterSkipsHundred();
    void sessionPortProvider();

    void readLine_data();
    void readLine();
    void readLineCap();
    void readCommandFailures();
    void expectCommand();
    void expectCommandMismatchTellsTheApp();

    void zeroLengthWrite();
    void sendRefusesLineBreaks_data();
    void sendRefusesLineBreaks();
    void localExceptionWhoseReportFails();

    void blockSize_data();
    void blockSize();
    void readBlocksReuseTheBuffer();
    void readFullyAcrossPieces();

    void flushedWriteWaitsForEverything();
    void stuckPeerTimesOutWriting();
    void silentPeerTimesOutReading();
    void cancelEndsAWaitingRead();
    void peerClosingMidLine();

private:
    int m_oldIdle = 0;
};

void TestSimpleProtocol::init()
{
    m_oldIdle = setIdleLimit(5000);
}

// Runs after a failed check too, so the 300 ms and 60000 ms limits that some tests set do not
// reach the next one.
void TestSimpleProtocol::cleanup()
{
    setIdleLimit(m_oldIdle);
}

void TestSimpleProtocol::sessionPort_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<int>("counter");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("counterAfter");
    // The rows agree with (minute % 4 + 1) * 10000 + second * 100 + counter: 10:07:33 with counter
    // 5 gives 40000 + 3300 + 5 = 43305. A counter of 100 is first set back to 1, so 00:01:02 gives
    // 20000 + 200 + 1 = 20201 and leaves 2.
    QTest::newRow("example-10:07:33") << QTime(10, 7, 33) << 5 << 43305 << 6;
    QTest::newRow("lowest") << QTime(0, 0, 0) << 1 << 10001 << 2;
    QTest::newRow("highest") << QTime(23, 59, 59) << 99 << 45999 << 100;
    QTest::newRow("counter-at-100-resets") << QTime(0, 1, 2) << 100 << 20201 << 2;
}

void TestSimpleProtocol::sessionPort()
{
    QFETCH(QTime, time);
    QFETCH(int, counter);
    QFETCH(int, port);
    QFETCH(int, counterAfter);
    setSessionPortCounter(counter);
    QCOMPARE(newSessionPortAt(time), port);
    // The setter returns the previous value, so this one call reads the counter and resets it to
    // 1.
    QCOMPARE(setSessionPortCounter(1), counterAfter);
}

void TestSimpleProtocol::sessionPortCounterSkipsHundred()
{
    setSessionPortCounter(99);
    // The last two digits of a port are its counter, so the remainder shows it running 99, 1, 2:
    // it must not reach 100, which would spill into the digits for the seconds.
    QCOMPARE(newSessionPortAt(QTime(0, 0, 0)) % 100, 99);
    QCOMPARE(newSessionPortAt(QTime(0, 0, 0)) % 100, 1);
    QCOMPARE(newSessionPortAt(QTime(0, 0, 0)) % 100, 2);

    // Many threads at once never hand out one port twice within a second.
    setSessionPortCounter(1);
    QSet<int> ports;
    QMutex mutex;
    std::vector<std::thread> threads;
    // Four threads taking 24 ports each make 96, within the 99 counter values available for one
    // time. Any duplicate would leave the set smaller.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 24; ++i) {
                // Taken outside the lock so that the calls really compete. The mutex guards only
                // the set.
                const int p = newSessionPortAt(QTime(0, 0, 0));
                QMutexLocker lock(&mutex);
                ports.insert(p);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    QCOMPARE(ports.size(), 96);
}

void TestSimpleProtocol::sessionPortProvider()
{
    const auto previous = setSessionPortProvider([] { return 23456; });
    QCOMPARE(newSessionPort(), 23456);
    // The test's provider is removed before the next call, so the port then comes from the
    // provider in force before. The range checked is that of the "lowest" and "highest" rows
    // above.
    setSessionPortProvider(previous);
    const int port = newSessionPort();
    QVERIFY(port >= 10001 && port <= 45999);
}

void TestSimpleProtocol::readLine_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QString>("line");
    QTest::newRow("crlf") << QByteArray("$ready:\r\n") << QStringLiteral("$ready:");
    // Carriage returns are dropped wherever they stand, not just before the line feed.
    QTest::newRow("cr-inside") << QByteArray("$hel\rlo:x\n") << QStringLiteral("$hello:x");
    // Each byte becomes one character: the two bytes that encode é in UTF-8 arrive as two
    // characters, not as é.
    QTest::newRow("latin1-bytes") << QByteArray("\xc3\xa9\n") << QStringLiteral("\u00c3\u00a9");
    QTest::newRow("empty") << QByteArray("\n") << QString();
    QTest::newRow("first-of-two") << QByteArray("$a:1\n$b:2\n") << QStringLiteral("$a:1");
}

void TestSimpleProtocol::readLine()
{
    QFETCH(QByteArray, wire);
    QFETCH(QString, line);
    Loopback lb;
    QVERIFY(lb.open());
    lb.send(wire);
    QCOMPARE(readLineThrow(&lb.client, NoTimeLimit), line);
}

void TestSimpleProtocol::readLineCap()
{
    Loopback lb;
    QVERIFY(lb.open());
    // The cap does not count the line feed, so a line of exactly MaxLineLength characters is still
    // accepted.
    lb.send(QByteArray(MaxLineLength, 'a') + "\n");
    QCOMPARE(readLineThrow(&lb.client, NoTimeLimit).size(), MaxLineLength);

    // No line feed is sent: the reader must give up once the cap is passed and not wait for the
    // end of the line.
    lb.send(QByteArray(MaxLineLength + 1, 'b'));
    try {
        readLineThrow(&lb.client, NoTimeLimit);
        QFAIL("an over-long line was accepted");
    } catch (const SocketDataTransferException &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Line too long."));
    }
}

void TestSimpleProtocol::readCommandFailures()
{
    Loopback lb;
    QVERIFY(lb.open());
    lb.send("\n");
    try {
        readCommandThrow(&lb.client, NoTimeLimit);
        QFAIL("an empty line was accepted");
    } catch (const SocketDataTransferException &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Null command."));
    }

    const QString text = QStringLiteral("Datei fehlt: /sdcard/é/x");
    lb.send(errorLine(text));
    try {
        readCommandThrow(&lb.client, NoTimeLimit);
        QFAIL("$error: was accepted");
    } catch (const RemoteException &e) {
        QCOMPARE(QString::fromUtf8(e.what()), text);
    }

    // Neither an empty line nor an "$error:" line spoils the connection: both were consumed whole,
    // and the next command is read normally.
    lb.send("$sucmd:0\n");
    QCOMPARE(readCommandThrow(&lb.client, NoTimeLimit), QStringLiteral("$sucmd:0"));
}

void TestSimpleProtocol::expectCommand()
{
    Loopback lb;
    QVERIFY(lb.open());
    lb.send("$file:4096,1700000000,rw\n");
    // The whole line comes back, tag included, so callers have to cut off the tag themselves.
    QCOMPARE(expectCommandThrow(&lb.client, QStringLiteral("$file:"), NoTimeLimit),
        QStringLiteral("$file:4096,1700000000,rw"));
    QVERIFY(lb.peer->readAll().isEmpty());
}

void TestSimpleProtocol::expectCommandMismatchTellsTheApp()
{
    Loopback lb;
    QVERIFY(lb.open());
    lb.send("$block:5\n");
    const QString expected = QStringLiteral("invalid feedback [$block:5], must be [$file:]");
    try {
        expectCommandThrow(&lb.client, QStringLiteral("$file:"), NoTimeLimit);
        QFAIL("a wrong line was accepted");
    } catch (const LocalException &e) {
        QCOMPARE(QString::fromUtf8(e.what()), expected);
    }
    // Passing the exact length makes received() wait for the complete line. The app is told the
    // same text that the exception carries.
    QCOMPARE(lb.received(errorLine(expected).size()), errorLine(expected));
}

void TestSimpleProtocol::zeroLengthWrite()
{
    // Zero and negative lengths and an empty string must return before touching the device, as a
    // write on it would throw.
    FailDevice device(QByteArray(), 0, true); // any write would fail
    QVERIFY(device.open(QIODevice::ReadWrite));
    writeThrow(&device, "abc", 0, true, NoTimeLimit);
    writeThrow(&device, "abc", -5, true, NoTimeLimit);
    writeStringThrow(&device, QString(), true, NoTimeLimit);
    QVERIFY(device.written().isEmpty());

    Loopback lb;
    QVERIFY(lb.open());
    // The same on a real socket, with flushing asked for: there is nothing to wait for, so the
    // call must not time out, and the command after it must arrive unharmed.
    writeThrow(&lb.client, "abc", 0, true, NoTimeLimit);
    sendCommandThrow(&lb.client, QStringLiteral("$bye:"), QString(), true, NoTimeLimit);
    QCOMPARE(lb.received(6), QByteArray("$bye:\n"));
}

void TestSimpleProtocol::sendRefusesLineBreaks_data()
{
    QTest::addColumn<QString>("payload");
    // Sent as it is, this would arrive as two lines, the second a root command of its own. A
    // carriage return would also alter the path for a reader that drops it, as readLineThrow()
    // does.
    QTest::newRow("line-feed") << QStringLiteral("/sdcard/a\n$sucmd:rm -fr /");
    QTest::newRow("carriage-return") << QStringLiteral("/sdcard/a\rb");
    QTest::newRow("nul") << QStringLiteral("/sdcard/a") + QChar(0) + QStringLiteral("b");
}

void TestSimpleProtocol::sendRefusesLineBreaks()
{
    QFETCH(QString, payload);
    Loopback lb;
    QVERIFY(lb.open());
    QVERIFY_THROWS_EXCEPTION(LocalException,
        sendCommandThrow(&lb.client, QStringLiteral("$dload:"), payload, true, NoTimeLimit));
    // The app hears the refusal and nothing of the refused line.
    const QByteArray got = lb.received();
    // Exactly one line feed means that the error line is all that was sent: the check comes before
    // any part of the command is written.
    QVERIFY2(got.startsWith("$error:") && got.count('\n') == 1, got.constData());
}

void TestSimpleProtocol::localExceptionWhoseReportFails()
{
    FailDevice device(QByteArray(), 0, true);
    QVERIFY(device.open(QIODevice::ReadWrite));
    QVERIFY_THROWS_EXCEPTION(SocketDataTransferException,
        expectCommandThrow(&device, QStringLiteral("$x:"), NoTimeLimit));
    // The four bytes are a complete line with the wrong tag. The mismatch would give a
    // LocalException, but reporting it to the app fails, and that socket error is what the caller
    // gets.
    FailDevice lying(QByteArray("$y:\n"), 4, true); // reads 4 bytes, then writes fail
    QVERIFY(lying.open(QIODevice::ReadWrite));
    QVERIFY_THROWS_EXCEPTION(SocketDataTransferException,
        expectCommandThrow(&lying, QStringLiteral("$x:"), NoTimeLimit));
}

void TestSimpleProtocol::blockSize_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<qint64>("size"); // -1: refused
    QTest::newRow("zero") << QStringLiteral("$block:0") << qint64(0);
    // The cap is 64 * 1024 * 1024 and is itself allowed; one more is refused below. The "huge" row
    // does not even fit a qint64, so it must fail in the conversion and not wrap round to some
    // valid size.
    QTest::newRow("cap") << QStringLiteral("$block:67108864") << qint64(67108864);
    QTest::newRow("negative") << QStringLiteral("$block:-1") << qint64(-1);
    QTest::newRow("not-a-number") << QStringLiteral("$block:12a") << qint64(-1);
    QTest::newRow("empty") << QStringLiteral("$block:") << qint64(-1);
    QTest::newRow("above-cap") << QStringLiteral("$block:67108865") << qint64(-1);
    QTest::newRow("huge") << QStringLiteral("$block:99999999999999999999") << qint64(-1);
    QTest::newRow("other-tag") << QStringLiteral("$file:12") << qint64(-1);
}

void TestSimpleProtocol::blockSize()
{
    QFETCH(QString, line);
    QFETCH(qint64, size);
    Loopback lb;
    QVERIFY(lb.open());
    if (size >= 0) {
        QCOMPARE(blockSizeThrow(&lb.client, line), size);
        return;
    }
    const QString expected = QStringLiteral("invalid block size [%1]").arg(line);
    try {
        blockSizeThrow(&lb.client, line);
        QFAIL("a bad block size was accepted");
    } catch (const LocalException &e) {
        QCOMPARE(QString::fromUtf8(e.what()), expected);
    }
    QCOMPARE(lb.received(errorLine(expected).size()), errorLine(expected));
}

void TestSimpleProtocol::readBlocksReuseTheBuffer()
{
    Loopback lb;
    QVERIFY(lb.open());
    // A block's bytes have no line feed after them, so the next header follows at once. Reading a
    // line must therefore leave the rest in place, and a block must take exactly its announced
    // size.
    lb.send("$block:5\nhello$block:3\nabc");
    QByteArray buffer;
    QCOMPARE(
        readBlockThrow(&lb.client, readLineThrow(&lb.client, NoTimeLimit), buffer, NoTimeLimit), 5);
    QCOMPARE(buffer, QByteArray("hello"));
    QCOMPARE(
        readBlockThrow(&lb.client, readLineThrow(&lb.client, NoTimeLimit), buffer, NoTimeLimit), 3);
    // The buffer now holds "abc" followed by the old "lo". Only the returned count tells how many
    // bytes belong to the current block.
    QCOMPARE(buffer.size(), 5); // grown to the largest block, never shrunk
    QCOMPARE(buffer.left(3), QByteArray("abc"));
}

void TestSimpleProtocol::readFullyAcrossPieces()
{
    Loopback lb;
    QVERIFY(lb.open());
    lb.send("0123");
    char buffer[10] = {};
    // A zero length must leave the waiting "0123" untouched. The next call joins it with "456789"
    // from a second write and leaves the "!" for the last read.
    readFullyThrow(&lb.client, buffer, 0, NoTimeLimit); // reads nothing
    lb.send("456789!");
    readFullyThrow(&lb.client, buffer, 10, NoTimeLimit);
    QCOMPARE(QByteArray(buffer, 10), QByteArray("0123456789"));
    readFullyThrow(&lb.client, buffer, 1, NoTimeLimit);
    QCOMPARE(buffer[0], '!');
}

void TestSimpleProtocol::flushedWriteWaitsForEverything()
{
    SinkThread sink;
    sink.start();
    QVERIFY(sink.listening.tryAcquire(1, 5000));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, sink.port);
    QVERIFY(client.waitForConnected(3000));

    const QByteArray data(8 * 1024 * 1024, 'x');
    writeThrow(&client, data.constData(), data.size(), true, NoTimeLimit);
    // A flushed write returns only when Qt's own buffer is empty. The bytes may still be in the
    // system's buffers, so the total is checked after the sink thread has ended.
    QCOMPARE(client.bytesToWrite(), 0);
    client.disconnectFromHost();
    QVERIFY(sink.wait(10000));
    QCOMPARE(sink.total.load(), qint64(data.size()));
}

void TestSimpleProtocol::stuckPeerTimesOutWriting()
{
    Loopback lb;
    QVERIFY(lb.open());
    // With NoTimeLimit passed, the idle limit is what ends the write. The peer lives on this
    // thread and nothing makes it read, so the system's buffers fill up and progress stops.
    setIdleLimit(300);
    const QByteArray data(32 * 1024 * 1024, 'x'); // far more than the socket buffers hold
    QElapsedTimer timer;
    timer.start();
    QVERIFY_THROWS_EXCEPTION(SocketDataTransferException,
        writeThrow(&lb.client, data.constData(), data.size(), true, NoTimeLimit));
    // It gives up (rather than hanging); the bound is loose for a busy machine.
    QVERIFY2(timer.elapsed() < 10000, QByteArray::number(timer.elapsed()).constData());
}

void TestSimpleProtocol::silentPeerTimesOutReading()
{
    Loopback lb;
    QVERIFY(lb.open());
    setIdleLimit(300);
    QElapsedTimer timer;
    timer.start();
    try {
        readCommandThrow(&lb.client, NoTimeLimit);
        QFAIL("a silent peer did not time out");
    } catch (const SocketDataTransferException &e) {
        // Qt's own text for the socket's time-out.
        QVERIFY2(
            QString::fromUtf8(e.what()).endsWith(QLatin1String("operation timed out")), e.what());
    }
    // Slightly below the 300 ms limit, to allow for coarse timers, but enough to show that the
    // read did wait.
    QVERIFY(timer.elapsed() >= 250);
    QVERIFY2(timer.elapsed() < 2000, QByteArray::number(timer.elapsed()).constData());

    // An explicit limit holds as well: a short wait for the handshake.
    timer.restart();
    // The 100 ms given here is shorter than the idle limit still in force, and the peer is as
    // silent as before.
    QVERIFY_THROWS_EXCEPTION(SocketDataTransferException,
        expectCommandThrow(&lb.client, QStringLiteral("$ready:"), 100));
    QVERIFY(timer.elapsed() < 1000);
}

void TestSimpleProtocol::cancelEndsAWaitingRead()
{
    Loopback lb;
    QVERIFY(lb.open());
    // Set far above the time allowed below, so the flag is the only thing that can end the read
    // soon enough.
    setIdleLimit(60000);
    std::atomic<bool> cancelled { false };
    CancelScope scope(&cancelled);
    std::thread canceller([&] {
        QThread::msleep(150);
        cancelled = true;
    });
    QElapsedTimer timer;
    timer.start();
    int thrown = 0;
    try {
        readCommandThrow(&lb.client, NoTimeLimit);
    } catch (int code) {
        thrown = code;
    }
    // Joined before the checks: a failing QCOMPARE returns from the function, and destroying a
    // std::thread that is still joinable ends the program.
    canceller.join();
    QCOMPARE(thrown, -1);
    QVERIFY2(timer.elapsed() < 1000, QByteArray::number(timer.elapsed()).constData());
}

void TestSimpleProtocol::peerClosingMidLine()
{
    Loopback lb;
    QVERIFY(lb.open());
    // Part of a line with no line feed. It must not be returned as a command when the connection
    // ends; the caller gets the socket's error.
    lb.send("$hel");
    lb.peer->close();
    try {
        readCommandThrow(&lb.client, NoTimeLimit);
        QFAIL("a cut line was accepted");
    } catch (const SocketDataTransferException &e) {
        QCOMPARE(
            QString::fromUtf8(e.what()), QStringLiteral("The remote host closed the connection"));
    }
}

QTEST_GUILESS_MAIN(TestSimpleProtocol)
#include "tst_simpleprotocol.moc"
