// The probe program: with no usbmuxd it says so and ends cleanly; against the simulated phone
// (a scenario file) it lists the phone's identity values and talks to two services.

#include "testenv.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The defaults describe a run that gave no usable result: a probe that hung, could not be started
// or crashed leaves exitCode at -1, so one comparison with 0 covers these cases.
struct Run
{
    int exitCode = -1;
    QString output;
};

// Runs the probe to its end in the given environment and hands back what it wrote. The call blocks
// the test, for up to 20 seconds if the probe hangs.
Run runProbe(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    // Standard error is folded into standard output, so the one readAll() below returns both, and
    // a failed check can print the whole text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(VINTELBAR_TEST_PROBE), args);
    Run run;
    // False also comes back when the program could not be started. The returned Run then keeps -1
    // and an empty output. The second wait lets the killed process end before the QProcess object
    // is destroyed.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    // QProcess gives no meaningful exit code after a crash, so a crash is mapped to -1 and cannot
    // pass for a clean 0.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.output = QString::fromUtf8(p.readAll());
    return run;
}

} // namespace

class TestIPhoneProbe : public QObject
{
    Q_OBJECT

private slots:
    void noUsbmuxdMeansNoDevices();
    void simulatedPhoneIsListed();
    void afcListsMediaAndContainer_data();
    void afcListsMediaAndContainer();
};

void TestIPhoneProbe::noUsbmuxdMeansNoDevices()
{
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The libraries built beside the probe, and no daemon to reach.
    env.remove(QStringLiteral("VINTELBAR_MOBILEDEVICE_DIR"));
    env.remove(QStringLiteral("VINTELBAR_COREFOUNDATION_DIR"));
    // The temporary folder is new, so no socket of this name exists in it. This keeps the probe
    // away from a usbmuxd that may be running on the test machine.
    env.insert(QStringLiteral("USBMUXD_SOCKET_ADDRESS"),
        QStringLiteral("UNIX:") + dir.filePath(QStringLiteral("no-usbmuxd")));
    const Run run = runProbe({ QStringLiteral("1") }, env);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.output.contains(QStringLiteral("No devices found.")), qPrintable(run.output));
    QVERIFY(!run.output.contains(QStringLiteral("arrived")));
}

void TestIPhoneProbe::simulatedPhoneIsListed()
{
    QTemporaryDir dir;
    const QString scenario = dir.filePath(QStringLiteral("scenario.plist"));
    // One phone with five values. The strings given here are the ones expected in the output
    // below, so a change to either side must be made in both.
    QVERIFY(writeTestFile(scenario,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>Phones</key><array><dict><key>UDID</key><string>00008030-001A2B3C4D5E6F70</string>"
        "<key>Paired</key><false/>"
        "<key>Domains</key><dict><key></key><dict>"
        "<key>UniqueDeviceID</key><string>00008030-001A2B3C4D5E6F70</string>"
        "<key>DeviceName</key><string>Ann's iPhone</string>"
        "<key>MobileSubscriberCountryCode</key><string>262</string>"
        "<key>ProductVersion</key><string>9.3.1</string>"
        "<key>ProductType</key><string>iPhone8,1</string>"
        "</dict></dict></dict></array></dict></plist>"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VINTELBAR_SIMPHONE_SCENARIO"), scenario);
    const Run run = runProbe({ QStringLiteral("1"), QStringLiteral("--services") }, env);
    QCOMPARE(run.exitCode, 0);
    // Each text is looked for separately, so neither their order nor lines between them matter.
    // The two socket texts stop before the descriptor number, which can differ from run to run.
    for (const char *line : { "arrived: device", "  UniqueDeviceID: 00008030-001A2B3C4D5E6F70",
             "  DeviceName: Ann's iPhone", "  MobileSubscriberCountryCode: 262",
             "  ProductVersion: 9.3.1", "  ProductType: iPhone8,1", "  com.apple.afc: socket ",
             "  com.apple.mobile.notification_proxy: socket " })
        QVERIFY2(run.output.contains(QLatin1String(line)), qPrintable(run.output));
    // The simulated relay answers the shutdown as a phone does.
    QVERIFY2(run.output.contains(QStringLiteral(", reply ProxyDeath")), qPrintable(run.output));
    QVERIFY(!run.output.contains(QStringLiteral("No devices found.")));
}

void TestIPhoneProbe::afcListsMediaAndContainer_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QStringList>("lines");
    // The kik folder made by the test holds just Documents, hence "1 entries". The space after the
    // folder name ends it, so a longer name starting with Documents would not match.
    QTest::newRow("container") << true
                               << QStringList({ QStringLiteral("  com.kik.chat:\n  /: 1 entries\n"),
                                      QStringLiteral("    dir  /Documents ") });
    // Without a container the listing is replaced by a refusal. The test still expects exit code
    // 0, so a refused app must not fail the whole run.
    QTest::newRow("not-installed")
        << false
        << QStringList({ QStringLiteral("  com.kik.chat refused: can not find com.kik.chat.<br/>"),
               QStringLiteral("InstallationLookupFailed") });
}

void TestIPhoneProbe::afcListsMediaAndContainer()
{
    QFETCH(bool, installed);
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    // The listing shows one level: DCIM is the single entry of the media folder, and 100APPLE and
    // the picture lie below it. That gives the "1 entries" expected for "/".
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("media/DCIM/100APPLE"))));
    QVERIFY(writeTestFile(dir.filePath(QStringLiteral("media/DCIM/100APPLE/IMG_0001.JPG")), "jpg"));
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("kik/Documents"))));
    // In the not-installed row the Containers key is left out altogether, while the kik folder
    // still exists on disk. The refusal therefore depends on the scenario, not on the folder.
    const QByteArray containers = installed
        ? "<key>Containers</key><dict><key>com.kik.chat</key><string>"
            + dir.filePath(QStringLiteral("kik")).toUtf8() + "</string></dict>"
        : QByteArray();
    const QString scenario = dir.filePath(QStringLiteral("scenario.plist"));
    QVERIFY(writeTestFile(scenario,
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>Phones</key><array><dict><key>UDID</key><string>00008030-001A2B3C4D5E6F70</string>"
        "<key>MediaFolder</key><string>"
            + dir.filePath(QStringLiteral("media")).toUtf8() + "</string>" + containers
            + "</dict></array></dict></plist>"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VINTELBAR_SIMPHONE_SCENARIO"), scenario);
    const Run run = runProbe({ QStringLiteral("1"), QStringLiteral("--afc") }, env);
    QCOMPARE(run.exitCode, 0);
    // Heading, count and entry are one string, so these lines must follow each other directly.
    // This part is the same in both rows, since the media folder does not depend on the app.
    QVERIFY2(
        run.output.contains(QStringLiteral("  com.apple.afc:\n  /: 1 entries\n    dir  /DCIM ")),
        qPrintable(run.output));
    for (const QString &line : lines)
        QVERIFY2(run.output.contains(line), qPrintable(run.output));
}

QTEST_GUILESS_MAIN(TestIPhoneProbe)
#include "tst_iphoneprobe.moc"
