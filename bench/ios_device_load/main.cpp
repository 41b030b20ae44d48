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
// Times are the best of --runs runs (default 5), with the range over the runs beside them: other
// work on the machine only ever slows a run down. Each run loads the container before and after
// its two routes; its ratios are taken against the mean of those two, and the ratio printed is
// the median over the runs (the ratio of the best times stands beside it).
//
//   ios_device_load [--messages N] [--chats N] [--files N] [--runs N] [--work FOLDER]
#include "benchutil.h"
#include "iosstorebench.h"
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

// The values of one figure over the runs (times in ms, or ratios).
struct Figure
{
    QList<double> values;
    void add(double v) { values.append(v); }
    double best() const { return *std::min_element(values.begin(), values.end()); }
    double worst() const { return *std::max_element(values.begin(), values.end()); }
    double median() const
    {
        QList<double> v = values;
        std::sort(v.begin(), v.end());
        const qsizetype n = v.size();
        return n % 2 ? v.at(n / 2) : (v.at(n / 2 - 1) + v.at(n / 2)) / 2;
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
                qPrintable(
                    job.needBackup ? QStringLiteral("house_arrest refused") : reporter.error));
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

// A route's figures: its time, the ratio to the reference, the job's share and its requests.
struct Route
{
    Figure total, job, load, ratio;
    JobRun last;
};

void printRoute(const char *name, const Route &r, double referenceBest, double target, int files)
{
    const double ratio = r.ratio.median();
    std::printf("  %-28s %8.0f ms (runs %.0f-%.0f)  %.2fx loadThrow (target <= %.1fx)%s\n", name,
        r.total.best(), r.total.best(), r.total.worst(), ratio, target,
        ratio <= target ? "" : "  MISSED");
    std::printf("      the ratio is the median of the runs' (%.2f-%.2f); of the best times %.2fx\n",
        r.ratio.best(), r.ratio.worst(), r.total.best() / referenceBest);
    std::printf("      the job %.0f ms (runs %.0f-%.0f), then the load %.0f ms (runs %.0f-%.0f)\n",
        r.job.best(), r.job.best(), r.job.worst(), r.load.best(), r.load.best(), r.load.worst());
    std::printf("      %d requests (%.2f per file), %d reads, %d progress reports\n",
        r.last.requests, files > 0 ? double(r.last.requests) / files : 0.0, r.last.reads,
        r.last.progress);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int messages = 100000, chats = 500, files = 1000, runs = 5;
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
    const QString failed = iosstorebench::writeContainer(container, messages, chats, files);
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "ios_device_load: %s\n", qPrintable(failed));
        return 1;
    }
    std::printf("ios_device_load: %d messages in %d chats, %d attachment files; kik.sqlite %.1f "
                "MiB, made in %lld ms; %d runs; TZ %s; load average %s\n",
        messages, chats, files,
        QFileInfo(container + QStringLiteral("/Documents/kik.sqlite")).size() / 1048576.0,
        t.elapsed(), runs, qEnvironmentVariableIsSet("TZ") ? qgetenv("TZ").constData() : "unset",
        loadAverage().constData());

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

    // Each run brackets the two routes with a reference load before and after them; the run's
    // ratios are taken against the mean of the two, so a machine whose load changes during the
    // run tilts neither side.
    Figure reference;
    Route first, repeated;
    for (int r = 0; r < runs; ++r) {
        double around = 0;
        for (int side = 0; side < 2; ++side) {
            if (side == 1) {
                QDir(device.cacheDir().absolutePath()).removeRecursively();
                first.last = jobLoad(device);
                repeated.last = jobLoad(device);
            }
            t.restart();
            if (loadData(QDir(container)) != expected)
                return 1;
            const double ms = t.nsecsElapsed() / 1e6;
            reference.add(ms);
            around += ms / 2;
        }
        for (Route *route : { &first, &repeated }) {
            if (route->last.messages != expected) {
                std::fprintf(stderr, "ios_device_load: %lld messages loaded, %lld expected\n",
                    route->last.messages, expected);
                return 1;
            }
            route->total.add(route->last.totalMs);
            route->job.add(route->last.jobMs);
            route->load.add(route->last.totalMs - route->last.jobMs);
            route->ratio.add(route->last.totalMs / around);
        }
    }

    std::printf("  %-28s %8.0f ms (runs %.0f-%.0f), %lld messages\n", "loadThrow of the container",
        reference.best(), reference.best(), reference.worst(), expected);
    printRoute("first load (empty cache)", first, reference.best(), 2.0, files);
    printRoute("repeated load (media cached)", repeated, reference.best(), 1.5, files);
    std::printf("  load average at the end %s\n", loadAverage().constData());
    return 0;
}
