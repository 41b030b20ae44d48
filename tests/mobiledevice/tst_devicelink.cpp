// The DeviceLink layer over a scripted peer: the handshake, the two receivers and what the
// sends put on the wire.

#include "devicelink.h"
#include "mobiledeviceloader.h"
#include "scriptedpeer.h"
#include "servicesocket.h"
#include "servicetest.h"

#include <QTest>

namespace {

// Joins the items as they are, so the caller supplies finished element markup. An empty argument
// gives an array with no elements, which the empty-array row relies on.
QByteArray array(const QByteArray &items)
{
    return ScriptedPeer::plist("<array>" + items + "</array>");
}

// The text is not escaped, so it must hold no markup characters. The message names used here have
// none.
QByteArray str(const QByteArray &text)
{
    return "<string>" + text + "</string>";
}

// The message name is item 0, and arguments, if there are any, follow it. This message has none.
const QByteArray kReady = array(str("DLMessageDeviceReady"));
const QByteArray kVersions
    = array(str("DLMessageVersionExchange") + "<integer>300</integer><integer>0</integer>");

} // namespace

// Holds no state between tests. Each test scripts its own peer, makes the link calls on the socket
// that startOnSocketPair() returns, and closes that socket itself.
class TestDeviceLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void handshake_data();
    void handshake();
    void receivers_data();
    void receivers();
    void sendsAreBinaryArrays_data();
    void sendsAreBinaryArrays();
    void processMessageCopyIsIndependent();
};

void TestDeviceLink::initTestCase()
{
    // Qt runs this before the first data function as well, so the CFType calls in handshake_data()
    // also come after the load. If it fails, Qt runs none of the tests.
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
}

void TestDeviceLink::handshake_data()
{
    QTest::addColumn<QByteArray>("first"); // null: the phone starts with "ready"
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QString>("error");

    // The fixed start of the error. When the second message can be parsed, its property list text
    // follows directly after the newline.
    const QString bad = QStringLiteral("invalid feedback after send DLMessageVersionExchange.\n");
    QTest::newRow("ready-first") << QByteArray() << QByteArray() << QStringLiteral("<no error>");
    QTest::newRow("versions-then-ready") << kVersions << kReady << QStringLiteral("<no error>");
    // The first message need not be valid. In this row and the next one the call still answers
    // with its version reply and goes on to the second message.
    QTest::newRow("first-not-an-array")
        << ScriptedPeer::plist("<dict/>") << kReady << QStringLiteral("<no error>");
    QTest::newRow("first-unparsable")
        << QByteArray("junk") << kReady << QStringLiteral("<no error>");
    // The expected dump is made by parsing the same bytes and writing them out again, so the
    // comparison does not depend on the layout that ScriptedPeer::plist() produces.
    QTest::newRow("bad-second") << kVersions << array(str("DLMessageOther") + str("detail"))
                                << bad
            + QString::fromUtf8(CFType::fromPlistData(array(str("DLMessageOther") + str("detail")))
                                    .toPlistData(100));
    // There is no parsed message to dump here, so the error ends at the newline of the fixed text.
    QTest::newRow("unparsable-second") << kVersions << QByteArray("junk") << bad;
}

// Plays one exchange and checks both the error text and the traffic. With a first message the
// script is send, expect one reply, send the second. Without one, the peer only sends "ready".
void TestDeviceLink::handshake()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(QString, error);
    ScriptedPeer peer;
    // Tests for null and not for empty: only a null value selects the short script.
    if (first.isNull())
        peer.sendXml(kReady);
    else
        peer.sendFrame(first).expect().sendFrame(second);
    peer.drain();
    const int sock = peer.startOnSocketPair();
    // thrownText() gives "<no error>" when nothing is thrown, so the same comparison covers the
    // good and the bad rows.
    QCOMPARE(thrownText([&] { mobiledevice_link_sc_version_exchange(sock); }), error);
    mobiledevice_close_socket(sock);
    QVERIFY(peer.waitDone());
    QCOMPARE(peer.failure(), QString());
    const QList<ScriptedPeer::Frame> frames = peer.frames();
    if (first.isNull()) {
        QVERIFY(frames.isEmpty()); // nothing is sent to a phone that is ready at once
        return;
    }
    // Holds for the failing rows too: the reply goes out before the second message is judged, so a
    // bad second message still leaves one frame.
    QCOMPARE(frames.size(), 1);
    // The handshake reply is XML, unlike the disconnect and process messages, which
    // sendsAreBinaryArrays() requires to be binary.
    QVERIFY(!frames[0].binary);
    QCOMPARE(frames[0].xml,
        CFType::fromPlistData(array(str("DLMessageVersionExchange") + str("DLVersionsOk")))
            .toPlistData(100));
}

// Each body is fed to both receivers, so a row carries two expected results. The first receiver
// accepts names starting with DL, the second only the process message.
void TestDeviceLink::receivers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("dlResult"); // the name accepted, or the error
    QTest::addColumn<QString>("processResult"); // "dict", "null", or the error

    const QString notDl = QStringLiteral("Did not receive a DL* message as expected.");
    const QString notProcess
        = QStringLiteral("Did not receive DLMessageProcessMessage as expected.");
    QTest::newRow("process-message")
        << array(str("DLMessageProcessMessage") + "<dict><key>A</key><string>b</string></dict>")
        << QStringLiteral("DLMessageProcessMessage") << QStringLiteral("dict");
    // The DL prefix is matched without regard to case, and the name is handed back in the case it
    // was sent.
    QTest::newRow("lower-case-dl")
        << array(str("dlMessageStatus")) << QStringLiteral("dlMessageStatus") << notProcess;
    // The full name, in contrast, is compared with case: this one passes the DL check but is
    // refused as a process message.
    QTest::newRow("lower-case-process") << array(str("dlmessageprocessmessage") + "<dict/>")
                                        << QStringLiteral("dlmessageprocessmessage") << notProcess;
    // From here to the unparsable row the message already fails the DL check, so both receivers
    // report the same error.
    QTest::newRow("not-dl") << array(str("SDMessageOther")) << notDl << notDl;
    QTest::newRow("empty-array") << array(QByteArray()) << notDl << notDl;
    QTest::newRow("unparsable") << QByteArray("junk") << notDl << notDl;
    // A missing argument is no error. The receiver returns a null item and still hands over the
    // message.
    QTest::newRow("no-item-1") << array(str("DLMessageProcessMessage"))
                               << QStringLiteral("DLMessageProcessMessage")
                               << QStringLiteral("null");
}

// Runs the two receivers one after the other on the same body, each with its own peer and socket,
// because a peer sends the body once.
void TestDeviceLink::receivers()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, dlResult);
    QFETCH(QString, processResult);

    LogCapture log;
    // A marker value: by comparing refs later, the test notices even a replacement by an equal
    // string.
    const CFType old = CFType::fromString(QStringLiteral("old"));
    {
        ScriptedPeer peer;
        peer.sendFrame(body);
        const int sock = peer.startOnSocketPair();
        CFType message = old;
        QString name = QStringLiteral("old");
        const QString error = thrownText(
            [&] { mobiledevice_link_sc_recv_dlmessaeg(sock, &message, &name, CFType()); });
        mobiledevice_close_socket(sock);
        if (error == QLatin1String("<no error>")) {
            QCOMPARE(name, dlResult);
            QVERIFY(message.isArray());
        } else {
            QCOMPARE(error, dlResult);
            QCOMPARE(name, QStringLiteral("old")); // untouched on failure
            QCOMPARE(message.ref(), old.ref());
            // Counted before the second receiver runs on the same body, so a line logged by that
            // call cannot add to this count.
            QCOMPARE(log.count(
                         QStringLiteral("mobiledevice_link_sc_recv_dlmessaeg recv invalid msg:\n")),
                1);
        }
    }
    {
        ScriptedPeer peer;
        peer.sendFrame(body);
        const int sock = peer.startOnSocketPair();
        CFType message;
        CFType item;
        const QString error = thrownText(
            [&] { item = mobiledevice_link_sc_recv_process_message(sock, CFType(), &message); });
        mobiledevice_close_socket(sock);
        if (error == QLatin1String("<no error>")) {
            // "other" occurs in no row, so an item that is neither a dictionary nor null fails the
            // comparison.
            QCOMPARE(item.isDictionary() ? QStringLiteral("dict")
                    : item.ref()         ? QStringLiteral("other")
                                         : QStringLiteral("null"),
                processResult);
            QVERIFY(message.isArray());
        } else {
            QCOMPARE(error, processResult);
            // The output started out null and must still be null after a failure.
            QVERIFY(!message.ref());
            // This log line is checked only for a DL message with the wrong name. For the other
            // error, nothing is asked of the log here.
            if (error == QLatin1String("Did not receive DLMessageProcessMessage as expected."))
                QCOMPARE(log.count(QStringLiteral(
                             "mobiledevice_link_sc_recv_process_message recv invalid msg:\n")),
                    1);
        }
    }
}

void TestDeviceLink::sendsAreBinaryArrays_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("sent");
    // An empty text is not sent as an empty string: the placeholder goes out in its place as item
    // 1.
    QTest::newRow("empty-text") << QString() << QStringLiteral("___EmptyParameterString___");
    QTest::newRow("text") << QStringLiteral("bye") << QStringLiteral("bye");
}

void TestDeviceLink::sendsAreBinaryArrays()
{
    QFETCH(QString, text);
    QFETCH(QString, sent);
    ScriptedPeer peer;
    // Two frames are awaited, one for each send below, and they are recorded in that order.
    peer.expect().expect();
    const int sock = peer.startOnSocketPair();
    mobiledevice_link_sc_send_disconnect(sock, text);
    CFType dict = CFType::createDictionary();
    dict.setValue(QStringLiteral("Key"), CFType::fromString(QStringLiteral("value")));
    mobiledevice_link_sc_send_process_message(sock, dict);
    // Waits before closing the socket, so both frames have been read when frames() is called.
    QVERIFY(peer.waitDone());
    mobiledevice_close_socket(sock);
    const QList<ScriptedPeer::Frame> frames = peer.frames();
    QCOMPARE(frames.size(), 2);
    QVERIFY(frames[0].binary && frames[1].binary);
    // Binary bodies are parsed and checked item by item: item 0 is the message name, item 1 its
    // argument.
    const CFType disconnect = CFType::fromPlistData(frames[0].body);
    QCOMPARE(disconnect.arrayCount(), 2);
    QCOMPARE(disconnect.at(0).toQString(), QStringLiteral("DLMessageDisconnect"));
    QCOMPARE(disconnect.at(1).toQString(), sent);
    const CFType process = CFType::fromPlistData(frames[1].body);
    QCOMPARE(process.arrayCount(), 2);
    QCOMPARE(process.at(0).toQString(), QStringLiteral("DLMessageProcessMessage"));
    QCOMPARE(process.at(1).value(QStringLiteral("Key")).toQString(), QStringLiteral("value"));
}

// The send returns the message array, with the dictionary as item 1. Changing the caller's
// dictionary afterwards, by a new value or an added key, must not show in it.
void TestDeviceLink::processMessageCopyIsIndependent()
{
    ScriptedPeer peer;
    peer.expect();
    const int sock = peer.startOnSocketPair();
    CFType dict = CFType::createDictionary();
    dict.setValue(QStringLiteral("Key"), CFType::fromString(QStringLiteral("before")));
    const CFType copy = mobiledevice_link_sc_send_process_message(sock, dict);
    dict.setValue(QStringLiteral("Key"), CFType::fromString(QStringLiteral("after")));
    dict.setValue(QStringLiteral("Added"), CFType::fromBool(true));
    QVERIFY(peer.waitDone());
    mobiledevice_close_socket(sock);
    QCOMPARE(copy.at(1).value(QStringLiteral("Key")).toQString(), QStringLiteral("before"));
    // A null ref means the key is absent, so the copy did not gain the later entry.
    QVERIFY(!copy.at(1).value(QStringLiteral("Added")).ref());
}

QTEST_GUILESS_MAIN(TestDeviceLink)
#include "tst_devicelink.moc"
