// Times the Android restore job over the tests' fake adb and companion: a phone copy of N
// messages in C chats (P% with content) and M messages from another store, merged and sent back
// as root. Reported: the job's database work (from its start to its first upload), the whole
// job, the upload's speed and the memory the job holds per merged entry; next to the floor in
// the same run: the sqlite3 CLI doing the same database work (.backup, empty messagesTable,
// re-insert the phone's rows and the new ones by timestamp, the new content rows, one
// transaction) plus cp of the result.
//
//   android_restore [phone messages, default 100000] [chats, 500] [percent with content, 10]
//                   [new messages, 10000]
//
// The fake companion is python on loopback, so the whole job includes the fake's own work.

#include "androiddevice.h"
#include "androidkikdb.h"
#include "androidkikfixture.h"
#include "androidloadbench.h"
#include "androidrestorekikthread.h"
#include "common.h"
#include "fakeadb.h"
#include "fakecompanion.h"
#include "jobreporter.h"
#include "kikentity.h"
#include "simpleprotocol.h"
#include "sqlite_qt.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <malloc.h>

using namespace androidbench;
using namespace bench;

namespace {

// Compares AndroidRestoreKikThread with a plain sqlite3 and cp pipeline fed the same two generated
// databases. The databases are built once: one stands for the phone, the other is made distinct by
// SQL and loaded as the message list handed to the job. Each round then puts fresh copies in
// place, runs the job while TimingReporter notes its milestones, and runs the reference. The
// rounds share the message list, so only files and memory readings are reset between them. The
// best times and the highest memory growth are checked against fixed targets, which decide the
// exit code.
constexpr int runs = 3;

// Keeps how the job ended and when its first upload began.
class TimingReporter : public JobReporter
{
public:
    // Only the first matching status counts: once firstUpload is set, later uploads leave it
    // alone. The clock must already be running when the job reports.
    void postUpdateProgress(const QString &status, int, const QString &) override
    {
        // Untranslated here: the text id.
        if (firstUpload < 0 && status.startsWith(QLatin1String("IDS_SENDING_FILES")))
            firstUpload = clock.nsecsElapsed() / 1e9;
    }
    // The text is kept for main's failure message, and the inherited cancelled flag is raised
    // along with it.
    void postErrorOccurred(const QString &message) override
    {
        error = message;
        cancelled = true;
    }
    void postSucceed(const QString &) override { succeeded = true; }
    // Nobody is there to follow an instruction during a benchmark, so one is handled just like an
    // error.
    void postTipsWait(const QString &message) override
    {
        error = message;
        cancelled = true;
    }

    // Started right before the job, so firstUpload and the wall time share one origin and can be
    // subtracted: a first upload at 2.0 s in a job of 3.5 s gives 1.5 s of upload.
    QElapsedTimer clock;
    // Seconds since the clock started; negative means no upload was reported, which main treats as
    // a failed run.
    double firstUpload = -1;
    bool succeeded = false;
    QString error;
};

// Waits without a time limit. A program that cannot start, crashes or returns non-zero gives
// false; its stdout is dropped, but its stderr still reaches the terminal.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    const bool ok
        = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
    return ok;
}

// QFile::copy refuses to overwrite, so the old target has to go first. A target that does not
// exist yet is fine.
bool copyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to);
}

// Leaves out _id so the reference INSERT gives out new row ids; rows of two databases could
// otherwise bring the same id. The names come back quoted, ready to be joined into SQL.
QStringList columnsOf(const QString &dbPath, const QString &table)
{
    Sqlite3DB db;
    db.openThrow(dbPath, SQLITE_OPEN_READONLY);
    QStringList out;
    for (const _SqliteCol &c : db.tbCols(table)) {
        if (c.name != QLatin1String("_id"))
            out << sqliteQuoteIdentifier(c.name);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int chats = argc > 2 ? QByteArray(argv[2]).toInt() : 500;
    const int contentPercent = argc > 3 ? QByteArray(argv[3]).toInt() : 10;
    const int newMessages = argc > 4 ? QByteArray(argv[4]).toInt() : 10000;
    // toInt gives 0 for text that is not a number, so a mistyped message or chat count also ends
    // here.
    if (messages <= 0 || chats < 20 || contentPercent < 0 || contentPercent > 100
        || newMessages <= 0) {
        std::fprintf(stderr, "usage: android_restore [messages] [chats >= 20] [percent 0-100] "
                             "[new messages]\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("VINTELBAR_TEST_SUPPORT_DIR"))
        qputenv("VINTELBAR_TEST_SUPPORT_DIR", VINTELBAR_BENCH_SUPPORT_DIR);

    TestDataHome home;
    resetDataDirCache();
    QTemporaryDir tmp;
    FakeAdb adb;
    adb.addRawRule(FakeCompanion::broadcastRule());
    FakeCompanion phone(adb.scenarioDir());
    phone.set(QStringLiteral("lifetime"), 900);
    simpleprotocol::setSessionPortProvider([] { return FakeCompanion::freePort(); });

    std::printf("generating %d phone messages in %d chats (%d%% with content) and %d new...\n",
        messages, chats, contentPercent, newMessages);
    const QString original = tmp.filePath(QStringLiteral("original/kikDatabase.db"));
    const QString newDb = tmp.filePath(QStringLiteral("new/kikDatabase.db"));
    if (!AndroidKikFixture::generate(original, messages, chats, contentPercent)
        || !AndroidKikFixture::generate(newDb, newMessages, 50, contentPercent))
        return 1;
    // The new messages: uids of their own, between the phone's in time.
    {
        // The inner block closes this connection before AndroidKikDb opens the same file.
        Sqlite3DB db;
        db.openThrow(newDb, SQLITE_OPEN_READWRITE);
        QString error;
        // The content_id prefix goes into both tables, so a message still finds its content row:
        // 'a' becomes 'new-a' on both sides. Messages with a null or empty content_id have no such
        // link and are left as they are.
        if (db.exec(QStringLiteral("UPDATE messagesTable SET uid='new-'||uid, "
                                   "timestamp=timestamp+500; UPDATE KIKContentTable SET "
                                   "content_id='new-'||content_id; UPDATE messagesTable SET "
                                   "content_id='new-'||content_id WHERE content_id IS NOT NULL "
                                   "AND content_id<>''"),
                error)
            != 0) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    KikDataPtr source;
    try {
        AndroidKikDb db(QDir(tmp.filePath(QStringLiteral("new"))), newDb);
        db.loadThrow(source);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "loading the new messages failed: %s\n", e.what());
        return 1;
    }
    // These are plain pointers to the messages loaded into source, so source must stay alive
    // through all the rounds. The sortId shift is done once, outside the loop, and would add up if
    // repeated.
    KikMessageList list = source.messages();
    for (_KikMessage *m : list)
        m->sortId += 100000000; // far from the phone's row ids: merged by time
    std::printf("phone database: %.1f MiB; %lld new messages loaded\n",
        QFileInfo(original).size() / 1048576.0, static_cast<long long>(list.size()));

    AndroidDevice device;
    device.serial = QStringLiteral("BENCH0001");
    device.uid = QStringLiteral("bench-uid");
    device.sdk_id = 33;
    device.root = true;
    device.storage1 = QStringLiteral("/storage/emulated/0");
    const QString phoneDb = AndroidKikFixture::phoneDbPath(phone.phoneDir());
    // Must be the file the job works on: each round puts the unmerged database here and later
    // takes the file's size as the number of bytes sent.
    const QString localCopy = device.cacheDir().absoluteFilePath(
        QStringLiteral("ab-extract/apps/kik.android/db/kikDatabase.db"));
    QDir().mkpath(QFileInfo(phoneDb).absolutePath());
    QDir().mkpath(QFileInfo(localCopy).absolutePath());

    const QStringList messageColumns = columnsOf(original, QStringLiteral("messagesTable"));
    const QStringList contentColumns = columnsOf(original, QStringLiteral("KIKContentTable"));
    const QString cols = messageColumns.join(QLatin1Char(','));
    // The phone's rows are read back from the attached original, so the working copy can be
    // emptied first. UNION ALL keeps every row of both sides, by default 100,000 + 10,000, and the
    // ORDER BY makes new row ids follow time. The phone's content rows are already in the copy, so
    // only the new ones are added.
    const QString referenceSql
        = QStringLiteral("ATTACH '%1' AS p; ATTACH '%2' AS n; BEGIN; DELETE FROM messagesTable; "
                         "INSERT INTO messagesTable (%3) SELECT %3 FROM (SELECT %3 FROM "
                         "p.messagesTable UNION ALL SELECT %3 FROM n.messagesTable) ORDER BY "
                         "timestamp; INSERT INTO KIKContentTable (%4) SELECT %4 FROM "
                         "n.KIKContentTable; COMMIT;")
              .arg(original, newDb, cols, contentColumns.join(QLatin1Char(',')));

    // Each figure keeps its own minimum, perhaps from different rounds, so the best database time
    // and best upload need not add up to the best job.
    double bestDbWork = 1e99, bestJob = 1e99, bestRefDb = 1e99, bestRefAll = 1e99;
    double bestUpload = 1e99;
    qint64 peakKiB = 0;
    qint64 sentBytes = 0;
    for (int i = 0; i < runs; ++i) {
        // The job's changes from the last round must not carry over, so both copies start again
        // from the original.
        if (!copyFile(original, phoneDb) || !copyFile(original, localCopy))
            return 1;
        // SQLite could apply a leftover journal or WAL to the fresh copy beside it, mixing in
        // pages from the previous round.
        for (const char *suffix : { "-wal", "-shm", "-journal" }) {
            QFile::remove(phoneDb + QLatin1String(suffix));
            QFile::remove(localCopy + QLatin1String(suffix));
        }
        // Hands freed heap back to the kernel first. Otherwise the job could reuse those pages and
        // its growth would look smaller than it is.
        malloc_trim(0);
        if (!resetPeak())
            return 1;
        // The baseline for the peak: 80,000 KiB here and a later VmHWM of 200,000 count as 120,000
        // KiB for the job.
        const qint64 before = procStatusKiB("VmRSS");
        TimingReporter reporter;
        {
            // The clock starts after construction, so building the job is not timed. The reporter
            // is declared outside this block and so outlives the job that points to it.
            AndroidRestoreKikThread job(&device, list, &reporter);
            reporter.clock.start();
            job.start();
            job.wait();
        }
        const double wall = reporter.clock.nsecsElapsed() / 1e9;
        peakKiB = std::max(peakKiB, procStatusKiB("VmHWM") - before);
        // A success without a reported upload is refused too, as its -1 would win every minimum
        // below.
        if (!reporter.succeeded || reporter.firstUpload < 0) {
            std::fprintf(stderr, "the restore job failed: %s\n", qPrintable(reporter.error));
            return 1;
        }
        sentBytes = QFileInfo(localCopy).size();
        bestDbWork = std::min(bestDbWork, reporter.firstUpload);
        bestJob = std::min(bestJob, wall);
        bestUpload = std::min(bestUpload, wall - reporter.firstUpload);

        // The floor: the same database work with the sqlite3 CLI, then cp of the result.
        const QString work = tmp.filePath(QStringLiteral("ref/work.db"));
        // Cleared before the timer starts, so .backup writes to a new file and the clean-up is not
        // counted.
        QDir(tmp.filePath(QStringLiteral("ref"))).removeRecursively();
        QDir().mkpath(tmp.filePath(QStringLiteral("ref/out")));
        QElapsedTimer t;
        t.start();
        if (!run(QStringLiteral("sqlite3"), { original, QStringLiteral(".backup '%1'").arg(work) })
            || !run(QStringLiteral("sqlite3"), { work, referenceSql }))
            return 1;
        // Read while the timer keeps running: this is the database part alone, and the reading
        // after cp covers both.
        const double refDb = t.nsecsElapsed() / 1e9;
        if (!run(QStringLiteral("cp"), { work, tmp.filePath(QStringLiteral("ref/out")) }))
            return 1;
        bestRefDb = std::min(bestRefDb, refDb);
        bestRefAll = std::min(bestRefAll, t.nsecsElapsed() / 1e9);
    }

    // The phone's messages and the new ones together, 110,000 by default; a peak of 165,000 KiB
    // would then be 1.5 KiB per entry.
    const qint64 entries = qint64(messages) + list.size();
    const double kibPerEntry = double(peakKiB) / double(entries);
    const double dbRatio = bestDbWork / bestRefDb;
    const double jobRatio = bestJob / bestRefAll;
    // Sizes are in MiB but speed is in MB of 1,000,000 bytes: 104,857,600 bytes show as 100.0 MiB
    // and, sent in 2 s, as 52.4 MB/s.
    std::printf("best of %d:\n"
                "  database work    %.3f s   sqlite3 CLI %.3f s   ratio %.2f (target <= 3)\n"
                "  whole job        %.3f s   sqlite3 + cp %.3f s  ratio %.2f (target <= 4)\n"
                "  upload           %.1f MiB in %.3f s = %.1f MB/s (fake companion)\n"
                "  memory           +%lld KiB peak for %lld entries = %.2f KiB per entry "
                "(target <= 2)\n",
        runs, bestDbWork, bestRefDb, dbRatio, bestJob, bestRefAll, jobRatio,
        sentBytes / 1048576.0, bestUpload, sentBytes / 1e6 / bestUpload,
        static_cast<long long>(peakKiB), static_cast<long long>(entries), kibPerEntry);
    // All three limits are inclusive, and missing one makes the exit code 1, the same as for a
    // failed run.
    const bool met = dbRatio <= 3.0 && jobRatio <= 4.0 && kibPerEntry <= 2.0;
    std::printf("%s\n", met ? "targets met" : "targets missed");
    return met ? 0 : 1;
}
