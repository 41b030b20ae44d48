// Opening a file-service client: the phone's media area, an app's container through
// house_arrest, and the ways the phone refuses or stays silent.

#include "afcclient.h"
#include "afcserver.h"
#include "afctestutil.h"
#include "mobiledeviceloader.h"
#include "serviceframe.h"
#include "simphone.h"
#include "testenv.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

namespace {

const char kUdid[] = "00008030-00000000000000ae";

// A house_arrest peer that reads the request and answers one frame with these bytes.
void answerGarbage(AMDeviceRef, int fd, void *)
{
    char head[4];
    if (afcserver_recv_all(fd, head, 4)) {
        // The length is big-endian: 00 00 01 2c is 1 * 256 + 44 = 300. Each byte goes through
        // quint8 first because char may be signed, and 0x80 would otherwise widen to 0xffffff80.
        const quint32 length = (quint32(quint8(head[0])) << 24) | (quint32(quint8(head[1])) << 16)
            | (quint32(quint8(head[2])) << 8) | quint32(quint8(head[3]));
        std::string body(length, '\0');
        afcserver_recv_all(fd, body.data(), length);
        // A well-formed frame around bytes that are no property list: length 0x0b = 11, then the
        // 11 characters of the text. The 15 sent below are 4 + 11 and leave out the literal's
        // closing zero.
        const char reply[] = "\0\0\0\x0bnot a plist";
        afcserver_send_all(fd, reply, 15);
    }
    afcserver_drain(fd);
    ::close(fd);
}

// A peer that never answers.
void silent(AMDeviceRef, int fd, void *)
{
    // The connection stays open while this reads, so the client runs into its time-out and not
    // into a closed connection.
    afcserver_drain(fd);
    ::close(fd);
}

QStringList paths(const QList<_AfcFileInfo> &list)
{
    QStringList out;
    for (const _AfcFileInfo &i : list)
        out << i.path;
    return out;
}

} // namespace

// Starts clients on a phone with two distinct areas: the media folder holds DCIM and the app
// container holds Documents, so a listing of the root tells which one was reached. init() resets
// and attaches the phone for each test, while m_dir lives as long as the test object and is filled
// again each time.
class TestHouseArrest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void knownAppGetsItsContainer();
    void refusalShowsTheReply();
    void unreadableReplyIsARefusal();
    void emptyAppIdStartsTheFileService();
    void silentPeerGivesTheReceiveError();

private:
    QTemporaryDir m_dir;
    AMDeviceRef m_phone = nullptr;
};

void TestHouseArrest::initTestCase()
{
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
}

void TestHouseArrest::init()
{
    simphone_reset();
    m_phone = simphone_attach(kUdid);
    const QString media = m_dir.filePath(QStringLiteral("media"));
    const QString container = m_dir.filePath(QStringLiteral("container"));
    // mkpath() also succeeds for a folder that exists, which matters because m_dir is kept between
    // tests.
    QDir().mkpath(media + QStringLiteral("/DCIM"));
    QDir().mkpath(container + QStringLiteral("/Documents"));
    QVERIFY(writeTestFile(container + QStringLiteral("/Documents/kik.sqlite"), "db"));
    simphone_set_media_folder(m_phone, QFile::encodeName(media).constData());
    simphone_set_app_container(m_phone, "com.kik.chat", QFile::encodeName(container).constData());
}

void TestHouseArrest::cleanup()
{
    // Qt Test calls cleanup() after a failed check too, so the 200 from
    // silentPeerGivesTheReceiveError() does not reach a later test.
    setServiceLengthTimeoutMsForTests(0);
}

void TestHouseArrest::knownAppGetsItsContainer()
{
    AfcClient client(m_phone);
    client.startThrow(QStringLiteral("com.kik.chat"));
    // 0 to 2 are the standard streams, and the client uses 0 for no connection, as the check after
    // close() shows.
    QVERIFY(client.sock >= 3);
    QCOMPARE(paths(client.list(QStringLiteral("/"))), QStringList { QStringLiteral("/Documents") });
    QCOMPARE(client.stat(QStringLiteral("/Documents/kik.sqlite")).size, qint64(2));
    QCOMPARE(simphone_service_starts(m_phone, "com.apple.mobile.house_arrest"), 1);
    QCOMPARE(simphone_service_starts(m_phone, "com.apple.afc"), 0);

    // A second start closes the first connection: its server ends.
    QCOMPARE(simphone_running_services(), 1);
    // A null app id leads to the media folder, here on a client that is still connected to the
    // container.
    client.startThrow(QString());
    QCOMPARE(paths(client.list(QStringLiteral("/"))), QStringList { QStringLiteral("/DCIM") });
    // The old server ends in its own time, so the count may be 2 for a moment.
    QTRY_COMPARE_WITH_TIMEOUT(simphone_running_services(), 1, 5000);
    QCOMPARE(client.close(), 0);
    QCOMPARE(client.sock, 0);
    QTRY_COMPARE_WITH_TIMEOUT(simphone_running_services(), 0, 5000);
}

void TestHouseArrest::refusalShowsTheReply()
{
    AfcClient client(m_phone);
    const QString text = errorOf([&] { client.startThrow(QStringLiteral("com.example.none")); });
    const QString prefix = QStringLiteral("can not find com.example.none.<br/>");
    // The message holds markup, so the reply is quoted with its angle brackets escaped.
    QVERIFY2(text.startsWith(prefix + QStringLiteral("&lt;?xml")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("&lt;key&gt;Error&lt;/key&gt;")));
    QVERIFY(text.contains(QStringLiteral("&lt;string&gt;InstallationLookupFailed&lt;/string&gt;")));
    // Only the line break is markup.
    QVERIFY(!text.mid(prefix.size()).contains(QLatin1Char('<')));
    QVERIFY(!text.mid(prefix.size()).contains(QLatin1Char('>')));
    // The started connection stays with the client until it goes.
    QVERIFY(client.sock != 0);
}

void TestHouseArrest::unreadableReplyIsARefusal()
{
    simphone_set_device_service(m_phone, "com.apple.mobile.house_arrest", answerGarbage, nullptr);
    AfcClient client(m_phone);
    // Nothing could be parsed, so the message ends after the line break with no reply quoted.
    QCOMPARE(errorOf([&] { client.startThrow(QStringLiteral("com.kik.chat")); }),
        QStringLiteral("can not find com.kik.chat.<br/>"));
}

void TestHouseArrest::emptyAppIdStartsTheFileService()
{
    AfcClient client(m_phone);
    client.startThrow(QString());
    QCOMPARE(simphone_service_starts(m_phone, "com.apple.afc"), 1);
    QCOMPARE(simphone_service_starts(m_phone, "com.apple.mobile.house_arrest"), 0);
    QVERIFY(client.stat(QStringLiteral("/DCIM")).isDir());
}

void TestHouseArrest::silentPeerGivesTheReceiveError()
{
    simphone_set_device_service(m_phone, "com.apple.mobile.house_arrest", silent, nullptr);
    setServiceLengthTimeoutMsForTests(200);
    AfcClient client(m_phone);
    const QString text = errorOf([&] { client.startThrow(QStringLiteral("com.kik.chat")); });
    // Length 0 means that not one byte of the 4-byte length came in before the time-out.
    QVERIFY2(text.startsWith(
                 QStringLiteral("mobiledevice_recmsg(msg-length) error, received length: 0.\n")),
        qPrintable(text));
    // The peer sent nothing, so this word comes from the client's own side of the exchange.
    QVERIFY(text.contains(QStringLiteral("VendContainer")));
}

QTEST_GUILESS_MAIN(TestHouseArrest)
#include "tst_housearrest.moc"
