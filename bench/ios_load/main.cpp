// iPhone messenger store benchmark. Generates a "Documents/kik.sqlite" of --messages messages
// (default 100,000) in --chats chats (default 500; one in ten a group of five members; one
// message in a hundred with an attachment property list), then measures:
//   (a)  loading it into a data set (IOSKikDb::loadThrow), in a child process that reports its
//        time and its peak memory above what it held before loading
//        (and, when TZ is unset, once more with TZ=:/etc/localtime)
//   (a') the sqlite3 program running the load's selects on the same file to /dev/null
//   (b)  writing --write new messages (default 10,000) into a copy in the transfer's order
//        (user, chat, message, link; one transaction), then the finishing pass
// Each figure is the best of --runs runs (default 3): other work on the machine only ever slows
// a run down.
//
//   ios_load [--messages N] [--chats N] [--write N] [--runs N] [--keep]
#include "benchutil.h"
#include "iosstorebench.h"
#include "ioskikdb.h"
#include "ioskikfixture.h"
#include "kikentity.h"
#include "mobiledeviceloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

using namespace bench;
using namespace iosstorebench;

namespace {

bool loadLibraries()
{
    // Only the CoreFoundation stand-in is needed; it loads without the device library.
    if (qgetenv("VINTELBAR_COREFOUNDATION_DIR").isEmpty())
        qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_BENCH_CF_DIR);
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", "/nonexistent");
    QString error;
    mobiledevice_load(error);
    if (!mobiledevice_cf_resolve("CFGetTypeID")) {
        fprintf(stderr, "ios_load: the CoreFoundation library did not load\n");
        return false;
    }
    return true;
}


long minorFaults()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// The child: loads the store and prints "<ms> <peak KiB above the start> <messages> <page
// faults>" (first touches of new memory, which some virtual machines make expensive).
int loadChild(const QString &root)
{
    if (!loadLibraries())
        return 1;
    const qint64 before = procStatusKiB("VmRSS");
    const long faults = minorFaults();
    QElapsedTimer t;
    t.start();
    KikDataPtr data;
    try {
        IOSKikDb db { QDir(root) };
        db.loadThrow(data);
    } catch (const std::exception &e) {
        fprintf(stderr, "ios_load: load failed: %s\n", e.what());
        return 1;
    }
    const qint64 ms = t.elapsed();
    printf("%lld %lld %lld %ld\n", ms, procStatusKiB("VmHWM") - before,
        qint64(data->messages.size()), minorFaults() - faults);
    return 0;
}

// The load's selects, for the sqlite3 program.
QString referenceScript(const QString &root)
{
    IOSKikDb db { QDir(root) };
    db.openDbThrow();
    const QStringList selects = {
        "select * from " + db.adminsTable.table,
        "select * from " + db.bansTable.table,
        QStringLiteral("select * from ZKIKUSER"),
        "select * from " + db.membersTable.table,
        QStringLiteral("select * from ZKIKCHAT"),
        QStringLiteral("select m.*,a.ZCONTENT from ZKIKMESSAGE as m left join ZKIKATTACHMENT as "
                       "a on m.Z_PK=a.ZMESSAGE"),
        "select * from " + db.chatMessagesTable.table,
    };
    return selects.join(QStringLiteral(";\n")) + QStringLiteral(";\n");
}

qint64 runSqlite3(const QString &dbPath, const QString &scriptPath)
{
    QProcess p;
    p.setStandardInputFile(scriptPath);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("sqlite3"), { QStringLiteral("-bail"), dbPath });
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1;
    return t.elapsed();
}


} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--load-child"))
        return loadChild(args.at(2));

    int messages = 100000, chats = 500, writes = 10000, runs = 3;
    bool keep = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i);
        const int next = i + 1 < args.size() ? args.at(i + 1).toInt() : 0;
        if (a == QLatin1String("--messages"))
            messages = next, ++i;
        else if (a == QLatin1String("--chats"))
            chats = next, ++i;
        else if (a == QLatin1String("--write"))
            writes = next, ++i;
        else if (a == QLatin1String("--runs"))
            runs = next, ++i;
        else if (a == QLatin1String("--keep"))
            keep = true;
        else {
            fprintf(stderr,
                "usage: ios_load [--messages N] [--chats N] [--write N] "
                "[--runs N] [--keep]\n");
            return 2;
        }
    }
    if (messages <= 0 || chats <= 0 || writes < 0 || runs <= 0 || !loadLibraries())
        return 2;

    QTemporaryDir dir;
    dir.setAutoRemove(!keep);
    const QString root = dir.filePath(QStringLiteral("container"));
    QElapsedTimer t;
    t.start();
    const QString failed = iosstorebench::writeContainer(root, messages, chats, messages / 100);
    if (!failed.isEmpty()) {
        fprintf(stderr, "ios_load: %s\n", qPrintable(failed));
        return 1;
    }
    const QString dbPath = root + QStringLiteral("/Documents/kik.sqlite");
    printf("generated %d messages in %d chats: %.1f MiB in %lld ms (%s)\n", messages, chats,
        QFileInfo(dbPath).size() / 1048576.0, t.elapsed(), qPrintable(root));

    const QString script = dir.filePath(QStringLiteral("selects.sql"));
    {
        QFile f(script);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write(referenceScript(root).toUtf8());
    }

    // With TZ unset, the C library looks at /etc/localtime again for every local time it makes
    // (two per message); the load is then also measured with TZ naming that file, which the
    // library reads once.
    const bool tzUnset = qgetenv("TZ").isEmpty();
    qint64 loadMs = -1, tzLoadMs = -1, peakKiB = -1, refMs = -1, loaded = 0, faults = 0;
    for (int r = 0; r < runs; ++r) {
        for (bool setTz : { false, true }) {
            if (setTz && !tzUnset)
                continue;
            QProcess child;
            if (setTz) {
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("TZ"), QStringLiteral(":/etc/localtime"));
                child.setProcessEnvironment(env);
            }
            child.start(app.applicationFilePath(), { QStringLiteral("--load-child"), root });
            if (!child.waitForFinished(600000) || child.exitCode() != 0) {
                fprintf(stderr, "ios_load: load child failed\n%s",
                    child.readAllStandardError().constData());
                return 1;
            }
            const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
            if (f.size() != 4)
                return 1;
            qint64 &ms = setTz ? tzLoadMs : loadMs;
            if (ms < 0 || f.at(0).toLongLong() < ms)
                ms = f.at(0).toLongLong();
            if (peakKiB < 0 || f.at(1).toLongLong() < peakKiB)
                peakKiB = f.at(1).toLongLong();
            loaded = f.at(2).toLongLong();
            faults = f.at(3).toLongLong();
        }
        const qint64 ref = runSqlite3(dbPath, script);
        if (ref < 0) {
            fprintf(stderr, "ios_load: sqlite3 failed\n");
            return 1;
        }
        if (refMs < 0 || ref < refMs)
            refMs = ref;
    }
    printf("load: %lld messages in %lld ms; sqlite3 selects to /dev/null: %lld ms; ratio %.2fx "
           "(target <= 3x)\n",
        loaded, loadMs, refMs, refMs > 0 ? double(loadMs) / double(refMs) : 0.0);
    if (tzUnset)
        printf("load with TZ=:/etc/localtime: %lld ms; ratio %.2fx\n", tzLoadMs,
            refMs > 0 ? double(tzLoadMs) / double(refMs) : 0.0);
    printf("load peak memory: %.1f MiB above the start, %.0f bytes per message (target <= 1024); "
           "%lld page faults\n",
        peakKiB / 1024.0, loaded ? peakKiB * 1024.0 / double(loaded) : 0.0, faults);

    if (writes > 0) {
        const WriteSet set = writeSet(writes, chats);
        qint64 writeMs = -1, finishMs = -1;
        for (int r = 0; r < runs; ++r) {
            const QString copy = dir.filePath(QStringLiteral("write%1").arg(r));
            if (!copyTree(root, copy))
                return 1;
            const auto times = writeAndFinish(copy, set.messages);
            if (times.first < 0)
                return 1;
            if (writeMs < 0 || times.first + times.second < writeMs + finishMs)
                writeMs = times.first, finishMs = times.second;
            QDir(copy).removeRecursively();
        }
        printf("write: %d messages in %lld ms (%.1f us per message); finishing %lld ms; together "
               "%.1f us per message\n",
            writes, writeMs, writeMs * 1000.0 / writes, finishMs,
            (writeMs + finishMs) * 1000.0 / writes);
    }
    return 0;
}
