// Local store benchmark: backs a synthetic data set up into a fresh local store and loads it
// back, each next to the sqlite3 program doing the same row work on the same data:
//   (a)  the backup job into a fresh store        (a') sqlite3 running one script that inserts
//                                                      the same rows in one transaction
//   (b)  loading the store into a data set        (b') sqlite3 selecting every row of the five
//                                                      tables to /dev/null
// The load runs in a child process of this program, which reports its peak memory above what
// the process held before loading.
//
// Each figure is the best of --runs runs (default 3), since other work on the machine only
// ever slows a run down.
//
//   local_store [--messages N] [--chats N] [--runs N] [--keep]
#include "benchutil.h"
#include "backupkikmessagesthread.h"
#include "kiklocaldb.h"
#include "tinykv.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>

using namespace bench;

namespace {

// Returns s as an SQL string literal. Each single quote is doubled so that it cannot end the
// literal: it's becomes 'it''s'. An empty string gives '' and not NULL, so callers choose NULL
// themselves for columns that need it.
QString sqlText(const QString &s)
{
    QString q = s;
    q.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Returns b as an SQL blob literal in hex, so the bytes 01 ff become X'01ff'. Empty input gives
// NULL, which is how a message without an attachment is written.
QString sqlBlob(const QByteArray &b)
{
    return b.isEmpty() ? QStringLiteral("NULL")
                       : QStringLiteral("X'%1'").arg(QString::fromLatin1(b.toHex()));
}

// The generated rows in memory. messages lists the same raw pointers that data holds, in creation
// order, so data must stay alive for as long as the list is in use.
struct DataSet
{
    KikDataPtr data;
    KikMessageList messages;
    int withAttachment = 0;
};

// 500 chats by default: one in ten with a group of five members, the others with a contact.
// Messages go round the chats, one second apart; every tenth carries an attachment (its
// dictionary and content id; no picture files, so the figures are the database work alone).
DataSet buildDataSet(int messageCount, int chatCount)
{
    DataSet set;
    KikData *d = set.data.data();
    qint64 userId = 0;
    QList<_KikUser *> contacts;
    // Contacts and groups share one id counter. Contacts are all created first and take ids 1 to
    // chatCount; groups continue from there. The user name is the part of the jid before the @.
    auto newUser = [&](const QString &jid, const QString &name) {
        auto *u = new _KikUser;
        u->_id = ++userId;
        u->jid = jid;
        u->display_name = name;
        u->user_name = jid.section(QLatin1Char('@'), 0, 0);
        u->photo_url = QStringLiteral("http://pictures.example/%1").arg(u->_id);
        u->photo_ts = QDateTime::fromMSecsSinceEpoch(1400000000000LL + u->_id * 1000);
        d->users.insert(u->_id, u);
        return u;
    };
    // One contact per chat index, made before any chat, because a group may take its members from
    // any index. The contact of a group's own index is no chat partner and serves only as a
    // possible member.
    for (int i = 0; i < chatCount; ++i)
        contacts << newUser(
            QStringLiteral("contact%1@talk.example").arg(i), QStringLiteral("Contact %1").arg(i));
    QList<_KikChat *> chats;
    for (int i = 0; i < chatCount; ++i) {
        _KikUser *partner = contacts.at(i);
        // Chats 9, 19, 29 and so on become groups, so 500 chats give 50 groups and fewer than 10
        // chats give none.
        if (i % 10 == 9) {
            partner = newUser(
                QStringLiteral("group%1@groups.example").arg(i), QStringLiteral("Group %1").arg(i));
            partner->is_group = true;
            partner->group_tab = QStringLiteral("#group%1").arg(i);
            for (int k = 0; k < 5; ++k) {
                _KikGroupMember m;
                m.group = partner;
                // Steps of 7 spread the members over the contacts, and the modulo wraps at the end
                // of the list. With 500 chats, group 9 gets contacts 10, 17, 24, 31 and 38; with
                // 10 chats it gets 0, 7, 4, 1 and 8.
                m.member = contacts.at((i + 1 + k * 7) % chatCount);
                m.is_admin = k == 0;
                partner->members.append(m);
            }
        }
        auto *c = new _KikChat;
        c->_id = i + 1;
        c->user = partner;
        d->chats.insert(c->_id, c);
        chats << c;
    }
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1420070400000LL);
    for (int i = 0; i < messageCount; ++i) {
        _KikChat *chat = chats.at(i % chatCount);
        auto *m = new _KikMessage;
        m->_id = i + 1;
        m->sortId = m->_id;
        m->ts = start.addSecs(i);
        // Every third message, from i = 0 on, has no receive time; the others arrive two seconds
        // after they were sent. This exercises the case in which the reference script falls back
        // to ts.
        m->rec_ts = i % 3 ? m->ts.addSecs(2) : QDateTime();
        // The index in hex, padded to eight digits, makes each uid distinct. For i = 10 the result
        // is 6f1c0000000a-9b2e-4d1a-a0c3-000000079190.
        m->uid = QStringLiteral("6f1c%1-9b2e-4d1a-a0c3-%2")
                     .arg(i, 8, 16, QLatin1Char('0'))
                     .arg(i * 7919, 12, 10, QLatin1Char('0'));
        m->was_me = i % 2;
        // Only received messages are given a sender here: the contact itself, or in a group member
        // i % 5, which is in range because each group was given exactly five members.
        if (!m->was_me)
            m->target_user
                = chat->user->is_group ? chat->user->members.at(i % 5).member : chat->user;
        m->body = QStringLiteral(
            "Message %1 of the benchmark, with some words to make it a usual length.")
                      .arg(i);
        if (i % 10 == 0) {
            m->app_id = QStringLiteral("com.kik.ext.gallery");
            m->content_id = QStringLiteral("content-%1").arg(i);
            m->attachment.insert(
                QStringLiteral("image:preview"), QStringLiteral("preview-%1.jpg").arg(i));
            m->attachment.insert(QStringLiteral("string:file-url"),
                QStringLiteral("http://files.example/%1").arg(i));
            m->attachment.insert(QStringLiteral("int:width"), 640);
            ++set.withAttachment;
        }
        // The one message object is now reachable from its chat, from the data set's map by id and
        // from the flat list. These must stay in step, since the backup job and the reference
        // script both work from the flat list.
        m->chat = chat;
        chat->messages.append(m);
        d->messages.insert(m->_id, m);
        set.messages << m;
    }
    return set;
}

// The same rows the backup writes, as one script in one transaction (schema first).
bool writeReferenceScript(const DataSet &set, const QString &path)
{
    QFile schema(QStringLiteral(":/res/kiklocaldb.sql"));
    QFile out(path);
    if (!schema.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    QTextStream s(&out);
    s << schema.readAll() << "\nBEGIN;\n";
    // Row ids already given out, by jid and by chat. Ids start at 1, so the 0 that value() returns
    // for a missing key means that no row has been written yet.
    QHash<QString, qint64> userRows;
    QHash<const _KikChat *, qint64> chatRows;
    // Returns the row id of a user and writes the row on first use, so users that no message or
    // written group refers to get none. As it may write a whole statement to s, call it before
    // starting another insert, never in the middle of one.
    auto userRow = [&](const _KikUser *u) {
        qint64 id = userRows.value(u->jid);
        if (id)
            return id;
        id = userRows.size() + 1;
        userRows.insert(u->jid, id);
        s << "insert into kik_user(_id,display_name,jid,photo_url,photo_ts,user_name,is_group,"
             "group_tab,is_group_admin) values("
          << id << ',' << sqlText(u->display_name) << ',' << sqlText(u->jid) << ','
          << sqlText(u->photo_url) << ',' << u->photo_ts.toMSecsSinceEpoch() << ','
          << sqlText(u->user_name) << ',' << (u->is_group ? "1" : "NULL") << ','
          << (u->is_group ? sqlText(u->group_tab) : QStringLiteral("NULL")) << ','
          << (u->is_group ? (u->is_group_admin ? "1" : "0") : "NULL") << ");\n";
        return id;
    };
    qint64 msgRow = 0;
    for (const _KikMessage *m : set.messages) {
        const _KikUser *u = m->chat->user;
        const qint64 uid = userRow(u);
        // The first message of a chat writes the chat's row and its member list; later messages
        // only look up the id. The partner's row comes before both, as they refer to its id.
        qint64 chatId = chatRows.value(m->chat);
        if (!chatId) {
            chatId = chatRows.size() + 1;
            chatRows.insert(m->chat, chatId);
            s << "insert into kik_chat(_id,user_id) values(" << chatId << ',' << uid << ");\n";
            for (const _KikGroupMember &e : u->members) {
                const qint64 memberId = userRow(e.member); // may write the member's row first
                s << "replace into kik_user_members(user_id,member_id,is_admin,is_banned) values("
                  << uid << ',' << memberId << ',' << int(e.is_admin) << ',' << int(e.is_banned)
                  << ");\n";
            }
        }
        const qint64 ts = m->ts.toMSecsSinceEpoch();
        // Worked out before the insert below begins, because userRow may first have to write the
        // sender's own row to the same stream.
        const QString target
            = m->target_user ? QString::number(userRow(m->target_user)) : QStringLiteral("NULL");
        // msgRow is raised while this statement is written, and the kik_chat_messages row after it
        // uses the same value. A message without a receive time stores ts in rec_ts.
        s << "insert into kik_message(_id,ts,rec_ts,target_user,uid,was_me,body,content_id,app_id,"
             "attachment) values("
          << ++msgRow << ',' << ts << ','
          << (m->rec_ts.isValid() ? m->rec_ts.toMSecsSinceEpoch() : ts) << ',' << target << ','
          << sqlText(m->uid) << ',' << int(m->was_me) << ',' << sqlText(m->body) << ','
          << (m->content_id.isEmpty() ? QStringLiteral("NULL") : sqlText(m->content_id)) << ','
          << (m->app_id.isEmpty() ? QStringLiteral("NULL") : sqlText(m->app_id)) << ','
          << sqlBlob(m->attachment.isEmpty() ? QByteArray() : tinykvFromHash(m->attachment))
          << ");\n";
        s << "insert into kik_chat_messages(chat_id,message_id,ts) values(" << chatId << ','
          << msgRow << ',' << ts << ");\n";
    }
    // last_ts is filled in once for all chats after the last insert, inside the same transaction,
    // instead of being updated with every message.
    s << "update kik_chat set last_ts=(select max(ts) from kik_chat_messages where "
         "kik_chat_messages.chat_id=kik_chat._id);\nCOMMIT;\n";
    // The stream buffers its text. Without the flush, an error in writing the last part would not
    // show in out.error() yet.
    s.flush();
    return out.error() == QFile::NoError;
}

// Runs the sqlite3 program; returns the wall time in ms, or -1 on failure.
double runSqlite(const QStringList &args, const QString &stdinFile)
{
    QProcess p;
    if (!stdinFile.isEmpty())
        p.setStandardInputFile(stdinFile);
    // Discarding the output keeps the selected rows from being piped into this process, which
    // would add its own reading and memory use to the time measured.
    p.setStandardOutputFile(QProcess::nullDevice());
    // The timer starts before the program does, so process start and the parsing of the SQL count
    // towards the reference time.
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("sqlite3"), args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(
            stderr, "sqlite3 failed: %s\n", p.readAllStandardError().left(2000).constData());
        return -1;
    }
    return t.nsecsElapsed() / 1e6;
}

// Returns the row counts of the five tables in the order of the selects below. main prints them by
// position, so a change of order here must be made there too.
QList<qint64> rowCounts(const QString &db)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"),
        { db,
            QStringLiteral("select count(*) from kik_user; select count(*) from kik_user_members;"
                           "select count(*) from kik_chat; select count(*) from kik_message;"
                           "select count(*) from kik_chat_messages;") });
    p.waitForFinished(-1);
    QList<qint64> counts;
    for (const QByteArray &line : p.readAllStandardOutput().trimmed().split('\n'))
        counts << line.trimmed().toLongLong();
    return counts;
}

// Child mode: load the store and print "load <ms> <start KiB> <peak KiB> <messages>".
int loadChild(const QString &folder)
{
    // Memory held before the load. VmHWM, read later, is the peak of the whole process, so the
    // difference of the two is what loading added. In the parent that peak would also include the
    // generated data set.
    const qint64 startKiB = procStatusKiB("VmRSS");
    QElapsedTimer t;
    t.start();
    qint64 loadedMessages = 0;
    {
        KikDataPtr data;
        KikLocalDb db { QDir(folder) };
        try {
            db.loadThrow(data);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "load failed: %s\n", e.what());
            return 1;
        }
        loadedMessages = data.data()->messages.size();
        // Printed while data and db are still alive, so freeing them is not part of the time. The
        // line must keep its five fields separated by single spaces, or runLoadChild rejects it.
        std::printf("load %.1f %lld %lld %lld\n", t.nsecsElapsed() / 1e6, startKiB,
            procStatusKiB("VmHWM"), loadedMessages);
    }
    return 0;
}

// What one load child reported. A negative ms means that no figures are available, which main
// takes as a failure.
struct LoadFigures
{
    double ms = -1;
    qint64 startKiB = 0;
    qint64 peakKiB = 0;
};

// Runs the load in a child process with extra environment variables; the best of `runs`.
LoadFigures runLoadChild(const QString &storeDir, const QStringList &extraEnv, int runs)
{
    LoadFigures best;
    for (int i = 0; i < runs; ++i) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only the first = separates name and value, so GLIBC_TUNABLES=glibc.malloc.hugetlb=1 sets
        // GLIBC_TUNABLES to glibc.malloc.hugetlb=1.
        for (const QString &kv : extraEnv)
            env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        child.setProcessEnvironment(env);
        child.start(
            QCoreApplication::applicationFilePath(), { QStringLiteral("--load"), storeDir });
        child.waitForFinished(-1);
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        // One failed child gives up the whole series, including the runs that had succeeded.
        if (child.exitCode() != 0 || fields.size() != 5 || fields.at(0) != "load") {
            std::fprintf(
                stderr, "load child failed: %s\n", child.readAllStandardError().constData());
            return {};
        }
        const double ms = fields.at(1).toDouble();
        // The memory figures go with the fastest run; they are not the lowest of all runs.
        if (best.ms < 0 || ms < best.ms)
            best = { ms, fields.at(2).toLongLong(), fields.at(3).toLongLong() };
    }
    return best;
}

void printRatio(const char *label, double ms, double refMs, double target)
{
    const double ratio = ms / refMs;
    std::printf("     %-42s %8.2f   (target <= %.0f: %s)\n", label, ratio, target,
        ratio <= target ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The child mode is checked first, since the option loop below does not know --load and would
    // end in the usage text.
    if (args.size() == 3 && args.at(1) == QLatin1String("--load"))
        return loadChild(args.at(2));

    int messageCount = 100000;
    int chatCount = 500;
    int runs = 3;
    bool keep = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--messages") && i + 1 < args.size())
            messageCount = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--chats") && i + 1 < args.size())
            chatCount = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--runs") && i + 1 < args.size())
            runs = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--keep"))
            keep = true;
        else
            messageCount = 0;
    }
    // toInt() returns 0 for text that is not a number, so such values are turned down here
    // together with zero and negative ones.
    if (messageCount <= 0 || chatCount <= 0 || runs <= 0) {
        std::fprintf(
            stderr, "usage: local_store [--messages N] [--chats N] [--runs N] [--keep]\n");
        return 2;
    }
    QTemporaryDir work;
    work.setAutoRemove(!keep);
    if (!work.isValid())
        return 1;

    DataSet set = buildDataSet(messageCount, chatCount);
    std::printf(
        "local store benchmark: %d messages in %d chats, %d with attachments; best of %d runs\n",
        messageCount, chatCount, set.withAttachment, runs);
    std::printf("work folder: %s%s\n", qPrintable(work.path()), keep ? " (kept)" : "");

    // (a) the backup job into a fresh store, and (a') the same rows through the sqlite3 program
    const QString script = work.filePath(QStringLiteral("reference.sql"));
    if (!writeReferenceScript(set, script))
        return 1;
    double backupMs = -1;
    double refInsertMs = -1;
    QString storeDir;
    QString refDb;
    for (int i = 0; i < runs; ++i) {
        // A new folder per run, so that each job starts without an existing store. After the loop
        // storeDir and refDb name the last run's results, which the row count check and the load
        // use.
        storeDir = work.filePath(QStringLiteral("store%1").arg(i));
        CountingReporter reporter;
        QElapsedTimer t;
        t.start();
        {
            // The job is created, run and destroyed inside the timed block, so its setup and
            // cleanup count as well.
            BackupKikMessagesThread job(set.messages, QDir(storeDir), &reporter);
            job.start();
            job.wait();
        }
        const double ms = t.nsecsElapsed() / 1e6;
        // A run counts only if the job reported success and no error; a job that ended without any
        // report is a failure.
        if (!reporter.error.isEmpty() || reporter.success.isEmpty()) {
            std::fprintf(stderr, "backup failed: %s\n", qPrintable(reporter.error));
            return 1;
        }
        refDb = work.filePath(QStringLiteral("reference%1.db").arg(i));
        // With -bail sqlite3 stops at the first statement that fails instead of carrying on with
        // the rest of the script.
        const double refMs = runSqlite({ QStringLiteral("-bail"), refDb }, script);
        if (refMs < 0)
            return 1;
        if (backupMs < 0 || ms < backupMs)
            backupMs = ms;
        if (refInsertMs < 0 || refMs < refInsertMs)
            refInsertMs = refMs;
    }
    const QString storeDb = QDir(storeDir).absoluteFilePath(QStringLiteral("quillmarten-kik.db"));
    // The ratio is only meaningful if both sides wrote the same amount of data. This compares the
    // number of rows per table, not their contents.
    const QList<qint64> counts = rowCounts(storeDb);
    if (counts != rowCounts(refDb)) {
        std::fprintf(stderr, "the store and the reference hold different row counts\n");
        return 1;
    }

    // (b) the load in a child process, as started and with the time zone named; (b') every row
    // of the five tables through the sqlite3 program
    const LoadFigures asStarted = runLoadChild(storeDir, {}, runs);
    // With TZ unset, glibc checks /etc/localtime again on local time conversions; naming the file
    // avoids that. The second series shows the difference. If TZ is already set, the first series
    // is used for both.
    const bool tzUnset = !qEnvironmentVariableIsSet("TZ");
    const LoadFigures tzNamed = tzUnset
        ? runLoadChild(storeDir, { QStringLiteral("TZ=:/etc/localtime") }, runs)
        : asStarted;
    // The time zone is named here as well, so that this series differs from tzNamed only in the
    // heap setting.
    const LoadFigures hugePages = runLoadChild(storeDir,
        { QStringLiteral("TZ=")
                + (tzUnset ? QStringLiteral(":/etc/localtime") : qEnvironmentVariable("TZ")),
            QStringLiteral("GLIBC_TUNABLES=glibc.malloc.hugetlb=1") },
        runs);
    if (asStarted.ms < 0 || tzNamed.ms < 0 || hugePages.ms < 0)
        return 1;
    double refSelectMs = -1;
    for (int i = 0; i < runs; ++i) {
        const double ms = runSqlite(
            { storeDb,
                QStringLiteral("select * from kik_user; select * from kik_user_members; select * "
                               "from kik_chat;"
                               "select * from kik_message; select * from kik_chat_messages;") },
            QString());
        if (ms < 0)
            return 1;
        if (refSelectMs < 0 || ms < refSelectMs)
            refSelectMs = ms;
    }

    std::printf("rows: kik_user %lld, kik_user_members %lld, kik_chat %lld, kik_message %lld, "
                "kik_chat_messages %lld\n",
        counts.value(0), counts.value(1), counts.value(2), counts.value(3), counts.value(4));
    std::printf("(a)  backup job into a fresh store            %10.1f ms\n", backupMs);
    std::printf("(a') sqlite3, same rows in one transaction    %10.1f ms\n", refInsertMs);
    printRatio("(a)/(a')", backupMs, refInsertMs, 3);
    std::printf("(b)  KikLocalDb::loadThrow, as started        %10.1f ms%s\n", asStarted.ms,
        tzUnset ? " (TZ unset)" : "");
    std::printf("(b') sqlite3, select * of 5 tables > /dev/null %9.1f ms\n", refSelectMs);
    printRatio("(b)/(b')", asStarted.ms, refSelectMs, 3);
    if (tzUnset) {
        std::printf("     load with TZ=:/etc/localtime             %10.1f ms   ratio %.2f\n",
            tzNamed.ms, tzNamed.ms / refSelectMs);
    }
    std::printf("     the same with a huge-page heap           %10.1f ms   ratio %.2f\n",
        hugePages.ms, hugePages.ms / refSelectMs);
    // Growth in KiB turned into bytes and shared out over the messages: 50,000 KiB for 100,000
    // messages is 512 bytes each. At that count the target allows 100,000 KiB.
    const double perMessage
        = double(asStarted.peakKiB - asStarted.startKiB) * 1024.0 / messageCount;
    std::printf("     load peak memory above start             %10lld KiB = %.0f bytes/message "
                "(target <= 1024: %s)\n",
        asStarted.peakKiB - asStarted.startKiB, perMessage, perMessage <= 1024 ? "met" : "MISSED");
    return 0;
}
