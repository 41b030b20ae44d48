// The file copiers over the simulated phone: progress lines, the download cache, cancel, names
// that are no local names, broken transfers, and uploads that must not damage the phone's file.

#include "afcclient.h"
#include "afcprotocol.h"
#include "afcserver.h"
#include "afctestutil.h"
#include "cachemanifestdb.h"
#include "foldersnapshot.h"
#include "iosafccacheddownload.h"
#include "iosafcfiledownload.h"
#include "mobiledeviceloader.h"
#include "recordingreporter.h"
#include "simphone.h"
#include "testenv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const char kUdid[] = "00008030-0000000000000c0b";

// Sets access and modification time alike, in whole seconds, because the tests compare the cached
// date with the exact second. Returns false when the times cannot be set.
bool setMtime(const QString &path, qint64 seconds)
{
    const timespec times[2] = { { time_t(seconds), 0 }, { time_t(seconds), 0 } };
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// A phone whose every folder holds one more folder: an endless tree.
void endlessTree(int fd)
{
    AfcRequest request;
    while (afcserver_read_request(fd, &request)) {
        // Entries are separated by zero bytes, so the length is passed: without it the string
        // would end after the first dot. Here it is 1 + 1 + 2 + 1 + 1 + 1 = 7. The other literal
        // is split before its digit 0, which would otherwise join the zero byte's escape as one
        // octal number.
        const std::string reply = request.operation == AFC_OP_READ_DIR
            ? std::string(".\0..\0d\0", 7)
            : std::string("st_ifmt\0S_IFDIR\0st_size\0"
                          "0\0",
                26);
        // A client that has gone ends the loop, as does a failed read above, so the thread
        // finishes and can be joined.
        if (!afcserver_send_reply(fd, AFC_OP_DATA, reply))
            break;
    }
    ::close(fd);
}

} // namespace

// Runs both copiers against a phone whose media area is a folder on disk, so a test can prepare
// and inspect the phone's files directly. Each test gets its own temporary folder with phone,
// pc/mirror and pc/cache.db, and a connected client. Results are read from the files, the
// reporter's progress lines, the dates in the cache database and the phone's counts of file
// operations. errorOf() turns what was thrown into text; a cancel shows as "int -1".
class TestIOSAfcCopy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void downloadPostsBlocksAndKeepsTheTime();
    void cacheSkipsUnchangedFiles();
    void cancelAtTheFirstLineLeavesNoFile();
    void stallEndsOnCancel();
    void readFailureMidwayLeavesNothing();
    void localWriteFailureDropsTheRow();
    void namesStayInsideTheMirror();
    void endlessTreeFails();
    void upload_data();
    void upload();
    void uploadThatMustNotTouchThePhone_data();
    void uploadThatMustNotTouchThePhone();
    void uploadLooksAgainAtAFolderThatWent();

private:
    QString phonePath(const QString &path) const { return m_media + path; }
    // Asks the phone at the moment of the call, so a test sets the file up first. A missing path
    // still gives an info, which downloadPostsBlocksAndKeepsTheTime() uses.
    _AfcFileInfo remote(const QString &path) { return m_client->stat(path); }

    QTemporaryDir *m_dir = nullptr;
    QString m_media;
    QString m_mirror;
    QString m_cacheDb;
    AMDeviceRef m_phone = nullptr;
    AfcClient *m_client = nullptr;
};

void TestIOSAfcCopy::initTestCase()
{
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
    // The limit for the tests here; stallEndsOnCancel() changes it and has to put it back.
    setAfcTimeoutMsForTests(3000);
}

void TestIOSAfcCopy::init()
{
    simphone_reset();
    m_dir = new QTemporaryDir;
    m_media = m_dir->filePath(QStringLiteral("phone"));
    m_mirror = m_dir->filePath(QStringLiteral("pc/mirror"));
    m_cacheDb = m_dir->filePath(QStringLiteral("pc/cache.db"));
    QDir().mkpath(m_media + QStringLiteral("/Documents"));
    // This also makes pc, the folder in which the cache database will be created.
    QDir().mkpath(m_mirror);
    m_phone = simphone_attach(kUdid);
    simphone_set_media_folder(m_phone, QFile::encodeName(m_media).constData());
    m_client = new AfcClient(m_phone);
    m_client->startThrow(QString());
}

void TestIOSAfcCopy::cleanup()
{
    // The client goes first, while the folder its server works on still exists. Qt Test calls
    // cleanup() after a failed check as well.
    delete m_client;
    m_client = nullptr;
    delete m_dir;
    m_dir = nullptr;
}

void TestIOSAfcCopy::downloadPostsBlocksAndKeepsTheTime()
{
    // More than one block of 512 KB, so two progress lines are due: 512, then 512 + 188 = 700.
    const QByteArray content = pattern(700 * 1024);
    QVERIFY(writeTestFile(phonePath(QStringLiteral("/Documents/big.bin")), content));
    QVERIFY(setMtime(phonePath(QStringLiteral("/Documents/big.bin")), 1500000000));
    const QString local = m_mirror + QStringLiteral("/new/big.bin");
    RecordingReporter reporter;
    {
        // The braces destroy the download before a second object opens the same cache file below.
        IOSAfcCachedDownload download(m_cacheDb, &reporter);
        download.downloadFileThrow(
            *m_client, remote(QStringLiteral("/Documents/big.bin")), local, true);
    }
    QCOMPARE(reporter.texts(RecordingReporter::Progress),
        QStringList({ QStringLiteral("Loading big.bin, 512KB / 700KB"),
            QStringLiteral("Loading big.bin, 700KB / 700KB") }));
    QCOMPARE(reporter.percents(), QList<int>({ -1, -1 }));
    QVERIFY(readTestFile(local) == content);
    CacheManifestDb cache(m_cacheDb);
    // The row is found by the phone's path, not the local one, and holds the phone's time in
    // seconds.
    QCOMPARE(cache.lastDate(QStringLiteral("/Documents/big.bin")), 1500000000);

    // A missing phone path makes the local folder and nothing else.
    IOSAfcCachedDownload again(m_cacheDb + QStringLiteral("-2"), &reporter);
    again.downloadFileThrow(*m_client, remote(QStringLiteral("/Documents/none")),
        m_mirror + QStringLiteral("/other/none"), true);
    QVERIFY(QFileInfo(m_mirror + QStringLiteral("/other")).isDir());
    QVERIFY(!QFileInfo::exists(m_mirror + QStringLiteral("/other/none")));
}

void TestIOSAfcCopy::cacheSkipsUnchangedFiles()
{
    const QString phoneFile = phonePath(QStringLiteral("/Documents/pic.jpg"));
    QVERIFY(writeTestFile(phoneFile, pattern(3000)));
    QVERIFY(writeTestFile(phonePath(QStringLiteral("/Documents/empty")), QByteArray()));
    QVERIFY(setMtime(phoneFile, 1400000000));
    RecordingReporter reporter;
    IOSAfcCachedDownload download(m_cacheDb, &reporter);
    const _AfcFileInfo docs = remote(QStringLiteral("/Documents"));
    download.downloadDirThrow(*m_client, docs, QDir(m_mirror), true);
    const QString local = m_mirror + QStringLiteral("/Documents/pic.jpg");
    QVERIFY(readTestFile(local) == pattern(3000));
    QVERIFY(QFileInfo(m_mirror + QStringLiteral("/Documents/empty")).isFile());

    // Unchanged: one listing and the information of each file, no data.
    const int reads = simphone_afc_count(m_phone, AFC_OP_FILE_READ);
    // The open count matters for the empty file, where a second copy might do no read.
    const int opens = simphone_afc_count(m_phone, AFC_OP_FILE_OPEN);
    const int lines = reporter.count(RecordingReporter::Progress);
    download.downloadDirThrow(*m_client, docs, QDir(m_mirror), true);
    QCOMPARE(simphone_afc_count(m_phone, AFC_OP_FILE_READ), reads);
    QCOMPARE(simphone_afc_count(m_phone, AFC_OP_FILE_OPEN), opens);
    QCOMPARE(reporter.count(RecordingReporter::Progress), lines);

    // A new time on the phone, or a local copy gone, copies again.
    QVERIFY(writeTestFile(phoneFile, pattern(3000, 1)));
    // Set after writing, since writing moves the time to now. The size stays 3000, so the later
    // second is what gives the change away.
    QVERIFY(setMtime(phoneFile, 1400000001));
    download.downloadDirThrow(*m_client, docs, QDir(m_mirror), true);
    QVERIFY(readTestFile(local) == pattern(3000, 1));
    // The phone's file is unchanged since the last copy, so the missing local file alone has to
    // bring a new one.
    QVERIFY(QFile::remove(local));
    const int before = simphone_afc_count(m_phone, AFC_OP_FILE_READ);
    download.downloadDirThrow(*m_client, docs, QDir(m_mirror), true);
    QVERIFY(simphone_afc_count(m_phone, AFC_OP_FILE_READ) > before);
    QVERIFY(readTestFile(local) == pattern(3000, 1));
}

void TestIOSAfcCopy::cancelAtTheFirstLineLeavesNoFile()
{
    QVERIFY(writeTestFile(phonePath(QStringLiteral("/big.bin")), pattern(700 * 1024)));
    const QString local = m_mirror + QStringLiteral("/big.bin");
    RecordingReporter reporter;
    // The first line is posted after 512 of the 700 KB, so a partly written file exists when the
    // cancel takes effect.
    reporter.cancelAtProgress(1);
    {
        IOSAfcCachedDownload download(m_cacheDb, &reporter);
        QCOMPARE(errorOf([&] {
            download.downloadFileThrow(*m_client, remote(QStringLiteral("/big.bin")), local, true);
        }),
            QStringLiteral("int -1"));
    }
    QVERIFY(!QFileInfo::exists(local));
    CacheManifestDb cache(m_cacheDb);
    // 0 means no row: the next run must not take the file for a current one.
    QCOMPARE(cache.lastDate(QStringLiteral("/big.bin")), 0);
}

void TestIOSAfcCopy::stallEndsOnCancel()
{
    QVERIFY(writeTestFile(phonePath(QStringLiteral("/big.bin")), pattern(700 * 1024)));
    const QString local = m_mirror + QStringLiteral("/big.bin");
    const _AfcFileInfo info = remote(QStringLiteral("/big.bin"));
    simphone_afc_next_reply(m_phone, AFC_OP_FILE_READ, nullptr, SIMPHONE_AFC_NORMAL);
    // Replies are used in the order queued: the first read is answered, the second gets no answer.
    simphone_afc_next_reply(m_phone, AFC_OP_FILE_READ, nullptr, SIMPHONE_AFC_STALL);
    // The phone's time-out stays long: only the cancel can end the wait in time.
    setAfcTimeoutMsForTests(0);
    RecordingReporter reporter;
    IOSAfcCachedDownload download(m_cacheDb, &reporter);
    QElapsedTimer clock;
    std::thread canceller([&] {
        QThread::msleep(200);
        // The clock starts with the cancel, so the 200 ms before it do not count towards the limit
        // checked below.
        clock.start();
        reporter.cancelled = true;
    });
    const QString result
        = errorOf([&] { download.downloadFileThrow(*m_client, info, local, true); });
    const qint64 afterCancel = clock.elapsed();
    // Join and reset come before the first check, because a failed check returns from the
    // function: a thread that is still joinable would end the program, and the changed time-out
    // would stay for later tests.
    canceller.join();
    setAfcTimeoutMsForTests(3000);
    QCOMPARE(result, QStringLiteral("int -1"));
    QVERIFY2(afterCancel < 500, qPrintable(QString::number(afterCancel)));
    QVERIFY(!QFileInfo::exists(local));
}

void TestIOSAfcCopy::readFailureMidwayLeavesNothing()
{
    QVERIFY(writeTestFile(phonePath(QStringLiteral("/big.bin")), pattern(700 * 1024)));
    const QString local = m_mirror + QStringLiteral("/big.bin");
    // This older copy is not kept or brought back: after the failure no local file is left.
    QVERIFY(writeTestFile(local, "an older copy"));
    // The first block arrives whole, the second breaks off.
    for (int i = 0; i < 9; ++i)
        simphone_afc_next_reply(m_phone, AFC_OP_FILE_READ, nullptr, SIMPHONE_AFC_NORMAL);
    // Nine answered reads take the transfer past its first 512 KB block and the tenth ends it
    // before 700 KB, so one progress line is posted.
    simphone_afc_next_reply(m_phone, AFC_OP_FILE_READ, nullptr, SIMPHONE_AFC_CLOSE);
    RecordingReporter reporter;
    {
        IOSAfcCachedDownload download(m_cacheDb, &reporter);
        QCOMPARE(errorOf([&] {
            download.downloadFileThrow(*m_client, remote(QStringLiteral("/big.bin")), local, true);
        }),
            QStringLiteral(
                "Please restart your phone to try again.<br/><br/>can not read /big.bin."));
    }
    QCOMPARE(reporter.count(RecordingReporter::Progress), 1);
    QVERIFY(!QFileInfo::exists(local));
    CacheManifestDb cache(m_cacheDb);
    QCOMPARE(cache.lastDate(QStringLiteral("/big.bin")), 0);
}

void TestIOSAfcCopy::localWriteFailureDropsTheRow()
{
    // On Linux every write to /dev/full fails as if the disk were full, so the failure needs no
    // disk that really is.
    if (!QFileInfo(QStringLiteral("/dev/full")).exists())
        QSKIP("needs /dev/full");
    const QString phoneFile = phonePath(QStringLiteral("/big.bin"));
    QVERIFY(writeTestFile(phoneFile, pattern(600 * 1024)));
    QVERIFY(setMtime(phoneFile, 1300000000));
    RecordingReporter reporter;
    IOSAfcCachedDownload download(m_cacheDb, &reporter);
    download.downloadFileThrow(
        *m_client, remote(QStringLiteral("/big.bin")), m_mirror + QStringLiteral("/big.bin"), true);
    QCOMPARE(download.manifest.lastDate(QStringLiteral("/big.bin")), 1300000000);
    // The same phone file into a local file that takes nothing: the text names it, and no row
    // says that a copy is current any more.
    QVERIFY(setMtime(phoneFile, 1300000001));
    // The new time is needed: with the old one the row would still match and /dev/full exists, so
    // the copy could be skipped without a write.
    const QString text = errorOf([&] {
        download.downloadFileThrow(
            *m_client, remote(QStringLiteral("/big.bin")), QStringLiteral("/dev/full"), true);
    });
    QVERIFY2(text.startsWith(QStringLiteral("write file /dev/full failed. ")), qPrintable(text));
    QCOMPARE(download.manifest.lastDate(QStringLiteral("/big.bin")), 0);
    // Other failed copies remove their local file; a device must stay.
    QVERIFY(QFileInfo::exists(QStringLiteral("/dev/full")));
}

void TestIOSAfcCopy::namesStayInsideTheMirror()
{
    const QString dir = phonePath(QStringLiteral("/Documents/attachments"));
    // A folder called space, dot, dot. If the space were simply dropped, the local name would be
    // two dots and the copy would climb out of attachments.
    QDir().mkpath(dir + QStringLiteral("/ ../inner"));
    QDir().mkpath(dir + QStringLiteral("/only-empty/empty"));
    QVERIFY(writeTestFile(dir + QStringLiteral("/ ../inner/a<b>.txt"), "deep"));
    QVERIFY(writeTestFile(dir + QStringLiteral("/::"), "colons"));
    // QString::arg() reads %2 as a placeholder, so this name would spoil a progress text built by
    // putting values in one after another.
    QVERIFY(writeTestFile(dir + QStringLiteral("/%2"), "percent"));
    QVERIFY(writeTestFile(dir + QStringLiteral("/NUL.txt"), "device"));
    const QString parent = QFileInfo(m_mirror).absolutePath();
    // Backdated before the first snapshot, so that this step cannot show up as a change.
    QVERIFY(backdateFolder(parent));
    const QStringList before = folderSnapshot(parent);

    RecordingReporter reporter;
    {
        // The cache file lies outside pc here, since creating it in pc would count as a change in
        // the comparison below.
        IOSAfcCachedDownload download(m_dir->filePath(QStringLiteral("cache.db")), &reporter);
        download.downloadDirThrow(
            *m_client, remote(QStringLiteral("/Documents/attachments")), QDir(m_mirror), true);
    }
    const QString out = m_mirror + QStringLiteral("/attachments");
    QCOMPARE(readTestFile(out + QStringLiteral("/_../inner/ab.txt")), QByteArray("deep"));
    // Nothing usable is left of two colons, and a lone underscore takes their place.
    QCOMPARE(readTestFile(out + QStringLiteral("/_")), QByteArray("colons"));
    QCOMPARE(readTestFile(out + QStringLiteral("/%2")), QByteArray("percent"));
    QCOMPARE(readTestFile(out + QStringLiteral("/$$NUL$$.txt")), QByteArray("device"));
    // A folder with no file below it leaves no local folder.
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/only-empty")));
    // The 7 bytes of the file are 7 / 1024 = 0 whole KB, and %2 has to come through as it is.
    QVERIFY(reporter.texts(RecordingReporter::Progress)
                .contains(QStringLiteral("Loading %2, 0KB / 0KB")));

    // Outside the mirror only the mirror folder itself changed.
    QStringList after = folderSnapshot(parent);
    // Drops the mirror and everything below it by the start of the line; a neighbour whose name
    // also began with mirror would be dropped too.
    auto outsideMirror = [](const QStringList &lines) {
        QStringList kept;
        for (const QString &l : lines)
            if (!l.startsWith(QLatin1String("mirror")))
                kept << l;
        return kept;
    };
    QCOMPARE(outsideMirror(after), outsideMirror(before));
}

void TestIOSAfcCopy::endlessTreeFails()
{
    int sv[2];
    QCOMPARE(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::thread peer(endlessTree, sv[1]);
    RecordingReporter reporter;
    QString text;
    {
        // The client gets its socket by hand. When this block ends the client closes it, which
        // ends the peer's loop; joining the thread inside the block would hang.
        AfcClient client(nullptr);
        client.sock = sv[0];
        IOSAfcCachedDownload download(m_cacheDb, &reporter);
        _AfcFileInfo top(QStringLiteral("/d"));
        top.ifmt = QStringLiteral("S_IFDIR");
        text = errorOf([&] { download.downloadDirThrow(client, top, QDir(m_mirror), true); });
    }
    peer.join();
    QVERIFY2(text.startsWith(QStringLiteral(
                 "Please restart your phone to try again.<br/><br/>can not read /d/d/d/")),
        qPrintable(text));
    // 65 parts are /d itself and 64 folders below it, where the walk gives up.
    QCOMPARE(text.count(QStringLiteral("/d")), 65);
    // Local folders are made when a file needs them, and this tree has no files.
    QVERIFY(QDir(m_mirror).isEmpty());
}

void TestIOSAfcCopy::upload_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<QByteArray>("existing"); // on the phone before; null: none
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("written");

    // Upload blocks are 128 KB: 128, 256, then 300 with the last 44. The first line, without
    // sizes, comes before any data.
    QTest::newRow("300-KiB") << 300 * 1024 << QStringLiteral("/Documents/x.bin") << QByteArray()
                             << true
                             << QStringList({ QStringLiteral("Sending x.bin"),
                                    QStringLiteral("Sending x.bin, 128KB / 300KB"),
                                    QStringLiteral("Sending x.bin, 256KB / 300KB"),
                                    QStringLiteral("Sending x.bin, 300KB / 300KB") })
                             << true;
    QTest::newRow("into-a-new-folder")
        << 10 << QStringLiteral("/Documents/new/x.bin") << QByteArray() << false
        << QStringList(
               { QStringLiteral("Sending x.bin"), QStringLiteral("Sending x.bin, 0KB / 0KB") })
        << true;
    // Without overwrite a phone file that holds data stays. The opening line is still posted.
    QTest::newRow("keep-non-empty")
        << 10 << QStringLiteral("/Documents/x.bin") << QByteArray("keep me") << false
        << QStringList { QStringLiteral("Sending x.bin") } << false;
    // QByteArray("") is empty but not null, so upload() does create the file. An empty phone file
    // may be filled even without overwrite.
    QTest::newRow("fill-empty") << 10 << QStringLiteral("/Documents/x.bin") << QByteArray("")
                                << false
                                << QStringList({ QStringLiteral("Sending x.bin"),
                                       QStringLiteral("Sending x.bin, 0KB / 0KB") })
                                << true;
    // 2048 bytes over 5000: a file that was not cut first would keep 2952 old bytes at its end.
    QTest::newRow("replace") << 2048 << QStringLiteral("/Documents/x.bin") << QByteArray(5000, 'o')
                             << true
                             << QStringList({ QStringLiteral("Sending x.bin"),
                                    QStringLiteral("Sending x.bin, 2KB / 2KB") })
                             << true;
}

void TestIOSAfcCopy::upload()
{
    QFETCH(int, size);
    QFETCH(QString, remotePath);
    QFETCH(QByteArray, existing);
    QFETCH(bool, overwrite);
    QFETCH(QStringList, lines);
    QFETCH(bool, written);
    const QString local = m_dir->filePath(QStringLiteral("local.bin"));
    QVERIFY(writeTestFile(local, pattern(size)));
    if (!existing.isNull())
        QVERIFY(writeTestFile(phonePath(remotePath), existing));
    RecordingReporter reporter;
    IOSAfcFileDownload upload(&reporter);
    upload.uploadFileThrow(*m_client, local, remotePath, overwrite);
    QCOMPARE(reporter.texts(RecordingReporter::Progress), lines);
    QCOMPARE(readTestFile(phonePath(remotePath)), written ? pattern(size) : existing);
}

void TestIOSAfcCopy::uploadThatMustNotTouchThePhone_data()
{
    QTest::addColumn<QString>("local"); // below the test folder
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<bool>("lookRefused"); // the phone refuses the first look at a path
    QTest::addColumn<QString>("error");
    QTest::newRow("unreadable-local")
        << QStringLiteral("a-folder") << QStringLiteral("/Documents/x.bin") << true << false
        << QStringLiteral("IOSAfcFileDownload::uploadFileThrow, can not read %1.");
    // Resolved, this path is /x.bin, a file the test puts on the phone to see that it survives.
    QTest::newRow("dot-dot")
        << QStringLiteral("local.bin") << QStringLiteral("/Documents/../x.bin") << true << false
        << QStringLiteral(
               "IOSAfcFileDownload::uploadFileThrow, can not create /Documents/../x.bin.");
    QTest::newRow("relative")
        << QStringLiteral("local.bin") << QStringLiteral("Documents/x.bin") << true << false
        << QStringLiteral("IOSAfcFileDownload::uploadFileThrow, can not create Documents/x.bin.");
    QTest::newRow("empty-part")
        << QStringLiteral("local.bin") << QStringLiteral("/Documents//x.bin") << true << false
        << QStringLiteral("IOSAfcFileDownload::uploadFileThrow, can not create /Documents//x.bin.");
    // A local file that does not exist is passed over with no error, unlike one that exists and
    // cannot be read.
    QTest::newRow("missing-local")
        << QStringLiteral("nothing.bin") << QStringLiteral("/Documents/x.bin") << true << false
        << QString();
    // A file that cannot be looked at is not taken for a missing one (and emptied).
    QTest::newRow("file-look-refused")
        << QStringLiteral("local.bin") << QStringLiteral("/Documents/x.bin") << false << true
        << QStringLiteral("can not read the information of /Documents/x.bin. read AFC failed, "
                          "received AFC_OP_STATUS, param1=7.");
    // With overwrite the file itself is not looked at first, so the refused look is the one at its
    // folder.
    QTest::newRow("folder-look-refused")
        << QStringLiteral("local.bin") << QStringLiteral("/Documents/x.bin") << true << true
        << QStringLiteral("can not read the information of /Documents. read AFC failed, "
                          "received AFC_OP_STATUS, param1=7.");
}

void TestIOSAfcCopy::uploadThatMustNotTouchThePhone()
{
    QFETCH(QString, local);
    QFETCH(QString, remotePath);
    QFETCH(bool, overwrite);
    QFETCH(bool, lookRefused);
    QFETCH(QString, error);
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("a-folder"))));
    QVERIFY(writeTestFile(m_dir->filePath(QStringLiteral("local.bin")), "new"));
    QVERIFY(writeTestFile(phonePath(QStringLiteral("/Documents/x.bin")), "phone"));
    QVERIFY(writeTestFile(phonePath(QStringLiteral("/x.bin")), "phone"));
    QVERIFY(backdateFolder(m_media));
    const QStringList before = folderSnapshot(m_media);

    RecordingReporter reporter;
    IOSAfcFileDownload upload(&reporter);
    const QString localPath = m_dir->filePath(local);
    if (lookRefused)
        simphone_afc_next_status(m_phone, AFC_OP_GET_FILE_INFO, 7);
    QCOMPARE(errorOf([&] { upload.uploadFileThrow(*m_client, localPath, remotePath, overwrite); }),
        QString(error).replace(QLatin1String("%1"), localPath));
    QCOMPARE(folderSnapshot(m_media), before);
    // An open for writing could empty the file, so unchanged content is not enough: no open may be
    // asked for at all.
    QCOMPARE(simphone_afc_count(m_phone, AFC_OP_FILE_OPEN), 0);
    QCOMPARE(simphone_afc_count(m_phone, AFC_OP_MAKE_DIR), 0);

    // A cancelled job starts nothing.
    reporter.cancelled = true;
    // Path, local file and overwrite would all let the upload go ahead here, so the cancel alone
    // stops it.
    QCOMPARE(errorOf([&] {
        upload.uploadFileThrow(*m_client, m_dir->filePath(QStringLiteral("local.bin")),
            QStringLiteral("/Documents/x.bin"), true);
    }),
        QStringLiteral("int -1"));
    QCOMPARE(folderSnapshot(m_media), before);
}

void TestIOSAfcCopy::uploadLooksAgainAtAFolderThatWent()
{
    const QString local = m_dir->filePath(QStringLiteral("local.bin"));
    QVERIFY(writeTestFile(local, pattern(1000)));
    IOSAfcFileDownload upload(nullptr);
    upload.uploadFileThrow(*m_client, local, QStringLiteral("/Documents/new/a.bin"), true);
    QCOMPARE(simphone_afc_count(m_phone, AFC_OP_MAKE_DIR), 1);

    // The folder is not looked at again for the next file...
    const int infos = simphone_afc_count(m_phone, AFC_OP_GET_FILE_INFO);
    // With overwrite the file is not looked at either, so the count of looks stays exactly the
    // same.
    upload.uploadFileThrow(*m_client, local, QStringLiteral("/Documents/new/b.bin"), true);
    QCOMPARE(simphone_afc_count(m_phone, AFC_OP_GET_FILE_INFO), infos);
    QCOMPARE(readTestFile(phonePath(QStringLiteral("/Documents/new/b.bin"))), pattern(1000));

    // ...until it has gone: then it is made again and the file still arrives.
    QVERIFY(QDir(phonePath(QStringLiteral("/Documents/new"))).removeRecursively());
    upload.uploadFileThrow(*m_client, local, QStringLiteral("/Documents/new/c.bin"), true);
    // The second make-folder request shows that the upload did not rely on what it remembered
    // about the folder.
    QCOMPARE(simphone_afc_count(m_phone, AFC_OP_MAKE_DIR), 2);
    QCOMPARE(readTestFile(phonePath(QStringLiteral("/Documents/new/c.bin"))), pattern(1000));
}

QTEST_GUILESS_MAIN(TestIOSAfcCopy)
#include "tst_iosafccopy.moc"
