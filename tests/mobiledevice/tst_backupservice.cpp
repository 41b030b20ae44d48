// The backup service client: the handshake and requests against the simulated phone, and the
// responses, request shapes and password handling through a scripted peer.

#include "backupservice.h"
#include "devicelink.h"
#include "mobiledeviceloader.h"
#include "scriptedpeer.h"
#include "servicesocket.h"
#include "servicetest.h"

#include <QTest>

namespace {

// The name under which the simulated phone keeps the log of messages this service received.
const char kService[] = "com.apple.mobilebackup2";

// ["DLMessageProcessMessage", {entries}] as XML text.
QByteArray processMessage(const QByteArray &entries)
{
    return ScriptedPeer::plist(
        "<array><string>DLMessageProcessMessage</string><dict>" + entries + "</dict></array>");
}

// more is raw plist XML placed after the MessageName entry, so a row can add an error code, a
// version or nothing.
QByteArray response(const QByteArray &more)
{
    return processMessage("<key>MessageName</key><string>Response</string>" + more);
}

// The service dictionary (item 1) of a frame the client sent.
CFType sentDict(const ScriptedPeer::Frame &frame)
{
    // The dictionary is copied out because the parsed message around it is a temporary.
    return CFType::deepCopy(CFType::fromPlistData(frame.body).at(1));
}

// Sorted, because a dictionary promises no order of its keys; expected lists must therefore be in
// sorted order too.
QStringList keysOf(const CFType &dict)
{
    QStringList keys;
    for (const CFType &k : dict.keys())
        keys << k.toQString();
    keys.sort();
    return keys;
}

} // namespace

// Tests the mobiledevice_backup2_* calls from two sides. talksToThePhone() runs a whole session
// against the simulated phone and then reads the phone's log of what arrived. The other tests
// script a ScriptedPeer first, start it on a socket pair, make the call, and look at the recorded
// frames after waitDone(). Since the peer sends whatever it is told to, those tests cover answers
// that the session does not produce.
class TestBackupService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void talksToThePhone();
    void versionExchange_data();
    void versionExchange();
    void requestShapes_data();
    void requestShapes();
    void statusResponseWithPlaceholders();
    void cloudBackupRefused();
    void passwordNeverReachesTextsOrLog();
};

void TestBackupService::initTestCase()
{
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
}

void TestBackupService::talksToThePhone()
{
    simphone_reset();
    AMDeviceRef phone = simphone_attach("backup-phone");
    int sock = 0;
    mobiledevice_backup2_start_throw(phone, &sock);
    // Descriptors 0 to 2 are the standard streams, and sock started at 0, so a value from 3 up
    // shows that a socket was really handed back.
    QVERIFY(sock >= 3);
    const double offered[] = { 2.0, 2.1 };
    QCOMPARE(mobiledevice_backup2_version_exchange(sock, offered, 2), 2.1);
    // The phone does not know 1.0. The refusal is thrown as an error, yet the connection stays
    // usable: the requests below go over the same socket.
    const double unknown[] = { 1.0 };
    QCOMPARE(thrownText([&] { mobiledevice_backup2_version_exchange(sock, unknown, 1); }),
        QStringLiteral("mobiledevice_backup2_version_exchange: MOBILEBACKUP2_E_NO_COMMON_VERSION"));
    mobiledevice_backup2_enable_cloud_backup(sock, QStringLiteral("backup-phone"), true);
    mobiledevice_backup2_enable_cloud_backup(sock, QStringLiteral("backup-phone"), false);
    mobiledevice_backup2_request_backup(sock, QStringLiteral("backup-phone"), true);
    mobiledevice_link_sc_send_disconnect(sock, QString());
    // The phone logs on its own side, so the test polls until all seven messages are in before
    // closing the socket: the handshake answer, two Hellos, two cloud requests, the backup and the
    // disconnect.
    QTRY_COMPARE_WITH_TIMEOUT(simServiceLog(phone, kService).size(), 7, 3000);
    mobiledevice_close_socket(sock);

    QList<bool> binary;
    const QList<CFType> log = simServiceLog(phone, kService, &binary);
    // The version answer of the handshake is XML; every later message binary.
    QCOMPARE(binary, QList<bool>({ false, true, true, true, true, true, true }));
    QCOMPARE(log[0].at(1).toQString(), QStringLiteral("DLVersionsOk"));
    QStringList names;
    // Entries 1 to 5 are requests with a dictionary as item 1. Entry 0 is the version answer and
    // entry 6 the disconnect, which are checked separately.
    for (int i = 1; i < 6; ++i)
        names << log[i].at(1).value(QStringLiteral("MessageName")).toQString();
    QCOMPARE(names,
        QStringList(
            { QStringLiteral("Hello"), QStringLiteral("Hello"), QStringLiteral("EnableCloudBackup"),
                QStringLiteral("EnableCloudBackup"), QStringLiteral("Backup") }));
    // Entry 4 is the second cloud request, the one that passed false.
    const CFType off = log[4].at(1);
    // The argument of toBool is the opposite of the expected value here and below, so a key that
    // is absent cannot pass for the right answer. The state has to be present both at the top
    // level and inside Options.
    QCOMPARE(off.value(QStringLiteral("CloudBackupState")).toBool(true), false);
    QCOMPARE(
        off.value(QStringLiteral("Options")).value(QStringLiteral("CloudBackupState")).toBool(true),
        false);
    QCOMPARE(
        off.value(QStringLiteral("TargetIdentifier")).toQString(), QStringLiteral("backup-phone"));
    QCOMPARE(
        off.value(QStringLiteral("SourceIdentifier")).toQString(), QStringLiteral("backup-phone"));
    // The true passed to request_backup has to arrive as ForceFullBackup inside Options.
    QCOMPARE(log[5]
                 .at(1)
                 .value(QStringLiteral("Options"))
                 .value(QStringLiteral("ForceFullBackup"))
                 .toBool(false),
        true);
    QCOMPARE(log[6].at(0).toQString(), QStringLiteral("DLMessageDisconnect"));
}

void TestBackupService::versionExchange_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("result"); // the version returned, or the error text

    const QString noCommon = QStringLiteral(
        "mobiledevice_backup2_version_exchange: MOBILEBACKUP2_E_NO_COMMON_VERSION");
    const QString notOk
        = QStringLiteral("mobiledevice_backup2_version_exchange: MOBILEBACKUP2_E_REPLY_NOT_OK");
    // An empty offer is still sent, and the version in the answer is returned. The result column
    // is text, so 2.0 appears as "2".
    QTest::newRow("count-0") << 0 << response("<key>ProtocolVersion</key><real>2.0</real>")
                             << QStringLiteral("2");
    QTest::newRow("count-2")
        << 2
        << response(
               "<key>ErrorCode</key><integer>0</integer><key>ProtocolVersion</key><real>2.1</real>")
        << QStringLiteral("2.1");
    // Error 1 has a text of its own; the next row shows that 2 gives the general "not OK".
    QTest::newRow("error-1") << 2 << response("<key>ErrorCode</key><integer>1</integer>")
                             << noCommon;
    QTest::newRow("error-2") << 2 << response("<key>ErrorCode</key><integer>2</integer>") << notOk;
    // With neither an error code nor a version the call does not throw and returns 0.
    QTest::newRow("error-missing") << 2 << response(QByteArray()) << QStringLiteral("0");
    // 4294967296 is 2^32, whose low 32 bits are all zero. Cut to an int it would read as "no
    // error", so the check has to look at the full value.
    QTest::newRow("error-2^32") << 2
                                << response("<key>ErrorCode</key><integer>4294967296</integer>")
                                << notOk;
    // A string is not taken as a number even though it reads "1", so this row behaves like the one
    // without an error code.
    QTest::newRow("error-not-a-number")
        << 2 << response("<key>ErrorCode</key><string>1</string>") << QStringLiteral("0");
    // The error text ends with the message that was received. The expected text is built through
    // the same conversion, so the layout of the plist does not have to be spelled out here.
    QTest::newRow("wrong-name")
        << 2
        << processMessage(
               "<key>MessageName</key><string>Other</string><key>Note</key><string>n</string>")
        << QStringLiteral("Did not receive a message(\"Message Name\" is \"Response\").\n")
            + QString::fromUtf8(
                CFType::fromPlistData(processMessage("<key>MessageName</key><string>Other</"
                                                     "string><key>Note</key><string>n</string>"))
                    .toPlistData(100));
}

void TestBackupService::versionExchange()
{
    QFETCH(int, count);
    QFETCH(QByteArray, reply);
    QFETCH(QString, result);
    ScriptedPeer peer;
    // The peer waits for one frame from the client and then answers. The script has to be complete
    // before startOnSocketPair().
    peer.expect().sendBinary(reply);
    const int sock = peer.startOnSocketPair();
    const double versions[] = { 2.1, 2.0 };
    // No row expects -1, so a call that returned without giving a version would be noticed.
    double chosen = -1;
    const QString error = thrownText([&] {
        chosen = mobiledevice_backup2_version_exchange(sock, versions, (signed char)count);
    });
    mobiledevice_close_socket(sock);
    QVERIFY(peer.waitDone());
    // thrownText() gives "<no error>" when nothing was thrown; in that case the version is
    // compared as text, otherwise the error is. This lets one column hold both kinds of result.
    QCOMPARE(error == QLatin1String("<no error>") ? QString::number(chosen) : error, result);

    const QList<ScriptedPeer::Frame> frames = peer.frames();
    QCOMPARE(frames.size(), 1);
    QVERIFY(frames[0].binary);
    const CFType hello = sentDict(frames[0]);
    QCOMPARE(hello.value(QStringLiteral("MessageName")).toQString(), QStringLiteral("Hello"));
    const CFType offered = hello.value(QStringLiteral("SupportedProtocolVersions"));
    QVERIFY(offered.isArray());
    // With a count of 0 the key must still be there and hold an empty array.
    QCOMPARE(offered.arrayCount(), count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(offered.at(i).toDouble(0), versions[i]);
    if (count)
        QVERIFY(frames[0].xml.contains("<real>2.1")); // reals, in the caller's order
}

void TestBackupService::requestShapes_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("options"); // empty: none
    QTest::addColumn<QStringList>("keys");

    const QByteArray password = "<dict><key>Password</key><string>pw</string></dict>";
    // For "Unback" the password is copied out of Options to the top level and also stays in
    // Options.
    QTest::newRow("unback-with-password")
        << QStringLiteral("Unback") << QStringLiteral("src") << password
        << QStringList(
               { "MessageName", "Options", "Password", "SourceIdentifier", "TargetIdentifier" });
    // The request name is compared with its case: "unback" gets no top-level Password.
    QTest::newRow("lower-case-unback")
        << QStringLiteral("unback") << QStringLiteral("src") << password
        << QStringList({ "MessageName", "Options", "SourceIdentifier", "TargetIdentifier" });
    QTest::newRow("unback-without-options")
        << QStringLiteral("Unback") << QStringLiteral("src") << QByteArray()
        << QStringList({ "MessageName", "SourceIdentifier", "TargetIdentifier" });
    // An empty source leaves the key out altogether, while TargetIdentifier is sent even though
    // the test passes no target.
    QTest::newRow("empty-source") << QStringLiteral("Info") << QString() << QByteArray()
                                  << QStringList({ "MessageName", "TargetIdentifier" });
    // The cloud state is copied to the top level in the same way, while Options keeps its own.
    QTest::newRow("cloud-state-copied")
        << QStringLiteral("EnableCloudBackup") << QStringLiteral("src")
        << QByteArray("<dict><key>CloudBackupState</key><true/></dict>")
        << QStringList({ "CloudBackupState", "MessageName", "Options", "SourceIdentifier",
               "TargetIdentifier" });
}

void TestBackupService::requestShapes()
{
    QFETCH(QString, request);
    QFETCH(QString, source);
    QFETCH(QByteArray, options);
    QFETCH(QStringList, keys);
    ScriptedPeer peer;
    // The peer takes one frame and sends nothing back; sending a request does not wait for an
    // answer.
    peer.expect();
    const int sock = peer.startOnSocketPair();
    const CFType sent = mobiledevice_backup2_send_request(
        sock, request, QString(), source, options.isEmpty() ? CFType() : plistValue(options));
    QVERIFY(peer.waitDone());
    mobiledevice_close_socket(sock);
    QCOMPARE(peer.frames().size(), 1);
    QVERIFY(peer.frames()[0].binary);
    const CFType dict = sentDict(peer.frames()[0]);
    QCOMPARE(keysOf(dict), keys);
    QCOMPARE(dict.value(QStringLiteral("MessageName")).toQString(), request);
    // The target passed was a null QString, yet a string must go out under this key.
    QVERIFY(dict.value(QStringLiteral("TargetIdentifier")).isString());
    QCOMPARE(keysOf(sent.at(1)), keys); // the copy returned is what went out
}

// A status response is an array with fixed places: name, code, text and value. An empty text and
// an empty CFType are each replaced by a placeholder string, so the array keeps four items and
// later ones do not move up.
void TestBackupService::statusResponseWithPlaceholders()
{
    ScriptedPeer peer;
    peer.expect();
    const int sock = peer.startOnSocketPair();
    const CFType copy = mobiledevice_backup2_send_status_response(sock, -7, QString(), CFType());
    QVERIFY(peer.waitDone());
    mobiledevice_close_socket(sock);
    // value(0) gives a default frame when none was recorded, where operator[] would read outside
    // the list.
    const ScriptedPeer::Frame frame = peer.frames().value(0);
    QVERIFY(frame.binary);
    const CFType sent = CFType::fromPlistData(frame.body);
    QCOMPARE(sent.arrayCount(), 4);
    QCOMPARE(sent.at(0).toQString(), QStringLiteral("DLMessageStatusResponse"));
    QCOMPARE(sent.at(1).toInt(0), -7);
    QCOMPARE(sent.at(2).toQString(), QStringLiteral("___EmptyParameterString___"));
    QCOMPARE(sent.at(3).toQString(), QStringLiteral("___EmptyParameterString___"));
    // The returned copy and the frame that went out are compared in serialized form, so a
    // difference anywhere in them shows.
    QCOMPARE(copy.toPlistData(100), sent.toPlistData(100));
}

void TestBackupService::cloudBackupRefused()
{
    ScriptedPeer peer;
    peer.expect().sendBinary(response("<key>ErrorCode</key><integer>5</integer>"));
    const int sock = peer.startOnSocketPair();
    // An error code other than 0 in the answer must throw, with the code in the text.
    QCOMPARE(thrownText([&] {
        mobiledevice_backup2_enable_cloud_backup(sock, QStringLiteral("id"), false);
    }),
        QStringLiteral("Set EnableCloudBackup error code: 5"));
    mobiledevice_close_socket(sock);
    QVERIFY(peer.waitDone());
}

// Provokes five failures while a password is in play and then searches both the error texts and
// the captured log for it. The password is an unusual string, so finding it cannot be a
// coincidence.
void TestBackupService::passwordNeverReachesTextsOrLog()
{
    const QString secret = QStringLiteral("pw-7Hq2");
    CFType options = CFType::createDictionary();
    options.setValue(QStringLiteral("Password"), CFType::fromString(secret));
    // Created before the first request so that it covers everything logged by the sends and
    // receives below.
    LogCapture log;
    QStringList texts;

    // A phone that is gone before the request.
    {
        ScriptedPeer peer;
        peer.close();
        const int sock = peer.startOnSocketPair();
        // The peer must have closed before the request is sent. Otherwise the write could still
        // succeed, and the expected send error would not appear.
        QVERIFY(peer.waitDone());
        texts << thrownText([&] {
            mobiledevice_backup2_send_request(
                sock, QStringLiteral("Unback"), QStringLiteral("t"), QString(), options);
        });
        mobiledevice_close_socket(sock);
    }
    // A phone that takes the request and closes without answering.
    {
        ScriptedPeer peer;
        peer.expect();
        const int sock = peer.startOnSocketPair();
        // The request is kept because receive_response() takes it as an argument, and it holds the
        // password; the error text of the call must not show it.
        const CFType sent = mobiledevice_backup2_send_request(
            sock, QStringLiteral("Unback"), QStringLiteral("t"), QString(), options);
        int code = 0;
        texts << thrownText(
            [&] { mobiledevice_backup2_receive_response(sock, &code, sent, nullptr); });
        mobiledevice_close_socket(sock);
        QVERIFY(peer.waitDone());
        QVERIFY(peer.frames().value(0).xml.contains(secret.toUtf8())); // the phone does get it
    }
    // A phone that answers with the wrong name, echoing the password, then with a non-DL message.
    {
        ScriptedPeer peer;
        const QByteArray echo = "<key>Password</key><string>" + secret.toUtf8() + "</string>";
        // One request is followed by three answers in a row. Each receive call below takes the
        // next one, so their order decides which text lands in texts[2], texts[3] and texts[4].
        peer.expect()
            .sendBinary(processMessage("<key>MessageName</key><string>Unback</string>" + echo))
            .sendXml(ScriptedPeer::plist(
                "<array><string>Unback</string><dict>" + echo + "</dict></array>"))
            .sendXml(ScriptedPeer::plist(
                "<array><string>DLMessageOther</string><dict>" + echo + "</dict></array>"));
        const int sock = peer.startOnSocketPair();
        const CFType sent = mobiledevice_backup2_send_request(
            sock, QStringLiteral("Unback"), QStringLiteral("t"), QString(), options);
        int code = 0;
        // The envelope is right, but MessageName is "Unback" instead of "Response". The error for
        // this includes the received message, which makes it the likeliest place for the echoed
        // password to show.
        texts << thrownText(
            [&] { mobiledevice_backup2_receive_response(sock, &code, sent, nullptr); });
        // The array starts with "Unback", which has no DL prefix, so it fails before the
        // dictionary matters.
        texts << thrownText(
            [&] { mobiledevice_backup2_receive_response(sock, &code, sent, nullptr); });
        // "DLMessageOther" has the DL prefix but is not DLMessageProcessMessage, which gives a
        // different text.
        texts << thrownText(
            [&] { mobiledevice_backup2_receive_response(sock, &code, sent, nullptr); });
        mobiledevice_close_socket(sock);
        QVERIFY(peer.waitDone());
    }
    // One text from the closed peer, one from the silent peer and three from the echoing one. The
    // count comes first because the checks below use fixed indexes.
    QCOMPARE(texts.size(), 5);
    QVERIFY2(texts[0].startsWith(QStringLiteral("mobiledevice_sendmsg(msg-length) error.\n")),
        qPrintable(texts[0]));
    QVERIFY2(texts[1].startsWith(
                 QStringLiteral("mobiledevice_recmsg(msg-length) error, received length: 0.\n")),
        qPrintable(texts[1]));
    QVERIFY2(
        texts[2].startsWith(QStringLiteral("Did not receive a message(")), qPrintable(texts[2]));
    QCOMPARE(texts[3], QStringLiteral("Did not receive a DL* message as expected."));
    QCOMPARE(texts[4], QStringLiteral("Did not receive DLMessageProcessMessage as expected."));
    // The exact and prefix checks above show that the expected failures really happened; without
    // them this search could pass on texts that never involved the password.
    for (const QString &t : texts + log.lines())
        QVERIFY2(!t.contains(secret), qPrintable(t));
    QVERIFY(
        log.count(QStringLiteral("recv invalid msg")) >= 2); // the messages were logged, blanked
}

QTEST_GUILESS_MAIN(TestBackupService)
#include "tst_backupservice.moc"
