/*
 * Drives the WiFi connection dialog by typing an address and clicking its buttons, then checks the
 * recorded message boxes, the dialog result and the device data. A fake companion app on the local
 * machine plays the phone for the successful connection, while the failing one uses a port without
 * a listener. Around every test the session port provider is swapped for one that returns a free
 * port, and then put back.
 */
#include "androidwifiform.h"
#include "fakecompanion.h"
#include "messagebox.h"
#include "messageboxrecorder.h"
#include "simpleprotocol.h"
#include "translation.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

class TestAndroidWifiForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void builtAsSpecified();
    void refusesMalformedAddresses_data();
    void refusesMalformedAddresses();
    void acceptsBlankPaddedAddress();
    void failedConnectionKeepsTheDialogOpen();
    void cancelButtonRejects();

private:
    // Holds the provider that init() displaced until cleanup() restores it, so one test's port
    // does not carry over to the next.
    std::function<int()> m_oldProvider;
};

void TestAndroidWifiForm::initTestCase()
{
    QVERIFY(installTranslation());
}

void TestAndroidWifiForm::init()
{
    // The port is picked once per test and captured by value, because the lambda is called after
    // init() has returned; repeated calls within a test get the same number.
    const int port = FakeCompanion::freePort();
    m_oldProvider = simpleprotocol::setSessionPortProvider([port] { return port; });
}

void TestAndroidWifiForm::cleanup()
{
    simpleprotocol::setSessionPortProvider(m_oldProvider);
}

void TestAndroidWifiForm::builtAsSpecified()
{
    AndroidWIFIForm form;
    QCOMPARE(form.size(), QSize(404, 226));
    QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!styleSheet().isEmpty());
    // The form's sheet is the shared one plus a single rule of its own, compared as an exact
    // string, so even the leading space counts.
    QCOMPARE(form.styleSheet(),
        styleSheet()
            + QStringLiteral(" #lbTipsDownloadHarnvel { font-size:9px; color:#767B7C; "
                             "margin:0 10px;}"));
    // This is the default; tests that connect overwrite it before the click.
    QCOMPARE(form.controlPort, 49002);
    QCOMPARE(form.findChild<QPushButton *>("btnConnect")->text(), QStringLiteral("Connect"));
    QCOMPARE(form.findChild<QPushButton *>("btnClose")->text(), QStringLiteral("Cancel"));
    QCOMPARE(form.findChild<QLineEdit *>("txtWifiSocket")->geometry(), QRect(40, 110, 331, 20));
    QVERIFY(form.findChild<QLabel *>("lbTipsDownloadHarnvel")->openExternalLinks());
    QVERIFY(form.styleSheet().endsWith(
        " #lbTipsDownloadHarnvel { font-size:9px; color:#767B7C; margin:0 10px;}"));
}

void TestAndroidWifiForm::refusesMalformedAddresses_data()
{
    // Each row runs the test function once, with init() and cleanup() around it.
    QTest::addColumn<QString>("address");
    QTest::newRow("with-port") << QStringLiteral("1.2.3.4:5");
    QTest::newRow("letters") << QStringLiteral("192.168.a.1");
    QTest::newRow("host-name") << QStringLiteral("phone.local");
    QTest::newRow("three-groups") << QStringLiteral("10.0.1");
    QTest::newRow("four-digit-group") << QStringLiteral("1.2.3.1234");
    QTest::newRow("empty") << QString();
}

void TestAndroidWifiForm::refusesMalformedAddresses()
{
    QFETCH(QString, address);
    // Created ahead of the click so that the warning raised during it is recorded.
    MessageBoxRecorder boxes;
    AndroidWIFIForm form;
    form.findChild<QLineEdit *>("txtWifiSocket")->setText(address);
    QTest::mouseClick(form.findChild<QPushButton *>("btnConnect"), Qt::LeftButton);
    QCOMPARE(boxes.calls().size(), 1);
    QCOMPARE(boxes.calls().at(0).icon, int(QMessageBox::Warning));
    QCOMPARE(boxes.calls().at(0).text,
        QStringLiteral("Input Error. Please input the correct WiFi connection info."));
    // Rejected is also the initial result of a QDialog, so this shows that the form was not
    // accepted, not that it was closed.
    QCOMPARE(form.result(), int(QDialog::Rejected));
    QVERIFY(form.device.uid.isEmpty());
}

void TestAndroidWifiForm::acceptsBlankPaddedAddress()
{
    QTemporaryDir dir;
    FakeCompanion app(dir.path());
    app.set(QStringLiteral("info"), FakeCompanion::deviceInfo());
    MessageBoxRecorder boxes;
    AndroidWIFIForm form;
    // The server reports the port it got, and the form must be given it before the click, or it
    // would try 49002.
    form.controlPort = app.startControlServer();
    QVERIFY(form.controlPort > 0);
    // The spaces and the tab around the address are stripped: the stored host is exactly
    // 127.0.0.1.
    form.findChild<QLineEdit *>("txtWifiSocket")->setText(QStringLiteral("  127.0.0.1 \t"));
    QTest::mouseClick(form.findChild<QPushButton *>("btnConnect"), Qt::LeftButton);

    QCOMPARE(boxes.calls().size(), 0);
    QCOMPARE(form.result(), int(QDialog::Accepted));
    QCOMPARE(form.device.wifi, true);
    QCOMPARE(form.device.host, QStringLiteral("127.0.0.1"));
    QCOMPARE(form.device.uid, QStringLiteral("a1b2c3d4e5f6"));
    QCOMPARE(form.device.manufacturer, QStringLiteral("Google"));
}

void TestAndroidWifiForm::failedConnectionKeepsTheDialogOpen()
{
    MessageBoxRecorder boxes;
    AndroidWIFIForm form;
    form.controlPort = FakeCompanion::freePort(); // nothing listens there
    // Shown explicitly, since isVisible() below would be false for a dialog that never opened.
    form.show();
    form.findChild<QLineEdit *>("txtWifiSocket")->setText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(form.findChild<QPushButton *>("btnConnect"), Qt::LeftButton);

    QCOMPARE(boxes.calls().size(), 1);
    // Only part of the message is matched; the whole text is printed on failure.
    QVERIFY2(boxes.calls().at(0).text.contains(
                 QStringLiteral("can not connect 127.0.0.1:%1.").arg(form.controlPort)),
        qPrintable(boxes.calls().at(0).text));
    QVERIFY(form.isVisible());
    QVERIFY(form.device.uid.isEmpty());
    QVERIFY(form.device.host.isEmpty());
}

void TestAndroidWifiForm::cancelButtonRejects()
{
    AndroidWIFIForm form;
    form.show();
    QTest::mouseClick(form.findChild<QPushButton *>("btnClose"), Qt::LeftButton);
    // Visibility proves that the button closed the dialog, as the result would be Rejected even
    // without a click.
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Rejected));
}

QTEST_MAIN(TestAndroidWifiForm)
#include "tst_androidwifiform.moc"
