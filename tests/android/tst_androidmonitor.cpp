/*
 * Drives the adb monitor with scripted adb answers and checks which connects and disconnects it
 * announces and how it starts and stops the adb server. The monitor loops in the background: it
 * starts the server, then asks for the device list on each pass, compares it with the last one and
 * emits signals for the differences. The tests collect those signals in a Recorder and destroy the
 * monitor before reading the final calls, as kill-server is sent during destruction.
 */
#include "androidmonitor.h"
#include "fakeadb.h"

#include <QElapsedTimer>
#include <QtTest>
#include <memory>

using Reply = FakeAdb::Reply;

namespace {

// Receives the monitor's signals on the test's thread, as the main window does (queued).
struct Recorder
{
    QStringList events; // "+serial/state" and "-serial"

    // The context object ties the handlers to the test's thread, so events is touched by that
    // thread alone. The handlers run only while its event loop does, which the QTRY macros and
    // qWait see to.
    void attach(AndroidMonitor *monitor, QObject *context)
    {
        QObject::connect(monitor, &AndroidMonitor::deviceConnected, context,
            [this](const AdbDevice &d) { events << "+" + d.serial + "/" + d.state; });
        QObject::connect(monitor, &AndroidMonitor::deviceDisconnected, context,
            [this](const QString &s) { events << "-" + s; });
    }
};

// Counts calls whose whole argument list is equal; a call with one more argument does not count.
int countCalls(const QList<QStringList> &calls, const QStringList &args)
{
    return int(std::count(calls.begin(), calls.end(), args));
}

} // namespace

class TestAndroidMonitor : public QObject
{
    Q_OBJECT

private slots:
    void announcesComingAndGoing();
    void startServerRetriedWithoutConfirmation_data();
    void startServerRetriedWithoutConfirmation();
    void destroyDuringPauseStopsServer();
    void hungAdbDoesNotHangDestruction();
};

void TestAndroidMonitor::announcesComingAndGoing()
{
    FakeAdb fake;
    fake.addRule({ "start-server" }, { "* daemon started successfully\n" });
    const QString both = FakeAdb::deviceList({ { "AAA", "device" }, { "BBB", "unauthorized" } });
    const QString bothOnline = FakeAdb::deviceList({ { "AAA", "device" }, { "BBB", "device" } });
    const QString onlyA = FakeAdb::deviceList({ { "AAA", "device" } });
    // No output but an error text: the monitor must keep its last list here, unlike the final
    // answer of the sequence, which is empty without an error and means that no phone is left.
    const Reply failing { {}, "error: protocol fault (couldn't read status)\n" };
    fake.addSequence({ "devices" },
        {
            { both }, // two phones: two connects, in list order
            { both }, // same list: nothing
            { bothOnline }, // unauthorized -> device: nothing new
            failing, failing, failing, // adb failing: no disconnect
            { onlyA }, // BBB unplugged
            { bothOnline }, // BBB plugged in again
            { "" }, // no header at all: an empty list, both gone
        });

    QObject context;
    Recorder recorder;
    auto monitor = std::make_unique<AndroidMonitor>();
    monitor->setPassInterval(20);
    recorder.attach(monitor.get(), &context);
    QVERIFY(!monitor->hasConnectedDevices());
    monitor->startMonitor();

    // Traced through the sequence: the first list gives two connects, the state change and the
    // failures give nothing, onlyA gives "-BBB", the next list "+BBB/device", and the empty one
    // both disconnects.
    const QStringList expected { "+AAA/device", "+BBB/unauthorized", "-BBB", "+BBB/device", "-AAA",
        "-BBB" };
    // The first four events are checked on their own, so an error in the early passes shows before
    // the wait for the whole sequence.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.size() >= 4, 20000);
    QCOMPARE(recorder.events.mid(0, 4), expected.mid(0, 4));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events, expected, 20000);
    QVERIFY(!monitor->hasConnectedDevices());
    QTest::qWait(200); // further passes of the same list announce nothing
    QCOMPARE(recorder.events, expected);
    // Destroyed before the calls are read, so that kill-server is already among them.
    monitor.reset();

    const QList<QStringList> calls = fake.calls();
    QCOMPARE(calls.first(), QStringList { "start-server" });
    QCOMPARE(countCalls(calls, { "start-server" }), 1);
    QCOMPARE(calls.last(), QStringList { "kill-server" });
}

void TestAndroidMonitor::startServerRetriedWithoutConfirmation_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("starts");
    // The confirmation is found regardless of case, so one start is enough. The other row prints
    // nothing, and the start is tried a second time.
    QTest::newRow("confirmed") << "* daemon not running; starting now at tcp:5037\n"
                                  "* DAEMON started SUCCESSFULLY\n"
                               << 1;
    QTest::newRow("already-running") << "" << 2;
}

void TestAndroidMonitor::startServerRetriedWithoutConfirmation()
{
    QFETCH(QString, output);
    QFETCH(int, starts);
    FakeAdb fake;
    fake.addRule({ "start-server" }, { output });
    auto monitor = std::make_unique<AndroidMonitor>();
    // The long pause keeps the loop from making a second pass while the calls are being counted.
    monitor->setPassInterval(60000);
    monitor->startMonitor();
    QTRY_VERIFY(fake.calls().contains(QStringList { "devices" }));
    monitor.reset();
    const QList<QStringList> calls = fake.calls();
    QCOMPARE(countCalls(calls, { "start-server" }), starts);
    // The index of the first "devices" call equals the number of starts before it: two starts at 0
    // and 1 put it at 2. The monitor goes on to list devices even if no start was confirmed.
    QCOMPARE(calls.indexOf(QStringList { "devices" }), starts);
}

void TestAndroidMonitor::destroyDuringPauseStopsServer()
{
    FakeAdb fake;
    fake.addRule({ "devices" }, { FakeAdb::deviceList({ { "AAA", "device" } }) });
    QObject context;
    Recorder recorder;
    auto monitor = std::make_unique<AndroidMonitor>();
    monitor->setPassInterval(60000);
    recorder.attach(monitor.get(), &context);
    monitor->startMonitor();
    QTRY_COMPARE(recorder.events, QStringList { "+AAA/device" });
    QTRY_VERIFY(monitor->hasConnectedDevices());

    QElapsedTimer timer;
    timer.start();
    // Destruction has to wake the loop out of its 60000 ms pause. The count below also shows that
    // the woken loop does not make another pass before it stops the server.
    monitor.reset(); // the loop is in its pause now
    QVERIFY2(timer.elapsed() < 10000, "destruction waited for the whole pause");
    const QList<QStringList> calls = fake.calls();
    QCOMPARE(calls.last(), QStringList { "kill-server" });
    QCOMPARE(countCalls(calls, { "devices" }), 1);
}

void TestAndroidMonitor::hungAdbDoesNotHangDestruction()
{
    FakeAdb fake;
    fake.addRule({ "start-server" }, { "daemon started successfully\n" });
    fake.addRule({ "devices" }, { "List of devices attached\n", {}, 0, 60 });
    auto monitor = std::make_unique<AndroidMonitor>();
    // Bounds how long one adb command may hang; without a short limit the destruction could be
    // held up by the unanswered "devices" call.
    monitor->setCommandTimeout(1000);
    monitor->setPassInterval(20);
    monitor->startMonitor();
    // Waiting for the call to be recorded makes sure that the monitor is destroyed while adb
    // hangs, and not before the loop got there.
    QTRY_VERIFY_WITH_TIMEOUT(fake.calls().contains(QStringList { "devices" }), 20000);

    QElapsedTimer timer;
    timer.start();
    monitor.reset();
    QVERIFY2(timer.elapsed() < 10000, "a hung adb held up the monitor's destruction");
    // The server is still stopped as the last step, even though the command before it never
    // finished normally.
    QCOMPARE(fake.calls().last(), QStringList { "kill-server" });
}

QTEST_GUILESS_MAIN(TestAndroidMonitor)
#include "tst_androidmonitor.moc"
