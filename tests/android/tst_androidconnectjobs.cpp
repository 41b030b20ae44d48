/*
 * Runs the USB and WiFi connect jobs against a fake adb and a fake companion app, and checks what
 * they report and which adb commands they issue. A test scripts the fakes, starts a job on its own
 * thread, waits for it to end, and then compares the recorded events, the adb calls and the device
 * fields. The USB path lists packages, installs the app if it is missing, looks for the messenger,
 * then forwards a port and asks for the device information; the WiFi path goes straight to that
 * last step. The fakes, the session port and any shortened timeouts must be set before the job
 * starts.
 */
#include "androidconnectwithusbthread.h"
#include "androidconnectwithwifithread.h"
#include "common.h"
#include "fakeadb.h"
#include "fakecompanion.h"
#include "recordingreporter.h"
#include "simpleprotocol.h"
#include "testenv.h"
#include "translation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

using Reply = FakeAdb::Reply;
using Kind = RecordingReporter::Kind;

namespace {

const QString Serial = QStringLiteral("0123456789ABCDEF");
const QString Apk = QStringLiteral("com.quillmarten.tolvan.apk");

// Builds one "package:name" line per entry, so { "kik.android" } becomes "package:kik.android" and
// a newline. An empty list gives empty output, which usbNoPackagesListed relies on.
QString packageList(const QStringList &names)
{
    QString out;
    for (const QString &n : names)
        out += QStringLiteral("package:") + n + QLatin1Char('\n');
    return out;
}

// The fake phone: answers the package list, install, force-stop and forward, and starts the
// fake companion on the session broadcast.
void addPhone(FakeAdb &adb, const QStringList &packages)
{
    adb.addRule({ "-s", Serial, "shell", "pm", "-l" }, Reply(packageList(packages)));
    // The package path lies in the test's own data folder and so differs between runs; "*" stands
    // in for it.
    adb.addRule({ "-s", Serial, "install", "*" },
        Reply(QStringLiteral("Performing Streamed Install\nSuccess\n")));
    adb.addRawRule(FakeCompanion::broadcastRule());
}

// Finds the first recorded call whose third argument is the command, as in "-s", serial,
// "install", path. Shorter calls are skipped before at(2) is read. An empty list means the command
// was never issued, and the tests use that to prove a step was not reached.
QStringList argsOf(const QList<QStringList> &calls, const QString &command)
{
    for (const QStringList &c : calls) {
        if (c.size() > 2 && c.at(2) == command)
            return c;
    }
    return {};
}

// Builds the whole USB error text for a session that could not be started. The tool path is filled
// in before the failure text is appended, so a "%1" inside the failure would stay as it is.
QString usbHelpText(const QString &failure)
{
    const QString tool
        = QCoreApplication::applicationDirPath() + QStringLiteral("/QuillmartenDeviceManager.exe");
    return QStringLiteral(
               "Please try the following:<br/><br/>1 Go to Google Play on your phone to download "
               "and installed the latest version Quillmarten Tolvan.<br/><br/>2 click <a "
               "href=\"file://%1\"><b>HERE</b></a> to run Quillmarten Device Manager and then "
               "restart your phone to try again.<br/><br/>")
               .arg(tool)
        + failure;
}

// Shared by the USB and WiFi halves of appTooOld, which must report the same text.
const QString TooOld = QStringLiteral(
    "Quillmarten Tolvan on Android is too old. 3.1.1 needed. Please update it from Google Play.");

} // namespace

class TestAndroidConnectJobs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void usbPhoneWithBothApps();
    void usbInstallsTheMissingApp();
    void usbInstallFails();
    void usbWithoutMessenger_data();
    void usbWithoutMessenger();
    void usbNoPackagesListed();
    void appTooOld_data();
    void appTooOld();
    void usbNeverReady();
    void usbCancelDuringSilentApp_data();
    void usbCancelDuringSilentApp();
    void usbCancelBeforeInstall();

    void wifiSuccess();
    void wifiRefusal();
    void wifiClosedPort();

private:
    std::unique_ptr<TestDataHome> m_home;
    int m_port = 0;
    // Holds the provider that was active before init(), so that cleanup() can put it back and no
    // test leaves its port behind.
    std::function<int()> m_oldProvider;
};

void TestAndroidConnectJobs::initTestCase()
{
    // Messages are compared word for word, so the translation has to be in place before the first
    // job runs.
    QVERIFY(installTranslation());
}

// Gives each test a fresh data folder and a known session port. The cache is reset after the new
// home exists, so the next dataDir() call looks the folder up again instead of reusing the
// previous test's.
void TestAndroidConnectJobs::init()
{
    m_home = std::make_unique<TestDataHome>();
    resetDataDirCache();
    m_port = FakeCompanion::freePort();
    // The lambda captures a plain copy, so the provider does not depend on this object when a job
    // calls it.
    const int port = m_port;
    m_oldProvider = simpleprotocol::setSessionPortProvider([port] { return port; });
}

void TestAndroidConnectJobs::cleanup()
{
    simpleprotocol::setSessionPortProvider(m_oldProvider);
    m_home.reset();
    resetDataDirCache();
}

// The full successful run with nothing to install: both apps are listed, so the job goes from the
// package check to the device information.
void TestAndroidConnectJobs::usbPhoneWithBothApps()
{
    FakeAdb adb;
    addPhone(adb, { "com.android.chrome", "com.quillmarten.tolvan", "kik.android" });
    FakeCompanion app(adb.scenarioDir());
    app.set("info", FakeCompanion::deviceInfo());

    RecordingReporter reporter;
    AndroidConnectWithUSBThread job(Serial, &reporter);
    job.start();
    QVERIFY(job.wait(20000));

    const QList<RecordingReporter::Event> events = reporter.events();
    QCOMPARE(events.size(), 3);
    QCOMPARE(events.at(0).kind, Kind::Progress);
    QCOMPARE(
        events.at(0).status, QStringLiteral("Checking and installing Quillmarten Tolvan now..."));
    QCOMPARE(events.at(0).percent, -1);
    QCOMPARE(events.at(1).status, QStringLiteral("Getting Android info..."));
    QCOMPARE(events.at(1).percent, 99);
    QCOMPARE(events.at(2).kind, Kind::Succeed);
    QCOMPARE(events.at(2).text, QString());

    QVERIFY(argsOf(adb.calls(), "install").isEmpty());
    // mid(3) drops "-s", the serial and "shell". As argsOf returns the first match, this also
    // proves that the package list is asked for before the force-stop.
    QCOMPARE(argsOf(adb.calls(), "shell").mid(3),
        QStringList({ "pm", "-l" })); // the first shell command
    QVERIFY(adb.calls().contains(
        QStringList({ "-s", Serial, "shell", "am", "force-stop", "com.quillmarten.tolvan" })));
    // The package is unpacked into the data folder for an install; with the app already present no
    // copy may appear.
    QVERIFY(!QFile::exists(dataDir().filePath(Apk)));

    QCOMPARE(job.device.serial, Serial);
    QCOMPARE(job.device.wifi, false);
    QCOMPARE(job.device.version, 3);
    QCOMPARE(job.device.model, QStringLiteral("Pixel 7"));
    QCOMPARE(job.device.imei, QStringLiteral("356938035643809"));
    QCOMPARE(job.device.sdk_id, 33);
    QCOMPARE(job.device.root, true);
    // The goodbye line is polled for, because the fake may log it only after the job's thread has
    // ended.
    QTRY_COMPARE(app.linesFromSystem(), QStringList({ "$bye:" }));
}

void TestAndroidConnectJobs::usbInstallsTheMissingApp()
{
    FakeAdb adb;
    addPhone(adb, { "kik.android" });
    FakeCompanion app(adb.scenarioDir());
    app.set("info", FakeCompanion::deviceInfo());
    const QString copy = dataDir().filePath(Apk);
    // A stale file is planted at the target path, so the later content check proves that it is
    // replaced and not reused.
    QVERIFY(writeTestFile(copy, "an old copy"));

    RecordingReporter reporter;
    AndroidConnectWithUSBThread job(Serial, &reporter);
    // Shortens the wait that belongs to the install step; it must be set before start().
    job.installPause = 50;
    job.start();
    QVERIFY(job.wait(20000));
    QCOMPARE(reporter.texts(Kind::Error), QStringList());
    QCOMPARE(reporter.count(Kind::Succeed), 1);

    QFile resource(QStringLiteral(":/res/com.quillmarten.tolvan.apk"));
    QVERIFY(resource.open(QIODevice::ReadOnly));
    QCOMPARE(readTestFile(copy), resource.readAll());
    // The mask keeps three permission bits, and the result must be empty: others may neither read
    // nor write the copy, and the group may not read it.
    QCOMPARE(QFile::permissions(copy) & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup),
        QFile::Permissions());
    QCOMPARE(argsOf(adb.calls(), "install"), QStringList({ "-s", Serial, "install", copy }));
    // The app is installed before it is stopped and asked for the device information.
    QList<QStringList> calls = adb.calls();
    // If no forward had happened, its index would be -1 and the comparison would fail. The install
    // call is known to exist from the check above, so its own index cannot be -1.
    QVERIFY(calls.indexOf(argsOf(calls, "install")) < calls.indexOf(argsOf(calls, "forward")));
}

// Sets its own rules instead of calling addPhone, because the install has to answer with a
// failure. The angle brackets in adb's output must arrive as &lt; and &gt; since the message is
// rich text.
void TestAndroidConnectJobs::usbInstallFails()
{
    FakeAdb adb;
    adb.addRule({ "-s", Serial, "shell", "pm", "-l" }, Reply(packageList({ "kik.android" })));
    adb.addRule({ "-s", Serial, "install", "*" },
        Reply(QStringLiteral("Failure [INSTALL_PARSE_FAILED_NOT_APK: <not an apk>]\n")));

    RecordingReporter reporter;
    AndroidConnectWithUSBThread job(Serial, &reporter);
    job.start();
    QVERIFY(job.wait(20000));
    QCOMPARE(reporter.texts(Kind::Error),
        QStringList({ "Please go to Google Play on your Android Phone to download and install "
                      "Quillmarten Tolvan first and then try again. <br/><br/>Error:Failure "
                      "[INSTALL_PARSE_FAILED_NOT_APK: &lt;not an apk&gt;]<br/>" }));
    // No forward means that the job stopped at the failed install and never tried to open a
    // session.
    QVERIFY(argsOf(adb.calls(), "forward").isEmpty());
}

void TestAndroidConnectJobs::usbWithoutMessenger_data()
{
    QTest::addColumn<QStringList>("packages");
    QTest::addColumn<bool>("installs");
    QTest::newRow("app-present") << QStringList({ "com.quillmarten.tolvan" }) << false;
    QTest::newRow("app-installed-first") << QStringList({ "com.android.chrome" }) << true;
}

// Without the messenger the job ends in an error before any port is forwarded. The second row
// shows the order of the steps: the companion app is still installed first, and the missing
// messenger is reported afterwards.
void TestAndroidConnectJobs::usbWithoutMessenger()
{
    QFETCH(QStringList, packages);
    QFETCH(bool, installs);
    FakeAdb adb;
    addPhone(adb, packages);
    RecordingReporter reporter;
    AndroidConnectWithUSBThread job(Serial, &reporter);
    job.installPause = 50;
    job.start();
    QVERIFY(job.wait(20000));
    QCOMPARE(reporter.texts(Kind::Error), QStringList({ "Can't find Kik installed on device." }));
    QCOMPARE(!argsOf(adb.calls(), "install").isEmpty(), installs);
    QVERIFY(argsOf(adb.calls(), "forward").isEmpty());
}

// An empty package list is not taken as "nothing installed". The job neither installs the app nor
// reports the messenger missing, but goes on and succeeds, whereas a list holding just
// com.android.chrome leads to both.
void TestAndroidConnectJobs::usbNoPackagesListed()
{
    FakeAdb adb;
    addPhone(adb, {});
    FakeCompanion app(adb.scenarioDir());
    app.set("info", FakeCompanion::deviceInfo());
    RecordingReporter reporter;
    AndroidConnectWithUSBThread job(Serial, &reporter);
    job.start();
    QVERIFY(job.wait(20000));
    QCOMPARE(reporter.count(Kind::Succeed), 1);
    QVERIFY(argsOf(adb.calls(), "install").isEmpty());
}

// Three ways to end up below the needed version: a plain 0, no version key, and "3.1.1", which is
// no integer although the message itself names 3.1.1.
void TestAndroidConnectJobs::appTooOld_data()
{
    QTest::addColumn<QString>("info");
    QTest::newRow("version-0") << FakeCompanion::deviceInfo("0");
    QTest::newRow("no-version") << QStringLiteral("model=Nexus;manufacturer=LG;imei=1;uid=2;");
    QTest::newRow("version-not-a-number") << FakeCompanion::deviceInfo("3.1.1");
}

void TestAndroidConnectJobs::appTooOld()
{
    QFETCH(QString, info);
    {
        // The inner block ends the USB job and its fakes before the WiFi half starts its own
        // companion.
        FakeAdb adb;
        addPhone(adb, { "com.quillmarten.tolvan", "kik.android" });
        FakeCompanion app(adb.scenarioDir());
        app.set("info", info);
        RecordingReporter reporter;
        AndroidConnectWithUSBThread job(Serial, &reporter);
        job.start();
        QVERIFY(job.wait(20000));
        QCOMPARE(reporter.texts(Kind::Error), QStringList({ TooOld }));
    }
    // One row is enough for WiFi, as the rows differ in how the version is parsed and not in how
    // it is checked.
    if (QByteArray(QTest::currentDataTag()) == "version-0") { // the WiFi job shares the check
        QTemporaryDir dir;
        FakeCompanion app(dir.path());
        app.set("info", info);
        RecordingReporter reporter;
        AndroidConnectWithWiFiThread job(QStringLiteral("127.0.0.1"), &reporter);
        job.device.port = app.startControlServer();
        job.start();
        QVERIFY(job.wait(20000));
        QCOMPARE(reporter.texts(Kind::Error), QStringList({ TooOld }));
    }
}

// The app never reports that it is ready, so the shortened session timeout ends the wait. The
// error then carries the USB help text in front of the failed address, which the WiFi job leaves
// out.
void TestAndroidConnectJobs::usbNeverReady()
{
    FakeAdb adb;
    addPhone(adb, { "com.quillmarten.tolvan", "kik.android" });
    FakeCompanion app(adb.scenarioDir());
    app.set("never_ready", true);
    RecordingReporter reporter;
    AndroidConnectWithUSBThread job(Serial, &reporter);
    job.sessionTimeout = 600;
    job.start();
    QVERIFY(job.wait(20000));
    const QString url = QStringLiteral("backup://127.0.0.1:%1/device-info").arg(m_port);
    QCOMPARE(
        reporter.texts(Kind::Error), QStringList({ usbHelpText("start " + url + " failed.") }));
    QCOMPARE(reporter.count(Kind::Succeed), 0);
}

// The row value is the name of the switch set on the fake app: it hangs either before it is ready
// or after.
void TestAndroidConnectJobs::usbCancelDuringSilentApp_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::newRow("never-ready") << QStringLiteral("never_ready");
    QTest::newRow("silent-after-ready") << QStringLiteral("silent");
}

void TestAndroidConnectJobs::usbCancelDuringSilentApp()
{
    QFETCH(QString, scenario);
    // The idle limit is raised so that it cannot end the job during the test; the cancel must be
    // what ends it.
    const int oldIdle = simpleprotocol::setIdleLimit(60000);
    FakeAdb adb;
    addPhone(adb, { "com.quillmarten.tolvan", "kik.android" });
    FakeCompanion app(adb.scenarioDir());
    app.set(scenario, true);

    RecordingReporter reporter;
    AndroidConnectWithUSBThread job(Serial, &reporter);
    job.start();
    // Wait until the job talks to the app, then let it hang there a moment.
    QTRY_COMPARE_WITH_TIMEOUT(reporter.percents().contains(99), true, 10000);
    // An app that never gets ready may log nothing, so the log is not waited for in that row.
    QTRY_VERIFY_WITH_TIMEOUT(!app.log().isEmpty() || scenario == "never_ready", 5000);
    QTest::qWait(300);
    // If the job had already ended here, the timing below would prove nothing about cancelling.
    QVERIFY(job.isRunning());

    QElapsedTimer timer;
    timer.start();
    reporter.cancelled = true;
    QVERIFY(job.wait(5000));
    // wait() allows 5000 ms so that a slow job still gets measured; the real bound is 2000 ms. A
    // cancelled job reports neither an error nor a success.
    QVERIFY2(timer.elapsed() < 2000, QByteArray::number(timer.elapsed()).constData());
    QCOMPARE(reporter.count(Kind::Error), 0);
    QCOMPARE(reporter.count(Kind::Succeed), 0);
    simpleprotocol::setIdleLimit(oldIdle);
}

void TestAndroidConnectJobs::usbCancelBeforeInstall()
{
    FakeAdb adb;
    addPhone(adb, { "kik.android" });
    RecordingReporter reporter;
    reporter.cancelAtProgress(1); // cancelled as the first status arrives
    AndroidConnectWithUSBThread job(Serial, &reporter);
    job.start();
    QVERIFY(job.wait(20000));
    // The first status is the sole event: the cancel is noticed before the install and ends the
    // job without a word.
    QCOMPARE(reporter.events().size(), 1);
    QVERIFY(argsOf(adb.calls(), "install").isEmpty());
}

void TestAndroidConnectJobs::wifiSuccess()
{
    QTemporaryDir dir;
    FakeCompanion app(dir.path());
    app.set("info", FakeCompanion::deviceInfo());
    RecordingReporter reporter;
    AndroidConnectWithWiFiThread job(QStringLiteral("127.0.0.1"), &reporter);
    // Checks the default port before the next line replaces it with the one the fake listens on.
    QCOMPARE(job.device.port, 49002);
    job.device.port = app.startControlServer();
    job.start();
    QVERIFY(job.wait(20000));

    const QList<RecordingReporter::Event> events = reporter.events();
    // Two events instead of the three over USB, since there is no package check to announce.
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.at(0).status, QStringLiteral("Getting Android info..."));
    QCOMPARE(events.at(0).percent, 99);
    QCOMPARE(events.at(1).kind, Kind::Succeed);
    QCOMPARE(job.device.wifi, true);
    QCOMPARE(job.device.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(job.device.uid, QStringLiteral("a1b2c3d4e5f6"));
    // Over WiFi the id is the uid, as there is no adb serial to use.
    QCOMPARE(job.device.id(), QStringLiteral("a1b2c3d4e5f6"));
}

void TestAndroidConnectJobs::wifiRefusal()
{
    QTemporaryDir dir;
    FakeCompanion app(dir.path());
    app.set(
        "refuse", QStringLiteral("Another computer is connected. <a href=\"http://x\">Fix</a>"));
    RecordingReporter reporter;
    AndroidConnectWithWiFiThread job(QStringLiteral("127.0.0.1"), &reporter);
    job.device.port = app.startControlServer();
    job.start();
    QVERIFY(job.wait(20000));
    // The peer's text is shown as text, never as markup of the box.
    const QString url = QStringLiteral("backup://127.0.0.1:%1/device-info").arg(m_port);
    // The peer's text follows "failed." without a blank. Its angle brackets are escaped while the
    // quotes stay as they were sent.
    QCOMPARE(reporter.texts(Kind::Error),
        QStringList({ "start " + url
            + " failed.Another computer is connected. &lt;a "
              "href=\"http://x\"&gt;Fix&lt;/a&gt;" }));
}

// Nothing listens on the port, so the job fails at the connection itself. The message names host
// and port, unlike the "start ... failed." text of a session that was refused.
void TestAndroidConnectJobs::wifiClosedPort()
{
    RecordingReporter reporter;
    AndroidConnectWithWiFiThread job(QStringLiteral("127.0.0.1"), &reporter);
    job.device.port = FakeCompanion::freePort();
    job.start();
    QVERIFY(job.wait(20000));
    QCOMPARE(reporter.texts(Kind::Error),
        QStringList({ QStringLiteral("can not connect 127.0.0.1:%1.").arg(job.device.port) }));
}

// Creates a QCoreApplication and no GUI, which is also what applicationDirPath() in usbHelpText
// needs. The moc file is included because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestAndroidConnectJobs)
#include "tst_androidconnectjobs.moc"
