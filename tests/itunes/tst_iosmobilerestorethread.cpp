// The device restore job and the stand-in tool's restore line, over the fake idevicebackup2: a
// backup fixture in a temporary work folder goes back into a container folder that plays the
// phone's.

#include "backup2tool.h"
#include "backupfixture.h"
#include "fakebackuptool.h"
#include "foldersnapshot.h"
#include "iosmobilebackupthread.h"
#include "iosmobilerestorethread.h"
#include "recordingreporter.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <signal.h>

namespace {

// Serves as the device's id, as the source id and as the name of the backup folder below the work
// folder, so the three must stay equal.
const QString kUdid = QStringLiteral("00008030-0000000000000def");
const QString kApp = QStringLiteral("com.kik.chat");
// The recorded argument list is compared as a whole, so the order of these two counts. They stand
// between the restore command and the work folder.
const QStringList kRestoreFlags { "--reboot", "--skip-apps" };

// The identifier is a parameter so that a test can pass a bad one while the rest of the device
// stays the same.
IOSDevice phone(const QString &udid)
{
    IOSDevice d;
    d.udid = udid;
    d.productVersion = QStringLiteral("9.3.5");
    d.device = nullptr; // no disk-usage answer: the 60 s estimate
    return d;
}

// Every file below folder with its bytes, by relative path; folders as "<path>/".
QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> out;
    // Hidden entries are listed too, so a stray dot file left in the container makes a comparison
    // fail.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(folder).relativeFilePath(path);
        // The trailing slash keeps an empty folder apart from an empty file, since both have an
        // empty value: "Library/Empty/" against "Documents/kik.sqlite-wal".
        if (it.fileInfo().isDir())
            out.insert(rel + "/", {});
        else
            out.insert(rel, readTestFile(path));
    }
    return out;
}

// Whether the process is gone (a zombie counts as gone: it runs no more).
bool processGone(qint64 pid)
{
    // Signal 0 delivers nothing and only tests whether the pid can be signalled. Zero and negative
    // ids are ruled out first, because kill() would address process groups with them; they count
    // as gone.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return true;
    const QByteArray stat = readTestFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The command name stands in parentheses and may itself contain spaces or a ")", so the last
    // one is searched for. In "4711 (tool) Z 1" it is at index 10 and the state letter at 12.
    // Without any ")" the answer is false, and the callers, which poll, ask again.
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && stat.mid(close + 2, 1) == "Z";
}

// The pattern needs the hyphen, so Info.plist itself is not listed. Folders and hidden entries
// would be. The names come sorted, which lets the callers compare with a fixed list.
QStringList asideInfoPlists(const QString &backup)
{
    return QDir(backup).entryList({ "Info.plist-*" }, QDir::AllEntries | QDir::Hidden);
}

// Gives lower-case hex, the form compared with the digest the fake records for the Info.plist it
// found.
QByteArray sha1Hex(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

} // namespace

// Every data row gets a fresh temporary folder with a backup and a container, built by init() and
// dropped by cleanup(). After a run the tests look at three things: what the reporter received,
// which calls the fake recorded and what is left on disk.
class TestIOSMobileRestoreThread : public QObject
{
    Q_OBJECT

private slots:
    // Set once, before the first job starts. The cancel test wants the job to end in under 1000
    // ms, which is twenty intervals of this length.
    void initTestCase() { backup2tool::pollMs = 50; }
    void init();
    void cleanup();

    void restoreMakesTheContainerTheBackups();
    void failuresAreMapped_data();
    void failuresAreMapped();
    void cancelKillsTheTool_data();
    void cancelKillsTheTool();
    void invalidUdidMovesAndRunsNothing_data();
    void invalidUdidMovesAndRunsNothing();
    void standInCopiesTheNewestInfoPlist_data();
    void standInCopiesTheNewestInfoPlist();

private:
    // Runs the restore job for udid to its end; false when it did not end in time.
    bool runJob(const QString &udid, RecordingReporter &reporter);
    // The job gets only the work folder and the identifier, so the fixture must lie exactly here
    // for the job to find it.
    QString backupDir() const { return m_root + "/" + kUdid; }

    // Owns everything the tests put on disk: the work folder and the container both lie inside it
    // and go when it is reset.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_root; // the work folder
    // Plays the app's container on the phone; the replies name it as the place where the fake puts
    // the files of kApp.
    QString m_container;
    // The fixture's Info.plist as first written, kept in memory because the tests rename, remove
    // or replace the file and compare with it later.
    QByteArray m_infoPlist;
};

// Qt Test calls this before each data row, and a check that fails here keeps that row from running
// on a half-built fixture.
void TestIOSMobileRestoreThread::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_root = m_dir->filePath("work");
    m_container = m_dir->filePath("container");
    const QString domain = "AppDomain-" + kApp;
    BackupFixtureOptions options;
    options.udid = kUdid;
    // The entries include an empty file, an empty folder and a file of a second app. The first two
    // must arrive in the container as they are; the last must not, as only kApp is mapped to it.
    QVERIFY(writeBackupFixture(backupDir(),
        { BackupFixtureEntry::dir(domain, ""), BackupFixtureEntry::dir(domain, "Documents"),
            BackupFixtureEntry::file(domain, "Documents/kik.sqlite", "new database"),
            BackupFixtureEntry::file(domain, "Documents/kik.sqlite-wal", ""),
            BackupFixtureEntry::dir(domain, "Library"),
            BackupFixtureEntry::dir(domain, "Library/Empty"),
            BackupFixtureEntry::file("AppDomain-com.other", "Documents/other.db", "other app") },
        options));
    m_infoPlist = readTestFile(backupDir() + "/Info.plist");
    QVERIFY(!m_infoPlist.isEmpty());
    // The phone's container before the restore: an old database with a -wal that must not
    // survive, and a file the backup lacks.
    QVERIFY(writeTestFile(m_container + "/Documents/kik.sqlite", "old database"));
    QVERIFY(writeTestFile(m_container + "/Documents/kik.sqlite-wal", "old wal"));
    QVERIFY(writeTestFile(m_container + "/Documents/stale.txt", "stale"));
    // The help link in the job's error text is built on this value, as the first row of
    // failuresAreMapped_data() expects.
    qputenv("VINTELBAR_WEB_HOST", "http://help.example");
}

// Also called after a failed row, so neither the variable nor the folder carries over into the
// next one.
void TestIOSMobileRestoreThread::cleanup()
{
    qunsetenv("VINTELBAR_WEB_HOST");
    m_dir.reset();
}

bool TestIOSMobileRestoreThread::runJob(const QString &udid, RecordingReporter &reporter)
{
    IOSMobileRestoreThread job(phone(udid), QDir(m_root), &reporter);
    job.start();
    // True means that the thread has ended, so the caller can read the reporter and the folders
    // without racing the job.
    return job.wait(20000);
}

void TestIOSMobileRestoreThread::restoreMakesTheContainerTheBackups()
{
    FakeBackupTool fake;
    FakeBackupTool::RestoreReply reply;
    reply.out = "Restore Successful.\n";
    reply.containers.insert(kApp, m_container);
    fake.setRestoreReply(kUdid, reply);

    RecordingReporter reporter;
    QVERIFY2(runJob(kUdid, reporter), "the restore job did not end within 20 s");
    QCOMPARE(reporter.texts(RecordingReporter::Error), QStringList());
    // One success with an empty text is a list holding one empty string, which differs from the
    // empty list that no success would give.
    QCOMPARE(reporter.texts(RecordingReporter::Succeed), QStringList({ QString() }));
    QCOMPARE(reporter.events().first().status, QString("Transferring data to Device..."));

    // Comparing the whole list of calls also shows that the tool ran just once. The last argument
    // is the work folder, not the backup folder inside it; the identifier after -s picks the
    // backup.
    QCOMPARE(fake.calls(),
        QList<QStringList>({ QStringList({ "-u", kUdid, "-s", kUdid, "restore" }) + kRestoreFlags
            + QStringList({ m_root }) }));
    // The tool ran with the backup's own Info.plist (copied back by the stand-in) ...
    QCOMPARE(fake.restores().size(), 1);
    QVERIFY(fake.restores().first().infoPlist);
    QCOMPARE(fake.restores().first().infoPlistSha1, sha1Hex(m_infoPlist));
    // ... which is back under its name, the copy and the kept file gone.
    QCOMPARE(readTestFile(backupDir() + "/Info.plist"), m_infoPlist);
    QCOMPARE(asideInfoPlists(backupDir()), QStringList());

    // An exact match also proves what is absent: stale.txt is gone, the old -wal has given way to
    // the backup's empty one, and the other app's file did not arrive.
    const QMap<QString, QByteArray> expected { { "Documents/", {} },
        { "Documents/kik.sqlite", "new database" }, { "Documents/kik.sqlite-wal", "" },
        { "Library/", {} }, { "Library/Empty/", {} } };
    QCOMPARE(tree(m_container), expected);
}

void TestIOSMobileRestoreThread::failuresAreMapped_data()
{
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("infoPlist"); // the backup has one
    QTest::addColumn<QString>("box"); // the whole text, or its start when it ends in "..."

    // The number is the space needed, in whole units of 1073741824 bytes.
    const QString space = "%1 GB free disk space on your device is required restore data.  Please "
                          "remove some camera roll videos from your device to computer to free up "
                          "disk space first and then try again.";
    // The message is in unusual letter case, so the match must ignore case.
    QTest::newRow("find-my-iphone-other-case")
        << "ErrorCode 211: find my iphone MUST BE DISABLED\nRestore Failed (Error Code 211).\n" << 45
        << true
        << "Please follow <a href=\"http://help.example/help/disable-find-my-iphone.html\"> this "
           "tutorial</a> to disable \"Find my iPhone\" first and then restart your iPhone to try "
           "again.<br/><br/>";
    // The figure used is the second one, the space needed, not the 52428800 bytes that are free:
    // 3500000000 / 1073741824 is about 3.26, shown as 3.
    QTest::newRow("insufficient-space-3.5-thousand-million-bytes")
        << "ErrorCode 105: Insufficient free disk space on device to restore (52428800 bytes free, "
           "3500000000)\nRestore Failed (Error Code 105).\n"
        << 151 << true << space.arg("3");
    // 16106127360 is exactly 15 times 1073741824. Dividing by a thousand million would give 16, so
    // this row fixes the unit.
    QTest::newRow("insufficient-space-15-GB-not-in-exponent-form")
        << "ErrorCode 105: INSUFFICIENT free disk space on device to restore (1 of 16106127360)\n"
        << 151 << true << space.arg("15");
    QTest::newRow("connection-lost")
        << "ERROR: connection to device lost\n" << 1 << true
        << "Connection to device lost. Please try the following solutions: <br/><br/>A:<br/>...";
    QTest::newRow("setup-not-finished")
        << "ERROR: can not restore until Setup is finished\n" << 1 << true
        << "Failed to connect your iPhone. Please try the following solutions: <br/><br/>...";
    // The box takes markup, so angle brackets printed by the tool must arrive escaped, while the
    // line breaks added by the job stay tags.
    QTest::newRow("other-text-escaped")
        << "ErrorCode 1: <b>refused</b>\n" << 1 << true
        << "error: idevicebackup2 exited with code 1\n\nErrorCode 1: &lt;b&gt;refused&lt;/b&gt;\n"
           "<br/><br/>Note: You can restart your device to try again.";
    // Without output the exit code is still told, and the blank line that would precede the output
    // remains.
    QTest::newRow("silent-failure")
        << QString() << 1 << true
        << "error: idevicebackup2 exited with code 1\n\n<br/><br/>Note: You can restart your "
           "device to try again.";
    // A backup without Info.plist: nothing to move, and the tool refuses it.
    QTest::newRow("no-info-plist")
        << "Restore Successful.\n" << 0 << false
        << "error: idevicebackup2 exited with code 255\n\nERROR: Backup directory \"%ROOT%\" is "
           "invalid. No Info.plist found for UDID "
            + kUdid + ".\n<br/><br/>Note: You can restart your device to try again.";
}

void TestIOSMobileRestoreThread::failuresAreMapped()
{
    QFETCH(QString, out);
    QFETCH(int, exitCode);
    QFETCH(bool, infoPlist);
    QFETCH(QString, box);
    // The rows are built before init() picks the temporary folder, so they carry a placeholder
    // that is filled in here.
    box.replace("%ROOT%", m_root);
    if (!infoPlist)
        QVERIFY(QFile::remove(backupDir() + "/Info.plist"));
    const QMap<QString, QByteArray> container = tree(m_container);
    FakeBackupTool fake;
    FakeBackupTool::RestoreReply reply;
    reply.out = out;
    reply.exitCode = exitCode;
    reply.containers.insert(kApp, m_container);
    fake.setRestoreReply(kUdid, reply);

    RecordingReporter reporter;
    QVERIFY2(runJob(kUdid, reporter), "the restore job did not end within 20 s");
    QCOMPARE(reporter.count(RecordingReporter::Succeed), 0);
    const QStringList errors = reporter.texts(RecordingReporter::Error);
    // Exactly one error: a specific text must not be followed by the general one.
    QCOMPARE(errors.size(), 1);
    if (box.endsWith("..."))
        QVERIFY2(errors.first().startsWith(box.chopped(3)), qPrintable(errors.first()));
    else
        QCOMPARE(errors.first(), box);

    // The tool is run even when Info.plist is lacking. The job leaves the refusal to the tool,
    // whose exit code 255 then takes the place of the 0 set in the reply.
    QCOMPARE(fake.restores().size(), 1);
    QCOMPARE(fake.restores().first().infoPlist, infoPlist);
    QCOMPARE(QFileInfo::exists(backupDir() + "/Info.plist"), infoPlist);
    if (infoPlist)
        QCOMPARE(readTestFile(backupDir() + "/Info.plist"), m_infoPlist);
    QCOMPARE(asideInfoPlists(backupDir()), QStringList());
    QCOMPARE(tree(m_container), container);
}

void TestIOSMobileRestoreThread::cancelKillsTheTool_data()
{
    QTest::addColumn<bool>("before");
    QTest::newRow("cancel-during-the-run") << false;
    QTest::newRow("cancel-before-the-job-starts") << true;
}

// A cancel is not a failure: the job ends without reporting success or error, and the backup and
// the container stay as they were.
void TestIOSMobileRestoreThread::cancelKillsTheTool()
{
    QFETCH(bool, before);
    const QMap<QString, QByteArray> container = tree(m_container);
    FakeBackupTool fake;
    FakeBackupTool::RestoreReply reply;
    // Outlasts the limits of 5 s and 3 s that apply after the cancel, so a tool gone by then was
    // stopped and did not simply finish.
    reply.sleepSeconds = 30;
    reply.containers.insert(kApp, m_container);
    fake.setRestoreReply(kUdid, reply);

    RecordingReporter reporter;
    // Set before start(), so the job finds it at its first look and must not call the tool at all.
    if (before)
        reporter.cancelled = true;
    IOSMobileRestoreThread job(phone(kUdid), QDir(m_root), &reporter);
    job.start();
    if (!before) {
        // The fake is running (and the stand-in's copy of Info.plist is in place).
        QTRY_VERIFY2_WITH_TIMEOUT(fake.lastPid() > 0, "the tool did not start within 10 s", 10000);
        // The pid alone is not enough: the digest checked after the kill is read from this log
        // entry, which a cancel sent too early would prevent.
        QTRY_VERIFY2_WITH_TIMEOUT(!fake.restores().isEmpty(), "no restore logged within 10 s", 10000);
        reporter.cancelled = true;
    }
    // Runs from the cancel, or from the start in the other row. The 5 s wait only bounds a hanging
    // job; the limit of 1000 ms below is the real demand.
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(job.wait(5000), "the cancelled job did not end within 5 s");
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(reporter.count(RecordingReporter::Succeed), 0);
    QCOMPARE(reporter.count(RecordingReporter::Error), 0);
    if (before) {
        QVERIFY(fake.calls().isEmpty());
    } else {
        QCOMPARE(fake.restores().first().infoPlistSha1, sha1Hex(m_infoPlist));
        const qint64 pid = fake.lastPid();
        // The tool may vanish a moment after the job has ended, so this polls instead of looking
        // once.
        QTRY_VERIFY2_WITH_TIMEOUT(processGone(pid), "idevicebackup2 still runs after 3 s", 3000);
    }
    QCOMPARE(readTestFile(backupDir() + "/Info.plist"), m_infoPlist);
    QCOMPARE(asideInfoPlists(backupDir()), QStringList());
    QCOMPARE(tree(m_container), container);
}

// Joined to the work folder, the empty value leads to that folder itself, ".." to its parent, and
// "ab/cd" to a nested folder. The remaining one is a plain folder name, yet must be refused as
// well.
void TestIOSMobileRestoreThread::invalidUdidMovesAndRunsNothing_data()
{
    QTest::addColumn<QString>("udid");
    QTest::newRow("empty") << QString();
    QTest::newRow("dot-dot") << "..";
    QTest::newRow("kept-copy") << "virtual_0123abcd";
    QTest::newRow("separator") << "ab/cd";
}

void TestIOSMobileRestoreThread::invalidUdidMovesAndRunsNothing()
{
    QFETCH(QString, udid);
    // An Info.plist wherever a careless join could lead.
    for (const QString &folder : { m_root, m_dir->path(), m_root + "/virtual_0123abcd", m_root + "/ab/cd" })
        QVERIFY(writeTestFile(folder + "/Info.plist", "keep"));
    // Taken of the outer folder and after the files are planted, so a file moved above the work
    // folder would show too.
    const QStringList before = folderSnapshot(m_dir->path());
    FakeBackupTool fake;
    RecordingReporter reporter;
    QVERIFY2(runJob(udid, reporter), "the restore job did not end within 20 s");
    QCOMPARE(reporter.texts(RecordingReporter::Error), QStringList({ IOSMobileBackupThread::invalidUdidText() }));
    // Pins the wording itself, as the check before it only compares with the function that
    // supplies the text.
    QCOMPARE(IOSMobileBackupThread::invalidUdidText(), QString("The iPhone reported an invalid device identifier."));
    QCOMPARE(folderSnapshot(m_dir->path()), before);
    QVERIFY(fake.calls().isEmpty());
}

void TestIOSMobileRestoreThread::standInCopiesTheNewestInfoPlist_data()
{
    QTest::addColumn<bool>("terminate");
    QTest::newRow("run-ends") << false;
    QTest::newRow("stand-in-terminated") << true;
}

void TestIOSMobileRestoreThread::standInCopiesTheNewestInfoPlist()
{
    QFETCH(bool, terminate);
    // The job's kept file is the newest by its number, not by its name's order or its age.
    QVERIFY(QFile::rename(backupDir() + "/Info.plist", backupDir() + "/Info.plist-1700000000123"));
    // Twelve digits against thirteen, so the smaller number. As text "9" sorts after "1", and the
    // file is written later, so a choice by name or by age would wrongly take this one; its
    // different bytes would show in the digest.
    QVERIFY(writeTestFile(backupDir() + "/Info.plist-999999999999", "older"));
    // Sorts last by name but has no number after the hyphen, so it must be neither used nor
    // removed.
    QVERIFY(writeTestFile(backupDir() + "/Info.plist-x", "not kept by the job"));
    FakeBackupTool fake;
    FakeBackupTool::RestoreReply reply;
    reply.out = "Restore Successful.\n";
    reply.sleepSeconds = terminate ? 30 : 0;
    fake.setRestoreReply(kUdid, reply);

    QProcess standIn;
    standIn.start(qEnvironmentVariable("VINTELBAR_BACKUP_TOOL"),
        { "-u", kUdid, "--restore", "--target", kUdid, "--root", m_root, "--source", kUdid });
    QVERIFY2(standIn.waitForStarted(10000), "the stand-in did not start");
    if (terminate) {
        QTRY_VERIFY2_WITH_TIMEOUT(!fake.restores().isEmpty(), "no restore logged within 10 s", 10000);
        ::kill(pid_t(standIn.processId()), SIGTERM);
    }
    QVERIFY2(standIn.waitForFinished(10000), "the stand-in did not end within 10 s");
    // A terminated run must end with a code other than 0, so that it cannot pass for a successful
    // restore.
    QCOMPARE(standIn.exitCode() == 0, !terminate);

    QCOMPARE(fake.restores().size(), 1);
    QCOMPARE(fake.restores().first().infoPlistSha1, sha1Hex(m_infoPlist));
    // Only the copy goes. The three files beside it stay, listed in name order, which puts the
    // higher number first.
    QVERIFY(!QFileInfo::exists(backupDir() + "/Info.plist"));
    QCOMPARE(asideInfoPlists(backupDir()),
        QStringList({ "Info.plist-1700000000123", "Info.plist-999999999999", "Info.plist-x" }));
    const qint64 pid = fake.lastPid();
    QTRY_VERIFY2_WITH_TIMEOUT(processGone(pid), "idevicebackup2 still runs after 3 s", 3000);
}

// Runs without a GUI. The include after it is needed because a class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestIOSMobileRestoreThread)
#include "tst_iosmobilerestorethread.moc"
