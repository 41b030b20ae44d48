// Export benchmark: the export job writing text, CSV, HTML and PDF for a synthetic data set
// (500 chats, every tenth message a photo with its attachment and preview picture), at 10,000
// and 100,000 messages, next to the sqlite3 program writing the same rows of a local store with
// -csv to /dev/null. Each export runs in a child process that builds the data set first and
// then reports the job's time and its peak memory above what the loaded data set held.
//
// Figures are the best of --runs runs (default 3): other work on the machine only slows a run.
//
//   export [--messages N,N] [--chats N] [--runs N] [--formats txt,csv,html,pdf]
#include "benchutil.h"
#include "absformatexport.h"
#include "exportmessagesthread.h"
#include "jobreporter.h"
#include "localstorefixture.h"
#include "messagehtml.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <unistd.h>

using namespace bench;

namespace {

// The data set: chats round-robin, messages a minute apart, every tenth one a photo whose
// attachment and preview is its own file in media (hard links to twenty small pictures, made by
// linkMedia).
KikDataPtr buildData(int messages, int chats, const QDir &media)
{
    KikDataPtr data;
    QList<_KikChat *> chatList;
    for (int c = 0; c < chats; ++c) {
        auto *u = new _KikUser;
        u->_id = c + 1;
        u->jid = QStringLiteral("user%1@x").arg(c);
        u->display_name = QStringLiteral("User %1, \"friend\"").arg(c);
        data->users.insert(u->_id, u);
        auto *chat = new _KikChat;
        chat->_id = c + 1;
        chat->user = u;
        data->chats.insert(chat->_id, chat);
        chatList << chat;
    }
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1420070400, Qt::UTC);
    for (int i = 0; i < messages; ++i) {
        auto *m = new _KikMessage;
        m->_id = i + 1;
        m->sortId = m->_id;
        m->uid = QStringLiteral("uid-%1").arg(i);
        m->ts = start.addSecs(60LL * i);
        m->was_me = i % 2;
        m->chat = chatList.at(i % chats);
        m->target_user = m->chat->user;
        if (i % 10 == 0) {
            m->app_id = QStringLiteral("com.kik.ext.camera");
            m->contentPath = media.filePath(QStringLiteral("c%1.jpg").arg(i));
            m->previewPath = m->contentPath;
        } else {
            m->body = QStringLiteral("Message %1, with some words in it, and <b>markup</b> & "
                                     "a second line\nto write out.")
                          .arg(i);
        }
        m->chat->messages.append(m);
        m->chat->last_ts = m->ts;
        data->messages.insert(m->_id, m);
    }
    return data;
}

void makeMedia(const QDir &media)
{
    media.mkpath(QStringLiteral("."));
    for (int i = 0; i < 20; ++i) {
        QImage picture(160, 120, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 18, 200, 220));
        picture.save(media.filePath(QStringLiteral("p%1.jpg").arg(i)), "JPEG");
    }
}

// One file per photo message of buildData, as the messenger keeps one per attachment.
void linkMedia(const QDir &media, int messages)
{
    for (int i = 0; i < messages; i += 10) {
        const QByteArray from = QFile::encodeName(media.filePath(QStringLiteral("p%1.jpg").arg(i / 10 % 20)));
        const QByteArray to = QFile::encodeName(media.filePath(QStringLiteral("c%1.jpg").arg(i)));
        if (::link(from.constData(), to.constData()) != 0)
            QFile::copy(QString::fromLocal8Bit(from), QString::fromLocal8Bit(to));
    }
}

unsigned formatCode(const QString &name)
{
    return name == QLatin1String("txt") ? ExportTxt
        : name == QLatin1String("csv")  ? ExportCsv
        : name == QLatin1String("html") ? ExportHtml
                                        : ExportPdf;
}

// Child: builds the data, then runs one export; prints "<ms> <peak KiB above the data>".
int runChild(const QString &format, int messages, int chats, const QString &work)
{
    const QDir dir(work);
    KikDataPtr data = buildData(messages, chats, QDir(dir.filePath(QStringLiteral("media"))));
    const KikMessageList list = data.messages();
    const QString out = dir.filePath(QStringLiteral("out-") + format
        + (formatCode(format) <= ExportCsv ? QStringLiteral(".") + format : QString()));
    const qint64 before = procStatusKiB("VmRSS");
    resetPeak();
    CountingReporter reporter;
    QElapsedTimer timer;
    timer.start();
    ExportMessagesThread job(list, out, formatCode(format), &reporter);
    job.start();
    job.wait();
    const qint64 ms = timer.elapsed();
    const qint64 peak = procStatusKiB("VmHWM") - before;
    if (!reporter.error.isEmpty() || reporter.success.isEmpty()) {
        std::fprintf(stderr, "export failed: %s\n", qPrintable(reporter.error));
        return 1;
    }
    std::printf("%lld %lld\n", ms, qMax<qint64>(peak, 0));
    return 0;
}

struct Figure
{
    qint64 ms = -1;
    qint64 peakKiB = -1;
};

Figure bestChild(const QString &self, const QString &format, int messages, int chats,
    const QString &work, int runs)
{
    Figure best;
    for (int r = 0; r < runs; ++r) {
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        makeMedia(QDir(QDir(work).filePath(QStringLiteral("media"))));
        linkMedia(QDir(QDir(work).filePath(QStringLiteral("media"))), messages);
        QProcess child;
        child.start(self, { QStringLiteral("--child"), format, QString::number(messages),
                              QString::number(chats), work });
        child.waitForFinished(-1);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (child.exitCode() != 0 || fields.size() != 2) {
            std::fprintf(stderr, "child failed: %s\n", child.readAllStandardError().constData());
            return Figure();
        }
        const Figure f { fields.at(0).toLongLong(), fields.at(1).toLongLong() };
        if (best.ms < 0 || f.ms < best.ms)
            best.ms = f.ms;
        if (best.peakKiB < 0 || f.peakKiB < best.peakKiB)
            best.peakKiB = f.peakKiB;
    }
    return best;
}

// sqlite3 -csv over the same rows of a local store, to /dev/null; best of runs, in ms.
qint64 referenceMs(const QString &store, int runs)
{
    const QString sql = QStringLiteral(
        "SELECT m.ts, m.was_me, u.display_name, m.body FROM kik_chat_messages cm "
        "JOIN kik_message m ON m._id = cm.message_id JOIN kik_chat c ON c._id = cm.chat_id "
        "LEFT JOIN kik_user u ON u._id = c.user_id ORDER BY cm.chat_id, cm.ts;");
    qint64 best = -1;
    for (int r = 0; r < runs; ++r) {
        QProcess p;
        p.setStandardOutputFile(QStringLiteral("/dev/null"));
        QElapsedTimer timer;
        timer.start();
        p.start(QStringLiteral("sqlite3"), { QStringLiteral("-csv"), store, sql });
        p.waitForFinished(-1);
        const qint64 ms = timer.elapsed();
        if (p.exitCode() != 0)
            return -1;
        if (best < 0 || ms < best)
            best = ms;
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    setBubbleInstallDir(QStringLiteral(VINTELBAR_BIN_DIR));
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--child"))
        return runChild(args.value(2), args.value(3).toInt(), args.value(4).toInt(), args.value(5));

    QList<int> sizes = { 10000, 100000 };
    int chats = 500;
    int runs = 3;
    QStringList formats = { "txt", "csv", "html", "pdf" };
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args.at(i) == QLatin1String("--messages")) {
            sizes.clear();
            for (const QString &n : args.at(i + 1).split(','))
                sizes << n.toInt();
        } else if (args.at(i) == QLatin1String("--chats")) {
            chats = args.at(i + 1).toInt();
        } else if (args.at(i) == QLatin1String("--runs")) {
            runs = args.at(i + 1).toInt();
        } else if (args.at(i) == QLatin1String("--formats")) {
            formats = args.at(i + 1).split(',');
        }
    }

    QTemporaryDir tmp;
    QMap<QString, Figure> bySize[2];
    for (int s = 0; s < sizes.size(); ++s) {
        const int n = sizes.at(s);
        const QDir media(tmp.filePath(QStringLiteral("media")));
        makeMedia(media);
        const QDir store(tmp.filePath(QStringLiteral("store%1").arg(n)));
        store.mkpath(QStringLiteral("."));
        writeLocalStoreThrow(store, buildData(n, chats, media));
        const QString storeFile = store.filePath(QStringLiteral("quillmarten-kik.db"));
        const qint64 ref = referenceMs(storeFile, runs);
        std::printf("%d messages in %d chats (10%% photos); reference sqlite3 -csv > /dev/null: "
                    "%lld ms\n",
            n, chats, ref);
        std::printf("  format   time ms   x reference   ms/message   peak MiB over data\n");
        for (const QString &format : formats) {
            const Figure f = bestChild(app.applicationFilePath(), format, n, chats,
                tmp.filePath(QStringLiteral("work")), runs);
            if (s < 2)
                bySize[s].insert(format, f);
            std::printf("  %-6s %9lld   %11.2f   %10.4f   %18.1f\n", qPrintable(format), f.ms,
                ref > 0 ? double(f.ms) / double(ref) : 0.0, double(f.ms) / n,
                f.peakKiB / 1024.0);
        }
    }
    if (sizes.size() == 2) {
        std::printf("peak growth from %d to %d messages:\n", sizes.at(0), sizes.at(1));
        for (const QString &format : formats)
            std::printf("  %-6s %+.1f MiB\n", qPrintable(format),
                (bySize[1].value(format).peakKiB - bySize[0].value(format).peakKiB) / 1024.0);
    }
    return 0;
}
