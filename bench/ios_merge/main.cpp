// Merge into a backup benchmark. Builds the mirror of a messenger container as the iPhone restore
// job leaves it in backup mode: "Documents/kik.sqlite" of --messages messages (default 100,000)
// in 500 chats, zero-length -shm and -wal, and for each of --files content ids (default 1,000)
// an attachment property list, a content file of --kb KiB (default 20) and a metadata property
// list. A backup of that container (its old kik.sqlite, the folders, and --other files of other
// apps, default 2,000) is made once. Then, each the best of --runs runs (default 3), on fresh
// copies:
//   (a) IOSMergeWAFiles2iTunesBKThread merging the queued files into the backup
//   (b) cp -r of the mirror's Documents folder plus sha1sum of every copied file
// and prints (a) / (b) (target: at most 1.5). The job's debug lines (one per file) are off: on a
// terminal their echo would be most of what is measured.
//
//   ios_merge [--messages N] [--files N] [--kb N] [--other N] [--runs N] [--work FOLDER]
#include "backupfixture.h"
#include "backupmanifest.h"
#include "benchutil.h"
#include "iosmergewafiles2itunesbkthread.h"
#include "ioskikfixture.h"
#include "mbdb.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace bench;
using Item = IOSMergeWAFiles2iTunesBKThread::_FileItem;

namespace {

const QString kDomain = QStringLiteral("AppDomain-com.kik.chat");
constexpr int kChats = 500;

struct Options
{
    int messages = 100000;
    int files = 1000;
    int kb = 20;
    int other = 2000;
    int runs = 3;
    QString work;
};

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

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The messenger's database of the mirror, written straight through SQLite.
bool writeStore(const QString &mirror, int messageCount)
{
    IosKikDbBuilder b(mirror);
    b.begin();
    b.addUser(QStringLiteral("owner_x@talk.kik.com"), QStringLiteral("Me"));
    QList<qint64> chats, partners;
    for (int i = 0; i < kChats; ++i) {
        partners << b.addUser(QStringLiteral("contact%1_x@talk.kik.com").arg(i),
            QStringLiteral("Contact %1").arg(i));
        chats << b.addChat(partners.last(), IosKikFixture::baseTime + messageCount);
    }
    for (int i = 0; i < messageCount; ++i) {
        const int c = i % kChats;
        const bool sent = i % 3 == 0;
        const double ts = IosKikFixture::baseTime + i;
        const qint64 m = b.addMessage(sent ? 2 : 1, sent ? 0 : partners.at(c), ts, ts + 1,
            QStringLiteral("Message %1 with a few words of text").arg(i),
            QStringLiteral("uid-%1").arg(i), {}, i / kChats);
        b.linkChatMessage(chats.at(c), m);
    }
    b.updateMax();
    b.commit();
    b.close();
    if (!b.ok())
        std::fprintf(stderr, "ios_merge: %s\n", qPrintable(b.error()));
    return b.ok();
}

// The mirror's files and the queue the restore job makes of them, in its order: per content id
// the attachment, content and metadata files (no overwrite), then the database and its two side
// files (overwrite).
bool writeMirror(const QString &mirror, const Options &o, QList<Item> &items)
{
    if (!writeStore(mirror, o.messages))
        return false;
    const QByteArray plist = pseudoRandom(600, 1);
    const QByteArray metadata = pseudoRandom(1200, 2);
    for (int i = 0; i < o.files; ++i) {
        const QString id = QStringLiteral("7f3a%1-content").arg(i, 6, 10, QLatin1Char('0'));
        const QStringList paths { "Documents/attachments/" + id,
            "Documents/content_manager/data_cache/" + id,
            "Documents/content_manager/metadata_cache/" + id };
        const QList<QByteArray> bytes { plist, pseudoRandom(qsizetype(o.kb) * 1024, 10 + i), metadata };
        for (int k = 0; k < 3; ++k) {
            if (!writeFile(mirror + "/" + paths[k], bytes[k]))
                return false;
            items << Item(kDomain, mirror + "/" + paths[k], paths[k], false);
        }
    }
    for (const QString &side : { QStringLiteral("-shm"), QStringLiteral("-wal") }) {
        if (!writeFile(mirror + "/Documents/kik.sqlite" + side, QByteArray()))
            return false;
    }
    for (const QString &name : { QStringLiteral("kik.sqlite"), QStringLiteral("kik.sqlite-shm"),
             QStringLiteral("kik.sqlite-wal") })
        items << Item(kDomain, mirror + "/Documents/" + name, "Documents/" + name, true);
    return true;
}

// A backup of the container before the transfer: its folders and old database, and other apps.
bool writeBackup(const QString &folder, const QString &mirror, const Options &o)
{
    QFile db(mirror + "/Documents/kik.sqlite");
    if (!db.open(QIODevice::ReadOnly))
        return false;
    QByteArray old = db.readAll();
    old.chop(4096); // an older, shorter database
    QList<BackupFixtureEntry> entries { BackupFixtureEntry::dir(kDomain, ""),
        BackupFixtureEntry::dir(kDomain, "Documents"),
        BackupFixtureEntry::dir(kDomain, "Documents/attachments"),
        BackupFixtureEntry::file(kDomain, "Documents/kik.sqlite", old),
        BackupFixtureEntry::dir("HomeDomain", "Library") };
    for (int i = 0; i < o.other; ++i)
        entries << BackupFixtureEntry::file(
            "HomeDomain", QStringLiteral("Library/Other/f%1").arg(i), pseudoRandom(256, 5000 + i));
    return writeBackupFixture(folder, entries);
}

// Runs a program; false (with its error output) when it fails.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "ios_merge: %s failed: %s\n", qPrintable(program),
            p.readAllStandardError().constData());
        return false;
    }
    return true;
}

QStringList filesBelow(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

bool parse(const QStringList &args, Options &o)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (a == "--messages" && hasValue)
            o.messages = args[++i].toInt(&ok);
        else if (a == "--files" && hasValue)
            o.files = args[++i].toInt(&ok);
        else if (a == "--kb" && hasValue)
            o.kb = args[++i].toInt(&ok);
        else if (a == "--other" && hasValue)
            o.other = args[++i].toInt(&ok);
        else if (a == "--runs" && hasValue)
            o.runs = args[++i].toInt(&ok);
        else if (a == "--work" && hasValue)
            o.work = args[++i];
        else
            return false;
        if (!ok)
            return false;
    }
    return o.messages > 0 && o.files >= 0 && o.kb >= 0 && o.other >= 0 && o.runs > 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    Options o;
    if (!parse(app.arguments(), o)) {
        std::fprintf(stderr,
            "usage: ios_merge [--messages N] [--files N] [--kb N] [--other N] [--runs N] "
            "[--work FOLDER]\n");
        return 2;
    }
    QTemporaryDir tmp(o.work.isEmpty() ? QString() : o.work + "/ios_merge-XXXXXX");
    if (!tmp.isValid())
        return 1;
    const QString mirror = tmp.filePath("mirror");
    const QString pristine = tmp.filePath("backup");
    QList<Item> items;
    QElapsedTimer setup;
    setup.start();
    if (!writeMirror(mirror, o, items) || !writeBackup(pristine, mirror, o)) {
        std::fprintf(stderr, "ios_merge: could not write the mirror or the backup\n");
        return 1;
    }
    const QStringList sources = filesBelow(mirror + "/Documents");
    qint64 bytes = 0;
    for (const QString &f : sources)
        bytes += QFileInfo(f).size();
    const int records = int(readMbdbThrow(pristine + "/Manifest.mbdb").size());
    std::printf("ios_merge: %lld files queued, %.1f MB (kik.sqlite %.1f MB); backup of %d records; "
                "set up in %.1f s\n",
        qlonglong(items.size()), bytes / 1048576.0,
        QFileInfo(mirror + "/Documents/kik.sqlite").size() / 1048576.0, records,
        setup.nsecsElapsed() / 1e9);

    double ours = -1;
    int after = 0;
    for (int r = 0; r < o.runs; ++r) {
        const QString backup = tmp.filePath(QStringLiteral("run%1").arg(r));
        if (!run("cp", { "-r", pristine, backup }))
            return 1;
        BackupManifest manifest(backup);
        CountingReporter reporter;
        IOSMergeWAFiles2iTunesBKThread job(&manifest, items, &reporter);
        QElapsedTimer t;
        t.start();
        job.start();
        if (!job.wait(QDeadlineTimer(600000)) || !reporter.succeeded) {
            std::fprintf(stderr, "ios_merge: the merge failed: %s\n", qPrintable(reporter.error));
            return 1;
        }
        const double s = t.nsecsElapsed() / 1e9;
        ours = ours < 0 ? s : qMin(ours, s);
        after = int(readMbdbThrow(backup + "/Manifest.mbdb").size());
        QDir(backup).removeRecursively();
    }

    double reference = -1;
    for (int r = 0; r < o.runs; ++r) {
        const QString dest = tmp.filePath(QStringLiteral("cp%1").arg(r));
        QDir().mkpath(dest);
        QElapsedTimer t;
        t.start();
        if (!run("cp", { "-r", mirror + "/Documents", dest }))
            return 1;
        const QStringList copies = filesBelow(dest);
        if (!run("sha1sum", copies))
            return 1;
        const double s = t.nsecsElapsed() / 1e9;
        reference = reference < 0 ? s : qMin(reference, s);
        QDir(dest).removeRecursively();
    }

    std::printf("merge into the backup: %.3f s (%.0f MB/s, %d records after); cp -r + sha1sum: "
                "%.3f s; ratio %.2f (target <= 1.5)\n",
        ours, bytes / 1048576.0 / ours, after, reference, ours / reference);
    return 0;
}
