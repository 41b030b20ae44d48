// iPhone transfer benchmark. Generates the simulated phone's messenger container with a
// "Documents/kik.sqlite" of --messages messages (default 100,000) in --chats chats (default 500)
// and a local database of --write new messages (default 10,000) for those chats, one in
// --content-every (default 10) with a content file of --content-kb KiB (default 20). Then two
// sections, each figure the best of --runs runs (default 3: other work on the machine only ever
// slows a run down), each run on fresh copies:
//
// Direct mode (target: at most 2x)
//   (a) the restore job in direct mode: the messages go into a mirror of the container and every
//       changed file over house_arrest into the simulated phone's container (the database whole)
//   (b) the reference: the same messages written in the transfer's order into a local copy of
//       the container's database through IOSKikDb, then the finishing pass
// printing the time per message of both, their ratio and the file-service requests per file.
//
// Backup mode (target: at most 1.5x)
//   the restore job in backup mode writes the same messages into a mirror and queues its files;
//   then, on a backup of the container (its folders and files, and --other files of other apps,
//   default 2,000, made once):
//   (a) IOSMergeWAFiles2iTunesBKThread merging the queued files into the backup
//   (b) the reference: cp of the same files into a folder plus sha1sum of the copies
//
// The jobs' debug lines (one per merged file) are off: on a terminal their echo would be most of
// what is measured.
//
//   ios_transfer [--messages N] [--chats N] [--write N] [--content-every N] [--content-kb N]
//                [--other N] [--runs N] [--work FOLDER] [--keep]
#include "backupfixture.h"
#include "benchutil.h"
#include "backupmanifest.h"
#include "common.h"
#include "iosdevice.h"
#include "iosmergewafiles2itunesbkthread.h"
#include "iosrestorekikmsgthread.h"
#include "iosstorebench.h"
#include "kiklocaldb.h"
#include "localstorefixture.h"
#include "mbdb.h"
#include "simphonebench.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace bench;
using namespace iosstorebench;
using Item = IOSMergeWAFiles2iTunesBKThread::_FileItem;

namespace {

const char kUdid[] = "00008030-00000000007a4f3e";
const QString kDomain = QStringLiteral("AppDomain-com.kik.chat");

struct Options
{
    int messages = 100000;
    int chats = 500;
    int writes = 10000;
    int contentEvery = 10;
    int contentKiB = 20;
    int other = 2000;
    int runs = 3;
    QString work;
    bool keep = false;
};

bool parse(const QStringList &args, Options &o)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--keep")) {
            o.keep = true;
            continue;
        }
        if (i + 1 >= args.size())
            return false;
        const QString value = args[++i];
        if (a == QLatin1String("--work")) {
            o.work = value;
            continue;
        }
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok)
            return false;
        if (a == QLatin1String("--messages"))
            o.messages = n;
        else if (a == QLatin1String("--chats"))
            o.chats = n;
        else if (a == QLatin1String("--write"))
            o.writes = n;
        else if (a == QLatin1String("--content-every"))
            o.contentEvery = n;
        else if (a == QLatin1String("--content-kb"))
            o.contentKiB = n;
        else if (a == QLatin1String("--other"))
            o.other = n;
        else if (a == QLatin1String("--runs"))
            o.runs = n;
        else
            return false;
    }
    return o.messages > 0 && o.chats > 0 && o.writes > 0 && o.contentEvery > 0
        && o.contentKiB > 0 && o.other >= 0 && o.runs > 0;
}

QByteArray pseudoRandom(qsizetype size, quint64 seed)
{
    QByteArray b(size, Qt::Uninitialized);
    quint64 x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b[i] = char(x);
    }
    return b;
}

// The source as the transfer sees it: the new messages written into a local database, their
// content files in its "files" folder, and the database loaded back.
struct Source
{
    KikDataPtr data;
    KikMessageList messages;
    int withContent = 0;
    qint64 contentBytes = 0;
};

bool makeSource(const QString &store, const Options &o, Source *source)
{
    const WriteSet set = writeSet(o.writes, o.chats, o.contentEvery);
    try {
        writeLocalStoreThrow(QDir(store), set.data);
        KikLocalDb db { QDir(store) };
        quint64 seed = 0;
        for (const _KikMessage *m : set.messages) {
            if (m->content_id.isEmpty())
                continue;
            // Pictures do not compress: hashing and copying see bytes like theirs.
            const QByteArray content = pseudoRandom(qsizetype(o.contentKiB) * 1024, ++seed);
            QFile f(KikLocalDb::storeFilePath(db.files, m->content_id));
            if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
                return false;
        }
        db.loadThrow(source->data);
    } catch (const std::exception &e) {
        fprintf(stderr, "ios_transfer: local database: %s\n", e.what());
        return false;
    }
    source->messages = source->data.messages();
    for (const _KikMessage *m : std::as_const(source->messages)) {
        if (!m->contentPath.isEmpty() && QFileInfo(m->contentPath).size() > 0) {
            ++source->withContent;
            source->contentBytes += QFileInfo(m->contentPath).size();
        }
    }
    return true;
}

IOSDevice simulatedDevice(AMDeviceRef phone)
{
    IOSDevice device;
    device.udid = QString::fromLatin1(kUdid);
    device.device = phone;
    return device;
}

// Runs the restore job to its end; its time in ms, or -1 when it failed or did not end.
qint64 runRestore(IOSRestoreKikMsgThread &job, CountingReporter &reporter)
{
    QElapsedTimer t;
    t.start();
    job.start();
    if (!job.wait(QDeadlineTimer(1800000))) {
        fprintf(stderr, "ios_transfer: the restore job did not end\n");
        reporter.cancelled = true;
        job.wait(QDeadlineTimer(60000));
        return -1;
    }
    const qint64 ms = t.elapsed();
    if (!reporter.succeeded) {
        fprintf(stderr, "ios_transfer: the restore job failed: %s\n", qPrintable(reporter.error));
        return -1;
    }
    return ms;
}

// One direct transfer into a fresh copy of the container; its time in ms, or -1. requests
// receives the file-service requests the phone answered during the job.
qint64 directTransfer(AMDeviceRef phone, const QString &generated, const QString &container,
    const KikMessageList &messages, int *requests)
{
    const IOSDevice device = simulatedDevice(phone);
    const QString mirror = device.kikCacheDir().absolutePath();
    removeDir(mirror);
    // The iPhone load has just filled the mirror from the phone; both start equal.
    if (!copyTree(generated, mirror) || !copyTree(generated, container))
        return -1;
    simphone_set_app_container(phone, "com.kik.chat", QFile::encodeName(container).constData());

    CountingReporter reporter;
    IOSRestoreKikMsgThread job(device, messages, &reporter);
    const int before = afcRequests(phone);
    const qint64 ms = runRestore(job, reporter);
    *requests = afcRequests(phone) - before;
    return ms;
}

// The reference: writing and finishing the same messages in a local copy; ms, or -1.
qint64 localWrite(const QString &generated, const QString &copy, const KikMessageList &messages)
{
    if (!copyTree(generated, copy))
        return -1;
    const auto times = writeAndFinish(copy, messages);
    return times.first < 0 ? -1 : times.first + times.second;
}

// The restore job in backup mode on a fresh mirror of the container: the files it queues, or
// none when it failed.
QList<Item> queueForBackup(
    AMDeviceRef phone, const QString &generated, const KikMessageList &messages)
{
    const IOSDevice device = simulatedDevice(phone);
    const QString mirror = device.kikCacheDir().absolutePath();
    removeDir(mirror);
    if (!copyTree(generated, mirror))
        return {};
    CountingReporter reporter;
    IOSRestoreKikMsgThread job(device, messages, &reporter);
    job.directMode = false;
    if (runRestore(job, reporter) < 0)
        return {};
    return job.files;
}

// A backup of the container before the transfer: its folders and files, and other apps'.
bool writeBackup(const QString &folder, const QString &generated, int other)
{
    QList<BackupFixtureEntry> entries = backupFixtureEntriesOf(kDomain, generated);
    entries << BackupFixtureEntry::dir(QStringLiteral("HomeDomain"), QStringLiteral("Library"));
    for (int i = 0; i < other; ++i)
        entries << BackupFixtureEntry::file(QStringLiteral("HomeDomain"),
            QStringLiteral("Library/Other/f%1").arg(i), pseudoRandom(256, 5000 + i));
    return writeBackupFixture(folder, entries);
}

// Runs a program; false (with its error output) when it fails.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit
        || p.exitCode() != 0) {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(10000);
        }
        fprintf(stderr, "ios_transfer: %s failed: %s\n", qPrintable(program),
            p.readAllStandardError().constData());
        return false;
    }
    return true;
}

// The merge of the queued files into a fresh copy of the backup; seconds, or -1. records
// receives the number of records of the merged Manifest.mbdb.
double merge(const QString &pristine, const QString &backup, const QList<Item> &items,
    int *records)
{
    if (!run(QStringLiteral("cp"), { QStringLiteral("-r"), pristine, backup }))
        return -1;
    BackupManifest manifest(backup);
    CountingReporter reporter;
    IOSMergeWAFiles2iTunesBKThread job(&manifest, items, &reporter);
    QElapsedTimer t;
    t.start();
    job.start();
    if (!job.wait(QDeadlineTimer(600000))) {
        reporter.cancelled = true;
        job.wait(QDeadlineTimer(60000));
        fprintf(stderr, "ios_transfer: the merge did not end\n");
        return -1;
    }
    const double s = t.nsecsElapsed() / 1e9;
    if (!reporter.succeeded) {
        fprintf(stderr, "ios_transfer: the merge failed: %s\n", qPrintable(reporter.error));
        return -1;
    }
    try {
        *records = int(readMbdbThrow(backup + QStringLiteral("/Manifest.mbdb")).size());
    } catch (const std::exception &e) {
        fprintf(stderr, "ios_transfer: the merged Manifest.mbdb: %s\n", e.what());
        return -1;
    }
    return s;
}

// The reference: cp of the same files into dest (one cp per folder of the container), then
// sha1sum of the copies; seconds, or -1.
double copyAndHash(const QString &dest, const QList<Item> &items)
{
    QMap<QString, QStringList> byFolder;
    for (const Item &item : items)
        byFolder[QFileInfo(item.relativePath).path()] << item.localPath;
    QStringList copies;
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        if (!QDir().mkpath(dest + QLatin1Char('/') + it.key()))
            return -1;
        for (const QString &source : it.value())
            copies << dest + QLatin1Char('/') + it.key() + QLatin1Char('/')
                    + QFileInfo(source).fileName();
    }
    QElapsedTimer t;
    t.start();
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        if (!run(QStringLiteral("cp"), QStringList(it.value()) << dest + QLatin1Char('/') + it.key()))
            return -1;
    }
    if (!run(QStringLiteral("sha1sum"), copies))
        return -1;
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    Options o;
    if (!parse(app.arguments(), o)) {
        fprintf(stderr,
            "usage: ios_transfer [--messages N] [--chats N] [--write N] [--content-every N] "
            "[--content-kb N] [--other N] [--runs N] [--work FOLDER] [--keep]\n");
        return 2;
    }

    QTemporaryDir dir(o.work.isEmpty() ? QString() : o.work + QStringLiteral("/ios_transfer-XXXXXX"));
    if (!dir.isValid())
        return 1;
    dir.setAutoRemove(!o.keep);
    // The program's data folder (and with it the phone's mirror) inside the work folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));
    if (!loadSimulatedPhone("ios_transfer"))
        return 2;

    const QString generated = dir.filePath(QStringLiteral("generated"));
    QElapsedTimer t;
    t.start();
    const QString failed = writeContainer(generated, o.messages, o.chats, o.messages / 100);
    if (!failed.isEmpty()) {
        fprintf(stderr, "ios_transfer: %s\n", qPrintable(failed));
        return 1;
    }
    printf("generated %d messages in %d chats: %.1f MiB in %lld ms (%s)\n", o.messages, o.chats,
        QFileInfo(generated + QStringLiteral("/Documents/kik.sqlite")).size() / 1048576.0,
        t.elapsed(), qPrintable(dir.path()));
    Source source;
    if (!makeSource(dir.filePath(QStringLiteral("local")), o, &source))
        return 1;
    printf("local database: %lld messages, %d with a content file (%.1f MiB)\n",
        qint64(source.messages.size()), source.withContent, source.contentBytes / 1048576.0);
    const double n = double(source.messages.size());
    AMDeviceRef phone = simphone_attach(kUdid);

    // Direct mode into the simulated phone, next to the local write of the same messages.
    qint64 jobMs = -1, refMs = -1;
    int requests = 0;
    for (int r = 0; r < o.runs; ++r) {
        const QString container = dir.filePath(QStringLiteral("phone%1").arg(r));
        const qint64 job = directTransfer(phone, generated, container, source.messages, &requests);
        if (job < 0)
            return 1;
        QDir(container).removeRecursively();
        const QString copy = dir.filePath(QStringLiteral("local-copy%1").arg(r));
        const qint64 ref = localWrite(generated, copy, source.messages);
        if (ref < 0)
            return 1;
        QDir(copy).removeRecursively();
        if (jobMs < 0 || job < jobMs)
            jobMs = job;
        if (refMs < 0 || ref < refMs)
            refMs = ref;
    }
    // One database and three files for each message with a content file.
    const int uploads = 1 + 3 * source.withContent;
    printf("direct transfer: %lld ms (%.1f us per message; %d file-service requests, %.1f per "
           "file of %d); local write and finish: %lld ms (%.1f us per message); ratio %.2fx "
           "(target <= 2x)\n",
        jobMs, jobMs * 1000.0 / n, requests, double(requests) / uploads, uploads, refMs,
        refMs * 1000.0 / n, refMs > 0 ? double(jobMs) / double(refMs) : 0.0);

    // Backup mode: the files the restore job queues, merged into a backup of the container,
    // next to copying and hashing the same files.
    const QString pristine = dir.filePath(QStringLiteral("backup"));
    t.restart();
    if (!writeBackup(pristine, generated, o.other)) {
        fprintf(stderr, "ios_transfer: could not write the backup\n");
        return 1;
    }
    int before = 0;
    try {
        before = int(readMbdbThrow(pristine + QStringLiteral("/Manifest.mbdb")).size());
    } catch (const std::exception &e) {
        fprintf(stderr, "ios_transfer: the backup's Manifest.mbdb: %s\n", e.what());
        return 1;
    }
    printf("backup of the container and %d other files: %d records, written in %lld ms\n",
        o.other, before, t.elapsed());
    double mergeS = -1, copyS = -1;
    int after = 0;
    qsizetype queued = 0;
    qint64 bytes = 0;
    for (int r = 0; r < o.runs; ++r) {
        const QList<Item> items = queueForBackup(phone, generated, source.messages);
        if (items.isEmpty())
            return 1;
        queued = items.size();
        bytes = 0;
        for (const Item &item : items)
            bytes += QFileInfo(item.localPath).size();
        const QString backup = dir.filePath(QStringLiteral("backup%1").arg(r));
        const double s = merge(pristine, backup, items, &after);
        if (s < 0)
            return 1;
        QDir(backup).removeRecursively();
        const QString dest = dir.filePath(QStringLiteral("cp%1").arg(r));
        const double ref = copyAndHash(dest, items);
        if (ref < 0)
            return 1;
        QDir(dest).removeRecursively();
        mergeS = mergeS < 0 ? s : qMin(mergeS, s);
        copyS = copyS < 0 ? ref : qMin(copyS, ref);
    }
    printf("backup merge of %lld queued files (%.1f MiB): %.3f s (%.0f MiB/s, %d records after); "
           "cp + sha1sum: %.3f s; ratio %.2fx (target <= 1.5x)\n",
        qlonglong(queued), bytes / 1048576.0, mergeS, bytes / 1048576.0 / mergeS, after, copyS,
        copyS > 0 ? mergeS / copyS : 0.0);
    return 0;
}
