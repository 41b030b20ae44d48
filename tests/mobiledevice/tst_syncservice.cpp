// The sync service client: a whole sync against the simulated phone, and the replies a phone may
// give through a scripted peer.

#include "mobiledeviceloader.h"
#include "scriptedpeer.h"
#include "servicesocket.h"
#include "servicetest.h"
#include "syncservice.h"

#include <QTest>

namespace {

// Used both to read the simulated phone's log of this service and to put a scripted peer in its
// place, so it has to be the name the client opens.
const char kService[] = "com.apple.mobilesync";
const QString kClass = QStringLiteral("com.apple.Contacts");

// The items are joined as ready-made XML, with the message name expected first, because nameOf()
// reads item 0.
QByteArray message(const QByteArray &items)
{
    return ScriptedPeer::plist("<array>" + items + "</array>");
}

// The text is not escaped, so it must not contain characters such as & or <.
QByteArray str(const QByteArray &text)
{
    return "<string>" + text + "</string>";
}

// Builds a four-item message: name, data class, item2 and true. The records sit at index 2, so a
// test can pass an array there to get a batch of the wrong shape.
QByteArray batch(const QByteArray &item2)
{
    return message(str("SDMessageProcessChanges") + str("com.apple.Contacts") + item2 + "<true/>");
}

QString nameOf(const CFType &msg)
{
    return msg.at(0).toQString();
}

} // namespace

class TestSyncService : public QObject
{
    Q_OBJECT

private slots:
    // A failed check here makes Qt Test give up the whole class, so no test runs against functions
    // that were not loaded.
    void initTestCase();

    void disableTethered_data();
    void disableTethered();
    void wholeSyncWithThePhone_data();
    void wholeSyncWithThePhone();
    void recordSeries_data();
    void recordSeries();
    void wrongAnswers_data();
    void wrongAnswers();
    void startRefusedByThePhone();
};

void TestSyncService::initTestCase()
{
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
}

void TestSyncService::disableTethered_data()
{
    QTest::addColumn<bool>("disable");
    QTest::newRow("disable") << true;
    QTest::newRow("enable") << false;
}

void TestSyncService::disableTethered()
{
    QFETCH(bool, disable);
    simphone_reset();
    AMDeviceRef phone = simphone_attach("sync-phone");
    QCOMPARE(mobiledevice_sync_disable_tethered(phone, kClass, disable), 0);
    // Only the return code is checked for this second call. The unsigned literal is cast to int
    // because the function returns the code as an int, where 0xe8000013 becomes -402653165.
    simphone_fail_next(phone, "AMDeviceSetValue", 0xe8000013);
    QCOMPARE(mobiledevice_sync_disable_tethered(phone, kClass, disable), int(0xe8000013));

    // The first call passes no buffer and only asks for the size; the second fills the array
    // allocated to that size.
    QByteArray xml(int(simphone_copy_set_log(phone, nullptr, 0)), '\0');
    simphone_copy_set_log(phone, xml.data(), size_t(xml.size()));
    const CFType log = CFType::fromPlistData(xml);
    // Two values were sent but one entry is expected: the call that was made to fail must not show
    // up in the log.
    QCOMPARE(log.arrayCount(), 1);
    QCOMPARE(log.at(0).value(QStringLiteral("Domain")).toQString(),
        QStringLiteral("com.apple.mobile.tethered_sync"));
    QCOMPARE(log.at(0).value(QStringLiteral("Key")).toQString(), kClass);
    const CFType value = log.at(0).value(QStringLiteral("Value"));
    QCOMPARE(value.dictionaryCount(), 1);
    // The fallback is the opposite of the expected value, so a missing or non-boolean entry fails
    // the check instead of passing by accident.
    QCOMPARE(value.value(QStringLiteral("DisableTethered")).toBool(!disable), disable);
}

void TestSyncService::wholeSyncWithThePhone_data()
{
    QTest::addColumn<bool>("getChanges");
    QTest::newRow("with-ping") << true;
    QTest::newRow("without-ping") << false;
}

void TestSyncService::wholeSyncWithThePhone()
{
    QFETCH(bool, getChanges);
    simphone_reset();
    AMDeviceRef phone = simphone_attach("sync-phone");
    // Each dictionary in the array is handed out as a batch of its own. Three dictionaries
    // therefore mean three results below and three acknowledgements in the log.
    const QByteArray batches
        = ScriptedPeer::plist("<array><dict><key>r1</key><string>one</string></dict>"
                              "<dict><key>r2</key><string>two</string></dict>"
                              "<dict><key>r3</key><string>three</string></dict></array>");
    QCOMPARE(simphone_set_sync_records(
                 phone, "com.apple.Contacts", batches.constData(), size_t(batches.size())),
        0);

    int sock = 0;
    mobiledevice_sync_start_throw(phone,
        _SyncSessionParams(kClass, QStringLiteral("dev-a"), QStringLiteral("pc-a")), &sock,
        getChanges);
    const QList<CFType> records = mobiledevice_sync_get_all_records(sock, kClass);
    QCOMPARE(records.size(), 3);
    // Keys are numbered from 1 and the index from 0, so batch 0 must hold r1. This also checks
    // that the batches come back in the order they were sent.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(records[i].value(QStringLiteral("r%1").arg(i + 1)).isString(), true);
    mobiledevice_sync_clear_all_records(sock, kClass);
    QVERIFY(mobiledevice_sync_get_all_records(sock, kClass).isEmpty()); // cleared on the phone

    // Two entities are sent so that the returned map is checked for more than one entry; the
    // simulated phone answers each name with "sim-" in front of it.
    const CFType entities = plistValue("<dict><key>e1</key><dict/><key>e2</key><dict/></dict>");
    const CFType actions
        = plistValue("<dict><key>SyncDeviceLinkEntityNamesKey</key><array/></dict>");
    const CFType remap = mobiledevice_sync_send_changes(sock, entities, kClass, actions);
    QCOMPARE(remap.value(QStringLiteral("e1")).toQString(), QStringLiteral("sim-e1"));
    QCOMPARE(remap.value(QStringLiteral("e2")).toQString(), QStringLiteral("sim-e2"));
    // The session is finished over the socket first and the socket closed afterwards, since
    // closing is left to the caller.
    mobiledevice_sync_finish(sock, kClass);
    mobiledevice_close_socket(sock);

    // Filled next to the log to tell which messages arrived as binary property lists; the client
    // is expected to send none.
    QList<bool> binary;
    const QList<CFType> log = simServiceLog(phone, kService, &binary);
    QStringList names;
    for (const CFType &m : log)
        names << nameOf(m);
    // The complete conversation from the client's side, in order. The version exchange is part of
    // it, so the start request is at index 1.
    QStringList expected { QStringLiteral("DLMessageVersionExchange"),
        QStringLiteral("SDMessageSyncDataClassWithDevice") };
    if (getChanges)
        expected << QStringLiteral("DLMessagePing");
    // One acknowledgement follows for each of the three batches. The second request for records
    // has none, because the class was cleared just before it.
    expected << QStringLiteral("SDMessageGetAllRecordsFromDevice")
             << QStringLiteral("SDMessageAcknowledgeChangesFromDevice")
             << QStringLiteral("SDMessageAcknowledgeChangesFromDevice")
             << QStringLiteral("SDMessageAcknowledgeChangesFromDevice")
             << QStringLiteral("SDMessageClearAllRecordsOnDevice")
             << QStringLiteral("SDMessageGetAllRecordsFromDevice")
             << QStringLiteral("SDMessageProcessChanges")
             << QStringLiteral("SDMessageFinishSessionOnDevice");
    QCOMPARE(names, expected);
    QVERIFY(!binary.contains(true));

    // The fixed indexes from here on rely on the comparison of names above: a failed QCOMPARE
    // leaves the function, so the log is known to have the expected length and order.
    const CFType start = log[1];
    QCOMPARE(start.arrayCount(), 5);
    QCOMPARE(start.at(1).toQString(), kClass);
    QCOMPARE(start.at(2).toQString(), QStringLiteral("dev-a"));
    QCOMPARE(start.at(3).toQString(), QStringLiteral("pc-a"));
    QCOMPARE(start.at(4).toInt(0), 106);
    if (getChanges)
        QCOMPARE(log[2].at(1).toQString(), QStringLiteral("Preparing to get changes for device"));
    // Leaves out the version exchange. Every later message must carry a non-empty string at index
    // 1: the data class, or the status text in the case of the ping.
    for (const CFType &m : log.mid(1))
        QCOMPARE(m.at(1).toQString().isEmpty(), false);
    // An index found in the expected names is valid in the log too, as both lists are equal. The
    // ping shifts it: the clear message is at 7 with the ping and at 6 without.
    const CFType clear = log[expected.indexOf(QStringLiteral("SDMessageClearAllRecordsOnDevice"))];
    QCOMPARE(clear.at(2).toQString(), QStringLiteral("___EmptyParameterString___"));
    const CFType changes = log[expected.indexOf(QStringLiteral("SDMessageProcessChanges"))];
    QCOMPARE(changes.arrayCount(), 5);
    // The type is checked as well as the value, so a missing item or another type cannot pass for
    // false.
    QCOMPARE(changes.at(3).isBoolean() && !changes.at(3).toBool(true), true);
}

void TestSyncService::recordSeries_data()
{
    QTest::addColumn<QList<QByteArray>>("replies"); // what the phone sends after the request
    QTest::addColumn<int>("acknowledged");
    QTest::addColumn<QStringList>("result"); // keys of each batch, or the error text alone

    // This message ends a series. It is not acknowledged, so a series holding nothing else gives
    // zero acknowledgements and an empty result.
    const QByteArray ready = message(str("SDMessageDeviceReadyToReceiveChanges"));
    QTest::newRow("immediately-ready") << QList<QByteArray> { ready } << 0 << QStringList();
    QTest::newRow("three-batches") << QList<QByteArray> { batch("<dict><key>a</key><true/></dict>"),
        batch("<dict><key>b</key><true/></dict>"), batch("<dict><key>c</key><true/></dict>"),
        ready } << 3 << QStringList({ "a", "b", "c" });
    // A batch whose item 2 is an array, or is missing, is still acknowledged but left out of the
    // result: three acknowledgements, one batch returned.
    QTest::newRow("batch-not-a-dictionary")
        << QList<QByteArray> { batch("<array><string>x</string></array>"),
               message(str("SDMessageProcessChanges") + str("com.apple.Contacts")),
               batch("<dict><key>d</key><true/></dict>"), ready }
        << 3 << QStringList({ "d" });
    // An unexpected name ends the series with an error. The batch before it has been acknowledged,
    // the foreign message is not, and the records already received are not returned.
    const QByteArray foreign = message(str("SDMessageCancelSession") + str("because"));
    QTest::newRow("foreign-name")
        << QList<QByteArray> { batch("<dict><key>a</key><true/></dict>"), foreign } << 1
        << QStringList(
               { QStringLiteral("invalid feedback after send SDMessageGetAllRecordsFromDevice.\n")
                   + QString::fromUtf8(CFType::fromPlistData(foreign).toPlistData(100)) });
}

// The script mirrors the exchange: read the request, then send each reply and read an
// acknowledgement after the first "acknowledged" ones. With three batches that is one read, three
// send-and-read pairs and a final send.
void TestSyncService::recordSeries()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, acknowledged);
    QFETCH(QStringList, result);
    ScriptedPeer peer;
    peer.expect();
    for (int i = 0; i < replies.size(); ++i) {
        peer.sendXml(replies[i]);
        if (i < acknowledged)
            peer.expect();
    }
    peer.drain();
    const int sock = peer.startOnSocketPair();
    QList<CFType> batches;
    const QString error
        = thrownText([&] { batches = mobiledevice_sync_get_all_records(sock, kClass); });
    // Closing the client's end first gives a peer that is still reading an end of stream, so
    // waitDone() is not held up by an open socket.
    mobiledevice_close_socket(sock);
    QVERIFY(peer.waitDone());
    QCOMPARE(peer.failure(), QString());
    // thrownText() gives this marker when nothing was thrown. Otherwise the expected result is a
    // single string, the error text itself.
    if (error != QLatin1String("<no error>")) {
        QCOMPARE(QStringList { error }, result);
    } else {
        QStringList keys;
        // Each scripted batch has one key, so the first key is enough to identify it and its
        // position.
        for (const CFType &b : batches)
            keys << b.keys().value(0).toQString();
        QCOMPARE(keys, result);
    }
    const QList<ScriptedPeer::Frame> frames = peer.frames();
    QCOMPARE(frames.size(), 1 + acknowledged); // the request, then one acknowledgement per batch
    for (const ScriptedPeer::Frame &f : frames)
        QVERIFY(!f.binary);
    for (const ScriptedPeer::Frame &f : frames.mid(1)) {
        const CFType ack = CFType::fromPlistData(f.body);
        QCOMPARE(nameOf(ack), QStringLiteral("SDMessageAcknowledgeChangesFromDevice"));
        QCOMPARE(ack.at(1).toQString(), kClass);
    }
}

// The error column holds the name of the request that the exception must quote; an empty one means
// that the call must return normally.
void TestSyncService::wrongAnswers_data()
{
    QTest::addColumn<int>("operation"); // 0 clear, 1 send changes, 2 finish
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("error"); // "" for a quoted "invalid feedback" text

    const QByteArray other = message(str("SDMessageOther"));
    QTest::newRow("clear-refused")
        << 0 << other << QStringLiteral("SDMessageClearAllRecordsOnDevice");
    QTest::newRow("clear-accepted")
        << 0 << message(str("SDMessageDeviceWillClearAllRecords")) << QString();
    QTest::newRow("changes-refused") << 1 << other << QStringLiteral("SDMessageProcessChanges");
    // An answer that cannot be parsed is treated like a wrong name and raises the same kind of
    // error.
    QTest::newRow("changes-unparsable")
        << 1 << QByteArray("junk") << QStringLiteral("SDMessageProcessChanges");
    // The right name without a map is accepted; the caller then gets a null value rather than an
    // error.
    QTest::newRow("changes-no-item-2")
        << 1 << message(str("SDMessageRemapRecordIdentifiers")) << QString();
    // Finishing does not look at the name of the answer, so the one that is refused in the other
    // operations passes here.
    QTest::newRow("finish-any-name") << 2 << other << QString();
}

void TestSyncService::wrongAnswers()
{
    QFETCH(int, operation);
    QFETCH(QByteArray, answer);
    QFETCH(QString, error);
    ScriptedPeer peer;
    peer.expect().sendFrame(answer).drain();
    const int sock = peer.startOnSocketPair();
    // Starts as a real value so that the null check below proves that the call returned a null
    // map, not that the variable was never assigned.
    CFType remap = CFType::fromString(QStringLiteral("untouched"));
    const QString text = thrownText([&] {
        if (operation == 0)
            mobiledevice_sync_clear_all_records(sock, kClass);
        else if (operation == 1)
            remap = mobiledevice_sync_send_changes(
                sock, plistValue("<dict/>"), kClass, plistValue("<dict/>"));
        else
            mobiledevice_sync_finish(sock, kClass, 1000);
    });
    mobiledevice_close_socket(sock);
    QVERIFY(peer.waitDone());
    if (error.isEmpty()) {
        QCOMPARE(text, QStringLiteral("<no error>"));
        if (operation == 1)
            QVERIFY(!remap.ref());
    } else {
        // The error quotes the answer after parsing and writing it out again, so the expected text
        // takes the same route instead of using the raw bytes.
        const QString head = QStringLiteral("invalid feedback after send %1.\n").arg(error);
        QCOMPARE(text, head + QString::fromUtf8(CFType::fromPlistData(answer).toPlistData(100)));
    }
}

void TestSyncService::startRefusedByThePhone()
{
    simphone_reset();
    AMDeviceRef phone = simphone_attach("sync-phone");
    ScriptedPeer peer;
    const QByteArray reply = message(str("SDMessageRefuseToSyncDataClassWithComputer") + str("no"));
    // Here the phone speaks first: it reports ready, reads the start request and then refuses it.
    // The closing drain() would also take in anything the client sent after the refusal.
    peer.sendXml(message(str("DLMessageDeviceReady"))).expect().sendXml(reply).drain();
    // The service gets the address of a local object, so the test must wait for the peer before it
    // returns.
    simphone_set_device_service(phone, kService, ScriptedPeer::serve, &peer);
    int sock = 0;
    QCOMPARE(thrownText([&] {
        // Asks for the ping, so that its absence from the frames below is due to the refusal and
        // not to the flag.
        mobiledevice_sync_start_throw(
            phone, _SyncSessionParams(kClass, QString(), QString()), &sock, true);
    }),
        QStringLiteral("invalid feedback after send SDMessageSyncDataClassWithDevice.\n")
            + QString::fromUtf8(CFType::fromPlistData(reply).toPlistData(100)));
    // It started as 0, and descriptors 0 to 2 are normally the standard streams, so 3 or more
    // shows that a socket was stored before the exception.
    QVERIFY(sock >= 3); // the socket is the caller's also after a failure
    mobiledevice_close_socket(sock);
    QVERIFY(peer.waitDone());
    QCOMPARE(peer.frames().size(), 1); // no ping after a refusal
}

QTEST_GUILESS_MAIN(TestSyncService)
#include "tst_syncservice.moc"
