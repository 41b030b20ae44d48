// iPhone transfer benchmark. Generates the simulated phone's messenger container with a
// "Documents/kik.sqlite" of --messages messages (default 100,000) in --chats chats (default 500)
// and a local database of --write new messages (default 10,000) for those chats, one in
// --content-every (default 10) with a content file of --content-kb KiB (default 20). Then,
// in the same run:
//   (a) the restore job in direct mode: the messages go into a mirror of the container and every
//       changed file over house_arrest into the simulated phone's container (the database whole)
//   (b) the reference: the same messages written in the transfer's order into a local copy of
//       the container's database through IOSKikDb, then the finishing pass
// and prints the time per message of both and their ratio (target: at most 2x).
// Each figure is the best of --runs runs (default 3): other work on the machine only ever slows
// a run down. The backup route (the files that backup mode queues, merged into a backup of the
// container) is a section of its own beside the direct one.
//
//   ios_transfer [--messages N] [--chats N] [--write N] [--content-every N] [--content-kb N]
//                [--runs N] [--keep]
#include "benchutil.h"
#include "common.h"
#include "iosdevice.h"
#include "iosrestorekikmsgthread.h"
#include "iosstorebench.h"
#include "kiklocaldb.h"
#include "localstorefixture.h"
#include "mobiledeviceloader.h"
#include "simphone.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

using namespace bench;
using namespace iosstorebench;

namespace {

const char kUdid[] = "00008030-00000000007a4f3e";

bool loadLibraries()
{
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", VINTELBAR_BENCH_SIMPHONE_DIR);
    if (qgetenv("VINTELBAR_COREFOUNDATION_DIR").isEmpty())
        qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_BENCH_CF_DIR);
    QString error;
    if (!mobiledevice_load(error)) {
        fprintf(stderr, "ios_transfer: %s\n", qPrintable(error));
        return false;
    }
    return true;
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

bool makeSource(
    const QString &store, int count, int chats, int contentEvery, int contentKiB, Source *source)
{
    const WriteSet set = writeSet(count, chats, contentEvery);
    try {
        writeLocalStoreThrow(QDir(store), set.data);
        KikLocalDb db { QDir(store) };
        const QByteArray content(contentKiB * 1024, 'c');
        for (const _KikMessage *m : set.messages) {
            if (m->content_id.isEmpty())
                continue;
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

// One direct transfer into a fresh copy of the container; its time in ms, or -1.
qint64 directTransfer(AMDeviceRef phone, const QString &generated, const QString &container,
    const KikMessageList &messages)
{
    IOSDevice device;
    device.udid = QString::fromLatin1(kUdid);
    device.device = phone;
    const QString mirror = device.kikCacheDir().absolutePath();
    removeDir(mirror);
    // The iPhone load has just filled the mirror from the phone; both start equal.
    if (!copyTree(generated, mirror) || !copyTree(generated, container))
        return -1;
    simphone_set_app_container(phone, "com.kik.chat", QFile::encodeName(container).constData());

    CountingReporter reporter;
    IOSRestoreKikMsgThread job(device, messages, &reporter);
    QElapsedTimer t;
    t.start();
    job.start();
    if (!job.wait(1800000)) {
        fprintf(stderr, "ios_transfer: the restore job did not end\n");
        return -1;
    }
    const qint64 ms = t.elapsed();
    if (!reporter.succeeded) {
        fprintf(stderr, "ios_transfer: the restore job failed: %s\n", qPrintable(reporter.error));
        return -1;
    }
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int messages = 100000, chats = 500, writes = 10000, contentEvery = 10, contentKiB = 20,
        runs = 3;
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
        else if (a == QLatin1String("--content-every"))
            contentEvery = next, ++i;
        else if (a == QLatin1String("--content-kb"))
            contentKiB = next, ++i;
        else if (a == QLatin1String("--runs"))
            runs = next, ++i;
        else if (a == QLatin1String("--keep"))
            keep = true;
        else {
            fprintf(stderr,
                "usage: ios_transfer [--messages N] [--chats N] [--write N] [--content-every N] "
                "[--content-kb N] [--runs N] [--keep]\n");
            return 2;
        }
    }
    if (messages <= 0 || chats <= 0 || writes <= 0 || contentEvery <= 0 || contentKiB <= 0
        || runs <= 0)
        return 2;

    QTemporaryDir dir;
    dir.setAutoRemove(!keep);
    // The program's data folder (and with it the phone's mirror) inside the work folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));
    if (!loadLibraries())
        return 2;

    const QString generated = dir.filePath(QStringLiteral("generated"));
    QElapsedTimer t;
    t.start();
    const QString failed = writeContainer(generated, messages, chats, messages / 100);
    if (!failed.isEmpty()) {
        fprintf(stderr, "ios_transfer: %s\n", qPrintable(failed));
        return 1;
    }
    printf("generated %d messages in %d chats: %.1f MiB in %lld ms (%s)\n", messages, chats,
        QFileInfo(generated + QStringLiteral("/Documents/kik.sqlite")).size() / 1048576.0,
        t.elapsed(), qPrintable(dir.path()));
    Source source;
    if (!makeSource(dir.filePath(QStringLiteral("local")), writes, chats, contentEvery, contentKiB,
            &source))
        return 1;
    printf("local database: %lld messages, %d with a content file (%.1f MiB)\n",
        qint64(source.messages.size()), source.withContent, source.contentBytes / 1048576.0);

    // Direct mode into the simulated phone, next to the local write of the same messages.
    AMDeviceRef phone = simphone_attach(kUdid);
    qint64 jobMs = -1, refMs = -1;
    for (int r = 0; r < runs; ++r) {
        const QString container = dir.filePath(QStringLiteral("phone%1").arg(r));
        const qint64 job = directTransfer(phone, generated, container, source.messages);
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
    const double n = double(source.messages.size());
    printf("direct transfer: %lld ms (%.1f us per message); local write and finish: %lld ms "
           "(%.1f us per message); ratio %.2fx (target <= 2x)\n",
        jobMs, jobMs * 1000.0 / n, refMs, refMs * 1000.0 / n,
        refMs > 0 ? double(jobMs) / double(refMs) : 0.0);
    return 0;
}
