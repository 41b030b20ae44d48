// The file-service client: its packets on the wire, reading and writing in chunks, path
// information and listings against the simulated phone, and replies a lying phone might send.

#include "afcclient.h"
#include "afcprotocol.h"
#include "afcserver.h"
#include "afctestutil.h"
#include "mobiledeviceloader.h"
#include "simphone.h"
#include "testenv.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The length must be 8 before qToLittleEndian writes through data(), which does not grow the
// array. le64(43) gives 2b followed by seven zero bytes on a host of either byte order.
QByteArray le64(quint64 v)
{
    QByteArray b(8, '\0');
    qToLittleEndian<quint64>(v, b.data());
    return b;
}

// A reply header announcing entireLength, then payload.
QByteArray packet(quint64 operation, const QByteArray &payload, qint64 entireLength = -1,
    const QByteArray &magic = "CFA6LPAA")
{
    // The header takes 40 bytes: 8 of magic and four 8-byte fields. With the default of -1 the
    // length is honest, so an 8-byte status payload announces 48. Zero or more is used as given,
    // which lets a row announce a length that does not match the bytes sent.
    const quint64 entire = entireLength < 0 ? quint64(40 + payload.size()) : quint64(entireLength);
    // Both length fields carry the same value, then come packet number 0, the operation and the
    // payload. The payload follows unchanged even when the announced length says otherwise.
    return magic + le64(entire) + le64(entire) + le64(0) + le64(operation) + payload;
}

} // namespace

// Drives AfcClient and the throwing mobiledevice_afc_* calls below it in two ways. Where exact
// bytes matter, the client gets one end of a socket pair and a thread answers on the other.
// Elsewhere startPhone() attaches a simulated phone whose media folder is a real folder on the
// host, so results can be checked on disk, and single replies can be replaced by queueing them
// beforehand. init() resets the phone and builds the folder that startPhone() then uses, so that
// order matters.
class TestAfcClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void removeRequestBytes();
    void chunkedReadAndWrite();
    void modificationTime_data();
    void modificationTime();
    void statAndList();
    void missingToldFromFailed_data();
    void missingToldFromFailed();
    void hostileReplies_data();
    void hostileReplies();
    void oddListingNames();

private:
    AMDeviceRef startPhone();
    QTemporaryDir m_dir;
    QString m_media;
};

void TestAfcClient::initTestCase()
{
    // Qt Test runs no test function when initTestCase fails, so a library that does not load is
    // reported once, here.
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
    // A hostile reply must fail, not hang the suite.
    setAfcTimeoutMsForTests(2000);
}

// Qt Test calls this before each test function and again before each data row, so no row sees
// files or queued replies left by another.
void TestAfcClient::init()
{
    simphone_reset();
    // m_dir lives as long as the test object, so the folder name has to differ for each run: the
    // row "bad-magic" of hostileReplies works in media-hostileReplies-bad-magic. Tests without
    // data have no tag and use the function name alone.
    m_media = m_dir.filePath(QStringLiteral("media-%1").arg(QTest::currentTestFunction()));
    if (QTest::currentDataTag())
        m_media += QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag());
    QDir().mkpath(m_media + QStringLiteral("/Documents/sub"));
    QVERIFY(writeTestFile(m_media + QStringLiteral("/Documents/kik.sqlite"), "db"));
    QVERIFY(writeTestFile(m_media + QStringLiteral("/top.txt"), "top"));
    // The first argument is the target and the second the new link. statAndList() needs it as an
    // entry that is neither file nor folder.
    QVERIFY(QFile::link(m_media + QStringLiteral("/top.txt"), m_media + QStringLiteral("/link")));
}

// Call it after init(), which resets the simulator and sets m_media. Requests and counts made
// through the returned phone start from that reset state.
AMDeviceRef TestAfcClient::startPhone()
{
    AMDeviceRef phone = simphone_attach("00008030-0000000000000afc");
    simphone_set_media_folder(phone, QFile::encodeName(m_media).constData());
    return phone;
}

// Compares a remove request byte for byte. The path "/a" with its ending NUL is 3 bytes, so the
// whole packet is 40 + 3 = 43.
void TestAfcClient::removeRequestBytes()
{
    int sv[2];
    QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    QByteArray request(43, '\0');
    bool received = false;
    std::thread peer([&] {
        // Exactly 43 bytes are awaited; a shorter request would not satisfy this call, and the
        // bytes are compared after the join.
        received = afcserver_recv_all(sv[1], request.data(), 43);
        // Eight zero bytes are a status of 0, which remove() reports as success.
        afcserver_send_reply(sv[1], AFC_OP_STATUS, std::string(8, '\0'));
        afcserver_drain(sv[1]);
        ::close(sv[1]);
    });
    {
        // With a null device the client is not started; it works on the descriptor put into sock.
        // The inner scope ends before join(), so the client's end is closed while the peer is
        // still draining.
        AfcClient client(nullptr);
        client.sock = sv[0];
        QVERIFY(client.remove(QStringLiteral("/a")));
    } // closes sv[0]
    // request and received are written by the thread, so they are read only after it has ended.
    peer.join();
    QVERIFY(received);
    // The packet number field is expected to hold the number of the socket descriptor. sv[0] is
    // used here as a plain integer; the descriptor itself is already closed.
    const QByteArray expected = QByteArray("CFA6LPAA") + le64(43) + le64(43) + le64(quint64(sv[0]))
        + le64(8) + QByteArray("/a\0", 3);
    QCOMPARE(request.toHex(), expected.toHex());

    // A socket value of 0 still gives a packet number.
    QCOMPARE(AfcHeader(0, 8).toBytes().mid(24, 8).toHex(), le64(0xFFFFFFFFu).toHex());
}

void TestAfcClient::chunkedReadAndWrite()
{
    AMDeviceRef phone = startPhone();
    // That is 196611 bytes: three read chunks of 65536 and 3 more. pattern() starts these chunks
    // with the bytes 0, 128, 1 and 130, so a chunk that is swapped or repeated fails the
    // comparison.
    const QByteArray content = pattern(3 * 65536 + 3);
    QVERIFY(writeTestFile(m_media + QStringLiteral("/in.bin"), content));
    AfcClient client(phone);
    client.startThrow(QString());

    AfcFile in;
    QVERIFY(client.openRead(QStringLiteral("/in.bin"), &in));
    // The 100 spare bytes make the reader ask beyond the end of the file, so it must stop at the
    // end and return the file's size, not the buffer's.
    QByteArray buffer(content.size() + 100, '\0');
    QCOMPARE(in.read(buffer.data(), int(buffer.size())), int(content.size()));
    QVERIFY(buffer.left(content.size()) == content);
    // Three full chunks, one of 3 bytes, and one that finds the end.
    QCOMPARE(simphone_afc_count(phone, AFC_OP_FILE_READ), 5);
    in.close();

    AfcFile exact;
    QVERIFY(client.openRead(QStringLiteral("/in.bin"), &exact));
    // The phone's counts add up over the whole test, so the second read is measured as a
    // difference.
    const int before = simphone_afc_count(phone, AFC_OP_FILE_READ);
    QCOMPARE(exact.read(buffer.data(), int(content.size())), int(content.size()));
    // Here the buffer is full after 3 x 65536 + 3 bytes, so the extra request that finds the end
    // is not sent: four instead of five.
    QCOMPARE(simphone_afc_count(phone, AFC_OP_FILE_READ) - before, 4);
    exact.close();

    AfcFile out;
    QVERIFY(client.openWrite(QStringLiteral("/Documents/out.bin"), &out));
    QCOMPARE(out.write(content.constData(), int(content.size())), int(content.size()));
    // Seven requests mean that writes go out in smaller pieces than reads. Pieces of 32768 bytes
    // fit: 6 x 32768 = 196608, and the last 3 bytes take the seventh.
    QCOMPARE(simphone_afc_count(phone, AFC_OP_FILE_WRITE), 7);
    out.close();
    // One close for each of in, exact and out.
    QCOMPARE(simphone_afc_count(phone, AFC_OP_FILE_CLOSE), 3);
    QVERIFY(readTestFile(m_media + QStringLiteral("/Documents/out.bin")) == content);

    // Nothing to read or write sends nothing.
    const int reads = simphone_afc_count(phone, AFC_OP_FILE_READ);
    // No file is open at this point. Handle 1 does not matter, because a length of 0 returns
    // before a request is made, as the unchanged counts below show.
    QCOMPARE(mobiledevice_afc_file_read_throw(client.sock, 1, buffer.data(), 0), 0);
    QCOMPARE(mobiledevice_afc_file_write_throw(client.sock, 1, buffer.data(), 0), 0);
    QCOMPARE(simphone_afc_count(phone, AFC_OP_FILE_READ), reads);
    QCOMPARE(simphone_afc_count(phone, AFC_OP_FILE_WRITE), 7);
}

// An information reply is a run of NUL-ended names and values, so the byte count is passed
// explicitly; otherwise QByteArray would stop at the first NUL. The literals are split before the
// digits because "\0" followed by 2 would be read as the single octal escape \02.
void TestAfcClient::modificationTime_data()
{
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<bool>("hasDate");
    // st_mtime is in nanoseconds: 2999999 is 2.999999 ms and must give 2, so the value is cut, not
    // rounded.
    QTest::newRow("one-ns-short-of-3-ms") << QByteArray("st_ifmt\0S_IFREG\0st_mtime\0"
                                                        "2999999\0",
        33) << qint64(2) << true;
    // Before 1970 the cut goes toward zero as well: -1500000 ns is -1.5 ms and gives -1, where
    // rounding down would give -2.
    QTest::newRow("minus-1.5-ms") << QByteArray("st_ifmt\0S_IFREG\0st_mtime\0"
                                                "-1500000\0",
        34) << qint64(-1) << true;
    // Without st_mtime the date must be invalid, not the epoch. The 0 in the ms column is not
    // compared for this row.
    QTest::newRow("no-mtime") << QByteArray("st_ifmt\0s_ifdir\0st_size\0"
                                            "12\0",
        27) << qint64(0) << false;
}

void TestAfcClient::modificationTime()
{
    QFETCH(QByteArray, info);
    QFETCH(qint64, ms);
    QFETCH(bool, hasDate);
    int sv[2];
    QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The thread uses sv and info by reference, so it has to be joined before this function
    // returns.
    std::thread peer([&] {
        AfcRequest request;
        if (afcserver_read_request(sv[1], &request))
            afcserver_send_reply(sv[1], AFC_OP_DATA, info.toStdString());
        afcserver_drain(sv[1]);
        ::close(sv[1]);
    });
    // Declared outside the block so that it outlives the client, whose end of the socket has to be
    // closed for the peer to finish.
    _AfcFileInfo result;
    {
        AfcClient client(nullptr);
        client.sock = sv[0];
        result = client.stat(QStringLiteral("/f"));
    }
    peer.join();
    QCOMPARE(result.path, QStringLiteral("/f"));
    QVERIFY(result.exists());
    QCOMPARE(result.mtime.isValid(), hasDate);
    if (hasDate)
        QCOMPARE(result.mtime.toMSecsSinceEpoch(), ms);
    else
        QVERIFY(result.isDir()); // the kind in lower case still counts
}

void TestAfcClient::statAndList()
{
    AMDeviceRef phone = startPhone();
    AfcClient client(phone);
    client.startThrow(QString());

    const _AfcFileInfo docs = client.stat(QStringLiteral("/Documents"));
    QVERIFY(docs.isDir());
    const _AfcFileInfo top = client.stat(QStringLiteral("/top.txt"));
    QVERIFY(top.isFile());
    QCOMPARE(top.size, qint64(3));
    // Compared in whole seconds, so a difference in the fraction of a second between the two
    // routes does not count.
    QCOMPARE(top.mtime.toSecsSinceEpoch(),
        QFileInfo(m_media + QStringLiteral("/top.txt")).lastModified().toSecsSinceEpoch());
    QCOMPARE(client.stat(QStringLiteral("/link")).ifmt, QStringLiteral("S_IFLNK"));
    const _AfcFileInfo missing = client.stat(QStringLiteral("/nothing"));
    QVERIFY(!missing.exists());
    // A missing path yields a result without a path, so callers must look at exists() before using
    // one.
    QVERIFY(missing.path.isEmpty());

    auto paths = [](const QList<_AfcFileInfo> &list) {
        QStringList out;
        for (const _AfcFileInfo &i : list)
            out << i.path;
        return out;
    };
    // The link is neither a file nor a folder; "." and ".." are never entries.
    QCOMPARE(paths(client.list(QStringLiteral("/"))),
        QStringList({ QStringLiteral("/Documents"), QStringLiteral("/top.txt") }));
    QCOMPARE(paths(client.list(QStringLiteral("/Documents"))),
        QStringList({ QStringLiteral("/Documents/kik.sqlite"), QStringLiteral("/Documents/sub") }));
    // list() gives an empty list for a missing folder just as for an empty one; listThrow() is the
    // call that tells failures apart.
    QVERIFY(client.list(QStringLiteral("/nothing")).isEmpty());
    // The phone refuses paths above its root.
    QVERIFY(client.list(QStringLiteral("/../..")).isEmpty());

    // "new" does not exist yet, so this one call has to create both levels.
    QVERIFY(client.mkdir(QStringLiteral("/Documents/new/deeper")));
    QVERIFY(QFileInfo(m_media + QStringLiteral("/Documents/new/deeper")).isDir());
    QVERIFY(client.rename(QStringLiteral("/top.txt"), QStringLiteral("/Documents/top.txt")));
    QVERIFY(client.remove(QStringLiteral("/Documents/top.txt")));
    // The first remove took the file away, so the second meets a missing path and returns false
    // without throwing.
    QVERIFY(!client.remove(QStringLiteral("/Documents/top.txt")));
    // The lower layer throws for the same situation, and its text carries the phone's status: 8
    // for a path that is not there.
    QCOMPARE(
        errorOf([&] { mobiledevice_afc_remove_path_throw(client.sock, QStringLiteral("/gone")); }),
        QStringLiteral("read AFC failed, received AFC_OP_STATUS, param1=8."));
    AfcFile file;
    QVERIFY(!client.openRead(QStringLiteral("/nothing"), &file));
    // A failed open must leave the handle at 0.
    QCOMPARE(file.handle, quint64(0));
}

void TestAfcClient::missingToldFromFailed_data()
{
    QTest::addColumn<bool>("listing"); // listThrow, else statThrow
    QTest::addColumn<QString>("path");
    QTest::addColumn<quint64>("operation"); // whose nth reply is replaced (0: none)
    QTest::addColumn<int>("nth");
    QTest::addColumn<QByteArray>("reply"); // empty: the connection closes instead
    QTest::addColumn<QString>("error"); // empty: no exception
    QTest::addColumn<QStringList>("paths"); // what was found

    const quint64 info = AFC_OP_GET_FILE_INFO;
    // Status 7 stands for a failure other than absence, and 8 is the one status that means "not
    // found". The rows below differ in which of the two the phone sends.
    const QByteArray refused = packet(AFC_OP_STATUS, le64(7));
    const QByteArray notFound = packet(AFC_OP_STATUS, le64(8));
    const QString status7 = "read AFC failed, received AFC_OP_STATUS, param1=7.";
    QTest::newRow("stat-file") << false << "/top.txt" << quint64(0) << 0 << QByteArray()
                               << QString() << QStringList { "/top.txt" };
    QTest::newRow("stat-missing") << false << "/nothing" << quint64(0) << 0 << QByteArray()
                                  << QString() << QStringList();
    // /top.txt does exist on the phone. The refusal has to surface as an error and must not turn
    // into "no such file".
    QTest::newRow("stat-refused") << false << "/top.txt" << info << 1 << refused
                                  << "can not read the information of /top.txt. " + status7
                                  << QStringList();
    QTest::newRow("stat-connection-closed")
        << false << "/top.txt" << info << 1 << QByteArray()
        << "can not read the information of /top.txt. read AFC header failed." << QStringList();
    // The reply is well formed but lacks st_ifmt. A result without a kind would look like a
    // missing path, so this has to throw.
    QTest::newRow("stat-without-kind")
        << false << "/top.txt" << info << 1
        << packet(AFC_OP_DATA,
               QByteArray("st_size\0"
                          "3\0",
                   10))
        << "can not read the information of /top.txt. The iPhone gave no kind for it."
        << QStringList();
    // The path is put into the text with its HTML characters escaped. It need not exist on the
    // phone, since the reply to the request is replaced.
    QTest::newRow("stat-escapes-path")
        << false << "/<b>" << info << 1 << refused
        << "can not read the information of /&lt;b&gt;. " + status7 << QStringList();
    QTest::newRow("list-folder") << true << "/Documents" << quint64(0) << 0 << QByteArray()
                                 << QString()
                                 << QStringList { "/Documents/kik.sqlite", "/Documents/sub" };
    QTest::newRow("list-missing") << true << "/nothing" << quint64(0) << 0 << QByteArray()
                                  << QString() << QStringList();
    QTest::newRow("list-refused") << true << "/Documents" << quint64(AFC_OP_READ_DIR) << 1
                                  << refused << "can not list /Documents. " + status7
                                  << QStringList();
    QTest::newRow("list-connection-closed")
        << true << "/Documents" << quint64(AFC_OP_READ_DIR) << 1 << QByteArray()
        << "can not list /Documents. read AFC header failed." << QStringList();
    // The first information request of a listing is for kik.sqlite and the second for sub, so nth
    // 2 hits sub. One refused entry fails the whole listing, and kik.sqlite is not returned
    // either.
    QTest::newRow("list-entry-refused")
        << true << "/Documents" << info << 2 << refused
        << "can not read the information of /Documents/sub. " + status7 << QStringList();
    // An entry gone between the listing and the look at it is no failure.
    QTest::newRow("list-entry-gone") << true << "/Documents" << info << 1 << notFound << QString()
                                     << QStringList { "/Documents/sub" };
}

// Only the phone's "not found" makes a path absent; every other failure throws.
void TestAfcClient::missingToldFromFailed()
{
    QFETCH(bool, listing);
    QFETCH(QString, path);
    QFETCH(quint64, operation);
    QFETCH(int, nth);
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    QFETCH(QStringList, paths);
    AMDeviceRef phone = startPhone();
    AfcClient client(phone);
    client.startThrow(QString());
    // Queued replies are used in order, so nth - 1 normal ones go ahead of the replacement. With
    // nth 2 the loop queues one, with nth 1 none, and with operation 0 nothing is queued at all.
    for (int i = 1; operation && i < nth; ++i)
        simphone_afc_next_reply(phone, operation, nullptr, SIMPHONE_AFC_NORMAL);
    if (operation && reply.isEmpty())
        simphone_afc_next_reply(phone, operation, nullptr, SIMPHONE_AFC_CLOSE);
    else if (operation)
        simphone_afc_next_reply(phone, operation, reply.constData(), size_t(reply.size()));

    QStringList found;
    // If listThrow() or statThrow() throws, the lines that fill found are not reached, so the
    // error rows expect an empty list.
    const QString text = errorOf([&] {
        if (listing) {
            for (const _AfcFileInfo &entry : client.listThrow(path))
                found << entry.path;
        } else if (const _AfcFileInfo info = client.statThrow(path); info.exists()) {
            found << info.path;
        }
    });
    QCOMPARE(text, error);
    QCOMPARE(found, paths);
}

void TestAfcClient::hostileReplies_data()
{
    QTest::addColumn<quint64>("operation"); // whose next reply is replaced
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error"); // of the request layer; empty: no exception

    const QByteArray dataFailed = "read AFC file block data failed.";
    const QByteArray headerFailed = "read AFC header failed.";
    // Announces a payload of 2^40 bytes and sends none. The client has to give up with an error
    // instead of taking the number at its word.
    QTest::newRow("oversized-entire-length")
        << quint64(AFC_OP_GET_FILE_INFO) << packet(AFC_OP_DATA, {}, qint64(40) + (qint64(1) << 40))
        << QString::fromLatin1(dataFailed);
    // The announced payload is 2^32 + 1 bytes. Cut to 32 bits that would be 1, exactly the one
    // byte sent, and the reply would pass; the length must be kept in 64 bits.
    QTest::newRow("length-beyond-32-bits")
        << quint64(AFC_OP_GET_FILE_INFO) << packet(AFC_OP_DATA, "x", (qint64(1) << 32) + 41)
        << QString::fromLatin1(dataFailed);
    QTest::newRow("bad-magic") << quint64(AFC_OP_GET_FILE_INFO)
                               << packet(AFC_OP_DATA, "st_ifmt\0S_IFREG\0", -1, "CFA6LPAB")
                               << QString::fromLatin1(headerFailed);
    // One less than the header itself. Taking 40 from 39 in unsigned arithmetic would give a huge
    // payload length, so the header has to be rejected first.
    QTest::newRow("entire-length-39")
        << quint64(AFC_OP_GET_FILE_INFO) << packet(AFC_OP_DATA, {}, 39)
        << QString::fromLatin1(headerFailed);
    // The magic and one byte of the length arrive, and the other 31 header bytes do not.
    QTest::newRow("cut-header") << quint64(AFC_OP_GET_FILE_INFO) << QByteArray("CFA6LPAA\x30", 9)
                                << QString::fromLatin1(headerFailed);
    // The test asks for 10 bytes and gets 20. Accepting them would write past the length the
    // caller gave.
    QTest::newRow("over-long-read-reply")
        << quint64(AFC_OP_FILE_READ) << packet(AFC_OP_DATA, QByteArray(20, 'x'))
        << QString::fromLatin1(dataFailed);
    QTest::newRow("3-byte-status")
        << quint64(AFC_OP_REMOVE_PATH) << packet(AFC_OP_STATUS, QByteArray(3, '\0'))
        << QString::fromLatin1(dataFailed);
    QTest::newRow("unknown-opcode")
        << quint64(AFC_OP_REMOVE_PATH) << packet(99, le64(7))
        << QStringLiteral("read AFC failed, Unknown operation code received 99, param1=7.");
    // Two bytes are too few for the 8-byte param1, so the text shows 0.
    QTest::newRow("short-unknown-opcode")
        << quint64(AFC_OP_REMOVE_PATH) << packet(5, QByteArray(2, '\0'))
        << QStringLiteral("read AFC failed, Unknown operation code received 5, param1=0.");
    // A handle takes 8 bytes and only 4 arrive. No exception is expected, but the handle must be
    // 0; the bytes are 1 and not 0 so that a partly read handle would show.
    QTest::newRow("4-byte-open-reply")
        << quint64(AFC_OP_FILE_OPEN) << packet(AFC_OP_FILE_OPEN_RESULT, QByteArray(4, '\1'))
        << QString();
    QTest::newRow("close-midway") << quint64(AFC_OP_FILE_READ) << QByteArray()
                                  << QString::fromLatin1(headerFailed);
}

void TestAfcClient::hostileReplies()
{
    QFETCH(quint64, operation);
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    AMDeviceRef phone = startPhone();
    QVERIFY(writeTestFile(m_media + QStringLiteral("/f.bin"), pattern(100000)));
    AfcClient client(phone);
    client.startThrow(QString());

    QByteArray buffer(100000, '\0');
    AfcFile file;
    // The file is opened before replies are queued, because the read needs a real handle from the
    // phone.
    if (operation == AFC_OP_FILE_READ)
        QVERIFY(client.openRead(QStringLiteral("/f.bin"), &file));
    if (reply.isEmpty()) {
        // The first chunk arrives, then the phone goes away.
        simphone_afc_next_reply(phone, operation, nullptr, SIMPHONE_AFC_NORMAL);
        // Reading 100000 bytes takes a request for 65536 and one for the remaining 34464; the
        // second one meets the closed connection. The data already received must not hide the
        // error.
        simphone_afc_next_reply(phone, operation, nullptr, SIMPHONE_AFC_CLOSE);
    } else {
        simphone_afc_next_reply(phone, operation, reply.constData(), size_t(reply.size()));
    }

    QString text;
    // Starts at 1 so that the 0 checked below can only have come from the call.
    quint64 handle = 1;
    // The row's operation picks the request to send, since the queued reply waits for that
    // operation alone.
    switch (operation) {
    case AFC_OP_GET_FILE_INFO:
        text = errorOf(
            [&] { mobiledevice_afc_get_file_info_throw(client.sock, QStringLiteral("/f.bin")); });
        break;
    case AFC_OP_FILE_READ:
        text = errorOf([&] {
            mobiledevice_afc_file_read_throw(client.sock, file.handle, buffer.data(),
                reply.isEmpty() ? uint(buffer.size()) : 10u);
        });
        break;
    case AFC_OP_REMOVE_PATH:
        text = errorOf(
            [&] { mobiledevice_afc_remove_path_throw(client.sock, QStringLiteral("/f.bin")); });
        break;
    case AFC_OP_FILE_OPEN:
        text = errorOf([&] {
            handle = mobiledevice_afc_file_open_throw(client.sock, QStringLiteral("/f.bin"), 1);
        });
        QCOMPARE(handle, quint64(0));
        break;
    }
    QCOMPARE(text, error);
    // The file on the phone is untouched whatever the reply said.
    QCOMPARE(readTestFile(m_media + QStringLiteral("/f.bin")).size(), 100000);
}

void TestAfcClient::oddListingNames()
{
    AMDeviceRef phone = startPhone();
    AfcClient client(phone);
    client.startThrow(QString());
    // An empty name would be the folder itself, "a/b" and "./" other paths: none is an entry.
    const QByteArray names("\0a/b\0./\0.\0..\0top.txt\0trailing", 29);
    // The packet holds NUL bytes, so its length is passed separately. Both temporaries last until
    // the call returns.
    simphone_afc_next_reply(phone, AFC_OP_READ_DIR, packet(AFC_OP_DATA, names).constData(),
        size_t(packet(AFC_OP_DATA, names).size()));
    const QList<_AfcFileInfo> list = client.list(QStringLiteral("/"));
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().path, QStringLiteral("/top.txt"));
    // One information request shows that the odd names were dropped before the phone was asked
    // about them. "trailing" is dropped too: the 29 bytes end before the literal's closing NUL, so
    // that name is unterminated.
    QCOMPARE(simphone_afc_count(phone, AFC_OP_GET_FILE_INFO), 1);
    // An entry whose information is refused is left out; the others stay.
    simphone_afc_next_reply(phone, AFC_OP_GET_FILE_INFO, nullptr, SIMPHONE_AFC_NORMAL);
    // 40 is the number of bytes sent, 39 the length the header claims. The normal reply queued
    // before it serves kik.sqlite, so this one hits sub.
    simphone_afc_next_reply(
        phone, AFC_OP_GET_FILE_INFO, packet(AFC_OP_DATA, {}, 39).constData(), 40);
    // Here list() differs from listThrow(), which throws when an entry's information is refused.
    const QList<_AfcFileInfo> docs = client.list(QStringLiteral("/Documents"));
    QCOMPARE(docs.size(), 1);
    QCOMPARE(docs.first().path, QStringLiteral("/Documents/kik.sqlite"));
}

// Makes a main() with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestAfcClient)
#include "tst_afcclient.moc"
