// Times AndroidKikDb::loadThrow on a generated kikDatabase.db and measures its peak memory, next
// to the sqlite3 CLI running the loader's five queries (the membership and message joins and the
// three plain reads) to /dev/null on the same file in the same run.
//
//   android_load [messages, default 100000] [chats, default 500] [percent with content, 10]
//
// Two cases: a copy as fetched from a phone (the first load also creates the program's indexes;
// the CLI reads the same file without them) and a copy loaded before (indexes present for both).
// Each figure is the best of three runs; CPU time (user + system) is given beside the wall time
// because it is far less disturbed by other work on the machine.

#include "androidkikdb.h"
#include "androidkikfixture.h"
#include "androidloadbench.h"
#include "kikentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>

using namespace androidbench;
using namespace bench;

namespace {

constexpr int runs = 3;

struct Figures
{
    double wall = 1e99;
    double cpu = 1e99;
    double openWall = 1e99; // of which opening, reading the schema and indexing
    qint64 peakKiB = -1;
    qsizetype messages = 0;
    bool ok = true;

    void keepBest(double w, double c)
    {
        wall = std::min(wall, w);
        cpu = std::min(cpu, c);
    }
};

void timeCli(const QString &dbPath, Figures &f)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("sqlite3"), { dbPath, QString::fromLatin1(loaderQueries) });
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "the sqlite3 CLI failed (is it installed?)\n");
        f.ok = false;
        return;
    }
    f.keepBest(t.nsecsElapsed() / 1e9, cpuSeconds(RUSAGE_CHILDREN) - cpuBefore);
}

void timeLoad(const QString &root, Figures &f)
{
    // Hand memory freed by earlier work back, so that the peak shows what this load needs.
    malloc_trim(0);
    const bool peakReset = resetPeak();
    const qint64 before = procStatusKiB("VmRSS");
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer t;
    t.start();
    KikDataPtr data;
    AndroidKikDb db { QDir(root), QString() };
    try {
        db.openDbThrow();
        f.openWall = std::min(f.openWall, t.nsecsElapsed() / 1e9);
        db.loadThrow(data);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "load failed: %s\n", e.what());
        f.ok = false;
        return;
    }
    f.keepBest(t.nsecsElapsed() / 1e9, cpuSeconds(RUSAGE_SELF) - cpuBefore);
    f.messages = data->messages.size();
    const qint64 peak = peakReset ? procStatusKiB("VmHWM") - before : -1;
    f.peakKiB = f.peakKiB < 0 ? peak : std::min(f.peakKiB, peak);
}

bool report(const char *what, const Figures &load, const Figures &cli)
{
    const double perMessage = load.peakKiB * 1024.0 / std::max<qsizetype>(1, load.messages);
    std::printf("%s:\n"
                "  loadThrow    wall %.3f s (opening %.3f s), cpu %.3f s; %lld messages\n"
                "  sqlite3 CLI  wall %.3f s, cpu %.3f s\n"
                "  ratio        wall %.2f, cpu %.2f (target <= 3)\n"
                "  peak memory  +%lld KiB = %.0f bytes per message (target <= 1024)\n",
        what, load.wall, load.openWall, load.cpu, static_cast<long long>(load.messages), cli.wall,
        cli.cpu, load.wall / cli.wall, load.cpu / cli.cpu, static_cast<long long>(load.peakKiB),
        perMessage);
    return load.wall / cli.wall <= 3.0 && perMessage <= 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int messages = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int chats = argc > 2 ? QByteArray(argv[2]).toInt() : 500;
    const int contentPercent = argc > 3 ? QByteArray(argv[3]).toInt() : 10;
    if (messages <= 0 || chats < 20 || contentPercent < 0 || contentPercent > 100) {
        std::fprintf(stderr, "usage: android_load [messages] [chats >= 20] [percent 0-100]\n");
        return 2;
    }
    QTemporaryDir tmp;
    const QString generated = AndroidKikFixture::dbPathUnder(tmp.filePath(QStringLiteral("gen")));
    std::printf("generating %d messages in %d chats, %d%% with content...\n", messages, chats,
        contentPercent);
    if (!AndroidKikFixture::generate(generated, messages, chats, contentPercent))
        return 1;
    std::printf("file: %.1f MiB\n", QFileInfo(generated).size() / 1048576.0);

    Figures freshLoad, freshCli, indexedLoad, indexedCli;
    for (int run = 0; run < runs; ++run) {
        const QString root = tmp.filePath(QStringLiteral("copy%1").arg(run));
        const QString dbPath = AndroidKikFixture::dbPathUnder(root);
        QDir().mkpath(QFileInfo(dbPath).absolutePath());
        if (!QFile::copy(generated, dbPath))
            return 1;
        timeCli(generated, freshCli);
        timeLoad(root, freshLoad); // creates the indexes in this copy
        timeCli(dbPath, indexedCli);
        timeLoad(root, indexedLoad);
    }
    if (!freshLoad.ok || !freshCli.ok || !indexedLoad.ok || !indexedCli.ok)
        return 1;
    const bool a = report(
        "copy as fetched from a phone (first load creates the indexes)", freshLoad, freshCli);
    const bool b = report("copy loaded before (indexes present)", indexedLoad, indexedCli);
    std::printf("%s\n", a && b ? "targets met" : "targets missed");
    return a && b ? 0 : 1;
}
