// Times the Android load job's root route plus the launcher's AndroidKikDb::loadThrow of the
// copy it leaves, with the phone's thumbnails already present locally, next to the floor of a
// plain pull in the same run: cp of the phone's database files and the sqlite3 CLI running the
// loader's queries to /dev/null on that copy.
//
//   android_load_job [messages, default 100000] [chats, 500] [percent with content, 10]
//                    [thumbnails, 1000]
//
// The phone is the tests' fake: the fake adb and the fake companion app (python, on loopback)
// over a folder holding a generated kikDatabase.db and the thumbnails (8 KiB each), so the
// job's figure includes the fake's own work (each adb call starts python). Also reported: the
// cost of each fetched thumbnail (a first load, with no thumbnail local yet, against the others)
// and the memory one download holds above its start (one block at a time is the target).

#include "androiddevice.h"
#include "androidkikdb.h"
#include "androidkikfixture.h"
#include "androidloadbench.h"
#include "androidloadkikthread.h"
#include "common.h"
#include "fakeadb.h"
#include "fakecompanion.h"
#include "jobreporter.h"
#include "kikentity.h"
#include "simpleprotocol.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <memory>

using namespace androidbench;
using namespace bench;

namespace {

constexpr int runs = 3;
constexpr qint64 blockSize = 65536; // the fake companion's block

double seconds(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e9;
}

// One run of the job; its wall time, or a negative number when it failed.
double runJob(const AndroidDevice &device, const QDir &tempDir, int *skipped = nullptr)
{
    CountingReporter reporter;
    AndroidLoadKikThread job(&device, tempDir, true, &reporter);
    QElapsedTimer t;
    t.start();
    job.start();
    job.wait();
    const double wall = seconds(t);
    if (!reporter.succeeded) {
        std::fprintf(stderr, "the load job failed: %s\n", qPrintable(reporter.error));
        return -1;
    }
    if (skipped)
        *skipped = job.skippedCount;
    return wall;
}

// The launcher's read of the copy; negative on failure.
double loadCopy(const AndroidDevice &device, qsizetype *messages)
{
    QElapsedTimer t;
    t.start();
    try {
        AndroidKikDb db(
            QDir(device.cacheDir().absoluteFilePath(QStringLiteral("ab-extract"))), QString());
        KikDataPtr data;
        db.loadThrow(data);
        *messages = data->messages.size();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "load failed: %s\n", e.what());
        return -1;
    }
    return seconds(t);
}

bool run(const QString &program, const QStringList &args, bool quiet = false)
{
    QProcess p;
    if (quiet)
        p.setStandardOutputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    const bool ok
        = p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
    return ok;
}

// cp of the phone's database files, then the loader's queries on the copy; negative on failure.
double reference(const QString &phoneDb, const QString &folder)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    QStringList files;
    for (const char *suffix : { "", "-journal", "-shm", "-wal" }) {
        if (QFile::exists(phoneDb + QLatin1String(suffix)))
            files << phoneDb + QLatin1String(suffix);
    }
    QElapsedTimer t;
    t.start();
    if (!run(QStringLiteral("cp"), files + QStringList { folder }))
        return -1;
    if (!run(QStringLiteral("sqlite3"),
            { QDir(folder).filePath(QStringLiteral("kikDatabase.db")),
                QString::fromLatin1(loaderQueries) },
            true))
        return -1;
    return seconds(t);
}

// The memory one download of remotePath holds above its start, in KiB; negative on failure.
qint64 downloadPeakKiB(const AndroidDevice &device, const QString &remotePath, const QString &local)
{
    CountingReporter reporter;
    AndroidLoadKikThread job(&device, QDir(), true, &reporter);
    try {
        job.session = device.connectThrow(
            QStringLiteral("backup://127.0.0.1:%1/download").arg(simpleprotocol::newSessionPort()),
            10000);
        malloc_trim(0);
        if (!resetPeak())
            return -1;
        const qint64 before = procStatusKiB("VmRSS");
        job.downloadFileThrow(remotePath, local, true);
        const qint64 peak = procStatusKiB("VmHWM") - before;
        simpleprotocol::sendCommandThrow(
            job.session, QStringLiteral("$bye:"), QString(), true, simpleprotocol::NoTimeLimit);
        delete job.session;
        job.session = nullptr;
        return peak;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "download failed: %s\n", e.what());
        delete job.session;
        job.session = nullptr;
        return -1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int chats = argc > 2 ? QByteArray(argv[2]).toInt() : 500;
    const int contentPercent = argc > 3 ? QByteArray(argv[3]).toInt() : 10;
    const int thumbnails = argc > 4 ? QByteArray(argv[4]).toInt() : 1000;
    if (messages <= 0 || chats < 20 || contentPercent < 0 || contentPercent > 100
        || thumbnails <= 0) {
        std::fprintf(stderr,
            "usage: android_load_job [messages] [chats >= 20] [percent 0-100] [thumbnails > 0]\n");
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

    const QString phoneDb = AndroidKikFixture::phoneDbPath(phone.phoneDir());
    std::printf("generating %d messages in %d chats, %d%% with content, %d thumbnails...\n",
        messages, chats, contentPercent, thumbnails);
    if (!AndroidKikFixture::generate(phoneDb, messages, chats, contentPercent, thumbnails))
        return 1;
    const QDir phoneThumbs(AndroidKikFixture::phoneThumbsDir(phone.phoneDir()));
    phoneThumbs.mkpath(QStringLiteral("."));
    for (int i = 0; i < thumbnails; ++i) {
        QFile f(phoneThumbs.filePath(QStringLiteral("prev-%1").arg(i)));
        if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray(8192, char('a' + i % 26))) != 8192)
            return 1;
    }
    std::printf("database: %.1f MiB\n", QFileInfo(phoneDb).size() / 1048576.0);

    AndroidDevice device;
    device.serial = QStringLiteral("BENCH0001");
    device.uid = QStringLiteral("bench-uid");
    device.imei = QStringLiteral("356938035640001");
    device.sdk_id = 33;
    device.root = true;
    device.storage1 = QStringLiteral("/storage/emulated/0");
    const QDir tempDir(tmp.filePath(QStringLiteral("ab")));

    // A first load fetches every thumbnail.
    int skipped = -1;
    const double cold = runJob(device, tempDir, &skipped);
    if (cold < 0)
        return 1;
    const int fetched = int(QDir(device.cacheDir().absoluteFilePath(QStringLiteral(
                                     "ab-extract/apps/kik.android/f/staging/thumbs")))
                                .entryList(QDir::Files)
                                .size());
    if (fetched != thumbnails || skipped != 0) {
        std::fprintf(
            stderr, "%d of %d thumbnails fetched, %d skipped\n", fetched, thumbnails, skipped);
        return 1;
    }

    double bestJob = 1e99, bestLoad = 1e99, bestTotal = 1e99, bestReference = 1e99;
    double bestCpu = 1e99, bestReferenceCpu = 1e99;
    qsizetype loaded = 0;
    for (int i = 0; i < runs; ++i) {
        const double cpu = cpuSeconds(RUSAGE_SELF);
        const double job = runJob(device, tempDir);
        const double load = job < 0 ? -1 : loadCopy(device, &loaded);
        const double ownCpu = cpuSeconds(RUSAGE_SELF) - cpu;
        const double childCpu = cpuSeconds(RUSAGE_CHILDREN);
        const double ref = reference(phoneDb, tmp.filePath(QStringLiteral("pulled")));
        if (job < 0 || load < 0 || ref < 0)
            return 1;
        bestJob = std::min(bestJob, job);
        bestLoad = std::min(bestLoad, load);
        bestTotal = std::min(bestTotal, job + load);
        bestReference = std::min(bestReference, ref);
        bestCpu = std::min(bestCpu, ownCpu);
        bestReferenceCpu = std::min(bestReferenceCpu, cpuSeconds(RUSAGE_CHILDREN) - childCpu);
    }
    const double ratio = bestTotal / bestReference;
    const double perThumbnail = (cold - bestJob) * 1000.0 / thumbnails;

    const qint64 peakKiB = downloadPeakKiB(device, phoneDb, tmp.filePath(QStringLiteral("one.db")));
    const qint64 peakLimitKiB = (2 * blockSize + 1024 * 1024) / 1024;

    std::printf("thumbnails present locally (best of %d):\n"
                "  load job     wall %.3f s (root route; the fake adb and companion included)\n"
                "  loadThrow    wall %.3f s (%lld messages)\n"
                "  together     wall %.3f s, cpu %.3f s (this process)\n"
                "  cp + sqlite3 wall %.3f s, cpu %.3f s\n"
                "  ratio        wall %.2f (target <= 4), cpu %.2f\n"
                "first load, every thumbnail fetched: wall %.3f s = %.2f ms per fetched thumbnail\n"
                "one download of the database: +%lld KiB above its start (target < %lld KiB)\n",
        runs, bestJob, bestLoad, static_cast<long long>(loaded), bestTotal, bestCpu, bestReference,
        bestReferenceCpu, ratio, bestCpu / bestReferenceCpu, cold, perThumbnail,
        static_cast<long long>(peakKiB), static_cast<long long>(peakLimitKiB));
    const bool met = ratio <= 4.0 && peakKiB >= 0 && peakKiB < peakLimitKiB;
    std::printf("%s\n", met ? "targets met" : "targets missed");
    return met ? 0 : 1;
}
