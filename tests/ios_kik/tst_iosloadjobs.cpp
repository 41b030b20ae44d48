// The two jobs that fill an iPhone's container mirror: straight from the phone (the simulated
// phone's house_arrest) and out of a backup folder.

#include "afcprotocol.h"
#include "backupfixture.h"
#include "common.h"
#include "foldersnapshot.h"
#include "ioskikdb.h"
#include "ioskikfixture.h"
#include "iosloadkikfromitunesthread.h"
#include "iosloadkikmessagesthread.h"
#include "mobiledeviceloader.h"
#include "recordingreporter.h"
#include "simphone.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const char kUdid[] = "00008030-00000000000000ae";
const QString kApp = QStringLiteral("AppDomain-com.kik.chat");

IOSDevice phoneRecord(AMDeviceRef handle)
{
    IOSDevice d;
    d.udid = QString::fromLatin1(kUdid);
    d.productVersion = QStringLiteral("9.3.5");
    d.device = handle;
    return d;
}

QStringList filesBelow(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

void runJob(QThread &job)
{
    job.start();
    QVERIFY2(job.wait(20000), "the job did not end");
}

// Every message of the container below root as the program reads it, "uid|text", sorted.
QStringList messageTexts(const QString &root)
{
    QTemporaryDir thumbs;
    IOSKikDb db(QDir(root), IOSKikDb::OpenMode::ReadOnly, QDir(thumbs.path()));
    KikDataPtr data;
    db.loadThrow(data);
    QStringList out;
    for (const _KikMessage *m : data.messages())
        out << m->uid + QLatin1Char('|') + m->body;
    out.sort();
    return out;
}

const QString kJournalError = QStringLiteral(
    "Kik on your iPhone stopped in the middle of saving messages, and the journal it keeps to "
    "undo that cannot be played back: ");

} // namespace

class TestIosLoadJobs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void directLoadCopiesDatabaseAlwaysAndMediaOnce();
    void refusedContainerNeedsBackup();
    void emptyDatabaseCopiesNoMedia();
    void failedLookFailsTheLoad_data();
    void failedLookFailsTheLoad();
    void hotJournalIsPlayedBackInTheCopy();
    void damagedJournalFailsTheLoad_data();
    void damagedJournalFailsTheLoad();
    void persistedJournalIsLeftAlone();

    void backupLoadTakesTheMessengerFiles();
    void backupWithoutDatabaseSucceeds();
    void backupLoadEndedEarlyRemovesTheCache_data();
    void backupLoadEndedEarlyRemovesTheCache();
    void hostileBackupPathsWriteNothingOutside_data();
    void hostileBackupPathsWriteNothingOutside();

private:
    QTemporaryDir *m_dir = nullptr;
    TestDataHome *m_home = nullptr;
    AMDeviceRef m_phone = nullptr;
    QString m_container;
};

void TestIosLoadJobs::initTestCase()
{
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
    setAfcTimeoutMsForTests(3000);
}

void TestIosLoadJobs::init()
{
    simphone_reset();
    m_dir = new QTemporaryDir;
    m_home = new TestDataHome;
    resetDataDirCache();
    m_container = m_dir->filePath("container");
    QVERIFY(writeTestFile(m_container + "/Documents/kik.sqlite", "database"));
    QVERIFY(writeTestFile(m_container + "/Documents/kik.sqlite-wal", "wal"));
    QVERIFY(writeTestFile(m_container + "/Documents/attachments/a1", "picture"));
    QVERIFY(writeTestFile(m_container + "/Documents/profpix/p1", "face"));
    QVERIFY(writeTestFile(m_container + "/Documents/other.db", "not ours"));
    m_phone = simphone_attach(kUdid);
    simphone_set_app_container(m_phone, "com.kik.chat", QFile::encodeName(m_container).constData());
}

void TestIosLoadJobs::cleanup()
{
    simphone_reset();
    delete m_home;
    m_home = nullptr;
    resetDataDirCache();
    delete m_dir;
    m_dir = nullptr;
}

void TestIosLoadJobs::directLoadCopiesDatabaseAlwaysAndMediaOnce()
{
    const IOSDevice device = phoneRecord(m_phone);
    const QString docs = device.kikCacheDir().filePath("Documents");
    QVERIFY(writeTestFile(docs + "/kik.sqlite-shm", "stale"));
    {
        RecordingReporter reporter;
        IOSLoadKikMessagesThread job(device, &reporter);
        runJob(job);
        QCOMPARE(reporter.texts(RecordingReporter::Error), QStringList());
        QCOMPARE(reporter.count(RecordingReporter::Succeed), 1);
        QVERIFY(!job.needBackup);
    }
    QCOMPARE(filesBelow(docs),
        QStringList({ "attachments/a1", "kik.sqlite", "kik.sqlite-wal", "profpix/p1" }));
    QCOMPARE(readTestFile(docs + "/attachments/a1"), QByteArray("picture"));

    // Again: the database files come whole, the unchanged picture is not read again.
    QVERIFY(writeTestFile(m_container + "/Documents/kik.sqlite", "database 2"));
    const int opens = simphone_afc_count(m_phone, AFC_OP_FILE_OPEN);
    {
        RecordingReporter reporter;
        IOSLoadKikMessagesThread job(device, &reporter);
        runJob(job);
        QCOMPARE(reporter.count(RecordingReporter::Succeed), 1);
    }
    QCOMPARE(readTestFile(docs + "/kik.sqlite"), QByteArray("database 2"));
    QCOMPARE(simphone_afc_count(m_phone, AFC_OP_FILE_OPEN) - opens, 2); // kik.sqlite and -wal
}

void TestIosLoadJobs::refusedContainerNeedsBackup()
{
    const IOSDevice device = phoneRecord(m_phone);
    const QString docs = device.kikCacheDir().filePath("Documents");
    QVERIFY(writeTestFile(docs + "/kik.sqlite", "stale"));
    simphone_refuse_service(m_phone, "com.apple.mobile.house_arrest", 0xe800001a);
    RecordingReporter reporter;
    IOSLoadKikMessagesThread job(device, &reporter);
    runJob(job);
    QVERIFY(job.needBackup);
    QCOMPARE(reporter.count(RecordingReporter::Succeed), 1);
    QCOMPARE(reporter.count(RecordingReporter::Error), 0);
    QCOMPARE(filesBelow(docs), QStringList());
}

void TestIosLoadJobs::emptyDatabaseCopiesNoMedia()
{
    QVERIFY(writeTestFile(m_container + "/Documents/kik.sqlite", ""));
    const IOSDevice device = phoneRecord(m_phone);
    RecordingReporter reporter;
    IOSLoadKikMessagesThread job(device, &reporter);
    runJob(job);
    QCOMPARE(reporter.texts(RecordingReporter::Error),
        QStringList({ "Failded to load messages, please reinstall and verify Kik on your iPhone to try again." }));
    QVERIFY(!QFileInfo::exists(device.kikCacheDir().filePath("Documents/attachments")));
    QVERIFY(!QFileInfo::exists(device.kikCacheDir().filePath("Documents/profpix")));
}

void TestIosLoadJobs::failedLookFailsTheLoad_data()
{
    QTest::addColumn<quint64>("operation"); // whose nth request fails
    QTest::addColumn<int>("nth");
    QTest::addColumn<bool>("closed"); // the connection closes, else a failure status
    QTest::addColumn<QString>("error");

    const QString status7 = " read AFC failed, received AFC_OP_STATUS, param1=7.";
    const quint64 info = AFC_OP_GET_FILE_INFO;
    // The looks: the four database files, then each media folder and, after its listing, the
    // entries in it ("profpix" first).
    QTest::newRow("database") << info << 1 << false
                              << "can not read the information of /Documents/kik.sqlite." + status7;
    QTest::newRow("wal") << info << 3 << false
                         << "can not read the information of /Documents/kik.sqlite-wal." + status7;
    QTest::newRow("wal-connection-closed")
        << info << 3 << true
        << "can not read the information of /Documents/kik.sqlite-wal. read AFC header failed.";
    QTest::newRow("journal") << info << 4 << false
                             << "can not read the information of /Documents/kik.sqlite-journal."
            + status7;
    QTest::newRow("media-folder") << info << 5 << false
                                  << "can not read the information of /Documents/profpix."
            + status7;
    QTest::newRow("media-listing")
        << quint64(AFC_OP_READ_DIR) << 1 << false << "can not list /Documents/profpix." + status7;
    QTest::newRow("media-file") << info << 6 << false
                                << "can not read the information of /Documents/profpix/p1."
            + status7;
}

// A file or folder of the container that the phone does not say is missing is never skipped:
// the load fails instead of offering a copy without it (a database without its -wal lacks the
// messages that are only there, and a transfer would then replace the phone's database with it).
void TestIosLoadJobs::failedLookFailsTheLoad()
{
    QFETCH(quint64, operation);
    QFETCH(int, nth);
    QFETCH(bool, closed);
    QFETCH(QString, error);
    for (int i = 1; i < nth; ++i)
        simphone_afc_next_reply(m_phone, operation, nullptr, SIMPHONE_AFC_NORMAL);
    if (closed) {
        simphone_afc_next_reply(m_phone, operation, nullptr, SIMPHONE_AFC_CLOSE);
    } else {
        simphone_afc_next_status(m_phone, operation, 7);
    }
    const IOSDevice device = phoneRecord(m_phone);
    RecordingReporter reporter;
    IOSLoadKikMessagesThread job(device, &reporter);
    runJob(job);
    QCOMPARE(reporter.texts(RecordingReporter::Error), QStringList({ error }));
    QCOMPARE(reporter.count(RecordingReporter::Succeed), 0);
    QVERIFY(!job.needBackup);
}

// The messenger stopped in the middle of a change: the copy is the database as the messenger
// sees it once it has played its journal back, and the phone's files stay as they are.
void TestIosLoadJobs::hotJournalIsPlayedBackInTheCopy()
{
    QVERIFY(!IosKikFixture::write(m_container).isEmpty());
    const QStringList messengerView = messageTexts(m_container);
    QVERIFY(!messengerView.isEmpty());
    const QString error = IosKikFixture::leaveHotJournal(m_container, false);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QStringList phoneBefore = folderSnapshot(m_container);

    const IOSDevice device = phoneRecord(m_phone);
    {
        RecordingReporter reporter;
        IOSLoadKikMessagesThread job(device, &reporter);
        runJob(job);
        QCOMPARE(reporter.texts(RecordingReporter::Error), QStringList());
        QCOMPARE(reporter.count(RecordingReporter::Succeed), 1);
    }
    QCOMPARE(folderSnapshot(m_container), phoneBefore);
    const QString mirror = device.kikCacheDir().absolutePath();
    QVERIFY(!QFileInfo::exists(mirror + "/Documents/kik.sqlite-journal"));
    QCOMPARE(messageTexts(mirror), messengerView);
    QCOMPARE(sqlValue(mirror + "/Documents/kik.sqlite", "PRAGMA integrity_check").toString(),
        QStringLiteral("ok"));
}

void TestIosLoadJobs::damagedJournalFailsTheLoad_data()
{
    // Offset and bytes written over the journal; -1 covers all of it.
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("bytes");
    // A journal starts with a 28-byte header in a 512-byte sector (its page size at 24), then
    // records of a page number, the 4096-byte page and a checksum.
    QTest::newRow("garbage") << -1 << QByteArray("not a journal");
    QTest::newRow("torn-first-record") << 512 + 4 + 4096 << QByteArray("torn");
    QTest::newRow("wrong-page-size") << 24 << QByteArray::fromHex("00000400");
}

// A journal that cannot restore the pages the messenger overwrote fails the load: no copy of a
// half-written database is offered, and the phone's files stay as they are.
void TestIosLoadJobs::damagedJournalFailsTheLoad()
{
    QFETCH(int, offset);
    QFETCH(QByteArray, bytes);
    QVERIFY(!IosKikFixture::write(m_container).isEmpty());
    // The change added messages: without all of its old pages the file is inconsistent.
    const QString error = IosKikFixture::leaveHotJournal(m_container, true);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString journal = m_container + "/Documents/kik.sqlite-journal";
    QByteArray damaged = readTestFile(journal);
    QCOMPARE(damaged.mid(0, 8).toHex(), QByteArray("d9d505f920a163d7"));
    QCOMPARE(damaged.mid(20, 8).toHex(), QByteArray("0000020000001000"));
    if (offset < 0) {
        for (qsizetype i = 0; i < damaged.size(); ++i)
            damaged[i] = bytes.at(i % bytes.size());
    } else {
        damaged.replace(offset, bytes.size(), bytes);
    }
    QVERIFY(writeTestFile(journal, damaged));
    const QStringList phoneBefore = folderSnapshot(m_container);

    const IOSDevice device = phoneRecord(m_phone);
    RecordingReporter reporter;
    IOSLoadKikMessagesThread job(device, &reporter);
    runJob(job);
    QCOMPARE(reporter.count(RecordingReporter::Succeed), 0);
    const QStringList errors = reporter.texts(RecordingReporter::Error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(kJournalError), qPrintable(errors.first()));
    QCOMPARE(folderSnapshot(m_container), phoneBefore);
    QCOMPARE(QDir(device.kikCacheDir().filePath("Documents"))
                 .entryList({ "kik.sqlite*" }, QDir::Files | QDir::Hidden),
        QStringList());
}

// A messenger that keeps its journal between changes leaves it with its header zeroed: there
// is nothing to undo, so the copy is the file as it is, even one whose own check finds pages
// that no row uses, and the journal stays beside it as it was.
void TestIosLoadJobs::persistedJournalIsLeftAlone()
{
    QVERIFY(!IosKikFixture::write(m_container).isEmpty());
    const QStringList messengerView = messageTexts(m_container);
    QVERIFY(!messengerView.isEmpty());
    const QString error = IosKikFixture::leavePersistedJournal(m_container);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString database = m_container + "/Documents/kik.sqlite";
    const QByteArray databaseBytes = readTestFile(database);
    const QByteArray journalBytes = readTestFile(database + "-journal");
    QVERIFY(journalBytes.size() > 512);
    QCOMPARE(journalBytes.mid(0, 8).toHex(), QByteArray("0000000000000000"));
    const QStringList phoneBefore = folderSnapshot(m_container);

    const IOSDevice device = phoneRecord(m_phone);
    {
        RecordingReporter reporter;
        IOSLoadKikMessagesThread job(device, &reporter);
        runJob(job);
        QCOMPARE(reporter.texts(RecordingReporter::Error).join("|"), QString());
        QCOMPARE(reporter.count(RecordingReporter::Succeed), 1);
    }
    QCOMPARE(folderSnapshot(m_container), phoneBefore);
    const QString mirror = device.kikCacheDir().absolutePath();
    QCOMPARE(readTestFile(mirror + "/Documents/kik.sqlite-journal"), journalBytes);
    QCOMPARE(readTestFile(mirror + "/Documents/kik.sqlite"), databaseBytes);
    QCOMPARE(messageTexts(mirror), messengerView);
}

void TestIosLoadJobs::backupLoadTakesTheMessengerFiles()
{
    const QString folder = m_dir->filePath("backup");
    QVERIFY(writeBackupFixture(folder,
        { BackupFixtureEntry::dir(kApp, ""), BackupFixtureEntry::dir(kApp, "Documents"),
            BackupFixtureEntry::file(kApp, "Documents/kik.sqlite", "database"),
            BackupFixtureEntry::file(kApp, "Documents/kik.sqlite-wal", "wal"),
            BackupFixtureEntry::file(kApp, "Documents/kik.sqlite-shm", ""), // empty, still a file
            BackupFixtureEntry::file(kApp, "Documents/KIK.sqlite", "other case"),
            BackupFixtureEntry::file(kApp, "Documents/other.db", "not ours"),
            BackupFixtureEntry::dir(kApp, "Documents/Attachments"),
            BackupFixtureEntry::file(kApp, "Documents/Attachments/a1", "picture") }));
    BackupManifest manifest(folder);
    manifest.loadManifestPlistThrow();
    manifest.loadManifestMbdbThrow();
    const QString cache = m_dir->filePath("cache");
    RecordingReporter reporter;
    IOSLoadKikFromiTunesThread job(&manifest, &reporter, cache);
    runJob(job);
    QCOMPARE(reporter.texts(RecordingReporter::Error).join("|"), QString());
    QVERIFY(job.hasKikDb);
    QCOMPARE(filesBelow(cache + "/com.kik.chat/Documents"),
        QStringList({ "Attachments/a1", "kik.sqlite", "kik.sqlite-shm", "kik.sqlite-wal" }));

    // The default cache folder lies in the private temporary folder.
    IOSLoadKikFromiTunesThread defaults(&manifest, &reporter, QString());
    QVERIFY(isPathInside(privateTempDir(), defaults.cacheDir.absolutePath()));
}

void TestIosLoadJobs::backupWithoutDatabaseSucceeds()
{
    const QString folder = m_dir->filePath("backup");
    QVERIFY(writeBackupFixture(folder,
        { BackupFixtureEntry::dir(kApp, ""), BackupFixtureEntry::dir(kApp, "Documents"),
            BackupFixtureEntry::file(kApp, "Documents/notes.txt", "x") }));
    BackupManifest manifest(folder);
    manifest.loadManifestPlistThrow();
    manifest.loadManifestMbdbThrow();
    RecordingReporter reporter;
    IOSLoadKikFromiTunesThread job(&manifest, &reporter, m_dir->filePath("cache"));
    runJob(job);
    QCOMPARE(reporter.count(RecordingReporter::Succeed), 1);
    QVERIFY(!job.hasKikDb);
}

void TestIosLoadJobs::backupLoadEndedEarlyRemovesTheCache_data()
{
    QTest::addColumn<bool>("cancel"); // else a backed-up file is cut short
    QTest::addColumn<QString>("error");
    QTest::newRow("cancelled") << true << QString();
    QTest::newRow("extraction-failed")
        << false << " is shorter than its recorded size.";
}

// The messages taken out of the backup so far go with the cache folder, whether the user
// cancelled or a file could not be taken out.
void TestIosLoadJobs::backupLoadEndedEarlyRemovesTheCache()
{
    QFETCH(bool, cancel);
    QFETCH(QString, error);
    const QString folder = m_dir->filePath("backup");
    QVERIFY(writeBackupFixture(folder,
        { BackupFixtureEntry::dir(kApp, ""), BackupFixtureEntry::dir(kApp, "Documents"),
            BackupFixtureEntry::file(kApp, "Documents/kik.sqlite", "database"),
            BackupFixtureEntry::file(kApp, "Documents/kik.sqlite-wal", "wal") }));
    if (!cancel) {
        // Backed-up files are named by the SHA-1 of domain, "-" and path.
        const QByteArray wal = QCryptographicHash::hash(
            kApp.toUtf8() + "-Documents/kik.sqlite-wal", QCryptographicHash::Sha1);
        QVERIFY(writeTestFile(folder + "/" + QString::fromLatin1(wal.toHex()), "wa"));
    }
    BackupManifest manifest(folder);
    manifest.loadManifestPlistThrow();
    manifest.loadManifestMbdbThrow();
    const QString cache = m_dir->filePath("cache");
    RecordingReporter reporter;
    if (cancel)
        reporter.cancelAtProgress(3); // during the second file
    IOSLoadKikFromiTunesThread job(&manifest, &reporter, cache);
    runJob(job);
    QCOMPARE(reporter.count(RecordingReporter::Succeed), 0);
    if (error.isEmpty()) {
        QCOMPARE(reporter.count(RecordingReporter::Error), 0);
    } else {
        QCOMPARE(reporter.count(RecordingReporter::Error), 1);
        QVERIFY2(reporter.texts(RecordingReporter::Error).first().endsWith(error),
            qPrintable(reporter.texts(RecordingReporter::Error).first()));
    }
    QVERIFY(!QFileInfo::exists(cache));
}

void TestIosLoadJobs::hostileBackupPathsWriteNothingOutside_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("dot-dot") << "Documents/attachments/../../../../escape";
    QTest::newRow("empty-component") << "Documents/attachments//escape";
    QTest::newRow("dot") << "Documents/attachments/./escape";
}

void TestIosLoadJobs::hostileBackupPathsWriteNothingOutside()
{
    QFETCH(QString, path);
    const QString folder = m_dir->filePath("backup");
    QVERIFY(writeBackupFixture(folder,
        { BackupFixtureEntry::dir(kApp, ""), BackupFixtureEntry::dir(kApp, "Documents"),
            BackupFixtureEntry::file(kApp, "Documents/kik.sqlite", "database"),
            BackupFixtureEntry::dir(kApp, "Documents/attachments"),
            BackupFixtureEntry::file(kApp, path, "outside") }));
    BackupManifest manifest(folder);
    manifest.loadManifestPlistThrow();
    manifest.loadManifestMbdbThrow();
    const QString cache = m_dir->filePath("a/b/c/cache");
    RecordingReporter reporter;
    IOSLoadKikFromiTunesThread job(&manifest, &reporter, cache);
    runJob(job);
    QCOMPARE(reporter.count(RecordingReporter::Succeed), 1);
    QStringList outside = filesBelow(m_dir->path());
    outside.removeIf([](const QString &f) { return f.startsWith("backup/") || f.startsWith("container/") || f.startsWith("a/b/c/cache/"); });
    QCOMPARE(outside, QStringList());
    QCOMPARE(filesBelow(cache), QStringList({ "com.kik.chat/Documents/kik.sqlite" }));
}

QTEST_GUILESS_MAIN(TestIosLoadJobs)
#include "tst_iosloadjobs.moc"
