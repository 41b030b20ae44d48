/*
 * Tests AdbClient without a phone by putting FakeAdb in place of the adb program. A test gives the
 * fake rules that map argument patterns to replies, calls AdbClient, and then checks the returned
 * value or exception text and often the recorded argument lists. The cases also separate the
 * methods that throw std::runtime_error from the tolerant ones, which return the error text, an
 * empty result or nothing. NoAdbOnPath covers the case where the program cannot be started.
 */
#include "adbclient.h"
#include "fakeadb.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

using Reply = FakeAdb::Reply;

// Tests that run adb create their own FakeAdb, so rules and recorded calls do not carry over
// between them.
class TestAdbClient : public QObject
{
    Q_OBJECT

private slots:
    void deviceStates_data();
    void deviceStates();
    void devicesParsing_data();
    void devicesParsing();
    void devicesFailsOnStandardError();

    void executeOutput_data();
    void executeOutput();
    void executeTimeLimit();

    void installJudgement_data();
    void installJudgement();
    void uninstallNeedsSuccess();

    void activityManager_data();
    void activityManager();
    void activityManagerArguments();
    void activityManagerRefusesShellText();

    void packages_data();
    void packages();

    void fixedArguments();
    void noAdbOnPath();
};

void TestAdbClient::deviceStates_data()
{
    // The two flags are not opposites: "recovery" and "no" are neither online nor unavailable.
    // Letter case is ignored. "no" is what the device parser keeps of the state "no permissions".
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("unavailable");
    QTest::newRow("device") << "device" << true << false;
    QTest::newRow("device-capitals") << "DEVICE" << true << false;
    QTest::newRow("offline") << "offline" << false << true;
    QTest::newRow("unauthorized-mixed-case") << "Unauthorized" << false << true;
    QTest::newRow("recovery") << "recovery" << false << false;
    QTest::newRow("no-permissions") << "no" << false << false;
}

void TestAdbClient::deviceStates()
{
    QFETCH(QString, state);
    QFETCH(bool, online);
    QFETCH(bool, unavailable);
    AdbDevice device;
    device.serial = "S";
    device.state = state;
    QCOMPARE(device.isOnline(), online);
    QCOMPARE(device.isUnavailable(), unavailable);
}

void TestAdbClient::devicesParsing_data()
{
    // Only lines after the header count, and without a header the list is empty. The first word of
    // a line is the serial and the second the state, split at tabs or spaces.
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QStringList>("states");

    QTest::newRow("one-device") << "List of devices attached\nSER123\tdevice\n\n"
                                << QStringList { "SER123" } << QStringList { "device" };
    QTest::newRow("lines-before-header")
        << "* daemon not running; starting now at tcp:5037\nEARLY\tdevice\n"
           "List of devices attached\nA1\toffline\n"
        << QStringList { "A1" } << QStringList { "offline" };
    QTest::newRow("no-header") << "A1\tdevice\nB2\tdevice\n" << QStringList {} << QStringList {};
    QTest::newRow("header-other-case") << "  list OF devices ATTACHED  \r\nA1\tunauthorized\r\n"
                                       << QStringList { "A1" } << QStringList { "unauthorized" };
    QTest::newRow("network-serial")
        << "List of devices attached\n192.168.1.5:5555\tdevice\n"
        << QStringList { "192.168.1.5:5555" } << QStringList { "device" };
    QTest::newRow("long-form")
        << "List of devices attached\nR58M123 device usb:1-1 product:a51 model:SM_A515F\n"
        << QStringList { "R58M123" } << QStringList { "device" };
    // "no permissions" is cut to its first word, and "lonely" is dropped because it has no state.
    // The order is that of adb's output, not sorted.
    QTest::newRow("two-devices-in-order")
        << "List of devices attached\nzz-2\tdevice\nemulator-5554\tno permissions\nlonely\n"
        << QStringList { "zz-2", "emulator-5554" } << QStringList { "device", "no" };
}

void TestAdbClient::devicesParsing()
{
    QFETCH(QString, output);
    QFETCH(QStringList, serials);
    QFETCH(QStringList, states);
    FakeAdb fake;
    fake.addRule({ "devices" }, { output });

    const QList<AdbDevice> devices = AdbClient().devicesThrow();
    QStringList gotSerials, gotStates;
    for (const AdbDevice &d : devices) {
        gotSerials << d.serial;
        gotStates << d.state;
        // The source line is kept along with the parsed fields, trimmed at both ends.
        QVERIFY(!d.line.isEmpty());
        QCOMPARE(d.line, d.line.trimmed());
    }
    QCOMPARE(gotSerials, serials);
    QCOMPARE(gotStates, states);
    // Also proves that one listing takes exactly one run of adb.
    QCOMPARE(fake.calls(), QList<QStringList> { { "devices" } });
}

void TestAdbClient::devicesFailsOnStandardError()
{
    FakeAdb fake;
    // The list on standard output is well formed, so the text on standard error alone must cause
    // the failure. It comes back unchanged, newline included.
    fake.addRule(
        { "devices" }, { "List of devices attached\nA\tdevice\n", "adb: warning: something\n" });
    try {
        AdbClient().devicesThrow();
        QFAIL("no exception");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QString("adb: warning: something\n"));
    }
}

void TestAdbClient::executeOutput_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QString>("lenient");
    QTest::addColumn<QString>("thrown"); // empty: returns `lenient` also when throwing

    // The lenient text is standard error, a newline, then standard output: "err" and "out" give
    // "err\nout", and "bad" alone gives "bad\n". With nothing on standard error no newline is
    // added. The exception carries standard error only.
    QTest::newRow("stdout-only") << QByteArray("hello\n") << QByteArray() << "hello\n"
                                 << "";
    QTest::newRow("both-streams") << QByteArray("out") << QByteArray("err") << "err\nout"
                                  << "err";
    QTest::newRow("stderr-only") << QByteArray() << QByteArray("bad") << "bad\n"
                                 << "bad";
    // The length 5 is passed because the literal contains a zero byte; the result must end before
    // that byte.
    QTest::newRow("zero-byte-ends-text") << QByteArray("ab\0cd", 5) << QByteArray() << "ab"
                                         << "";
    // The byte e9 is not valid UTF-8 by itself; it has to be read as Latin-1, giving U+00E9.
    QTest::newRow("latin1-bytes") << QByteArray("caf\xe9") << QByteArray() << "caf\u00e9"
                                  << "";
}

void TestAdbClient::executeOutput()
{
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(QString, lenient);
    QFETCH(QString, thrown);
    FakeAdb fake;
    // Output goes through files so that zero bytes and bytes outside UTF-8 reach the client
    // unchanged.
    QVERIFY(writeTestFile(fake.scenarioDir() + "/out.bin", out));
    QVERIFY(writeTestFile(fake.scenarioDir() + "/err.bin", err));
    // The exit code is 1 in every row, yet rows without standard error must not throw: the client
    // judges by the streams and not by the exit code.
    fake.addRawRule({ { "args", QJsonArray { "get-state" } }, { "stdout_file", "out.bin" },
        { "stderr_file", "err.bin" }, { "exit", 1 } });

    QCOMPARE(AdbClient().execute({ "get-state" }, false), lenient);
    try {
        const QString result = AdbClient().execute({ "get-state" }, true);
        // Reached only when nothing was thrown, so a row that expects an exception fails here.
        QVERIFY2(thrown.isEmpty(), "expected an exception");
        QCOMPARE(result, lenient);
    } catch (const std::runtime_error &e) {
        QVERIFY2(!thrown.isEmpty(), e.what());
        QCOMPARE(QString::fromUtf8(e.what()), thrown);
    }
}

void TestAdbClient::executeTimeLimit()
{
    FakeAdb fake;
    fake.addRule({ "devices" }, { "List of devices attached\n", {}, 0, 20 });
    QElapsedTimer timer;
    timer.start();
    // Both modes get a limit of 300: the first must throw, the second must return a message
    // instead. The elapsed time covers the two calls together, so each of them has to give up on
    // the hung program.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, AdbClient().devicesThrow(300));
    QVERIFY(AdbClient().execute({ "devices" }, false, 300).contains("did not answer"));
    QVERIFY2(timer.elapsed() < 8000, "the hung adb was not killed");
}

void TestAdbClient::installJudgement_data()
{
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("message");

    // An install succeeds when some line, trimmed and compared without regard to case, is exactly
    // "Success"; "NoSuccess here" is not enough. With such a line, text on standard error does no
    // harm.
    QTest::newRow("failure-line")
        << "Performing Streamed Install\nFailure [INSTALL_FAILED_OLDER_SDK]\n"
        << "" << false << "Performing Streamed Install\nFailure [INSTALL_FAILED_OLDER_SDK]\n";
    QTest::newRow("success-after-other-lines") << "Performing Streamed Install\n   sUCCESS  \r\n"
                                               << "" << true << "";
    QTest::newRow("success-with-stderr") << "Success\n"
                                         << "adb: warning: slow\n"
                                         << true << "";
    // The message ends in two newlines: one from adb's own text, one from joining it to the empty
    // standard output, as in the lenient mode of execute.
    QTest::newRow("stderr-failure") << ""
                                    << "adb: failed to install x.apk\n"
                                    << false << "adb: failed to install x.apk\n\n";
    QTest::newRow("success-inside-line") << "NoSuccess here\n"
                                         << "" << false << "NoSuccess here\n";
}

void TestAdbClient::installJudgement()
{
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(bool, succeeds);
    QFETCH(QString, message);
    FakeAdb fake;
    fake.addRule({ "-s", "*", "install", "**" }, { out, err });
    try {
        // The path contains a space and must reach adb as a single argument, which the recorded
        // call confirms.
        AdbClient().installThrow("SER", "/tmp/some dir/app.apk");
        QVERIFY(succeeds);
    } catch (const std::runtime_error &e) {
        QVERIFY2(!succeeds, e.what());
        QCOMPARE(QString::fromUtf8(e.what()), message);
    }
    const QList<QStringList> expected { { "-s", "SER", "install", "/tmp/some dir/app.apk" } };
    QCOMPARE(fake.calls(), expected);
}

void TestAdbClient::uninstallNeedsSuccess()
{
    FakeAdb fake;
    // The replies are used up in order, one for each call below, so the three calls must keep
    // their order.
    fake.addSequence({ "-s", "S", "uninstall", "com.x" },
        { { "Success\n" }, { "Failure [DELETE_FAILED_INTERNAL_ERROR]\n" },
            { "Success\n", "error: closed\n" } });
    AdbClient().uninstallThrow("S", "com.x");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, AdbClient().uninstallThrow("S", "com.x"));
    // Throwing mode: anything on standard error fails even with a success line.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, AdbClient().uninstallThrow("S", "com.x"));
}

void TestAdbClient::activityManager_data()
{
    QTest::addColumn<QString>("out");
    QTest::addColumn<bool>("throws");

    // A report counts as failed when a line begins with "error:", ignoring leading blanks and
    // letter case. The same word later in a line is harmless.
    QTest::newRow("broadcast-report")
        << "Broadcasting: Intent { dat=backup://127.0.0.1:1234/x flg=0x400000 }\n"
           "Broadcast completed: result=0\n"
        << false;
    QTest::newRow("error-line-any-case") << "Starting: Intent { }\n   eRRoR: Activity not started\n"
                                         << true;
    QTest::newRow("error-not-at-start") << "Broadcast completed: error: none\n" << false;
}

void TestAdbClient::activityManager()
{
    QFETCH(QString, out);
    QFETCH(bool, throws);
    FakeAdb fake;
    fake.addRule({ "-s", "*", "shell", "am", "**" }, { out });
    try {
        AdbClient().activityManagerThrow("S", "broadcast",
            "com.quillmarten.tolvan/.AdbSyncBroadcastReceiver", {},
            "backup://127.0.0.1:1234/device-info", {}, {});
        QVERIFY(!throws);
    } catch (const std::runtime_error &e) {
        QVERIFY(throws);
        // The exception carries the whole report, not just the line with the error.
        QCOMPARE(QString::fromUtf8(e.what()), out);
    }
}

void TestAdbClient::activityManagerArguments()
{
    FakeAdb fake;
    AdbClient adb;
    // Empty values leave out their option: no action means no "-a", no data means no "-d". Each
    // category gets a "-c" of its own, in the order given. No rule is set, so the fake merely
    // records the calls.
    adb.activityManagerThrow("S1", "broadcast", "com.quillmarten.tolvan/.AdbSyncBroadcastReceiver",
        {}, "backup://127.0.0.1:1234/device-info", {}, {});
    adb.activityManagerThrow("S1", "start", "a.b/.C", "android.intent.action.VIEW", "",
        { "android.intent.category.DEFAULT", "x.y" }, "text/plain");
    const QList<QStringList> expected {
        { "-s", "S1", "shell", "am", "broadcast", "-n",
            "com.quillmarten.tolvan/.AdbSyncBroadcastReceiver", "-d",
            "backup://127.0.0.1:1234/device-info" },
        { "-s", "S1", "shell", "am", "start", "-n", "a.b/.C", "-a", "android.intent.action.VIEW",
            "-c", "android.intent.category.DEFAULT", "-c", "x.y", "-t", "text/plain" },
    };
    QCOMPARE(fake.calls(), expected);
}

void TestAdbClient::activityManagerRefusesShellText()
{
    FakeAdb fake;
    // adb passes the arguments of "shell" to a shell on the device, where ";" or "$(" would start
    // another command. Such text is refused before adb runs.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
        AdbClient().activityManagerThrow("S", "broadcast", "a/.B", {}, "x://h:1/a;reboot", {}, {}));
    // forceStop reports no error to its caller; the empty call list is the only sign that the text
    // was refused.
    AdbClient().forceStop("S", "kik.android $(reboot)");
    QVERIFY(fake.calls().isEmpty());
}

void TestAdbClient::packages_data()
{
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::addColumn<QStringList>("expected");

    // The prefix is matched in small letters only, so "Package:com.c" is dropped. The rest of the
    // line is trimmed, and a bare "package:" yields an empty name.
    QTest::newRow("trimmed-names")
        << "package:com.a\n  package:  com.b  \r\nPackage:com.c\nnothing\npackage:\n"
        << "" << QStringList { "", "com.a", "com.b" };
    // Complaints from adb give an empty result here, not an exception.
    QTest::newRow("adb-complains") << ""
                                   << "error: device offline\n"
                                   << QStringList {};
}

void TestAdbClient::packages()
{
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QStringList, expected);
    FakeAdb fake;
    fake.addRule({ "-s", "*", "shell", "pm", "-l" }, { out, err });
    QStringList got = AdbClient().packages("SER9").values();
    // Sorted so that the comparison does not depend on the order in which values() lists the
    // names.
    got.sort();
    QCOMPARE(got, expected);
    const QList<QStringList> expectedCalls { { "-s", "SER9", "shell", "pm", "-l" } };
    QCOMPARE(fake.calls(), expectedCalls);
}

void TestAdbClient::fixedArguments()
{
    FakeAdb fake;
    AdbClient adb;
    adb.forwardThrow("SER", 49005, 49005);
    adb.forceStop("SER", "kik.android");
    adb.logcat("SER");
    adb.killServer();
    const QList<QStringList> expected {
        { "-s", "SER", "forward", "tcp:49005", "tcp:49005" },
        { "-s", "SER", "shell", "am", "force-stop", "kik.android" },
        { "-s", "SER", "shell", "logcat", "-d" },
        { "kill-server" },
    };
    // Compared before the failing call below, which would add a fifth entry to the record.
    QCOMPARE(fake.calls(), expected);

    fake.addRule({ "-s", "*", "forward", "**" }, { {}, "error: cannot bind listener\n" });
    try {
        adb.forwardThrow("SER", 1, 2);
        QFAIL("no exception");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QString("error: cannot bind listener\n"));
    }
}

void TestAdbClient::noAdbOnPath()
{
    QCOMPARE(AdbClient::programName(), QString("adb"));
    // Stays in scope until the end of the test, so that all the calls below run without adb.
    NoAdbOnPath none;
    AdbClient adb;
    // Returns the exception text, or an empty string when the call succeeds. Both returns must
    // have the type QString, as the lambda's return type is deduced from them.
    const auto thrownText = [](auto &&call) {
        try {
            call();
        } catch (const std::runtime_error &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    QCOMPARE(thrownText([&] { adb.devicesThrow(); }), QString("run adb failed."));
    QCOMPARE(thrownText([&] { adb.forwardThrow("S", 1, 1); }), QString("run adb failed."));
    QCOMPARE(thrownText([&] { adb.installThrow("S", "/x.apk"); }), QString("run adb failed."));
    // The lenient mode returns the same text that the throwing methods put into their exception.
    QCOMPARE(adb.execute({ "devices" }, false), QString("run adb failed."));
    QVERIFY(adb.packages("S").isEmpty());
    // These two must return quietly; an exception leaving either would fail the test.
    adb.killServer();
    adb.forceStop("S", "kik.android");
}

QTEST_GUILESS_MAIN(TestAdbClient)
#include "tst_adbclient.moc"
