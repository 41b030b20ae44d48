// iPhone notifications, lockdown sessions, values and services, against the simulated phone.

#include "devicenotify.h"
#include "devicesession.h"
#include "mobiledeviceloader.h"
#include "servicemsg.h"
#include "servicesocket.h"
#include "simphone.h"

#include <QTest>
#include <QThread>

namespace {

// The failed call and its code are appended, as in "AMDeviceValidatePairing(17)".
const QString kTrustText = QStringLiteral(
    "Please restart your iPhone and computer to try again. If a prompt message pops out on your "
    "iPhone, please click \"Trust\".<br/><br/>Error code: ");

// A receiver with the main window's two slots; records what arrived and on which thread.
class Receiver : public QObject
{
    Q_OBJECT

public:
    // The handles are kept as bare pointers and only compared with the ones the simulated phone
    // returned.
    QList<void *> connected;
    QList<void *> disconnected;
    QList<QThread *> threads;

public slots:
    // The slot is found through the name string given to s_context in initTestCase(), so renaming
    // it here alone would still compile but no longer be called. The same goes for the slot below.
    void iosDeviceConnected(void *device)
    {
        connected.append(device);
        // Records the thread the slot runs on, which shows whether the call was passed over to the
        // receiver's thread or made directly on the notification thread.
        threads.append(QThread::currentThread());
    }
    void iosDeviceDisconnected(void *device)
    {
        disconnected.append(device);
        threads.append(QThread::currentThread());
    }
};

// Entries are inserted unchanged, so the caller must escape any markup in the values.
QByteArray xmlDict(const QByteArray &entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries
        + "</dict></plist>";
}

// name and type go into the property list as they are: markup in them is written escaped.
AMDeviceRef phoneWithValues(const char *udid, const QByteArray &name = "Ann's %2 phone",
    const QByteArray &type = "iPhone8,1")
{
    AMDeviceRef d = simphone_attach(udid);
    // The udid serves both as the attached identifier and as the UniqueDeviceID value, so the two
    // agree in each test.
    const QByteArray values = xmlDict("<key>UniqueDeviceID</key><string>" + QByteArray(udid)
        + "</string><key>DeviceName</key><string>" + name
        + "</string><key>ProductType</key><string>" + type
        + "</string><key>ProductVersion</key><string>9.3.1</string>");
    // The null domain is the one that tests read back by passing an empty domain string.
    simphone_set_domain(d, nullptr, values.constData(), size_t(values.size()));
    return d;
}

// Catches std::runtime_error only. An exception of another type passes through and is not mistaken
// for an expected error text.
QString errorOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

// Lets queued slot calls from the notification thread arrive.
void settle()
{
    // The drain has to come first, so that the calls it queues are delivered while qWait() runs
    // the event loop. A fixed wait is used because some callers expect no call at all and have
    // nothing to wait for.
    simphone_drain();
    QTest::qWait(30);
}

} // namespace

// All tests share one receiver and one subscription, made in initTestCase(). init() therefore
// brings the simulated phones, the lists and the context back to a known state before each test.
class TestDeviceSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void arrivalsAndDeparturesReachSlotsOnReceiverThread();
    void ignoredNotifications();
    void sessionStepFailures_data();
    void sessionStepFailures();
    void unpairedPhonePairsFirst();
    void copyValuesOnePerKey();
    void setValueReturnsCodeAndSendsEmptyDomain();
    void deviceIdentifier();
    void startedServiceIsCallersSocket();
    void refusedServiceDescribesPhone_data();
    void refusedServiceDescribesPhone();
    void refusedServiceWithRefusedSessionSaysUnknown();

private:
    Receiver m_receiver;
};

// At file scope because the subscription is given its address, which must stay valid after
// initTestCase() returns.
_DeviceNotifyContext s_context;

void TestDeviceSession::initTestCase()
{
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
    // The context is filled before subscribing, since a notification may use it as soon as the
    // subscription exists.
    s_context = _DeviceNotifyContext(&m_receiver, "iosDeviceConnected", "iosDeviceDisconnected");
    mobiledevice_subscribe_throw(&s_context);
}

// Qt calls this before each test function and again before each data row.
void TestDeviceSession::init()
{
    // The order matters: settle() lets notifications still under way arrive before the lists are
    // cleared. Cleared first, the lists could pick up calls that belong to the test before.
    simphone_reset();
    settle();
    m_receiver.connected.clear();
    m_receiver.disconnected.clear();
    m_receiver.threads.clear();
    // ignoredNotifications() sets this to null for a while, so each test starts by putting it
    // back.
    s_context.receiver = &m_receiver;
}

void TestDeviceSession::arrivalsAndDeparturesReachSlotsOnReceiverThread()
{
    AMDeviceRef phone = simphone_attach("00008030-0001");
    // The slot runs only when this thread's event loop does, so the check has to be repeated while
    // events are processed. A plain comparison could look too early.
    QTRY_COMPARE(m_receiver.connected.size(), 1);
    QCOMPARE(m_receiver.connected.first(), phone);
    simphone_detach(phone);
    QTRY_COMPARE(m_receiver.disconnected.size(), 1);
    QCOMPARE(m_receiver.disconnected.first(), phone);
    // The receiver is a member of the test object and lives on the same thread, so thread() is
    // where both slots must have run.
    for (QThread *t : m_receiver.threads)
        QCOMPARE(t, thread());
}

void TestDeviceSession::ignoredNotifications()
{
    // Unlike simphone_attach() in the test above, this must announce no arrival, because the
    // connected list is required to stay empty.
    AMDeviceRef phone = simphone_device("00008030-0002");
    // A valid device with code 3 or 0 must reach neither slot. The lines below use codes 1 and 2,
    // first with no device, then with a live word of 0.
    simphone_notify_raw(phone, 3);
    simphone_notify_raw(phone, 0);
    simphone_notify_raw(nullptr, 1);
    simphone_notify_raw(nullptr, 2);
    simphone_set_live_word(phone, 0);
    simphone_notify_raw(phone, 1);
    simphone_notify_raw(phone, 2);
    // The word is read when the notification is delivered.
    settle();
    // A null receiver is guarded too.
    simphone_set_live_word(phone, 7);
    // The live word is nonzero again, so the null receiver is the only reason left to drop this
    // notification. It must stay null until settle() has run, because delivery happens later than
    // the notify call.
    s_context.receiver = nullptr;
    simphone_notify_raw(phone, 1);
    settle();
    s_context.receiver = &m_receiver;
    QVERIFY(m_receiver.connected.isEmpty());
    QVERIFY(m_receiver.disconnected.isEmpty());

    // The callback itself, called with nothing to read.
    mobiledevice_device_notify(nullptr, &s_context);
    // There is no result to compare: the check is that the callback returns with both arguments
    // null.
    mobiledevice_device_notify(nullptr, nullptr);
}

// One row for each step of opening a session. Codes are passed as unsigned hex but printed as
// signed decimals: 0xE8000084 is 3892314244, and less 4294967296 that gives -402653052.
void TestDeviceSession::sessionStepFailures_data()
{
    QTest::addColumn<QByteArray>("entryPoint");
    QTest::addColumn<bool>("paired");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("call");
    QTest::newRow("connect") << QByteArray("AMDeviceConnect") << true << int(0xE8000084u)
                             << QStringLiteral("AMDeviceConnect(-402653052)");
    // The only row with an unpaired phone, since the pairing call has to be reached for its
    // failure to show.
    QTest::newRow("pair") << QByteArray("AMDevicePair") << false << int(0xE800001Au)
                          << QStringLiteral("AMDevicePair(-402653158)");
    // A small positive code counts as a failure as well, so the check cannot be for negative
    // values only.
    QTest::newRow("validate") << QByteArray("AMDeviceValidatePairing") << true << 17
                              << QStringLiteral("AMDeviceValidatePairing(17)");
    QTest::newRow("start-session") << QByteArray("AMDeviceStartSession") << true << int(0xE800001Cu)
                                   << QStringLiteral("AMDeviceStartSession(-402653156)");
}

// Puts the same failure through the plain open, the value copy and the service start, and expects
// the same text and nothing left open each time.
void TestDeviceSession::sessionStepFailures()
{
    QFETCH(QByteArray, entryPoint);
    QFETCH(bool, paired);
    QFETCH(int, code);
    QFETCH(QString, call);
    AMDeviceRef phone = phoneWithValues("00008030-0003");
    simphone_set_paired(phone, paired);

    // A prepared failure is used up by one call, so it is set again before each operation below.
    simphone_fail_next(phone, entryPoint.constData(), code);
    QString text;
    QCOMPARE(mobiledevice_session_open(phone, &text), code);
    QCOMPARE(text, kTrustText + call);
    // A step that fails after the connection was made, such as validation, must close that
    // connection again.
    QCOMPARE(simphone_open_connections(phone), 0);
    QCOMPARE(simphone_open_sessions(phone), 0);

    // Every operation that opens a session throws the same text and leaves nothing open.
    simphone_fail_next(phone, entryPoint.constData(), code);
    QCOMPARE(errorOf([&] {
        mobiledevice_copy_values_throw(phone, { QStringLiteral("DeviceName") }, {});
    }),
        kTrustText + call);
    simphone_fail_next(phone, entryPoint.constData(), code);
    QCOMPARE(errorOf([&] {
        int sock = 0;
        mobiledevice_start_service_throw(phone, "com.apple.afc", &sock);
    }),
        kTrustText + call);
    QCOMPARE(simphone_open_connections(phone), 0);
    QCOMPARE(simphone_open_sessions(phone), 0);

    // A success afterwards closes what it opened.
    QString untouched = QStringLiteral("untouched");
    // The pair row left the phone unpaired. Pairing it here lets the last open succeed in each
    // row.
    simphone_set_paired(phone, true);
    QCOMPARE(mobiledevice_session_open(phone, &untouched), 0);
    // The text is written only on failure, so a caller's string keeps its value after a success.
    QCOMPARE(untouched, QStringLiteral("untouched"));
    mobiledevice_session_close(phone);
    QCOMPARE(simphone_open_connections(phone), 0);
}

// An unpaired phone is paired on the way to the values, with no separate call by the user of the
// function. If pairing is refused, the open fails with that code and leaves no connection.
void TestDeviceSession::unpairedPhonePairsFirst()
{
    AMDeviceRef phone = phoneWithValues("00008030-0004");
    simphone_set_paired(phone, false);
    const QList<CFType> v
        = mobiledevice_copy_values_throw(phone, { QStringLiteral("DeviceName") }, QString());
    QCOMPARE(v.first().toQString(), QStringLiteral("Ann's %2 phone"));
    QCOMPARE(simphone_call_count(phone, "AMDevicePair"), 1);

    // The user refuses to trust the computer.
    simphone_set_paired(phone, false);
    simphone_refuse_pairing(phone, int(0xE8000096u));
    QString text;
    QCOMPARE(mobiledevice_session_open(phone, &text), int(0xE8000096u));
    // 0xE8000096 as a signed int is -402653034.
    QVERIFY(text.endsWith(QStringLiteral("AMDevicePair(-402653034)")));
    QCOMPARE(simphone_open_connections(phone), 0);
}

// Results come in the order of the keys, one for each. An empty key asks for the whole domain as a
// dictionary.
void TestDeviceSession::copyValuesOnePerKey()
{
    AMDeviceRef phone = phoneWithValues("00008030-0005");
    const QList<CFType> v = mobiledevice_copy_values_throw(phone,
        { QString(), QStringLiteral("ProductType"), QStringLiteral("NoSuchKey") }, QString());
    QCOMPARE(v.size(), 3);
    QVERIFY(v.at(0).isDictionary());
    QCOMPARE(v.at(0).value(QStringLiteral("ProductVersion")).toQString(), QStringLiteral("9.3.1"));
    QCOMPARE(v.at(1).toQString(), QStringLiteral("iPhone8,1"));
    // An unknown key keeps its place as a null value and is not dropped, so a result can be
    // matched to its key by index.
    QVERIFY(!v.at(2).ref());
    QCOMPARE(simphone_open_connections(phone), 0);
    QCOMPARE(simphone_open_sessions(phone), 0);

    // A named domain the phone does not have gives null values, not an error.
    const QList<CFType> none = mobiledevice_copy_values_throw(
        phone, { QString() }, QStringLiteral("com.apple.mobile.backup"));
    QCOMPARE(none.size(), 1);
    QVERIFY(!none.first().ref());
}

// Unlike the copy function, a refused set does not throw: the phone's code is returned and the
// caller has to check it.
void TestDeviceSession::setValueReturnsCodeAndSendsEmptyDomain()
{
    AMDeviceRef phone = phoneWithValues("00008030-0006");
    QCOMPARE(mobiledevice_set_value_throw(
                 phone, QString(), QStringLiteral("Flag"), CFType::fromBool(true)),
        0);
    QCOMPARE(mobiledevice_set_value_throw(phone, QStringLiteral("com.apple.mobile.sync"),
                 QStringLiteral("Count"), CFType::fromNumber(qint32(5))),
        0);
    simphone_fail_next(phone, "AMDeviceSetValue", int(0xE8000013u));
    QCOMPARE(mobiledevice_set_value_throw(phone, QString(), QStringLiteral("Refused"),
                 CFType::fromString(QStringLiteral("x"))),
        int(0xE8000013u));
    QCOMPARE(simphone_open_connections(phone), 0);

    // The first call, with no buffer, returns the size needed. The second fills the array
    // allocated with that size.
    QByteArray log(size_t(simphone_copy_set_log(phone, nullptr, 0)), '\0');
    simphone_copy_set_log(phone, log.data(), size_t(log.size()));
    const CFType entries = CFType::fromPlistData(log);
    // Three values were set but the refused one left no entry, so two remain, in the order they
    // were sent.
    QCOMPARE(entries.arrayCount(), 2);
    // An empty domain goes out as an empty string (a copy would send none).
    QVERIFY(entries.at(0).value(QStringLiteral("Domain")).isString());
    // This comparison alone would not do, because a null QString equals an empty one. The
    // isString() check above shows that a string was really sent.
    QCOMPARE(entries.at(0).value(QStringLiteral("Domain")).toQString(), QString());
    QCOMPARE(entries.at(0).value(QStringLiteral("Key")).toQString(), QStringLiteral("Flag"));
    // The argument false is the opposite of the expected value, so falling back on it would fail
    // the test.
    QCOMPARE(entries.at(0).value(QStringLiteral("Value")).toBool(false), true);
    QCOMPARE(entries.at(1).value(QStringLiteral("Domain")).toQString(),
        QStringLiteral("com.apple.mobile.sync"));
    QCOMPARE(entries.at(1).value(QStringLiteral("Value")).toInt(0), 5);
}

void TestDeviceSession::deviceIdentifier()
{
    AMDeviceRef phone = phoneWithValues("00008030-0007");
    // Accepts the identifier from the handle or from the UniqueDeviceID value, since the fixture
    // gives both the same text.
    QCOMPARE(mobiledevice_copy_device_identifier_throw(phone), QStringLiteral("00008030-0007"));
    QCOMPARE(simphone_open_connections(phone), 0);
}

// The service socket outlives the session it was started from: the connection is already closed
// while the service runs and answers. The caller owns the socket and has to close it.
void TestDeviceSession::startedServiceIsCallersSocket()
{
    AMDeviceRef phone = phoneWithValues("00008030-0008");
    int sock = 0;
    mobiledevice_start_service_throw(phone, "com.example.echo", &sock);
    // Descriptors 0 to 2 are normally the standard streams, so a new socket is 3 or higher. This
    // also shows that the initial 0 was replaced.
    QVERIFY(sock >= 3);
    QCOMPARE(simphone_open_connections(phone), 0);
    QCOMPARE(simphone_running_services(), 1);

    CFType msg = CFType::createDictionary();
    msg.setValue(QStringLiteral("Request"), CFType::fromString(QStringLiteral("Ping")));
    mobiledevice_sendmsg(sock, msg, false, 1000);
    const CFType reply = mobiledevice_recmsg(sock, msg, 1000);
    // The service echoes the request, so getting the same value back proves that the socket works
    // in both directions.
    QCOMPARE(reply.value(QStringLiteral("Request")).toQString(), QStringLiteral("Ping"));

    QCOMPARE(mobiledevice_close_socket(sock), 0);
    // The service ends some time after the close, hence the repeated check.
    QTRY_COMPARE(simphone_running_services(), 0);
}

void TestDeviceSession::refusedServiceDescribesPhone_data()
{
    QTest::addColumn<QByteArray>("name"); // as written into the property list
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("described"); // as the error text holds them
    // The name contains "%2" on purpose. If the text were built with chained arg() calls, a later
    // one would replace it, and the name would come out changed.
    QTest::newRow("plain") << QByteArray("Ann's %2 phone") << QByteArray("iPhone8,1")
                           << "Ann's %2 phone, iPhone8,1";
    // The box shows markup: the phone's values come out as their characters.
    QTest::newRow("markup")
        << QByteArray("&lt;font size=7&gt;Ann&lt;/font&gt; &amp; co")
        << QByteArray("&lt;img src=\"/dev/zero\"&gt;")
        << "&lt;font size=7&gt;Ann&lt;/font&gt; &amp; co, &lt;img src=\"/dev/zero\"&gt;";
}

// The error names the phone as well as the refused service, with name, type and system version
// taken from the values set by phoneWithValues().
void TestDeviceSession::refusedServiceDescribesPhone()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, type);
    QFETCH(QString, described);
    // In the markup row, parsing the property list turns the escapes into plain characters and the
    // error text escapes them again. That is why the expected text looks like the input. Double
    // quotes stay as they are.
    AMDeviceRef phone = phoneWithValues("00008030-0009", name, type);
    simphone_refuse_service(phone, "com.apple.mobile.house_arrest", int(0xE8000087u));
    int sock = 0;
    const QString text = errorOf(
        [&] { mobiledevice_start_service_throw(phone, "com.apple.mobile.house_arrest", &sock); });
    QCOMPARE(text,
        QStringLiteral("<br/><br/>device:%1, iOS 9.3.1 <br/><br/>"
                       "Please turn off Wifi Sync on iTunes or disconnect computer internet "
                       "connections to try again.<br/>Error code: "
                       "AMDeviceStartService(com.apple.mobile.house_arrest)=-402653049")
            .arg(described));
    // On failure the caller's socket variable is left alone, so it still holds the initial 0.
    QCOMPARE(sock, 0);
    QCOMPARE(simphone_open_connections(phone), 0);
}

// Describing the phone takes a session of its own, opened after the service was refused. If that
// one fails too, the phone is called Unknown, and the error still reports the service failure and
// not the second one.
void TestDeviceSession::refusedServiceWithRefusedSessionSaysUnknown()
{
    AMDeviceRef phone = phoneWithValues("00008030-000A");
    simphone_refuse_service(phone, "com.apple.afc", 5);
    // The service's own session opens; the one for the description is refused.
    simphone_fail_next(phone, "AMDeviceStartSession", 0);
    // Prepared codes are used in order: the 0 above lets the first AMDeviceStartSession pass, and
    // this one meets the second call.
    simphone_fail_next(phone, "AMDeviceStartSession", int(0xE8000001u));
    int sock = 0;
    const QString text
        = errorOf([&] { mobiledevice_start_service_throw(phone, "com.apple.afc", &sock); });
    QVERIFY2(
        text.startsWith(QStringLiteral("<br/><br/>device:Unknown <br/><br/>")), qPrintable(text));
    // The code shown is 5, from the service, and not 0xE8000001 from the failed description
    // session.
    QVERIFY(text.endsWith(QStringLiteral("Error code: AMDeviceStartService(com.apple.afc)=5")));
    QCOMPARE(simphone_open_connections(phone), 0);
}

// Runs without a GUI but still creates a QCoreApplication, whose event loop is needed to deliver
// the queued slot calls.
QTEST_GUILESS_MAIN(TestDeviceSession)
#include "tst_devicesession.moc"
