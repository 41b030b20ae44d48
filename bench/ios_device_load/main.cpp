// iPhone load job benchmark. Generates an app container of --messages messages (default 100,000)
// in --chats chats (default 500) with --files attachment property lists (default 1,000), serves
// it as the simulated phone's container of "com.kik.chat", and measures the time from starting
// the iPhone load job (IOSLoadKikMessagesThread, counting reporter) to the data set loaded from
// its mirror (IOSKikDb::loadThrow, as the main window does after the job):
//   first     into an empty phone cache folder (every file travels)
//   repeated  again over the first one's mirror and download cache (the media are unchanged, the
//             database files travel again)
// against IOSKikDb::loadThrow of the container itself, measured in the same run. Prints the
// ratios (targets: repeated <= 1.5x, first <= 2x), the job's share, and its requests and reads.
// Each figure is the best of --runs runs (default 3), with the range over the runs beside it:
// other work on the machine only ever slows a run down.
//
//   ios_device_load [--messages N] [--chats N] [--files N] [--runs N] [--work FOLDER]
#include "benchutil.h"
#include "ioskikbench.h"
#include "ioskikdb.h"
#include "iosloadkikmessagesthread.h"
#include "simphone.h"
#include "simphonebench.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace bench;

namespace {

const char kUdid[] = "00008030-00000000000b4e4c";
const char kAppId[] = "com.kik.chat";

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return "?";
    return f.readAll().split(' ').mid(0, 3).join(' ');
}

// Times of one measured route, in ms; the best and the worst run.
struct Figure
{
    double best = 1e30, worst = 0;
    void add(double ms)
    {
        best = std::min(best, ms);
        worst = std::max(worst, ms);
    }
};

// IOSKikDb::loadThrow of the container at root; the messages loaded, -1 on failure.
qint64 loadData(const QDir &root)
{
    KikDataPtr data;
    try {
        IOSKikDb db(root);
        db.loadThrow(data);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ios_device_load: load failed: %s\n", e.what());
        return -1;
    }
    return data->messages.size();
}

struct JobRun
{
    double jobMs = 0; // start to the job's end (the job object destroyed)
    double totalMs = 0; // start to the loaded data set
    qint64 messages = -1;
    int requests = 0;
    int reads = 0;
    int progress = 0;
};

// One load through the job, as the main window runs it: the job, then the load of its mirror.
JobRun jobLoad(const IOSDevice &device)
{
    JobRun run;
    const int requests0 = afcRequests(device.device);
    const int reads0 = simphone_afc_count(device.device, AFC_OP_FILE_READ);
    QElapsedTimer t;
    t.start();
    {
        CountingReporter reporter;
        IOSLoadKikMessagesThread job(device, &reporter);
        job.start();
        if (!job.wait(QDeadlineTimer(600000))) {
            reporter.cancelled = true;
            if (!job.wait(QDeadlineTimer(30000))) {
                std::fprintf(stderr, "ios_device_load: the job does not end\n");
                std::_Exit(1);
            }
        }
        if (!reporter.succeeded || job.needBackup) {
            std::fprintf(stderr, "ios_device_load: the job failed: %s\n",
                qPrintable(job.needBackup ? QStringLiteral("house_arrest refused")
                                          : reporter.error));
            return run;
        }
        run.progress = reporter.progress;
    }
    run.jobMs = t.nsecsElapsed() / 1e6;
    run.messages = loadData(device.kikCacheDir());
    run.totalMs = t.nsecsElapsed() / 1e6;
    run.requests = afcRequests(device.device) - requests0;
    run.reads = simphone_afc_count(device.device, AFC_OP_FILE_READ) - reads0;
    return run;
}

void printRoute(const char *name, const Figure &total, const Figure &job, const Figure &load,
    double reference, double target, const JobRun &last, int files)
{
    std::printf("  %-28s %8.0f ms (runs %.0f-%.0f)  %.2fx loadThrow (target <= %.1fx)%s\n", name,
        total.best, total.best, total.worst, total.best / reference, target,
        total.best / reference <= target ? "" : "  MISSED");
    std::printf("      the job %.0f ms (runs %.0f-%.0f), %.2fx loadThrow; then the load %.0f ms "
                "(runs %.0f-%.0f)\n",
        job.best, job.best, job.worst, job.best / reference, load.best, load.best, load.worst);
    std::printf("      %d requests (%.2f per file), %d reads, %d progress reports\n",
        last.requests, files > 0 ? double(last.requests) / files : 0.0, last.reads,
        last.progress);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int messages = 100000, chats = 500, files = 1000, runs = 3;
    QString workArg;
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--messages") && hasValue)
            messages = args.at(++i).toInt();
        else if (a == QLatin1String("--chats") && hasValue)
            chats = args.at(++i).toInt();
        else if (a == QLatin1String("--files") && hasValue)
            files = args.at(++i).toInt();
        else if (a == QLatin1String("--runs") && hasValue)
            runs = args.at(++i).toInt();
        else if (a == QLatin1String("--work") && hasValue)
            workArg = args.at(++i);
        else {
            std::fprintf(stderr,
                "usage: ios_device_load [--messages N] [--chats N] [--files N] [--runs N] "
                "[--work FOLDER]\n");
            return 2;
        }
    }
    if (messages <= 0 || chats <= 0 || files < 0 || files > messages || runs <= 0)
        return 2;

    QTemporaryDir tmp((workArg.isEmpty() ? QDir::tempPath() : workArg)
        + QStringLiteral("/ios_device_load-XXXXXX"));
    if (!tmp.isValid())
        return 1;
    // The phone's cache folder lies in the program's data folder: here, inside the work folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath(QStringLiteral("data"))));
    if (!loadSimulatedPhone("ios_device_load"))
        return 1;

    const QString container = tmp.filePath(QStringLiteral("container"));
    QElapsedTimer t;
    t.start();
    const QString failed = iosbench::writeContainer(container, messages, chats, files);
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "ios_device_load: %s\n", qPrintable(failed));
        return 1;
    }
    std::printf("ios_device_load: %d messages in %d chats, %d attachment files; kik.sqlite %.1f "
                "MiB, made in %lld ms; best of %d; load average %s\n",
        messages, chats, files,
        QFileInfo(container + QStringLiteral("/Documents/kik.sqlite")).size() / 1048576.0,
        t.elapsed(), runs, loadAverage().constData());

    AMDeviceRef phone = simphone_attach(kUdid);
    simphone_set_app_container(phone, kAppId, QFile::encodeName(container).constData());
    IOSDevice device;
    device.udid = QString::fromLatin1(kUdid);
    device.productVersion = QStringLiteral("9.3.5");
    device.device = phone;

    // Once unmeasured: the container's thumbnails exist from then on, as in the mirror after its
    // first load.
    const qint64 expected = loadData(QDir(container));
    if (expected < 0)
        return 1;

    Figure reference, first, firstJob, firstLoad, repeated, repeatedJob, repeatedLoad;
    JobRun lastFirst, lastRepeated;
    for (int r = 0; r < runs; ++r) {
        t.restart();
        if (loadData(QDir(container)) != expected)
            return 1;
        reference.add(t.nsecsElapsed() / 1e6);

        QDir(device.cacheDir().absolutePath()).removeRecursively();
        lastFirst = jobLoad(device);
        lastRepeated = jobLoad(device);
        for (const JobRun *run : { &lastFirst, &lastRepeated }) {
            if (run->messages != expected) {
                std::fprintf(stderr, "ios_device_load: %lld messages loaded, %lld expected\n",
                    run->messages, expected);
                return 1;
            }
        }
        first.add(lastFirst.totalMs);
        firstJob.add(lastFirst.jobMs);
        firstLoad.add(lastFirst.totalMs - lastFirst.jobMs);
        repeated.add(lastRepeated.totalMs);
        repeatedJob.add(lastRepeated.jobMs);
        repeatedLoad.add(lastRepeated.totalMs - lastRepeated.jobMs);
    }

    std::printf("  %-28s %8.0f ms (runs %.0f-%.0f), %lld messages\n", "loadThrow of the container",
        reference.best, reference.best, reference.worst, expected);
    printRoute("first load (empty cache)", first, firstJob, firstLoad, reference.best, 2.0, lastFirst, files);
    printRoute("repeated load (media cached)", repeated, repeatedJob, repeatedLoad,
        reference.best, 1.5,
        lastRepeated, files);
    std::printf("  load average at the end %s\n", loadAverage().constData());
    return 0;
}
