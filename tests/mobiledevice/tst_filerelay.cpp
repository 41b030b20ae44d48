// The file relay client: a request against the simulated phone, and the acknowledgements and
// refusals a phone may send.

#include "filerelay.h"
#include "mobiledeviceloader.h"
#include "scriptedpeer.h"
#include "servicesocket.h"
#include "servicetest.h"

#include <QTest>

// Sends file relay requests to two kinds of peer: the simulated phone logs what reaches it, and a
// scripted peer on a socket pair answers with the bytes of the current row. Qt Test runs each test
// once per row of its _data function. Thrown errors are compared as text, where "<no error>"
// stands for a call that returned normally.
class TestFileRelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void requestReachesThePhone_data();
    void requestReachesThePhone();
    void replies_data();
    void replies();
};

void TestFileRelay::initTestCase()
{
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
}

void TestFileRelay::requestReachesThePhone_data()
{
    QTest::addColumn<QStringList>("sources");
    QTest::newRow("two-sources") << QStringList { QStringLiteral("a"), QStringLiteral("b") };
    // An empty list must still go out as a Sources array with nothing in it.
    QTest::newRow("no-sources") << QStringList();
}

void TestFileRelay::requestReachesThePhone()
{
    QFETCH(QStringList, sources);
    simphone_reset();
    AMDeviceRef phone = simphone_attach("relay-phone");
    int sock = 0;
    mobiledevice_file_relay_start_service_throw(phone, &sock);
    QCOMPARE(thrownText([&] { mobiledevice_file_relay_request_throw(sock, sources); }),
        QStringLiteral("<no error>"));
    mobiledevice_close_socket(sock);

    QList<bool> binary;
    const QList<CFType> log = simServiceLog(phone, "com.apple.mobile.file_relay", &binary);
    QCOMPARE(log.size(), 1);
    QCOMPARE(binary, QList<bool> { false });
    const CFType sent = log[0].value(QStringLiteral("Sources"));
    // With no sources the loop below has nothing to compare, so this check alone tells an empty
    // array from a missing or different value.
    QVERIFY(sent.isArray());
    QStringList names;
    for (int i = 0; i < sent.arrayCount(); ++i)
        names << sent.at(i).toQString();
    QCOMPARE(names, sources);
}

void TestFileRelay::replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error"); // the start of the text thrown

    const auto status = [](const QByteArray &s) {
        return ScriptedPeer::plist("<dict><key>Status</key><string>" + s + "</string></dict>");
    };
    QTest::newRow("acknowledged") << status("Acknowledged") << QStringLiteral("<no error>");
    // The case of the first letter does not matter.
    QTest::newRow("lower-case-acknowledged")
        << status("acknowledged") << QStringLiteral("<no error>");
    QTest::newRow("other-status") << status("Busy") << QStringLiteral("invalid feedback.\n<?xml");
    QTest::newRow("long-reply") << status("Busy " + QByteArray(2000, 'x'))
                                << QStringLiteral("invalid feedback.\n<?xml");
    QTest::newRow("no-status") << ScriptedPeer::plist("<dict/>")
                               << QStringLiteral("invalid feedback.\n<?xml");
    // These bytes do not parse, so nothing follows the line break. That final line break makes
    // replies() compare the whole text instead of its start.
    QTest::newRow("no-property-list")
        << QByteArray("not a plist") << QStringLiteral("invalid feedback.\n");
}

void TestFileRelay::replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    ScriptedPeer peer;
    peer.expect().sendFrame(reply).drain();
    const int sock = peer.startOnSocketPair();
    const QString text = thrownText(
        [&] { mobiledevice_file_relay_request_throw(sock, { QStringLiteral("a") }, 1000); });
    // Closed before the wait, since the script ends by draining the connection.
    mobiledevice_close_socket(sock);
    QVERIFY(peer.waitDone());
    if (error.endsWith(QLatin1Char('\n')))
        QCOMPARE(text, error); // nothing to quote
    else
        QVERIFY2(text.startsWith(error), qPrintable(text));
    // The whole reply is quoted, not cut.
    if (text.startsWith(QLatin1String("invalid feedback.\n<?xml")))
        QCOMPARE(text.mid(18), QString::fromUtf8(CFType::fromPlistData(reply).toPlistData(100)));
}

QTEST_GUILESS_MAIN(TestFileRelay)
#include "tst_filerelay.moc"
