// Property-list messages on service sockets: the wire form, refused and short transfers, and the
// socket conditions a phone's service connection meets (closed peers, high descriptor numbers,
// slow peers, signals).

#include "cftype.h"
#include "mobiledeviceloader.h"
#include "serviceframe.h"
#include "servicemsg.h"
#include "servicesocket.h"

#include <QTest>
#include <QtEndian>
#include <atomic>
#include <csignal>
#include <plist/plist.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A connected pair of local sockets: the tests hand a to the code under test and play the phone on
// b. A closed or failed end is -1, so the closing functions may be called repeatedly and the
// destructor closes what is left.
struct SocketPair
{
    int a = -1;
    int b = -1;
    SocketPair()
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
            a = sv[0];
            b = sv[1];
        }
    }
    ~SocketPair()
    {
        closeA();
        closeB();
    }
    void closeA()
    {
        if (a >= 0)
            ::close(a);
        // The number may be given to another descriptor once closed. Forgetting it keeps the
        // destructor from closing that one.
        a = -1;
    }
    void closeB()
    {
        if (b >= 0)
            ::close(b);
        b = -1;
    }
};

// Sends the bytes as they are, with no length in front, so tests can write broken frames. It goes
// on after partial sends and gives up silently on an error, and MSG_NOSIGNAL keeps a closed peer
// from raising SIGPIPE.
void writeRaw(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n
            = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += n;
    }
}

// The length as four bytes, highest first: 300 becomes 00 00 01 2C.
QByteArray beLength(quint32 length)
{
    QByteArray b(4, '\0');
    qToBigEndian<quint32>(length, b.data());
    return b;
}

// A complete message as on the wire. The length counts the body without its own four bytes, so
// "abc" becomes 00 00 00 03 followed by the three letters.
QByteArray frame(const QByteArray &body)
{
    return beLength(quint32(body.size())) + body;
}

// Reads everything until the peer closes.
QByteArray readAll(int fd)
{
    QByteArray all;
    char buf[4096];
    for (;;) {
        // Zero means the peer closed and a negative value an error. Both end the reading with what
        // was collected so far.
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return all;
        all.append(buf, n);
    }
}

// The small message most tests send or pass as the request. Its "Hello" is what they look for in
// quoted error texts.
CFType request()
{
    CFType r = CFType::createDictionary();
    r.setValue(QStringLiteral("Command"), CFType::fromString(QStringLiteral("Hello")));
    return r;
}

// Runs the call and returns the text of its exception. The marker for success differs from the
// expected error texts, so a call that wrongly succeeds shows up in the comparison.
QString errorOf(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no error>");
}

// Does nothing, but has to be a real function: a signal set to SIG_IGN would be dropped without
// interrupting the wait.
void ignoreSignal(int)
{
}

} // namespace

using MessageBuilder = CFType (*)();
// Lets a function pointer be a column of test data. The table then holds functions, and the large
// messages are built when their row runs.
Q_DECLARE_METATYPE(MessageBuilder)

class TestServiceMsg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void sendWritesBigEndianLengthAndParsableBody_data();
    void sendWritesBigEndianLengthAndParsableBody();
    void receiveParsesEitherFormat_data();
    void receiveParsesEitherFormat();
    void zeroLengthGivesNullValue();
    void bodyThatIsNoPlistGivesNullValue();
    void refusedLength_data();
    void refusedLength();
    void shortBodyNamesTheCount();
    void shortLengthNamesTheCountAndRequest();
    void closedPeerGivesErrorWithoutSigpipe();
    void quotedMessageIsCutTo800Characters();
    void passwordsAreBlankedInQuotes();
    void wholeMessageQuoteIsBounded_data();
    void wholeMessageQuoteIsBounded();
    void socketAbove1024Works();
    void slowPeerWithSmallBuffersGetsWholeMessages();
    void signalDuringWaitIsRetried();
    void waitWithoutLimit();
};

void TestServiceMsg::initTestCase()
{
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
}

// One test shortens the wait for a length to 100 ms. Setting it back here works even if that test
// stops at a failed check.
void TestServiceMsg::cleanup()
{
    setServiceLengthTimeoutMsForTests(0);
}

void TestServiceMsg::sendWritesBigEndianLengthAndParsableBody_data()
{
    QTest::addColumn<bool>("binary");
    QTest::newRow("xml") << false;
    QTest::newRow("binary") << true;
}

void TestServiceMsg::sendWritesBigEndianLengthAndParsableBody()
{
    QFETCH(bool, binary);
    SocketPair s;
    CFType msg = request();
    msg.setValue(QStringLiteral("Number"), CFType::fromNumber(qint32(300)));
    mobiledevice_sendmsg(s.a, msg, binary, 1000);
    // readAll() returns when the other end closes, so this end has to be closed first or the test
    // would hang. The bytes already sent stay readable.
    s.closeA();
    const QByteArray wire = readAll(s.b);
    QVERIFY(wire.size() > 4);
    // The announced length leaves out its own four bytes, hence the subtraction.
    QCOMPARE(qFromBigEndian<quint32>(wire.constData()), quint32(wire.size() - 4));
    const QByteArray body = wire.mid(4);
    QCOMPARE(body.startsWith("bplist00"), binary);

    // The body is parsed with libplist instead of the project's own wrapper, so an error shared by
    // the wrapper's writer and reader cannot hide.
    plist_t root = nullptr;
    plist_from_memory(body.constData(), uint32_t(body.size()), &root);
    QVERIFY(root);
    plist_t command = plist_dict_get_item(root, "Command");
    QVERIFY(command);
    char *text = nullptr;
    plist_get_string_val(command, &text);
    QCOMPARE(QByteArray(text), QByteArray("Hello"));
    // libplist hands out a copy of the string that the caller frees. The nodes belong to root and
    // go with plist_free().
    free(text);
    uint64_t number = 0;
    plist_get_uint_val(plist_dict_get_item(root, "Number"), &number);
    QCOMPARE(number, uint64_t(300));
    plist_free(root);
}

void TestServiceMsg::receiveParsesEitherFormat_data()
{
    QTest::addColumn<int>("format");
    // 100 and 200 are CoreFoundation's numbers for the XML and binary property-list formats. The
    // receiver is not told which one comes and must recognise it.
    QTest::newRow("xml") << 100;
    QTest::newRow("binary") << 200;
}

void TestServiceMsg::receiveParsesEitherFormat()
{
    QFETCH(int, format);
    SocketPair s;
    // The small frame fits into the socket's buffer, so it can be written before the receiving
    // call without a second thread.
    writeRaw(s.b, frame(request().toPlistData(format)));
    const CFType reply = mobiledevice_recmsg(s.a, CFType(), 1000);
    QVERIFY(reply.isDictionary());
    QCOMPARE(reply.value(QStringLiteral("Command")).toQString(), QStringLiteral("Hello"));
}

// A length of zero is a complete message without a body. It gives a null value at once instead of
// an error.
void TestServiceMsg::zeroLengthGivesNullValue()
{
    SocketPair s;
    writeRaw(s.b, beLength(0));
    const CFType reply = mobiledevice_recmsg(s.a, request(), 1000);
    QVERIFY(!reply.ref());
}

// The body arrives in full but cannot be parsed. That is no exception either, so callers have to
// check for a null value.
void TestServiceMsg::bodyThatIsNoPlistGivesNullValue()
{
    SocketPair s;
    writeRaw(s.b, frame("this is not a property list"));
    QVERIFY(!mobiledevice_recmsg(s.a, request(), 1000).ref());
}

void TestServiceMsg::refusedLength_data()
{
    QTest::addColumn<quint32>("length");
    // Read as a signed 32-bit number this length would be negative, and the next one would be -1.
    // The third row is the smallest length beyond the allowed maximum.
    QTest::newRow("top-bit") << 0x80000000u;
    QTest::newRow("all-bits") << 0xFFFFFFFFu;
    QTest::newRow("above-cap") << kMaxServiceMessageLength + 1;
}

void TestServiceMsg::refusedLength()
{
    QFETCH(quint32, length);
    SocketPair s;
    // Body bytes are waiting behind the length, yet the error reports 0 received. The length is
    // thus refused before the body is read.
    writeRaw(s.b, beLength(length) + QByteArray(64, 'x'));
    // No request: the text ends with the first line's full stop.
    QCOMPARE(errorOf([&] { mobiledevice_recmsg(s.a, CFType(), 1000); }),
        QStringLiteral("mobiledevice_recmsg(msg) error, received length: 0."));
}

void TestServiceMsg::shortBodyNamesTheCount()
{
    SocketPair s;
    writeRaw(s.b, beLength(100) + QByteArray(10, 'x'));
    // The peer stays open after 10 of 100 bytes, so the 100 ms limit ends the wait. The error
    // gives the 10 bytes that did arrive and then quotes the request.
    const QString text = errorOf([&] { mobiledevice_recmsg(s.a, request(), 100); });
    QVERIFY2(text.startsWith(
                 QStringLiteral("mobiledevice_recmsg(msg) error, received length: 10.\n<?xml")),
        qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("<string>Hello</string>")));
}

void TestServiceMsg::shortLengthNamesTheCountAndRequest()
{
    setServiceLengthTimeoutMsForTests(100);
    SocketPair s;
    writeRaw(s.b, QByteArray(2, '\0'));
    // The 100 ms set above replaces the 60000 passed here while the length is awaited. Without it
    // the test would last a minute, as two of the four bytes never come.
    const QString text = errorOf([&] { mobiledevice_recmsg(s.a, request(), 60000); });
    QVERIFY2(text.startsWith(QStringLiteral(
                 "mobiledevice_recmsg(msg-length) error, received length: 2.\n<?xml")),
        qPrintable(text));

    // A peer that closes before the length gives the same text with 0.
    SocketPair closed;
    closed.closeB();
    QCOMPARE(errorOf([&] { mobiledevice_recmsg(closed.a, CFType(), 60000); }),
        QStringLiteral("mobiledevice_recmsg(msg-length) error, received length: 0."));
}

void TestServiceMsg::closedPeerGivesErrorWithoutSigpipe()
{
    // The default action of SIGPIPE would end this test process.
    SocketPair s;
    s.closeB();
    // The error names the length, the first part to be written, so sending stops there and the
    // body is not attempted.
    const QString text = errorOf([&] { mobiledevice_sendmsg(s.a, request(), false, 1000); });
    QVERIFY2(text.startsWith(QStringLiteral("mobiledevice_sendmsg(msg-length) error.\n<?xml")),
        qPrintable(text));
}

void TestServiceMsg::quotedMessageIsCutTo800Characters()
{
    CFType msg = CFType::createDictionary();
    // 3000 characters make the XML form clearly longer than 800, so the cut must take effect.
    msg.setValue(QStringLiteral("Long"), CFType::fromString(QString(3000, QLatin1Char('y'))));
    const QString xml = QString::fromUtf8(msg.toPlistData(100));
    QVERIFY(xml.size() > 800);

    SocketPair s;
    s.closeB();
    // Sent as binary, but the error quotes the XML form, which stays readable. The 800 characters
    // are counted after the heading line.
    const QString text = errorOf([&] { mobiledevice_sendmsg(s.a, msg, true, 1000); });
    const QString head = QStringLiteral("mobiledevice_sendmsg(msg-length) error.\n");
    QVERIFY(text.startsWith(head));
    QCOMPARE(text.mid(head.size()), xml.left(800));
}

void TestServiceMsg::passwordsAreBlankedInQuotes()
{
    // One password sits at the top and one in a dictionary inside an array, so the blanking has to
    // go down through both kinds of container.
    CFType inner = CFType::createDictionary();
    inner.setValue(QStringLiteral("Password"), CFType::fromString(QStringLiteral("inner-secret")));
    CFType list = CFType::createArray();
    list.append(inner);
    CFType msg = request();
    msg.setValue(QStringLiteral("Password"), CFType::fromString(QStringLiteral("top-secret")));
    msg.setValue(QStringLiteral("Items"), list);

    SocketPair s;
    s.closeB();
    const QString sent = errorOf([&] { mobiledevice_sendmsg(s.a, msg, false, 1000); });
    SocketPair r;
    // A length without a body makes the receiving call fail after 50 ms and quote its request, so
    // both error paths are covered.
    writeRaw(r.b, beLength(50));
    const QString received = errorOf([&] { mobiledevice_recmsg(r.a, msg, 50); });
    for (const QString &text : { sent, received }) {
        // Both values contain "secret", so one search finds either of them. The key and the other
        // values must remain in the quote.
        QVERIFY2(!text.contains(QStringLiteral("secret")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("<key>Password</key>")));
        QVERIFY(text.contains(QStringLiteral("<string>Hello</string>")));
    }
    // The message itself is untouched.
    QCOMPARE(msg.value(QStringLiteral("Password")).toQString(), QStringLiteral("top-secret"));
}

void TestServiceMsg::wholeMessageQuoteIsBounded_data()
{
    QTest::addColumn<MessageBuilder>("build");
    QTest::addColumn<MessageBuilder>("start"); // a message whose text starts as build's does
    QTest::addColumn<bool>("cut");

    const auto row = [](const char *name, MessageBuilder build, MessageBuilder start, bool cut) {
        QTest::newRow(name) << build << start << cut;
    };
    // Holds a number beyond 32 bits, a fraction, binary data, letters outside ASCII and characters
    // that XML escapes. A short message must be quoted exactly as the property-list writer would
    // print it.
    const MessageBuilder reply = [] {
        CFType sizes = CFType::createArray();
        sizes.append(CFType::fromNumber(qint64(1) << 40)).append(CFType::fromNumber(2.5));
        CFType dict = CFType::createDictionary();
        dict.setValue(QStringLiteral("Sizes"), sizes)
            .setValue(QStringLiteral("Data"), CFType::fromByteArray(QByteArray(3000, '\x01')))
            .setValue(QStringLiteral("Name"), CFType::fromString(QString::fromUtf8("Grüße <&>")));
        CFType message = CFType::createArray();
        message.append(CFType::fromString(QStringLiteral("DLMessageProcessMessage"))).append(dict);
        return message;
    };
    row("ordinary-reply", reply, reply, false);
    const MessageBuilder longText = [] {
        CFType dict = CFType::createDictionary();
        // '&' becomes "&amp;" in XML, so 200000 characters grow to a million. A limit applied to
        // the unescaped text would cut at the wrong place.
        dict.setValue(QStringLiteral("Long"), CFType::fromString(QString(200000, '&')));
        return dict;
    };
    row("long-text", longText, longText, true);
    const MessageBuilder manyItems = [] {
        CFType list = CFType::createArray();
        // Many short items instead of one long one, so the limit must also hold across elements
        // and not just within a single text.
        for (int i = 0; i < 50000; ++i)
            list.append(CFType::fromString(QStringLiteral("item")));
        return list;
    };
    row("many-items", manyItems, manyItems, true);
    const MessageBuilder longData = [] {
        QByteArray bytes(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7);
        return CFType::createArray().append(CFType::fromByteArray(bytes));
    };
    row("long-data", longData, longData, true);
    const MessageBuilder beyondBasicPlane = [] {
        // This character takes four bytes in UTF-8 and two QChars in a QString. The expected cut
        // counts QChars, so counting bytes or whole characters would give another result.
        return CFType::createArray().append(
            CFType::fromString(QString::fromUtf8("\xF0\x9F\x98\x80").repeated(50000)));
    };
    row("text-beyond-basic-plane", beyondBasicPlane, beyondBasicPlane, true);
    // 256 places holding one text of 1 MiB of '&': over a gigabyte as XML.
    row(
        "one-text-held-256-times",
        [] {
            // The same object is appended 256 times, so the message is small in memory but about
            // 1.3 billion characters as XML (256 times 1048576 times 5). The start builder holds
            // the text once, which is enough to compare the first 65536 characters.
            const CFType text = CFType::fromString(QString(1 << 20, '&'));
            CFType list = CFType::createArray();
            for (int i = 0; i < 256; ++i)
                list.append(text);
            return list;
        },
        [] { return CFType::createArray().append(CFType::fromString(QString(1 << 20, '&'))); },
        true);
}

void TestServiceMsg::wholeMessageQuoteIsBounded()
{
    QFETCH(MessageBuilder, build);
    QFETCH(MessageBuilder, start);
    QFETCH(bool, cut);
    const QString quote = mobiledevice_quote_whole_message(build());
    const QString text = QString::fromUtf8(start().toPlistData(100));
    QVERIFY(text.startsWith(QLatin1String("<?xml")));
    if (!cut) {
        QCOMPARE(quote, text);
        return;
    }
    // Makes sure that the comparison text reaches the limit. Otherwise left() would return less
    // and the test would not show where the cut falls.
    QVERIFY(text.size() > 65536);
    QCOMPARE(quote, text.left(65536) + QStringLiteral("\n[... cut]"));
}

// select() cannot handle descriptors from 1024 upwards on common systems. A phone connection can
// get such a number in a program with many open files.
void TestServiceMsg::socketAbove1024Works()
{
    rlimit limit {};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
    const rlim_t wanted = 1600;
    // A process may raise its soft limit up to the hard limit without special rights. If the hard
    // limit is too low, the test is skipped instead of failed.
    if (limit.rlim_cur < wanted) {
        if (limit.rlim_max < wanted)
            QSKIP("the descriptor limit of this machine is below 1600");
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        QVERIFY(setrlimit(RLIMIT_NOFILE, &raised) == 0);
    }
    SocketPair s;
    const int high = 1500;
    // The high number becomes a second name for the same socket. The pair still owns its own
    // descriptor, so the copy is closed separately below.
    QVERIFY(dup2(s.a, high) == high);
    mobiledevice_sendmsg(high, request(), false, 1000);
    // Plays the phone by sending the received bytes back unchanged. The message is small and fully
    // sent by then, so one recv() is enough.
    const CFType echoed = [&] {
        QByteArray wire;
        char buf[4096];
        const ssize_t n = ::recv(s.b, buf, sizeof buf, 0);
        wire.append(buf, n > 0 ? n : 0);
        writeRaw(s.b, wire);
        return mobiledevice_recmsg(high, CFType(), 1000);
    }();
    ::close(high);
    QCOMPARE(echoed.value(QStringLiteral("Command")).toQString(), QStringLiteral("Hello"));
}

void TestServiceMsg::slowPeerWithSmallBuffersGetsWholeMessages()
{
    SocketPair s;
    // The message is far larger than these buffers, so it cannot be sent or received in one go.
    // Both calls have to carry on after partial transfers and wait in between.
    const int small = 4096;
    setsockopt(s.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(s.b, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    QByteArray payload(256 * 1024, '\0');
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7);
    CFType msg = CFType::createDictionary();
    msg.setValue(QStringLiteral("Data"), CFType::fromByteArray(payload));

    // The peer reads in small pieces with pauses, then sends the same frame back slowly.
    std::thread peer([&] {
        QByteArray got;
        char buf[1000];
        quint32 need = 0;
        // need stays 0 until four bytes have arrived and give the body's length. After that the
        // loop runs until the body and those four bytes are complete.
        while (need == 0 || got.size() < qsizetype(need) + 4) {
            const ssize_t n = ::recv(s.b, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            got.append(buf, n);
            if (need == 0 && got.size() >= 4)
                need = qFromBigEndian<quint32>(got.constData());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        for (qsizetype at = 0; at < got.size(); at += 1000) {
            writeRaw(s.b, got.mid(at, 1000));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    mobiledevice_sendmsg(s.a, msg, true, 5000);
    const CFType back = mobiledevice_recmsg(s.a, CFType(), 5000);
    peer.join();
    QCOMPARE(back.value(QStringLiteral("Data")).toByteArray(), payload);
}

void TestServiceMsg::signalDuringWaitIsRetried()
{
    struct sigaction action
    {
    };
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the wait sees EINTR
    struct sigaction previous
    {
    };
    QVERIFY(sigaction(SIGUSR1, &action, &previous) == 0);

    SocketPair s;
    // Taken before the peer starts, so the signal goes to the thread that waits for the message
    // and not to the peer itself.
    const pthread_t self = pthread_self();
    // The signal comes after 50 ms and the message after about 100 ms. A wait that ended at the
    // signal would find no data, while one that resumes gets the message well within 2000 ms.
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pthread_kill(self, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        writeRaw(s.b, frame(request().toPlistData(100)));
    });
    const CFType reply = mobiledevice_recmsg(s.a, CFType(), 2000);
    peer.join();
    // The old action is restored after the peer has ended, because SIGUSR1 would end the process
    // under its default action.
    sigaction(SIGUSR1, &previous, nullptr);
    QCOMPARE(reply.value(QStringLiteral("Command")).toQString(), QStringLiteral("Hello"));
}

void TestServiceMsg::waitWithoutLimit()
{
    SocketPair s;
    // Nothing has been written yet, so the wait runs out after 50 ms and returns 0.
    QCOMPARE(mobiledevice_wait_socket(s.a, 50, true), 0);
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        writeRaw(s.b, "abc");
    });
    // Here 0 means no limit, not an immediate return: the data comes 80 ms later and the result
    // must still be positive.
    QVERIFY(mobiledevice_wait_socket(s.a, 0, true) > 0);
    char buf[3];
    QCOMPARE(mobiledevice_recv_bytes(s.a, buf, 3, -1), 3);
    peer.join();
    // Sending no bytes is valid and reports 0 sent.
    QCOMPARE(mobiledevice_send_bytes(s.a, buf, 0, 100), 0);
    QCOMPARE(mobiledevice_close_socket(s.a), 0);
    // The socket was closed by the call above, so the pair must forget the number or its
    // destructor would close it a second time.
    s.a = -1;
}

QTEST_GUILESS_MAIN(TestServiceMsg)
#include "tst_servicemsg.moc"
