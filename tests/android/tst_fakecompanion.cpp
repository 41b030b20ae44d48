// The fake companion's download, upload and root-command modes with their scenario switches,
// driven through the program's own protocol functions over a USB session: the load and
// restore jobs' tests stand on them.
#include "androiddevice.h"
#include "fakeadb.h"
#include "fakecompanion.h"
#include "simpleprotocol.h"
#include "testenv.h"

#include <QDir>
#include <QJsonArray>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

using namespace simpleprotocol;

namespace {

const QString Serial = QStringLiteral("emulator-5554");
constexpr int T = NoTimeLimit;

void send(QTcpSocket *s, const QString &tag, const QString &payload = QString())
{
    sendCommandThrow(s, tag, payload, true, T);
}

// The download conversation as the load job holds it; returns the file's bytes.
QByteArray download(
    QTcpSocket *s, const QString &path, qint64 *announced = nullptr, int *blocks = nullptr)
{
    send(s, QStringLiteral("$dload:"), path);
    const QString file = expectCommandThrow(s, QStringLiteral("$file:"), T);
    // "$file:" is six characters long: "$file:150000,0" leaves "150000,0", whose first field gives
    // 150000. The size is only reported to the caller; the loop below runs until the "." line
    // whatever was announced.
    if (announced)
        *announced = file.mid(6).split(QLatin1Char(',')).value(0).toLongLong();
    QByteArray data;
    QByteArray buffer;
    for (;;) {
        const QString line = readCommandThrow(s, T);
        if (line == QLatin1String(".")) {
            send(s, QStringLiteral("$file:"));
            return data;
        }
        // The line just read is the block's header, so it is handed on for its size. The buffer is
        // reused and keeps the length of the largest block so far, which is why exactly n bytes
        // are appended and not the whole buffer.
        const qint64 n = readBlockThrow(s, line, buffer, T);
        data.append(buffer.constData(), n);
        if (blocks)
            ++*blocks;
        send(s, QStringLiteral("."));
    }
}

// Returns the command's exit code: "$sucmd:" is seven characters long, so "$sucmd:1" yields 1. A
// command that fails on the phone is thus a number to check, not an exception.
int rootCommand(QTcpSocket *s, const QString &command)
{
    send(s, QStringLiteral("$sucmd:"), command);
    return expectCommandThrow(s, QStringLiteral("$sucmd:"), T).mid(7).toInt();
}

} // namespace

// Each test gets its own fake adb and fake app. Tests that need a fault set its switch on m_app
// before open() starts the session.
class TestFakeCompanion : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void downloadInBlocks();
    void missingFile_data();
    void missingFile();
    void bogusBlockSizeIsRefused();
    void rootCommands();
    void rootDenied();
    void upload();
    void closedMidway();
    void renameAndLook();
    void commandFaults_data();
    void commandFaults();
    void fileLineReplaced();

private:
    std::unique_ptr<QTcpSocket> open(const QString &kind);

    // Declared before m_app and so destroyed after it, because the app works in the scenario
    // directory that belongs to this object.
    std::unique_ptr<FakeAdb> m_adb;
    std::unique_ptr<FakeCompanion> m_app;
    std::function<int()> m_oldProvider;
};

void TestFakeCompanion::init()
{
    m_adb = std::make_unique<FakeAdb>();
    m_adb->addRawRule(FakeCompanion::broadcastRule());
    m_app = std::make_unique<FakeCompanion>(m_adb->scenarioDir());
    // A free port is looked up at every call, so each session started through open() gets its own.
    m_oldProvider = setSessionPortProvider([] { return FakeCompanion::freePort(); });
}

void TestFakeCompanion::cleanup()
{
    setSessionPortProvider(m_oldProvider);
    m_app.reset();
    m_adb.reset();
}

// The kind becomes the URL's path, and "upload" alone switches the scheme to restore.
// connectThrow() throws on failure, so a test that gets past this call has a session; the caller
// owns the socket.
std::unique_ptr<QTcpSocket> TestFakeCompanion::open(const QString &kind)
{
    AndroidDevice device;
    device.serial = Serial;
    const QString scheme = kind == QLatin1String("upload") ? "restore" : "backup";
    return std::unique_ptr<QTcpSocket>(device.connectThrow(
        QStringLiteral("%1://127.0.0.1:%2/%3").arg(scheme).arg(newSessionPort()).arg(kind), 10000));
}

void TestFakeCompanion::downloadInBlocks()
{
    QByteArray bytes;
    // Since 7 and 256 share no factor, every run of 256 bytes holds each byte value once. Zero
    // bytes, line feeds and dots therefore occur inside the blocks and must not be taken for
    // protocol lines.
    for (int i = 0; i < 150000; ++i)
        bytes.append(char(i * 7));
    QVERIFY(writeTestFile(
        m_app->phoneDir() + "/data/data/kik.android/databases/kikDatabase.db", bytes));
    m_app->set("block_size", 65536);

    auto s = open("download");
    qint64 announced = -1;
    int blocks = 0;
    QCOMPARE(
        download(s.get(), "/data/data/kik.android/databases/kikDatabase.db", &announced, &blocks),
        bytes);
    QCOMPARE(announced, qint64(bytes.size()));
    // 150000 bytes in blocks of 65536 make two full blocks and a last one of 18928.
    QCOMPARE(blocks, 3);
    send(s.get(), "$bye:");
    QTRY_VERIFY(m_app->linesFromSystem().contains("$bye:"));
    QCOMPARE(m_app->linesFromApp().mid(0, 3),
        QStringList({ "$ready:", "$file:150000,0", "$block:65536" }));
}

void TestFakeCompanion::missingFile_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("answered-as-empty-file") << QStringLiteral("empty");
    QTest::newRow("answered-with-error") << QStringLiteral("error");
}

void TestFakeCompanion::missingFile()
{
    QFETCH(QString, mode);
    m_app->set("missing_file", mode);
    auto s = open("download");
    if (mode == QLatin1String("empty")) {
        // Starting from -1 shows that the 0 checked below was really announced and is not just the
        // initial value. A missing file in this mode looks the same as an existing empty one.
        qint64 announced = -1;
        QCOMPARE(
            download(s.get(), "/data/data/kik.android/databases/kikDatabase.db-wal", &announced),
            QByteArray());
        QCOMPARE(announced, 0);
    } else {
        try {
            download(s.get(), "/nowhere");
            QFAIL("a missing file was not reported");
        } catch (const RemoteException &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("file not found: /nowhere"));
        }
    }
}

// A negative size must be refused on reading the header, before any block bytes are read. The
// refusal shows on both sides: a LocalException here, and an "$error:" line with the same text in
// base64 at the app.
void TestFakeCompanion::bogusBlockSizeIsRefused()
{
    QVERIFY(writeTestFile(m_app->phoneDir() + "/sdcard/a.jpg", "abc"));
    m_app->set("bogus_block", "-7");
    auto s = open("download");
    QVERIFY_THROWS_EXCEPTION(LocalException, download(s.get(), "/sdcard/a.jpg"));
    const QString told
        = "$error:" + QString::fromLatin1(QByteArray("invalid block size [$block:-7]").toBase64());
    QTRY_VERIFY(m_app->linesFromSystem().contains(told));
}

void TestFakeCompanion::rootCommands()
{
    QVERIFY(
        writeTestFile(m_app->phoneDir() + "/data/data/kik.android/databases/kikDatabase.db", "DB"));
    QVERIFY(writeTestFile(m_app->phoneDir() + "/storage/emulated/0/Kik/su/old", "x"));
    auto s = open("download");
    // As in a POSIX shell, a quoted "*" is no pattern: it names a file "*", and none is there.
    QCOMPARE(rootCommand(s.get(), "rm -fr \"/storage/emulated/0/Kik/su/*\""), 0);
    QVERIFY(QFile::exists(m_app->phoneDir() + "/storage/emulated/0/Kik/su/old"));
    // Here the star stands outside the quotes, so it is expanded and the file goes. With the case
    // above, this pins down where callers must close the quote when they build such a command.
    QCOMPARE(rootCommand(s.get(), "rm -fr \"/storage/emulated/0/Kik/su\"/*"), 0);
    QVERIFY(!QFile::exists(m_app->phoneDir() + "/storage/emulated/0/Kik/su/old"));
    QCOMPARE(rootCommand(s.get(), "mkdir -p \"/storage/emulated/0/Kik/su\""), 0);
    // After C++ has removed its own escapes, the target reads a \"b\" \$c within double quotes.
    // The shell rules then drop the backslashes, so the file is named a "b" $c.
    QCOMPARE(rootCommand(s.get(),
                 "dd if=\"/data/data/kik.android/databases/kikDatabase.db\" "
                 "of=\"/storage/emulated/0/Kik/su/a \\\"b\\\" \\$c\""),
        0);
    QCOMPARE(readTestFile(m_app->phoneDir() + "/storage/emulated/0/Kik/su/a \"b\" $c"),
        QByteArray("DB"));
    QCOMPARE(rootCommand(s.get(), "dd if=\"/missing\" of=\"/storage/emulated/0/Kik/su/m\""), 1);
    // chmod answers 0 for the target of the copy that has just failed, so its code does not tell
    // whether a file is there.
    QCOMPARE(rootCommand(s.get(), "chmod 777 \"/storage/emulated/0/Kik/su/m\""), 0);
}

void TestFakeCompanion::rootDenied()
{
    QVERIFY(writeTestFile(m_app->phoneDir() + "/a", "DB"));
    m_app->set("root_denied", true);
    auto s = open("download");
    // Denied root shows up as exit code 1 and not as an exception, and the command must have had
    // no effect.
    QCOMPARE(rootCommand(s.get(), "dd if=\"/a\" of=\"/b\""), 1);
    QVERIFY(!QFile::exists(m_app->phoneDir() + "/b"));
}

void TestFakeCompanion::upload()
{
    auto s = open("upload");
    const QByteArray first(1000, 'a');
    const QByteArray second("tail");
    // The upload conversation: the path gets no reply of its own, each block is acknowledged with
    // ".", and a final "." is answered by "$file:".
    send(s.get(), "$file:", "/storage/emulated/0/Kik/su/0cc175b9c0f1b6a831c399e269772661");
    for (const QByteArray &piece : { first, second }) {
        // The header is not flushed by itself; the flushed write of the block's bytes on the next
        // line pushes out both.
        sendCommandThrow(s.get(), "$block:", QString::number(piece.size()), false, T);
        writeThrow(s.get(), piece.constData(), piece.size(), true, T);
        expectCommandThrow(s.get(), ".", T);
    }
    send(s.get(), ".");
    // Waiting for this answer is what makes it right to read the file now, as the app sends it
    // once the upload is finished.
    expectCommandThrow(s.get(), "$file:", T);
    QCOMPARE(readTestFile(
                 m_app->phoneDir() + "/storage/emulated/0/Kik/su/0cc175b9c0f1b6a831c399e269772661"),
        first + second);
}

void TestFakeCompanion::closedMidway()
{
    QVERIFY(writeTestFile(m_app->phoneDir() + "/sdcard/big", QByteArray(300000, 'z')));
    // With 300000 bytes in blocks of 1000, 300 blocks would be due, so the close falls far from
    // the end and the download cannot finish by chance.
    m_app->set("block_size", 1000);
    m_app->set("close_after", 3); // the "$dload:" line and two acknowledgements
    auto s = open("download");
    QVERIFY_THROWS_EXCEPTION(SocketDataTransferException, download(s.get(), "/sdcard/big"));
}

void TestFakeCompanion::renameAndLook()
{
    const QString dir = m_app->phoneDir() + "/data/db";
    QVERIFY(writeTestFile(dir + "/a", "A"));
    QVERIFY(writeTestFile(dir + "/b", "B"));
    auto s = open("upload");
    QCOMPARE(rootCommand(s.get(), "test -e \"/data/db/a\""), 0);
    QCOMPARE(rootCommand(s.get(), "test -e \"/data/db/c\""), 1);
    // A rename replaces its target, as rename(2) does.
    QCOMPARE(rootCommand(s.get(), "mv \"/data/db/a\" \"/data/db/b\""), 0);
    QVERIFY(!QFile::exists(dir + "/a"));
    QCOMPARE(readTestFile(dir + "/b"), QByteArray("A"));
    // The earlier rename has moved "a" away, so the source is missing. The next command has a
    // source but no target directory. Both give 1, and "b" must keep its content after the failed
    // rename.
    QCOMPARE(rootCommand(s.get(), "mv \"/data/db/a\" \"/data/db/c\""), 1);
    QCOMPARE(rootCommand(s.get(), "mv \"/data/db/b\" \"/data/none/c\""), 1);
    QCOMPARE(readTestFile(dir + "/b"), QByteArray("A"));
}

void TestFakeCompanion::commandFaults_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("code"); // -1: the connection closes instead
    QTest::addColumn<QByteArray>("copied"); // what the copy holds afterwards; "-": no copy
    // The stars match any text: the first stands for the quoted source path, the second for "opy"
    // in the target. A refused command must not run at all, hence no copy.
    QTest::newRow("matching command refused")
        << "sucmd_fail" << QJsonValue(QJsonArray { "dd if=* of=\"/data/db/c*\"" }) << 1
        << QByteArray("-");
    QTest::newRow("other command runs")
        << "sucmd_fail" << QJsonValue(QJsonArray { "mv *" }) << 0 << QByteArray("abcd");
    // Chosen by target path, not by command text. Half of the four bytes are written and the code
    // is 1, so a failed copy can leave a partial file behind.
    QTest::newRow("copy cut short")
        << "dd_short" << QJsonValue(QJsonArray { "/data/db/copy" }) << 1 << QByteArray("ab");
    // The command runs in full before the connection closes. A caller that loses the answer
    // therefore cannot conclude that nothing happened on the phone.
    QTest::newRow("closed after the command")
        << "close_after_sucmd" << QJsonValue("dd *") << -1 << QByteArray("abcd");
}

void TestFakeCompanion::commandFaults()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(int, code);
    QFETCH(QByteArray, copied);
    QVERIFY(writeTestFile(m_app->phoneDir() + "/data/db/a", "abcd"));
    m_app->set(key, value);
    auto s = open("upload");
    const QString copy = "dd if=\"/data/db/a\" of=\"/data/db/copy\"";
    if (code < 0) {
        send(s.get(), "$sucmd:", copy);
        // rootCommand() is not used here because the exception is expected from the reading half
        // alone: sending must still work. The limit of 10000 ms keeps the wait bounded if the
        // close does not come.
        QVERIFY_THROWS_EXCEPTION(
            SocketDataTransferException, expectCommandThrow(s.get(), "$sucmd:", 10000));
    } else {
        QCOMPARE(rootCommand(s.get(), copy), code);
    }
    const QString target = m_app->phoneDir() + "/data/db/copy";
    if (copied == "-")
        QVERIFY(!QFile::exists(target));
    else
        QCOMPARE(readTestFile(target), copied);
}

void TestFakeCompanion::fileLineReplaced()
{
    QVERIFY(writeTestFile(m_app->phoneDir() + "/sdcard/a", "0123456789"));
    // Only the announcement is replaced: the blocks still carry the ten real bytes. This yields a
    // file whose announced size disagrees with what arrives.
    m_app->set("file_line", "1000000,0");
    auto s = open("download");
    qint64 announced = -1;
    QCOMPARE(download(s.get(), "/sdcard/a", &announced), QByteArray("0123456789"));
    QCOMPARE(announced, qint64(1000000));
}

QTEST_GUILESS_MAIN(TestFakeCompanion)
#include "tst_fakecompanion.moc"
