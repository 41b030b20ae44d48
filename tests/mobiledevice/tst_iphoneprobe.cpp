// The probe program: with no usbmuxd it says so and ends cleanly; against the simulated phone
// (a scenario file) it lists the phone's identity values and talks to two services.

#include "testenv.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct Run
{
    int exitCode = -1;
    QString output;
};

Run runProbe(const QStringList &args, const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(VINTELBAR_TEST_PROBE), args);
    Run run;
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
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
};

void TestIPhoneProbe::noUsbmuxdMeansNoDevices()
{
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The libraries built beside the probe, and no daemon to reach.
    env.remove(QStringLiteral("VINTELBAR_MOBILEDEVICE_DIR"));
    env.remove(QStringLiteral("VINTELBAR_COREFOUNDATION_DIR"));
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
    for (const char *line : { "arrived: device", "  UniqueDeviceID: 00008030-001A2B3C4D5E6F70",
             "  DeviceName: Ann's iPhone", "  MobileSubscriberCountryCode: 262",
             "  ProductVersion: 9.3.1", "  ProductType: iPhone8,1", "  com.apple.afc: socket ",
             "  com.apple.mobile.notification_proxy: socket " })
        QVERIFY2(run.output.contains(QLatin1String(line)), qPrintable(run.output));
    // The simulated relay answers the shutdown as a phone does.
    QVERIFY2(run.output.contains(QStringLiteral(", reply ProxyDeath")), qPrintable(run.output));
    QVERIFY(!run.output.contains(QStringLiteral("No devices found.")));
}

QTEST_GUILESS_MAIN(TestIPhoneProbe)
#include "tst_iphoneprobe.moc"
