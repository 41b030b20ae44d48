/*
 * Runs whole AndroidLoadKikThread jobs against a fake adb and a fake companion app, then checks
 * the commands that reached the phone, the files that arrived and the events the reporter got. A
 * job first tries the root route, which stages copies on the phone and downloads them over a
 * companion session, and falls back to an adb backup archive when that fails. init() builds new
 * fakes for each test; a test sets up the phone's answers before it starts the job and reads the
 * logs after the job has ended. Other tests call the quoting, copying, downloading and ordering
 * functions directly.
 */
#include "androidkikdb.h"
#include "androidkikfixture.h"
#include "androidloadkikthread.h"
#include "common.h"
#include "fakeadb.h"
#include "fakecompanion.h"
#include "fakesessionsettings.h"
#include "recordingreporter.h"
#include "restoreentry.h"
#include "simpleprotocol.h"
#include "sucommand.h"
#include "testenv.h"
#include "translation.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>
#include <memory>

using Kind = RecordingReporter::Kind;
namespace Fixture = AndroidKikFixture;

namespace {

const QString Serial = QStringLiteral("0123456789ABCDEF");
// This is the storage1 of phone() with /Kik/su added, so expectations built from it hold only for
// jobs that keep that storage1.
const QString SuFolder = QStringLiteral("/storage/emulated/0/Kik/su");
const QString PhoneDb = QStringLiteral("/data/data/kik.android/databases/kikDatabase.db");

// The job puts the reason for the failure and a blank in front of this text, as in RootDenied + "
// " + RootFallback, and shows both as one tip.
const QString RootFallback = QStringLiteral(
    "Failed to backup data from your root device. Click \"OK\" button then the software will try "
    "again in another mode.");
const QString RootDenied = QStringLiteral(
    "Failed to access device. Please reconnect your phone to try again. When a message pop out on "
    "your phone screen, please click \"Allow\" button so Quillmarten Tolvan can access your "
    "phone.");
const QString NoStorage = QStringLiteral("Find no SD Card on Device.");
const QString BackupTips = QStringLiteral(
    "Go to your Android Phone screen to backup Kik data on Android, and then click the \"OK\" "
    "button below to continue.<br />Note: Please make sure you have installed and verified Kik on "
    "your Android Phone.<br/><img src=\":res/adb_backup.png\" />");
const QString NoCopy = QStringLiteral("Can't read Kik data from Android device. Please make sure "
                                      "you have installed and verified Kik on Android device.");
const QString Encrypted = QStringLiteral(
    "Your backup file is encrypted. Please backup again without entering a password.");
// The limit lies between the rows sdk-14, which gets this error, and sdk-15, which goes on to the
// backup.
const QString Sdk14 = QStringLiteral("Root is required for Device with Android 4.0 or earlier.");
const QString WifiOnly
    = QStringLiteral("Device with Android 4.0 or above can only connect via USB.");

// Expected commands built with this would follow a change in shellQuoteThrow, so
// suCpfileQuotesPaths() checks the quoting itself against text written out by hand.
QString sq(const QString &path)
{
    return shellQuoteThrow(path);
}

// The lines the program sent in the companion's sessions, of one tag, without the tag.
QStringList sent(const FakeCompanion &app, const QString &tag)
{
    QStringList out;
    for (const QString &line : app.linesFromSystem()) {
        // Lines keep the order in which they were sent, so callers can check sequences. An empty
        // tag matches any line; cancel() uses that to see whether anything was sent at all.
        if (line.startsWith(tag))
            out.append(line.mid(tag.size()));
    }
    return out;
}

} // namespace

class TestAndroidLoadKikThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rootRouteFetchesDatabaseAndThumbnails();
    void thumbnailsOnlyWhenMissing();
    void rootRefusedFallsBackToBackup();
    // Qt Test calls a slot with the _data ending to fill the rows, then runs the slot of the same
    // name without it once per row, with init() and cleanup() around each run.
    void failures_data();
    void failures();
    void cancel_data();
    void cancel();
    void suCpfileQuotesPaths_data();
    void suCpfileQuotesPaths();
    void shellRefusesLineBreaks();
    void restoreOrder_data();
    void restoreOrder();
    void sideFileCopyRefused_data();
    void sideFileCopyRefused();
    void downloadKeepsOnlyWholeFiles_data();
    void downloadKeepsOnlyWholeFiles();

private:
    AndroidDevice phone() const;
    // The job gets the addresses of device and reporter and uses them from its own thread. Declare
    // both before the job, as the tests do, so that they are destroyed after it.
    std::unique_ptr<AndroidLoadKikThread> makeJob(
        const AndroidDevice &device, RecordingReporter &reporter, bool fetchDb = true) const;
    // Packs the phone's messenger files (the fixture) as an adb backup archive in the scenario
    // folder and answers "backup" with it, written in two halves.
    void answerBackup(const QString &header = {});

    std::unique_ptr<TestDataHome> m_home;
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<FakeAdb> m_adb;
    std::unique_ptr<FakeCompanion> m_app;
    std::unique_ptr<FakeSessionSettings> m_session;
};

void TestAndroidLoadKikThread::initTestCase()
{
    // The tests compare long user texts in full. A failure here keeps Qt Test from running any of
    // them, instead of letting each one fail on its texts.
    QVERIFY(installTranslation());
}

void TestAndroidLoadKikThread::init()
{
    m_home = std::make_unique<TestDataHome>();
    // Called once the home folder has changed, here and at the end of cleanup(), so that a data
    // folder remembered for the former home is not used again.
    resetDataDirCache();
    m_temp = std::make_unique<QTemporaryDir>();
    m_adb = std::make_unique<FakeAdb>();
    m_adb->addRawRule(FakeCompanion::broadcastRule());
    // The companion works in the fake adb's scenario folder, so the adb has to exist first. Its
    // log, companion.log, lies there too.
    m_app = std::make_unique<FakeCompanion>(m_adb->scenarioDir());
    m_session = std::make_unique<FakeSessionSettings>();
}

void TestAndroidLoadKikThread::cleanup()
{
    // Goes backwards through init(), so the companion is gone before the adb whose scenario folder
    // it uses.
    m_session.reset();
    m_app.reset();
    m_adb.reset();
    m_temp.reset();
    m_home.reset();
    resetDataDirCache();
}

// The phone the tests start from: rooted, so the root route is tried first, and with an sdk_id
// that also allows the backup route. Tests change single fields, for example sdk_id to 14 to have
// the backup route refuse.
AndroidDevice TestAndroidLoadKikThread::phone() const
{
    AndroidDevice d;
    d.serial = Serial;
    d.uid = QStringLiteral("a1b2c3d4e5f6");
    d.imei = QStringLiteral("356938035643809");
    d.sdk_id = 33;
    d.root = true;
    d.storage1 = QStringLiteral("/storage/emulated/0");
    d.version = 3;
    return d;
}

std::unique_ptr<AndroidLoadKikThread> TestAndroidLoadKikThread::makeJob(
    const AndroidDevice &device, RecordingReporter &reporter, bool fetchDb) const
{
    auto job
        = std::make_unique<AndroidLoadKikThread>(&device, QDir(m_temp->path()), fetchDb, &reporter);
    // These waits are in milliseconds and lie well below the 30000 that tests allow for a whole
    // job. A step that gets no answer thus ends in the job's own error and not in a failed
    // job->wait().
    job->sessionTimeout = 5000;
    job->backupProcessWait = 5000;
    job->backupFileWait = 5000;
    job->backupPollInterval = 100;
    return job;
}

void TestAndroidLoadKikThread::answerBackup(const QString &header)
{
    // Only needed until the archive is packed: the folder goes away when this function returns,
    // while phone.ab stays in the scenario folder for the later backup call.
    QTemporaryDir tree;
    QVERIFY(!Fixture::write(tree.path()).isEmpty());
    // An adb backup stores an app's files folder as f, so this stands for files/staging/thumbs on
    // the phone. rootRefusedFallsBackToBackup() reads "pic" back from the job's thumbsDir().
    QVERIFY(writeTestFile(tree.path() + "/apps/kik.android/f/staging/thumbs/a1b2", "pic"));
    const QString archive = m_adb->scenarioDir() + "/phone.ab";
    QStringList args { "pack", archive, tree.path() };
    if (!header.isEmpty())
        args << header;
    bool packed = false;
    runAbTool(args, &packed);
    QVERIFY(packed);
    QJsonObject action { { "type", "backup" }, { "from", "phone.ab" }, { "delay", 0.3 } };
    // The * stands for the archive path, which cannot be written here because the job makes it
    // from the uid and the time.
    m_adb->addRawRule(
        QJsonObject { { "args", QJsonArray { "-s", Serial, "backup", "-f", "*", "kik.android" } },
            { "actions", QJsonArray { action } } });
}

void TestAndroidLoadKikThread::rootRouteFetchesDatabaseAndThumbnails()
{
    const QString phoneDb = Fixture::writePhone(m_app->phoneDir());
    QVERIFY(!phoneDb.isEmpty());
    {
        // Names no command may carry.
        AndroidKikDbBuilder b(phoneDb, AndroidKikDbBuilder::Existing {});
        b.addMessage(Fixture::bob, Fixture::bob, Fixture::baseTime + 8500, "u-bad", false, "bad",
            "c9", "com.kik.cards");
        // Sent as it is, this name would break a session line in two and the second part would
        // begin with y. The loop over linesFromSystem() below looks for such a line.
        b.addContent("c9", 3, "preview", "x\ny");
        b.addContent("c9", 3, "icon", "../x");
        b.close();
        QVERIFY(b.ok());
    }
    // An older staged file: the staging folder is renewed.
    QVERIFY(writeTestFile(m_app->phoneDir() + SuFolder + "/left-over", "old"));
    // A file longer than this comes in more than one block, so the byte comparison below also
    // covers putting the blocks together.
    m_app->set("block_size", 4096);

    const AndroidDevice device = phone();
    RecordingReporter reporter;
    auto job = makeJob(device, reporter);
    job->start();
    QVERIFY(job->wait(30000));

    QCOMPARE(reporter.texts(Kind::Error), QStringList());
    // A failed root route shows a tip before it falls back, so an empty list proves that the data
    // came by the root route.
    QCOMPARE(reporter.texts(Kind::TipsWait), QStringList());
    QCOMPARE(reporter.texts(Kind::Succeed), QStringList({ QString() }));
    QCOMPARE(reporter.events().first().status, QStringLiteral("Loading Kik Data..."));
    QCOMPARE(reporter.events().first().percent, 99);
    // Only the backup route leaves an archive name for the caller to delete.
    QVERIFY(job->abFile.isEmpty());

    // The copy is the phone's files, and reads the rows that were only in the -wal.
    const QString local = job->phoneCopyPath();
    // The root route puts its copy where an unpacked backup archive has its database, so
    // AndroidKikDb can open the folder whichever route filled it.
    QCOMPARE(
        local, device.cacheDir().absoluteFilePath("ab-extract/apps/kik.android/db/kikDatabase.db"));
    // Compared before AndroidKikDb opens the copy below, since SQLite may change the -wal and -shm
    // files of a database it opens.
    for (const QString suffix : { "", "-wal", "-shm" })
        QCOMPARE(readTestFile(local + suffix), readTestFile(phoneDb + suffix));
    QVERIFY(!QFile::exists(local + "-journal")); // the phone has none
    {
        AndroidKikDb db(QDir(device.cacheDir().absoluteFilePath("ab-extract")), QString());
        KikDataPtr data;
        db.loadThrow(data);
        QStringList uids;
        for (const _KikMessage *m : data.messages())
            uids << m->uid;
        QVERIFY(uids.contains(Fixture::walOnlyUid));
    }

    // One session; the database files requested in order, then the thumbnails.
    QStringList urls;
    // Lines of one session share its URL, so the number of different URLs is the number of
    // sessions opened.
    for (const FakeCompanion::Line &l : m_app->log()) {
        if (!urls.contains(l.url))
            urls << l.url;
    }
    QCOMPARE(urls.size(), 1);
    QVERIFY(urls.first().endsWith("/download"));
    // The -journal file is requested even though this phone has none; a side file that does not
    // exist must not end the route.
    const QStringList loads = sent(*m_app, "$dload:");
    QCOMPARE(loads.mid(0, 4),
        QStringList({ SuFolder + "/kikDatabase.db", SuFolder + "/kikDatabase.db-journal",
            SuFolder + "/kikDatabase.db-shm", SuFolder + "/kikDatabase.db-wal" }));
    // Four database files and the three thumbnails with plain names, a1b2, ic1 and p.png. A
    // refused name leads to no request.
    QCOMPARE(loads.size(), 4 + 3);

    const QStringList commands = sent(*m_app, "$sucmd:");
    // The folder is removed before it is made, so nothing staged by an earlier run can be taken
    // for a new copy.
    QCOMPARE(
        commands.mid(0, 2), QStringList({ "rm -fr " + sq(SuFolder), "mkdir -p " + sq(SuFolder) }));
    // The main database is copied without asking for it first. The side files are asked for with
    // "test -e", see sideFileCopyRefused().
    QCOMPARE(commands.at(2), "dd if=" + sq(PhoneDb) + " of=" + sq(SuFolder + "/kikDatabase.db"));
    QCOMPARE(commands.at(3), "chmod 777 " + sq(SuFolder + "/kikDatabase.db"));
    // Every staged copy is removed after its download; the staging folder ends empty.
    for (const QString &command : commands) {
        if (!command.startsWith("dd "))
            continue;
        // Takes the rest of the command with its quotes: from dd if="/a" of="/b" it gets "/b",
        // which fits the end of rm -f "/b".
        const QString target = command.mid(command.indexOf(" of=") + 4);
        QVERIFY2(commands.contains("rm -f " + target), qPrintable(target));
    }
    QCOMPARE(QDir(m_app->phoneDir() + SuFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList());
    // Over USB adb stopped the messenger before the copy.
    QVERIFY(m_adb->calls().contains(
        QStringList({ "-s", Serial, "shell", "am", "force-stop", "kik.android" })));

    // The thumbnails with plain names arrived; the others reached no command.
    const QDir thumbs(job->thumbsDir());
    // Fixture::thumbnail() gives the expected bytes by name, so files that were swapped would be
    // noticed as well as missing ones.
    for (const QString name : { "a1b2", "ic1", "p.png" })
        QCOMPARE(readTestFile(thumbs.filePath(name)), Fixture::thumbnail(name));
    for (const QString &line : m_app->linesFromSystem()) {
        for (const QString bad : { "thumbs/x", "thumbs/../", "thumbs/..", "thumbs/a/b", "evil" })
            QVERIFY2(!line.contains(bad), qPrintable(line));
        QVERIFY2(!line.startsWith("y"), qPrintable(line));
    }
    // "../evil", "..", "a/b", "x\ny" and "../x".
    QCOMPARE(job->skippedCount, 5);
}

void TestAndroidLoadKikThread::thumbnailsOnlyWhenMissing()
{
    const QString db = Fixture::phoneDbPath(m_app->phoneDir());
    {
        AndroidKikDbBuilder b(db);
        b.addContact(Fixture::bob, "Bob", "bob");
        b.addMessage(Fixture::bob, Fixture::bob, Fixture::baseTime, "u1", false, "", "c1", "x");
        b.addContent("c1", 3, "preview", "t1");
        b.addContent("c1", 3, "icon", "t2");
        b.addContent("c1", 3, "png-preview", "t3"); // not on the phone
        b.close();
        QVERIFY(b.ok());
    }
    QVERIFY(writeTestFile(Fixture::phoneThumbsDir(m_app->phoneDir()) + "/t1", "one"));
    QVERIFY(writeTestFile(Fixture::phoneThumbsDir(m_app->phoneDir()) + "/t2", "two"));

    const AndroidDevice device = phone();
    {
        RecordingReporter reporter;
        auto job = makeJob(device, reporter);
        job->start();
        QVERIFY(job->wait(30000));
        QCOMPARE(reporter.count(Kind::Succeed), 1);
        QList<int> shares;
        for (const RecordingReporter::Event &e : reporter.events()) {
            // Leaves out the loading event, which carries 99, and events with a negative percent.
            // What remains is the share of thumbnails done.
            if (e.kind == Kind::Progress && e.percent >= 0 && e.percent != 99)
                shares << e.percent;
        }
        // Three thumbnails, rounded down: 1/3 gives 33, 2/3 gives 66, 3/3 gives 100. The missing
        // t3 still counts as done, or the progress would stop at 66.
        QCOMPARE(shares, QList<int>({ 33, 66, 100 }));
        QCOMPARE(job->skippedCount, 1);
        QCOMPARE(readTestFile(job->thumbsDir() + "/t1"), QByteArray("one"));
        QVERIFY(!QFile::exists(job->thumbsDir() + "/t3"));
    }

    // Once more: the database files again; of the thumbnails only the missing one is asked for.
    QFile::remove(m_adb->scenarioDir() + "/companion.log");
    RecordingReporter reporter;
    auto job = makeJob(device, reporter);
    job->start();
    QVERIFY(job->wait(30000));
    QCOMPARE(reporter.count(Kind::Succeed), 1);
    // The log was removed before this run, so these are its own requests: the four database files.
    // t3 could not be copied and is therefore not requested.
    QCOMPARE(sent(*m_app, "$dload:").size(), 4);
    QStringList thumbCopies;
    for (const QString &command : sent(*m_app, "$sucmd:")) {
        if (command.startsWith("dd ") && command.contains("/thumbs/"))
            thumbCopies << command;
    }
    // A thumbnail is staged under the MD5 of its full phone path, not under its own name, whereas
    // the database files keep theirs.
    QCOMPARE(thumbCopies,
        QStringList({ "dd if=" + sq("/data/data/kik.android/files/staging/thumbs/t3") + " of="
            + sq(SuFolder + "/" + md5Hex("/data/data/kik.android/files/staging/thumbs/t3")) }));
    QCOMPARE(job->skippedCount, 1);
}

void TestAndroidLoadKikThread::rootRefusedFallsBackToBackup()
{
    m_app->set("root_denied", true);
    answerBackup();
    AndroidDevice device = phone();
    // The blank and the slash make this uid unfit for a file name, which brings out the MD5 form
    // of the archive name checked below.
    device.uid = QStringLiteral("id with/slash");
    RecordingReporter reporter;
    auto job = makeJob(device, reporter);
    job->start();
    QVERIFY(job->wait(30000));

    QCOMPARE(reporter.texts(Kind::Error), QStringList());
    // The order matters: first the reason why the root route failed, then the request to confirm
    // the backup on the phone. The reporter answers both at once, so the job goes on by itself.
    QCOMPARE(reporter.texts(Kind::TipsWait),
        QStringList({ RootDenied + " " + RootFallback, BackupTips }));
    QCOMPARE(reporter.count(Kind::Succeed), 1);
    // The archive lies in the given folder, named by the uid's MD5 (the uid is no plain name)
    // and the time; the caller deletes it.
    const QFileInfo archive(job->abFile);
    QCOMPARE(archive.absolutePath(), QDir(m_temp->path()).absolutePath());
    QVERIFY2(QRegularExpression("^" + md5Hex(device.uid) + "-\\d{4}-\\d\\d-\\d\\d_\\d{6}\\.ab$")
                 .match(archive.fileName())
                 .hasMatch(),
        qPrintable(archive.fileName()));
    QVERIFY(archive.isFile());
    QVERIFY(m_adb->calls().contains(
        QStringList({ "-s", Serial, "backup", "-f", job->abFile, "kik.android" })));
    // This package shows Android's backup confirmation screen, so the job also stops that screen
    // and not just the messenger.
    QVERIFY(m_adb->calls().contains(
        QStringList({ "-s", Serial, "shell", "am", "force-stop", "com.android.backupconfirm" })));
    const QString thumb = job->thumbsDir() + "/a1b2";
    QCOMPARE(readTestFile(thumb), QByteArray("pic"));
    AndroidKikDb db(job->workDir(), QString());
    KikDataPtr data;
    db.loadThrow(data);
    // The number of messages in the fixture; it has to change when the fixture gains or loses one.
    QCOMPARE(data.messages().size(), 13);
}

void TestAndroidLoadKikThread::failures_data()
{
    QTest::addColumn<QString>("storage1");
    QTest::addColumn<bool>("root");
    QTest::addColumn<int>("sdk");
    QTest::addColumn<bool>("wifi");
    QTest::addColumn<bool>("fetchDb");
    QTest::addColumn<QString>("archive"); // "good", "encrypted" or none
    QTest::addColumn<QStringList>("tips");
    QTest::addColumn<QString>("error"); // empty: success; "no-file": the long text

    // A storage path that is empty, relative or contains ".." is refused before the root route
    // sends a command. The job then succeeds by backup, so these rows expect tips but no error.
    const QString noSd = NoStorage + " " + RootFallback;
    QTest::newRow("empty-storage")
        << "" << true << 33 << false << true << "good" << QStringList { noSd, BackupTips } << "";
    QTest::newRow("relative-storage") << "sdcard" << true << 33 << false << true << "good"
                                      << QStringList { noSd, BackupTips } << "";
    QTest::newRow("dotdot-storage") << "/storage/../data" << true << 33 << false << true << "good"
                                    << QStringList { noSd, BackupTips } << "";
    QTest::newRow("sdk-14") << "/sdcard" << false << 14 << false << true << "" << QStringList()
                            << Sdk14;
    QTest::newRow("sdk-15") << "/sdcard" << false << 15 << false << true << "good"
                            << QStringList { BackupTips } << "";
    QTest::newRow("wifi-without-root")
        << "/sdcard" << false << 33 << true << true << "" << QStringList() << WifiOnly;
    QTest::newRow("encrypted-archive") << "/sdcard" << false << 33 << false << true << "encrypted"
                                       << QStringList { BackupTips } << Encrypted;
    QTest::newRow("no-archive") << "/sdcard" << false << 33 << false << true << ""
                                << QStringList { BackupTips } << "no-file";
    // With fetchDb false the job may only use a copy it already has. There is none here, so it
    // fails without trying either route, although the phone is rooted.
    QTest::newRow("fetch-clear-without-copy")
        << "/sdcard" << true << 33 << false << false << "" << QStringList() << NoCopy;
}

void TestAndroidLoadKikThread::failures()
{
    QFETCH(QString, storage1);
    QFETCH(bool, root);
    QFETCH(int, sdk);
    QFETCH(bool, wifi);
    QFETCH(bool, fetchDb);
    QFETCH(QString, archive);
    QFETCH(QStringList, tips);
    QFETCH(QString, error);

    // In rows without an archive adb gets no rule for "backup", so no file ever appears. The
    // encrypted header names its cipher in the fourth line, where a plain archive says none.
    if (archive == "good")
        answerBackup();
    else if (archive == "encrypted")
        answerBackup("ANDROID BACKUP\n5\n1\nAES-256\nSALT\nSALT\n10000\nIV\nKEY\n");
    AndroidDevice device = phone();
    device.storage1 = storage1;
    device.root = root;
    device.sdk_id = sdk;
    device.wifi = wifi;
    RecordingReporter reporter;
    auto job = makeJob(device, reporter, fetchDb);
    // The no-archive row has to sit out this whole wait, so it is shorter than the 5000 from
    // makeJob().
    job->backupFileWait = 1000;
    job->start();
    QVERIFY(job->wait(30000));

    QCOMPARE(reporter.texts(Kind::TipsWait), tips);
    if (error.isEmpty()) {
        QCOMPARE(reporter.texts(Kind::Error), QStringList());
        QCOMPARE(reporter.count(Kind::Succeed), 1);
        QVERIFY(QFileInfo(job->phoneCopyPath()).isFile());
        // The root route never opened a session for a storage path it refused.
        QCOMPARE(sent(*m_app, "$sucmd:"), QStringList());
        return;
    }
    QCOMPARE(reporter.count(Kind::Succeed), 0);
    const QStringList errors = reporter.texts(Kind::Error);
    QCOMPARE(errors.size(), 1);
    if (error == "no-file") {
        // The archive path is escaped because its dots would otherwise match any character. The
        // captured number is how often the job looked for the file: 1000 ms at 100 ms each is
        // about 10 looks, and the low bound of 3 leaves room for a slow machine.
        const QRegularExpression expected("^Can't read Kik data from Android device\\.<br/>.*"
                                          "Close button\\.<br/><br/>Error:adb-backup -f "
            + QRegularExpression::escape(job->abFile) + " failed\\. attempt=(\\d+)$");
        const auto match = expected.match(errors.first());
        QVERIFY2(match.hasMatch(), qPrintable(errors.first()));
        // One look every 100 ms for a second.
        QVERIFY(match.captured(1).toInt() >= 3 && match.captured(1).toInt() <= 11);
    } else {
        QCOMPARE(errors.first(), error);
    }
    // The job deletes an archive it cannot use; after a success the file stays for the caller.
    if (archive == "encrypted")
        QVERIFY(!QFile::exists(job->abFile));
    if (!fetchDb) {
        // Nothing went to the phone.
        QCOMPARE(m_adb->calls(), QList<QStringList>());
    }
}

void TestAndroidLoadKikThread::cancel_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("root-failure-wait") << "root-failure-wait";
    QTest::newRow("adb-process-wait") << "adb-process-wait";
    QTest::newRow("between-blocks") << "between-blocks";
    QTest::newRow("silent-app") << "silent-app";
}

void TestAndroidLoadKikThread::cancel()
{
    QFETCH(QString, where);
    AndroidDevice device = phone();
    RecordingReporter reporter;
    if (where == "root-failure-wait") {
        m_app->set("root_denied", true);
        // The tip then stays unanswered and the job remains in its wait for the user, where this
        // row cancels it.
        reporter.setAnswerTipsAtOnce(false);
    } else if (where == "adb-process-wait") {
        // Without root the job goes straight to adb backup, the process it has to be waiting for
        // when the cancel comes.
        device.root = false;
        m_adb->addRule({ "-s", Serial, "backup", "**" }, FakeAdb::Reply({}, {}, 0, 20));
    } else if (where == "between-blocks") {
        QVERIFY(!Fixture::writePhone(m_app->phoneDir()).isEmpty());
        // With blocks this small, part of the database is still to come when the third progress
        // event cancels the job.
        m_app->set("block_size", 1024);
        // 1: loading, 2: the database's name, 3: its first block.
        reporter.cancelAtProgress(3);
    } else {
        m_app->set("silent", true);
    }

    auto job = makeJob(device, reporter);
    job->start();
    // Each row first waits until the job has got to the place it names. A cancel before that would
    // end the job elsewhere and say nothing about this wait.
    if (where == "root-failure-wait")
        QTRY_COMPARE_WITH_TIMEOUT(reporter.count(Kind::TipsWait), 1, 20000);
    else if (where == "adb-process-wait")
        QTRY_VERIFY_WITH_TIMEOUT(m_adb->calls().contains(QStringList(
                                     { "-s", Serial, "backup", "-f", job->abFile, "kik.android" })),
            20000);
    else if (where == "silent-app")
        QTRY_VERIFY_WITH_TIMEOUT(!sent(*m_app, "").isEmpty() || !m_app->log().isEmpty(), 20000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(reporter.cancelled, 20000);

    // The between-blocks row has already been cancelled by its reporter. For the others the 200 ms
    // let the job settle into its wait before the flag is set.
    if (where != "between-blocks") {
        QTest::qWait(200);
        reporter.cancelled = true;
    }
    QElapsedTimer since;
    since.start();
    QVERIFY(job->wait(20000));
    // The job's own waits last 5000 ms, so ending within one second shows that the cancel broke
    // the wait off and did not just follow its timeout.
    QVERIFY2(since.elapsed() < 1000, qPrintable(QString::number(since.elapsed())));
    // A cancelled job stays silent: it reports neither an error nor a success.
    QCOMPARE(reporter.count(Kind::Error), 0);
    QCOMPARE(reporter.count(Kind::Succeed), 0);
    if (where == "between-blocks") {
        QVERIFY(!QFile::exists(job->phoneCopyPath()));
        // Looks at the whole folder, so a half-written download under a temporary name would be
        // found too.
        QVERIFY(
            QDir(QFileInfo(job->phoneCopyPath()).absolutePath()).entryList(QDir::Files).isEmpty());
    }
}

void TestAndroidLoadKikThread::suCpfileQuotesPaths_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("quoted");
    // The expected words are written out by hand. Inside double quotes the shell still acts on the
    // double quote, $, the backquote and the backslash, so each gets a backslash: a"b becomes
    // "/sd/a\"b".
    QTest::newRow("double-quote") << "a\"b"
                                  << "\"/sd/a\\\"b\"";
    QTest::newRow("dollar") << "$HOME"
                            << "\"/sd/\\$HOME\"";
    QTest::newRow("backquote") << "`id`"
                               << "\"/sd/\\`id\\`\"";
    QTest::newRow("backslash") << "a\\b"
                               << "\"/sd/a\\\\b\"";
    // Blank, * and ; lose their meaning inside double quotes, so they stay without a backslash.
    QTest::newRow("blank-and-star") << "a *;b"
                                    << "\"/sd/a *;b\"";
}

void TestAndroidLoadKikThread::suCpfileQuotesPaths()
{
    QFETCH(QString, name);
    QFETCH(QString, quoted);
    QVERIFY(writeTestFile(m_app->phoneDir() + "/src", "S"));
    AndroidDevice device = phone();
    std::unique_ptr<QTcpSocket> session(device.connectThrow(
        QStringLiteral("backup://127.0.0.1:%1/download").arg(simpleprotocol::newSessionPort()),
        5000));
    // Zero means that the copy and the chmod after it both succeeded.
    QCOMPARE(su_cpfile(session.get(), "/src", "/sd/" + name), 0);
    QCOMPARE(sent(*m_app, "$sucmd:"),
        QStringList({ "dd if=\"/src\" of=" + quoted, "chmod 777 " + quoted }));
    // The phone's shell took the word whole: the copy has exactly that name.
    QCOMPARE(readTestFile(m_app->phoneDir() + "/sd/" + name), QByteArray("S"));
}

void TestAndroidLoadKikThread::shellRefusesLineBreaks()
{
    // A line break cannot be carried inside one line of the session, so such paths are refused and
    // not escaped. The last string is put together from parts because a plain literal would end at
    // the zero character.
    for (const QString &bad :
        { QStringLiteral("a\nb"), QStringLiteral("a\rb"), QString("a") + QChar(0) + "b" })
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, shellQuoteThrow(bad));
}

void TestAndroidLoadKikThread::restoreOrder_data()
{
    QTest::addColumn<qint64>("idA");
    QTest::addColumn<qint64>("idB");
    QTest::addColumn<int>("secondsApart"); // b's time after a's
    QTest::addColumn<bool>("aFirst");
    // Close in id and time: by id, whatever the clocks say.
    QTest::newRow("ids-10-apart-60s") << qint64(15) << qint64(5) << 60 << false;
    // Exactly 10 ids and 60 seconds apart still counts as close, so id 5 comes before id 15
    // although b is a minute older. With 11 ids or 61 seconds the time decides.
    QTest::newRow("ids-10-apart-minus-60s") << qint64(5) << qint64(15) << -60 << true;
    // Otherwise by time.
    QTest::newRow("ids-11-apart") << qint64(16) << qint64(5) << 60 << true;
    QTest::newRow("61s-apart") << qint64(15) << qint64(5) << 61 << true;
    QTest::newRow("61s-before") << qint64(5) << qint64(15) << -61 << false;
    // The distance between these ids does not fit into a qint64: wrapped round, min - max is 1,
    // which would look close and put a first. Taken as far apart, the equal times decide and a is
    // not less than b.
    QTest::newRow("extreme-ids") << std::numeric_limits<qint64>::min()
                                 << std::numeric_limits<qint64>::max() << 0 << false;
}

void TestAndroidLoadKikThread::restoreOrder()
{
    QFETCH(qint64, idA);
    QFETCH(qint64, idB);
    QFETCH(int, secondsApart);
    QFETCH(bool, aFirst);
    const QDateTime t = QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC);
    _RestoreEntry a { idA, t, true, {}, nullptr };
    _RestoreEntry b { idB, t.addSecs(secondsApart), false, {}, nullptr };
    QCOMPARE(restoreMessageLessThan(&a, &b), aFirst);
}

void TestAndroidLoadKikThread::sideFileCopyRefused_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("-wal") << QStringLiteral("-wal");
    QTest::newRow("-shm") << QStringLiteral("-shm");
    QTest::newRow("-journal") << QStringLiteral("-journal");
}

// A side file the phone has and that cannot be copied ends the root route: no copy without the
// rows that only it holds.
void TestAndroidLoadKikThread::sideFileCopyRefused()
{
    QFETCH(QString, suffix);
    const QString phoneDb = Fixture::writePhone(m_app->phoneDir());
    QVERIFY(!phoneDb.isEmpty());
    // The fixture's phone has no -journal, so that row writes one; otherwise "test -e" would not
    // find it and no copy would be tried.
    if (!QFile::exists(phoneDb + suffix))
        QVERIFY(writeTestFile(phoneDb + suffix, "journal"));
    // Names the target of the copy to refuse, so the other database files can still be staged.
    m_app->set("dd_fail", QJsonArray { SuFolder + "/kikDatabase.db" + suffix });
    AndroidDevice device = phone();
    device.sdk_id = 14; // the adb backup route then refuses at once
    RecordingReporter reporter;
    auto job = makeJob(device, reporter);
    job->start();
    QVERIFY(job->wait(30000));

    QCOMPARE(reporter.texts(Kind::TipsWait),
        QStringList(
            { "Failed to copy " + PhoneDb + suffix + " from your root device. " + RootFallback }));
    QCOMPARE(reporter.texts(Kind::Error), QStringList({ Sdk14 }));
    QCOMPARE(reporter.count(Kind::Succeed), 0);
    // Not even the main database may remain, since a later job could take it for a full copy.
    QVERIFY(!QFile::exists(job->phoneCopyPath()));
    // Asked before the copy.
    const QStringList commands = sent(*m_app, "$sucmd:");
    const qsizetype asked = commands.indexOf("test -e " + sq(PhoneDb + suffix));
    // indexOf() gives -1 for a command that was not sent. The next check therefore also proves
    // that the copy was tried, because asked cannot be below -1.
    QVERIFY(asked >= 0);
    QVERIFY(asked < commands.indexOf("dd if=" + sq(PhoneDb + suffix)
                + " of=" + sq(SuFolder + "/kikDatabase.db" + suffix)));
}

void TestAndroidLoadKikThread::downloadKeepsOnlyWholeFiles_data()
{
    QTest::addColumn<QString>("fileLine"); // what the app answers after "$file:"
    QTest::addColumn<QString>("error"); // the beginning of the error; empty: the file arrives
    // The number before the comma is the size the app announces; the file itself has 10 bytes. Too
    // few or too many bytes both throw, and without an announced size there is nothing to compare,
    // so the file is kept.
    QTest::newRow("announced-longer") << "1000000,0"
                                      << "/sdcard/a.bin arrived incomplete: 10 of 1000000 bytes.";
    QTest::newRow("announced-shorter") << "5,0"
                                       << "/sdcard/a.bin is longer than the 5 bytes announced.";
    QTest::newRow("announced-exactly") << "10,0" << QString();
    QTest::newRow("no-size-announced") << "" << QString();
}

void TestAndroidLoadKikThread::downloadKeepsOnlyWholeFiles()
{
    QFETCH(QString, fileLine);
    QFETCH(QString, error);
    QVERIFY(writeTestFile(m_app->phoneDir() + "/sdcard/a.bin", "0123456789"));
    m_app->set("file_line", fileLine);
    const AndroidDevice device = phone();
    RecordingReporter reporter;
    auto job = makeJob(device, reporter);
    std::unique_ptr<QTcpSocket> session(device.connectThrow(
        QStringLiteral("backup://127.0.0.1:%1/download").arg(simpleprotocol::newSessionPort()),
        5000));
    // downloadFileThrow() is called here on the test's own thread and the job is never started, so
    // the test has to open the session and lend it to the job.
    job->session = session.get();
    // Nothing here makes the folder "copy", so the download has to create it.
    const QString local = m_temp->filePath("copy/a.bin");
    QString thrown;
    bool arrived = false;
    // The exception is caught so that the test can go on to check that no part of the file was
    // left behind.
    try {
        arrived = job->downloadFileThrow("/sdcard/a.bin", local, true);
    } catch (const std::exception &e) {
        thrown = QString::fromUtf8(e.what());
    }
    // The session is declared after the job and destroyed before it, so the job must not keep the
    // pointer.
    job->session = nullptr;
    if (error.isEmpty()) {
        QCOMPARE(thrown, QString());
        QVERIFY(arrived);
        QCOMPARE(readTestFile(local), QByteArray("0123456789"));
    } else {
        QVERIFY2(thrown.startsWith(error), qPrintable(thrown));
        QVERIFY(!QFile::exists(local));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file has to be
// included after it because the class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestAndroidLoadKikThread)
#include "tst_androidloadkikthread.moc"
