// The backup tool runner (with small scripts as the tool) and the device backup job (with the
// stand-in tool over the fake idevicebackup2).

#include "backup2tool.h"
#include "backupfixture.h"
#include "common.h"
#include "fakebackuptool.h"
#include "iosmobilebackupthread.h"
#include "mobiledeviceloader.h"
#include "recordingreporter.h"
#include "testenv.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <signal.h>
#include <stdexcept>

namespace {

// Device identifier shared by the tests. It goes to the tool after -u and --target, and it is also
// the name of the phone's folder below the work folder, so it must stay a plain folder name
// without separators.
const QString kUdid = QStringLiteral("00008030-0000000000000abc");

// Points the backup tool setting at a shell script with this body for the object's life.
class ScriptTool
{
public:
    // The script and its folder exist before the variable is set. The owner's execute bit is
    // needed because the runner starts the path as a program, and the #!/bin/sh line lets the body
    // be plain shell text. Build this object before the runner that is to use it.
    explicit ScriptTool(const QByteArray &body)
    {
        m_path = m_dir.filePath("tool.sh");
        writeTestFile(m_path, "#!/bin/sh\n" + body + "\n");
        QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("VINTELBAR_BACKUP_TOOL", QFile::encodeName(m_path));
    }
    // Unsets the variable instead of putting back an earlier value, so two of these must not
    // overlap in one test. The folder goes afterwards, with m_dir, and takes along whatever the
    // script wrote there.
    ~ScriptTool() { qunsetenv("VINTELBAR_BACKUP_TOOL"); }
    // The scripts reach this same folder through dirname "$0", which is how they leave files such
    // as args, pid or ran for the test to read.
    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// What runThrow threw; empty when it returned.
QString runError(backup2tool &tool, int op = 0)
{
    try {
        backup2tool_op o;
        o.op = op;
        tool.runThrow(o);
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// Signal 0 delivers nothing and only asks whether the process exists. A missing or empty pid file
// reads as 0, which must count as a failure: kill(0, 0) would address the test's own process
// group. An ended child that nobody has waited for still exists, so this also needs the runner to
// have reaped its tool.
bool processGone(const QString &pidFile)
{
    const qint64 pid = readTestFile(pidFile).trimmed().toLongLong();
    return pid > 0 && ::kill(pid_t(pid), 0) != 0;
}

// The default version differs on purpose from the 9.3.5 in the fixture's manifest, so a test that
// wants an earlier backup to be kept has to pass the version itself.
IOSDevice phone(const QString &udid, const QString &version = QStringLiteral("9.3.1"))
{
    IOSDevice d;
    d.udid = udid;
    d.productVersion = version;
    d.device = nullptr; // no disk-usage answer: the 60 s estimate
    return d;
}

} // namespace

class TestBackup2Tool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outputsAndExits_data();
    void outputsAndExits();
    void commandLines();
    void unknownOperationStartsNothing();
    void estimates_data();
    void estimates();
    void cancelEndsTheTool_data();
    void cancelEndsTheTool();
    void freeSpaceOfMissingFolder();
    void standInRefusesOtherLines_data();
    void standInRefusesOtherLines();

    void connectionErrors_data();
    void connectionErrors();
    void earlierBackupKeptOrDeleted_data();
    void earlierBackupKeptOrDeleted();
    void failedBackupIsDeleted_data();
    void failedBackupIsDeleted();
    void invalidUdidDeletesNothing_data();
    void invalidUdidDeletesNothing();

private:
    void recordWorkFolder();
    QTemporaryDir m_dir;
    TestDataHome m_home;
};

// The two folder variables must be set before mobiledevice_load, which is to find the stub
// libraries there. pollMs is a static of the runner, so the 50 ms set here holds for every test in
// the class and keeps the cancel tests within their time limits.
void TestBackup2Tool::initTestCase()
{
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", VINTELBAR_TEST_MD_STUB_DIR);
    qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_TEST_CF_DIR);
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
    backup2tool::pollMs = 50;
}

// Tests that run the backup job call this first. The file's whole content is the chosen root, and
// the work folder is a fixed name below it; the last check proves that the program really picked
// up m_dir, so that later deletions happen inside the temporary folder.
void TestBackup2Tool::recordWorkFolder()
{
    // The work folder's root is recorded in the data folder as the program does after a choice.
    QVERIFY(writeTestFile(QDir(m_home.path()).filePath("QuillMarten/.probe"), {}));
    const QString pathFile = dataDir().filePath("__quillmarten_iosbk_temp.path");
    QVERIFY(writeTestFile(pathFile, m_dir.path().toUtf8()));
    QCOMPARE(iosBackupTempDir().absolutePath(), m_dir.filePath("__quillmarten_iosbk_temp"));
}

// Each row pairs a script with the start of the expected error. The full text is stderr, a
// newline, then stdout: "warn\n" and "copied\n..." give "warn\n\ncopied\n...", and with an empty
// stderr the text begins with the bare newline, as in failure-with-output.
void TestBackup2Tool::outputsAndExits_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("error"); // empty: success

    QTest::newRow("quiet-success") << QByteArray("echo 'Backup Successful.'") << QString();
    // Exit code 0 is not enough for success: the word "error" in either stream, in any case, makes
    // the run fail. This row has it in stdout as ERROR, the next one in stderr as Error.
    QTest::newRow("error-in-stdout") << QByteArray("echo 'copied'; echo 'ERROR: gone' ; echo >&2 warn")
                                     << QString("warn\n\ncopied\nERROR: gone\n");
    QTest::newRow("error-in-stderr-exit-0") << QByteArray("echo out; echo >&2 'an Error here'")
                                            << QString("an Error here\n\nout\n");
    // With nothing printed there is no text to report, so the message is made from the exit code.
    QTest::newRow("silent-failure") << QByteArray("exit 1")
                                    << QString("AppleMobileBackup exited with code 1.");
    QTest::newRow("failure-with-output") << QByteArray("echo 'no space'; exit 3")
                                         << QString("\nno space\n");
    // The number after "code" is left out because it depends on how the signal is reported; the
    // comparison only looks at the beginning.
    QTest::newRow("crash") << QByteArray("kill -SEGV $$") << QString("AppleMobileBackup exited with code");
    // The shell's printf turns \000 into a zero byte. The output counts only up to that byte, so
    // the "error" behind it does not fail the run.
    QTest::newRow("cut-at-zero-byte") << QByteArray("printf 'ok\\000error'") << QString();
}

// An empty expectation is compared exactly, since startsWith with an empty string would accept any
// error.
void TestBackup2Tool::outputsAndExits()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, error);
    ScriptTool tool(script);
    backup2tool runner(nullptr, kUdid, QDir(m_dir.path()));
    const QString got = runError(runner);
    if (error.isEmpty())
        QCOMPARE(got, QString());
    else
        QVERIFY2(got.startsWith(error), qPrintable(got));
}

// The script appends one argument per line to the file args, so a root with spaces must arrive as
// a single line; split in the shell or by the runner, it would give more entries than expected.
// Both operations share the beginning, and a restore adds --source with the same identifier.
void TestBackup2Tool::commandLines()
{
    ScriptTool tool("for a in \"$@\"; do echo \"$a\" >> \"$(dirname \"$0\")/args\"; done");
    backup2tool runner(nullptr, kUdid, QDir(m_dir.filePath("root with space")));
    const QString root = m_dir.filePath("root with space");
    QCOMPARE(runError(runner, 0), QString());
    QCOMPARE(QString::fromUtf8(readTestFile(tool.folder() + "/args")).split('\n', Qt::SkipEmptyParts),
        QStringList({ "-u", kUdid, "--backup", "--target", kUdid, "--root", root }));
    // The script only appends, so without this the second list would begin with the arguments of
    // the first run.
    QFile::remove(tool.folder() + "/args");
    QCOMPARE(runError(runner, 1), QString());
    QCOMPARE(QString::fromUtf8(readTestFile(tool.folder() + "/args")).split('\n', Qt::SkipEmptyParts),
        QStringList({ "-u", kUdid, "--restore", "--target", kUdid, "--root", root, "--source", kUdid }));
}

// Two ways of not running: an operation other than 0 or 1 is refused before the process starts,
// which the absent file ran proves, and a tool path that does not exist gives its own message
// instead of an exit code.
void TestBackup2Tool::unknownOperationStartsNothing()
{
    ScriptTool tool("touch \"$(dirname \"$0\")/ran\"");
    backup2tool runner(nullptr, kUdid, QDir(m_dir.path()));
    QCOMPARE(runError(runner, 2), QString("unknown backup2tool_op."));
    QVERIFY(!QFileInfo::exists(tool.folder() + "/ran"));

    qputenv("VINTELBAR_BACKUP_TOOL", QFile::encodeName(m_dir.filePath("no-such-tool")));
    backup2tool missing(nullptr, kUdid, QDir(m_dir.path()));
    QCOMPARE(runError(missing), QString("can not start AppleMobileBackup process."));
    qunsetenv("VINTELBAR_BACKUP_TOOL");
}

void TestBackup2Tool::estimates_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<qint64>("available");
    QTest::addColumn<qint64>("seconds");
    const qint64 mb = 1024 * 1024;
    QTest::newRow("10240-MB-used") << 20480 * mb << 10240 * mb << qint64(307);
    QTest::newRow("more-available-than-capacity") << 10 * mb << 20 * mb << qint64(60);
    QTest::newRow("no-answer") << qint64(0) << qint64(0) << qint64(60);
    QTest::newRow("under-34-MB-counts-as-one-second") << 40 * mb << 10 * mb << qint64(1);
}

void TestBackup2Tool::estimates()
{
    QFETCH(qint64, total);
    QFETCH(qint64, available);
    QFETCH(qint64, seconds);
    QCOMPARE(backup2tool::estimateSeconds(total, available), seconds);
}

void TestBackup2Tool::cancelEndsTheTool_data()
{
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("viaReporter");
    QTest::newRow("cancel-during-run") << false << false;
    QTest::newRow("reporter-cancel-during-run") << false << true;
    QTest::newRow("cancel-before-run") << true << false;
    QTest::newRow("reporter-cancel-before-run") << true << true;
}

// Cancels through either the runner's own method or the flag it watches, before or during the run.
// The script would last 30 seconds, so finishing within the limits can only come from the cancel.
void TestBackup2Tool::cancelEndsTheTool()
{
    QFETCH(bool, before);
    QFETCH(bool, viaReporter);
    // exec replaces the shell with sleep under the same process id, so the recorded pid is that of
    // the process that has to end. Without it, sleep would be a child of the shell and could
    // outlive the process being checked.
    ScriptTool tool("echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 30");
    const QString pidFile = tool.folder() + "/pid";
    backup2tool runner(nullptr, kUdid, QDir(m_dir.path()));
    std::atomic<bool> reporterCancel { false };
    // The runner is given the address only, so the flag has to live until the worker has finished.
    runner.watchCancel(&reporterCancel);
    auto cancel = [&] {
        if (viaReporter)
            reporterCancel = true;
        else
            runner.cancel();
    };
    // In the rows that cancel early the request must outlast the start of the run: a runner that
    // cleared it on starting would launch the script and leave a pid file. Otherwise 300 ms give
    // the script time to write that file.
    if (before)
        cancel();
    else
        QTimer::singleShot(300, [&] { cancel(); });
    QElapsedTimer clock;
    // The run blocks, so it gets its own thread. This leaves the main thread free to handle events
    // inside QTRY_VERIFY_WITH_TIMEOUT, without which the timer would not fire. A cancelled run
    // returns normally, hence the empty error.
    QThread *worker = QThread::create([&] { QCOMPARE(runError(runner), QString()); });
    clock.start();
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 5000);
    delete worker;
    // The limit of 1000 ms includes the 300 ms before the cancel, which leaves about 700 ms to
    // notice it and end the tool.
    QVERIFY2(clock.elapsed() < (before ? 500 : 1000), qPrintable(QString::number(clock.elapsed())));
    if (before)
        QVERIFY(!QFileInfo::exists(pidFile));
    else
        QVERIFY(processGone(pidFile));
}

// With no answer the function gives the largest 64-bit number, so a check for enough space does
// not stop the work. A real folder must give neither that value nor zero.
void TestBackup2Tool::freeSpaceOfMissingFolder()
{
    QCOMPARE(freeDiskSpace(QDir(m_dir.filePath("no/such/folder"))), ~quint64(0));
    const quint64 free = freeDiskSpace(QDir(m_dir.path()));
    QVERIFY(free > 0 && free != ~quint64(0));
}

// Each row breaks one rule of an otherwise complete line. In udid-with-separator the target equals
// the identifier, so only the separator can be the reason for the refusal.
void TestBackup2Tool::standInRefusesOtherLines_data()
{
    QTest::addColumn<QStringList>("args");
    const QString root = QStringLiteral("/tmp/r");
    QTest::newRow("restore-from-other-source")
        << QStringList({ "-u", kUdid, "--restore", "--target", kUdid, "--root", root, "--source", "abc" });
    QTest::newRow("other-target") << QStringList({ "-u", kUdid, "--backup", "--target", "abc", "--root", root });
    QTest::newRow("relative-root") << QStringList({ "-u", kUdid, "--backup", "--target", kUdid, "--root", "r" });
    QTest::newRow("udid-with-separator")
        << QStringList({ "-u", "a/b", "--backup", "--target", "a/b", "--root", root });
    QTest::newRow("extra-argument")
        << QStringList({ "-u", kUdid, "--backup", "--target", kUdid, "--root", root, "x" });
}

void TestBackup2Tool::standInRefusesOtherLines()
{
    QFETCH(QStringList, args);
    FakeBackupTool fake;
    QProcess p;
    p.start(qEnvironmentVariable("VINTELBAR_BACKUP_TOOL"), args);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().startsWith("error:"));
    QVERIFY(fake.calls().isEmpty());
}

// Two known messages are recognised whatever their case and replaced by advice in HTML. Anything
// else is kept, but escaped, so that markup in the tool's output shows as text, followed by a
// general note.
void TestBackup2Tool::connectionErrors_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("starts");
    QTest::addColumn<QString>("contains");
    QTest::newRow("connection-lost-any-case")
        << "ERROR: connection to device LOST <x>"
        << "Connection to device lost. Please try the following solutions: <br/><br/>A:<br/>"
        << "Step 1) Delete the lockdown folder";
    QTest::newRow("setup-unfinished") << "error: wait until setup is finished"
                                      << "Failed to connect your iPhone." << "B:<br/>";
    QTest::newRow("other-escaped") << "error <b>bad</b>"
                                   << "error &lt;b&gt;bad&lt;/b&gt;<br/><br/>Note: You can restart"
                                   << "device to try again.";
}

void TestBackup2Tool::connectionErrors()
{
    QFETCH(QString, message);
    QFETCH(QString, starts);
    QFETCH(QString, contains);
    const QString m = IOSMobileBackupThread::mapConnectionError(message);
    QVERIFY2(m.startsWith(starts), qPrintable(m));
    QVERIFY2(m.contains(contains), qPrintable(m));
    QVERIFY(!m.contains("<x>"));
}

// Only the row that meets all three conditions keeps the earlier folder: manifests present, the
// same system version as the phone, and a finished snapshot. Each other row breaks exactly one of
// them.
void TestBackup2Tool::earlierBackupKeptOrDeleted_data()
{
    QTest::addColumn<bool>("manifests");
    QTest::addColumn<QString>("phoneVersion"); // the fixture's manifest says 9.3.5
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("kept");
    const QByteArray finished = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                "<key>SnapshotState</key><string>finished</string></dict></plist>";
    const QByteArray unfinished = QByteArray(finished).replace("finished", "uploading");
    QTest::newRow("complete-same-version") << true << "9.3.5" << finished << true;
    QTest::newRow("other-ios-version") << true << "9.3.1" << finished << false;
    QTest::newRow("not-finished") << true << "9.3.5" << unfinished << false;
    QTest::newRow("no-manifests") << false << "9.3.5" << finished << false;
}

// The file marker tells the two outcomes apart: it is no part of a backup, so it survives only if
// the folder was not deleted before the run. The rows share one work folder, which is why the old
// folder is removed first.
void TestBackup2Tool::earlierBackupKeptOrDeleted()
{
    QFETCH(bool, manifests);
    QFETCH(QString, phoneVersion);
    QFETCH(QByteArray, status);
    QFETCH(bool, kept);
    recordWorkFolder();
    FakeBackupTool fake;
    fake.setReply(kUdid, { "Backup Successful.\n" });
    const QString folder = iosBackupTempDir().filePath(kUdid);
    removeDir(folder);
    if (manifests) {
        BackupFixtureOptions options;
        options.udid = kUdid;
        QVERIFY(writeBackupFixture(folder, {}, options));
    }
    QVERIFY(writeTestFile(folder + "/Status.plist", status));
    QVERIFY(writeTestFile(folder + "/marker", "old"));

    RecordingReporter reporter;
    IOSMobileBackupThread job(phone(kUdid, phoneVersion), &reporter);
    job.start();
    QVERIFY(job.wait(20000));
    QCOMPARE(reporter.texts(RecordingReporter::Error), QStringList());
    QCOMPARE(reporter.count(RecordingReporter::Succeed), 1);
    QCOMPARE(QFileInfo::exists(folder + "/marker"), kept);
    // The tool runs once in either case: an earlier backup that is kept is built upon, not used in
    // place of a new one. The list also shows the line as idevicebackup2 gets it, with the work
    // folder and not the phone's own folder as the target.
    QCOMPARE(fake.calls(),
        QList<QStringList>({ { "-u", kUdid, "backup", iosBackupTempDir().absolutePath() } }));
}

void TestBackup2Tool::failedBackupIsDeleted_data()
{
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("box");
    QTest::newRow("connection-lost") << "ERROR: Connection to device LOST\n" << 1
                                     << "Connection to device lost. Please try";
    QTest::newRow("silent-exit-1") << QString() << 1 << "error: idevicebackup2 exited with code 1";
}

// The reply names a source folder with a half-done Status.plist, so the failure comes with partial
// data. Afterwards the phone's folder must be gone and exactly one error shown. The text is
// searched for anywhere in the message, because the job may put more around it.
void TestBackup2Tool::failedBackupIsDeleted()
{
    QFETCH(QString, err);
    QFETCH(int, exitCode);
    QFETCH(QString, box);
    recordWorkFolder();
    FakeBackupTool fake;
    const QString source = m_dir.filePath("source");
    QVERIFY(writeTestFile(source + "/Status.plist", "half"));
    FakeBackupTool::Reply reply;
    reply.err = err;
    reply.exitCode = exitCode;
    reply.sourceFolder = source;
    fake.setReply(kUdid, reply);
    RecordingReporter reporter;
    IOSMobileBackupThread job(phone(kUdid), &reporter);
    job.start();
    QVERIFY(job.wait(20000));
    const QStringList errors = reporter.texts(RecordingReporter::Error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(box), qPrintable(errors.first()));
    QVERIFY(!QFileInfo::exists(iosBackupTempDir().filePath(kUdid)));
}

void TestBackup2Tool::invalidUdidDeletesNothing_data()
{
    QTest::addColumn<QString>("udid");
    QTest::newRow("empty") << QString();
    QTest::newRow("dot-dot") << "..";
    QTest::newRow("virtual") << "virtual_0123abcd";
    QTest::newRow("separator") << "ab/cd";
}

// The identifier becomes part of a path that the job may delete. An empty one would name the work
// folder itself and ".." its parent, taking other phones' backups along. The manifest of
// other-phone must therefore survive, and the job has to stop before the tool is called.
void TestBackup2Tool::invalidUdidDeletesNothing()
{
    QFETCH(QString, udid);
    recordWorkFolder();
    FakeBackupTool fake;
    QVERIFY(writeTestFile(iosBackupTempDir().filePath("other-phone/Manifest.plist"), "keep"));
    RecordingReporter reporter;
    IOSMobileBackupThread job(phone(udid), &reporter);
    job.start();
    QVERIFY(job.wait(20000));
    QCOMPARE(reporter.texts(RecordingReporter::Error),
        QStringList({ "The iPhone reported an invalid device identifier." }));
    QVERIFY(QFileInfo::exists(iosBackupTempDir().filePath("other-phone/Manifest.plist")));
    QVERIFY(fake.calls().isEmpty());
}

QTEST_GUILESS_MAIN(TestBackup2Tool)
#include "tst_backup2tool.moc"
