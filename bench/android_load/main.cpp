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
#include "kikentity.h"
#include "renderins.h"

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

namespace {

constexpr int runs = 3;

// A field of /proc/self/status in KiB.
qint64 procStatusKiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts a new peak: the kernel sets the peak resident size back to the current one.
bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

double cpuSeconds(int who)
{
    rusage u {};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

const char *const loaderQueries
    = "select * from KIKcontactsTable;"
      "select m.*, c._id as user_id, c2._id as member_id from memberTable as m inner join "
      "KIKcontactsTable as c on m.group_id=c.jid inner join KIKcontactsTable as c2 on "
      "m.member_jid=c2.jid;"
      "select m.*, c1._id as target_id, c2._id as chat_id from messagesTable as m inner join "
      "KIKcontactsTable as c2 on m.bin_id=c2.jid left join KIKcontactsTable as c1 on "
      "m.partner_jid=c1.jid;"
      "select * from KIKContentTable;"
      "select * from KIKContentURITable order by content_id asc;";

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

bool generate(const QString &dbPath, int messages, int chats, int contentPercent)
{
    AndroidKikDbBuilder b(dbPath);
    b.begin();
    const int groups = chats / 10;
    QStringList jids;
    for (int i = 0; i < chats; ++i) {
        const bool group = i < groups;
        const QString jid = group
            ? QStringLiteral("11%1_g@groups.kik.com").arg(i, 6, 10, QLatin1Char('0'))
            : QStringLiteral("user%1_abc@talk.kik.com").arg(i);
        jids << jid;
        b.addContact(jid, QStringLiteral("Name %1").arg(i), QStringLiteral("user%1").arg(i),
            1500000000000LL + i, group, group ? 1 : 0,
            group ? QVariant(QStringLiteral("#g%1").arg(i)) : QVariant(),
            QStringLiteral("http://pics.example/%1").arg(i));
    }
    for (int g = 0; g < groups; ++g) {
        for (int k = 0; k < 8; ++k)
            b.addMember(jids[g], jids[groups + (g * 8 + k) % (chats - groups)], k == 0, 0);
    }
    const QString smile = QString::fromLatin1(renderInsRecord(6, 8, ":)").toBase64());
    for (int i = 0; i < messages; ++i) {
        const int chat = i % chats;
        const bool group = chat < groups;
        const QString partner = group ? jids[groups + i % (chats - groups)] : jids[chat];
        const bool content = contentPercent > 0 && i % 100 < contentPercent;
        const bool smiley = i % 20 == 5;
        const QString contentId = content ? QStringLiteral("cnt-%1").arg(i) : QString();
        b.addMessage(jids[chat], partner, 1600000000000LL + qint64(i) * 1000,
            QStringLiteral("uid-%1-8f3a2b7c").arg(i), i % 3 == 0,
            smiley ? QStringLiteral("hello :) how are you doing today")
                   : QStringLiteral("message number %1 with some ordinary text").arg(i),
            contentId, content ? QStringLiteral("com.kik.ext.gallery") : QString(),
            smiley ? QVariant(smile) : QVariant());
        if (content) {
            b.addContent(contentId, 2, QStringLiteral("app-name"), QStringLiteral("Gallery"));
            b.addContent(
                contentId, 2, QStringLiteral("file-name"), QStringLiteral("pic%1.jpg").arg(i));
            b.addContent(contentId, 3, QStringLiteral("preview"), QStringLiteral("prev-%1").arg(i));
            b.addContentUri(contentId, QStringLiteral("0"), QStringLiteral("android"),
                QStringLiteral("http://cdn.example/%1").arg(i));
        }
    }
    b.commit();
    if (!b.ok())
        std::fprintf(stderr, "generating failed: %s\n", qPrintable(b.error()));
    return b.ok();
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
    if (!generate(generated, messages, chats, contentPercent))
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
