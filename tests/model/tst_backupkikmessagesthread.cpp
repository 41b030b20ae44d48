/*
 * Runs the Kik backup job on lists of made-up messages and checks the three things it leaves
 * behind: rows in a SQLite store, copied picture and content files, and the events sent to its
 * reporter. Before each test init() supplies an empty fixture, an empty list and a store folder
 * not used before; the test then fills the list and hands it to runJob(). That helper waits for
 * the thread to end, so events and store are read only afterwards. Row counts come from the
 * sqlite3 program, which sees only what has really been written to the database file.
 */
#include "backupkikmessagesthread.h"
#include "kikfixture.h"
#include "kiklocaldb.h"
#include "recordingreporter.h"
#include "sqlitefixture.h"
#include "testenv.h"
#include "translation.h"

#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The order gives every list of five counts in these tests its meaning: users, group memberships,
// chats, messages, and links between chats and messages. Changing it means changing all those
// lists.
const char *const kTables[]
    = { "kik_user", "kik_user_members", "kik_chat", "kik_message", "kik_chat_messages" };

// Row counts of the five tables as the sqlite3 program sees them.
QList<qint64> cliRowCounts(const QString &dbPath)
{
    // All the queries go to one run of the program, which prints one line for each, so the lines
    // can be read back in table order.
    QStringList selects;
    for (const char *t : kTables)
        selects << QStringLiteral("select count(*) from %1;").arg(QLatin1String(t));
    QProcess p;
    p.start(QStringLiteral("sqlite3"), { dbPath, selects.join(QLatin1Char(' ')) });
    // On a timeout or an error the list is empty. That can never equal five expected counts, so
    // the comparison in the test fails.
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return {};
    QList<qint64> counts;
    const QList<QByteArray> lines = p.readAllStandardOutput().trimmed().split('\n');
    for (const QByteArray &line : lines)
        counts << line.trimmed().toLongLong();
    return counts;
}

// Gives paths relative to the folder, which must come without a trailing slash: for "/tmp/s", the
// file "/tmp/s/prof/a" loses 6 + 1 characters and becomes "prof/a". Hidden files are listed too,
// so that leftovers are noticed, and the result is sorted because the iterator promises no order.
QStringList filesUnder(const QString &folder)
{
    QStringList out;
    QDirIterator it(
        folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(folder.size() + 1);
    out.sort();
    return out;
}

// The job works on its own thread with a pointer to the reporter, so the wait must come before
// either goes out of scope. A failed QVERIFY here marks the test as failed but returns only from
// this helper.
void runJob(const KikMessageList &msgs, const QDir &folder, RecordingReporter &reporter)
{
    BackupKikMessagesThread job(msgs, folder, &reporter);
    job.start();
    QVERIFY(job.wait(30000));
}

} // namespace

class TestBackupKikMessagesThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void backsUpAndRepeatsIdempotently();
    void cancelMidwayKeepsRows();
    void progressOfThreeMessages();
    void emptyListCreatesStore();
    void sameMessageInTwoChats();
    void messagesWithoutUidKeepTheirOwnRows_data();
    void messagesWithoutUidKeepTheirOwnRows();
    void storesInMessageOrder();
    void memberElementWithoutUser();
    void unsafeNamesStayInside();
    void databaseFailureIsReported();

private:
    // A contact chat and a group chat of three members; pictures and content as files.
    void buildDataSet();
    QString writeFile(const QString &name, const QByteArray &bytes = "picture");

    // Shared by all tests of the class: input files go under source/ and each store under stores/,
    // which lets a test look for files written outside its own store.
    QTemporaryDir m_tmp;
    QDir m_store;
    KikFixture m_fx;
    // Both chats are set by buildDataSet() and belong to the fixture of that test. After init()
    // has replaced the fixture they may be used only once buildDataSet() has run again.
    _KikChat *m_direct = nullptr;
    _KikChat *m_team = nullptr;
    KikMessageList m_msgs;
};

// The translation comes first because the tests compare status and result texts word for word. A
// skip at this point skips the whole class, since nearly every test counts rows through the
// program.
void TestBackupKikMessagesThread::initTestCase()
{
    QVERIFY(installTranslation());
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        QSKIP("the sqlite3 program is missing (scripts/setup installs it)");
}

// Qt Test calls this before every test function and again for every data row.
void TestBackupKikMessagesThread::init()
{
    // The static counter goes on across tests, giving db1, db2 and so on, so no test finds rows or
    // files of an earlier one. Only the path is set here; the folder itself is left for the job to
    // create.
    static int n = 0;
    m_store = QDir(m_tmp.filePath(QStringLiteral("stores/db%1").arg(++n)));
    m_fx = KikFixture();
    m_msgs.clear();
}

QString TestBackupKikMessagesThread::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = m_tmp.filePath(QStringLiteral("source/") + name);
    // Aborts the run because this function returns a value, and the QVERIFY macros can only be
    // used where a plain return is possible.
    if (!writeTestFile(path, bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestBackupKikMessagesThread::buildDataSet()
{
    _KikUser *ann
        = m_fx.addUser(QStringLiteral("ann@x"), QStringLiteral("Ann"), writeFile("ann.jpg", "ann"));
    _KikUser *bob
        = m_fx.addUser(QStringLiteral("bob@x"), QStringLiteral("Bob"), writeFile("bob.jpg", "bob"));
    // This photo path names a file that is never written, to cover a user whose picture is
    // missing: the user gets a row but no file under prof/.
    _KikUser *cid = m_fx.addUser(
        QStringLiteral("cid@x"), QStringLiteral("Cid"), m_tmp.filePath("source/none.jpg"));
    _KikUser *group = m_fx.addGroup(
        QStringLiteral("team@groups"), QStringLiteral("Team"), { ann, bob, cid }, 1);
    group->photoPath = writeFile("team.jpg", "team");
    m_direct = m_fx.addChat(ann);
    m_team = m_fx.addChat(group);

    m_msgs << m_fx.addMessage(m_direct, QStringLiteral("d1"), QStringLiteral("hi Ann"), true);
    // The attachment values and content_id give the names in the store, while the three paths give
    // the files to copy. The file "p1" thus ends up as thumbs/d2-preview.jpg and "c1" as
    // files/content-d2.
    _KikMessage *pic = m_fx.addMessage(m_direct, QStringLiteral("d2"), QString(), false, ann);
    pic->app_id = QStringLiteral("com.kik.ext.camera");
    pic->content_id = QStringLiteral("content-d2");
    pic->attachment.insert(QStringLiteral("image:preview"), QStringLiteral("d2-preview.jpg"));
    pic->attachment.insert(QStringLiteral("image:icon"), QStringLiteral("d2-icon.png"));
    pic->previewPath = writeFile("p1", "preview");
    pic->iconPath = writeFile("i1", "icon");
    pic->contentPath = writeFile("c1", "content");
    m_msgs << pic;
    m_msgs << m_fx.addMessage(m_team, QStringLiteral("t1"), QStringLiteral("hello team"), true);
    m_msgs << m_fx.addMessage(m_team, QStringLiteral("t2"), QStringLiteral("hey"), false, bob);
    _KikMessage *card = m_fx.addMessage(m_team, QStringLiteral("t3"), QString(), false, cid);
    card->attachment.insert(QStringLiteral("image:png-preview"), QStringLiteral("t3.png"));
    card->pngPreviewPath = writeFile("png1", "png");
    m_msgs << card;
    // A message without a chat is counted in the progress and in the success text but gets no row:
    // six messages in the list, five in the database.
    m_msgs << m_fx.addMessage(nullptr, QStringLiteral("loose"), QStringLiteral("no chat"));
}

void TestBackupKikMessagesThread::backsUpAndRepeatsIdempotently()
{
    buildDataSet();
    const int n = m_msgs.size();
    RecordingReporter first;
    runJob(m_msgs, m_store, first);

    const QList<RecordingReporter::Event> events = first.events();
    QVERIFY(!events.isEmpty());
    QCOMPARE(events.first().kind, RecordingReporter::Progress);
    QCOMPARE(events.first().status, QStringLiteral("Backing up Kik messages..."));
    QCOMPARE(events.first().percent, 0);
    // The opening report has a status but no text, hence the empty first entry. With six messages,
    // "Messages: 1/6" to "Messages: 6/6" follow.
    QStringList expected { QString() };
    for (int i = 1; i <= n; ++i)
        expected << QStringLiteral("Messages: %1/%2").arg(i).arg(n);
    QCOMPARE(first.texts(RecordingReporter::Progress), expected);
    QCOMPARE(first.texts(RecordingReporter::Error), QStringList());
    QCOMPARE(first.texts(RecordingReporter::Succeed),
        QStringList { QStringLiteral("Successfully backed up %1 messages.").arg(n) });
    QCOMPARE(events.last().kind, RecordingReporter::Succeed);

    const QString db = m_store.absoluteFilePath(QStringLiteral("quillmarten-kik.db"));
    // users: ann, team, bob, cid; memberships: 3; chats: 2; messages and links: 5 (one has no chat)
    const QList<qint64> counts { 4, 3, 2, 5, 5 };
    QCOMPARE(cliRowCounts(db), counts);
    QCOMPARE(
        sqlValue(db, "select count(*) from kik_message where is_sysmsg is not null").toInt(), 0);
    QCOMPARE(sqlValue(db, "select count(*) from kik_chat where last_ts is null").toInt(), 0);
    // The complete list of files, so an unexpected extra one fails as well. There is no prof/cid@x
    // because that picture does not exist.
    QCOMPARE(filesUnder(m_store.absolutePath()),
        (QStringList { "files/content-d2", "prof/ann@x", "prof/bob@x", "prof/team@groups",
            "quillmarten-kik.db", "thumbs/d2-icon.png", "thumbs/d2-preview.jpg",
            "thumbs/t3.png" }));
    QCOMPARE(
        readTestFile(m_store.absoluteFilePath("thumbs/d2-preview.jpg")), QByteArray("preview"));

    // The same list goes into the same store again. All six messages are reported once more, yet
    // no table may grow, so existing rows have to be recognised.
    RecordingReporter second;
    runJob(m_msgs, m_store, second);
    QCOMPARE(second.texts(RecordingReporter::Succeed),
        QStringList { QStringLiteral("Successfully backed up %1 messages.").arg(n) });
    QCOMPARE(cliRowCounts(db), counts);
}

void TestBackupKikMessagesThread::cancelMidwayKeepsRows()
{
    buildDataSet();
    const QString db = m_store.absoluteFilePath(QStringLiteral("quillmarten-kik.db"));
    {
        RecordingReporter fresh;
        // Report 1 is the opening one, so message number k is announced by report k + 1.
        fresh.cancelAtProgress(3); // the second message's report
        runJob(m_msgs, m_store, fresh);
        QCOMPARE(fresh.count(RecordingReporter::Succeed), 0);
        QCOMPARE(fresh.count(RecordingReporter::Error), 0);
        QCOMPARE(fresh.count(RecordingReporter::Progress), 3); // nothing after the cancel
        // Five zeros, not an empty list: the tables exist, but nothing of the message already
        // handled has been kept.
        QCOMPARE(cliRowCounts(db), (QList<qint64> { 0, 0, 0, 0, 0 }));
    }
    RecordingReporter full;
    runJob(m_msgs, m_store, full);
    // Taken after a complete run, so the loop below checks that a cancelled job leaves earlier
    // backups as they were, besides adding nothing of its own.
    const QList<qint64> before = cliRowCounts(db);

    KikMessageList more = m_msgs;
    for (int i = 0; i < 20; ++i)
        more << m_fx.addMessage(
            i % 2 ? m_team : m_direct, QStringLiteral("new%1").arg(i), QStringLiteral("x"));
    // The list now has 6 + 20 = 26 messages, which makes 27 reports. The job is cancelled at the
    // first message, at the ninth, and at the last one (1 + 26 = 27), where all messages have been
    // announced but even then nothing may be kept.
    for (int at : { 2, 10, 1 + int(more.size()) }) {
        RecordingReporter cancel;
        cancel.cancelAtProgress(at);
        runJob(more, m_store, cancel);
        QCOMPARE(cancel.count(RecordingReporter::Succeed), 0);
        QCOMPARE(cliRowCounts(db), before);
    }
}

void TestBackupKikMessagesThread::progressOfThreeMessages()
{
    _KikChat *chat = m_fx.addChat(m_fx.addUser(QStringLiteral("a@x"), QStringLiteral("A")));
    for (int i = 0; i < 3; ++i)
        m_msgs << m_fx.addMessage(chat, QStringLiteral("m%1").arg(i), QStringLiteral("b"));
    RecordingReporter r;
    runJob(m_msgs, m_store, r);
    // The percentage is cut off, not rounded: 2 of 3 gives 66. The leading 0 is the opening
    // report.
    QCOMPARE(r.percents(), (QList<int> { 0, 33, 66, 100 }));
    QCOMPARE(r.texts(RecordingReporter::Progress).mid(1),
        (QStringList { "Messages: 1/3", "Messages: 2/3", "Messages: 3/3" }));
}

// An empty list counts as a success. The three folders and the five tables are still created, so
// the store has its full layout from the first run.
void TestBackupKikMessagesThread::emptyListCreatesStore()
{
    RecordingReporter r;
    runJob({}, m_store, r);
    QCOMPARE(
        r.texts(RecordingReporter::Succeed), QStringList { "Successfully backed up 0 messages." });
    for (const char *f : { "thumbs", "prof", "files" })
        QVERIFY(QFileInfo(m_store.absoluteFilePath(QLatin1String(f))).isDir());
    QCOMPARE(cliRowCounts(m_store.absoluteFilePath("quillmarten-kik.db")),
        (QList<qint64> { 0, 0, 0, 0, 0 }));
}

void TestBackupKikMessagesThread::sameMessageInTwoChats()
{
    _KikChat *a = m_fx.addChat(m_fx.addUser(QStringLiteral("a@x"), QStringLiteral("A")));
    _KikChat *b = m_fx.addChat(m_fx.addUser(QStringLiteral("b@x"), QStringLiteral("B")));
    m_msgs << m_fx.addMessage(a, QStringLiteral("same"), QStringLiteral("1"))
           << m_fx.addMessage(b, QStringLiteral("same"), QStringLiteral("1"));
    RecordingReporter r;
    runJob(m_msgs, m_store, r);
    // A uid shared by two chats is stored once and linked twice: two users, no memberships, two
    // chats, one message, two links.
    QCOMPARE(cliRowCounts(m_store.absoluteFilePath("quillmarten-kik.db")),
        (QList<qint64> { 2, 0, 2, 1, 2 }));
}

void TestBackupKikMessagesThread::messagesWithoutUidKeepTheirOwnRows_data()
{
    // The uids of the chat's messages in order; "<null>" stands for a message without one.
    QTest::addColumn<QStringList>("uids");
    // The rows put null and empty uids next to each other, in both orders and beside a real uid,
    // as a mix-up may depend on which one is stored first.
    QTest::newRow("uid-null-empty") << QStringList { "u-first", "<null>", "" };
    QTest::newRow("two-null") << QStringList { "<null>", "<null>" };
    QTest::newRow("two-empty") << QStringList { "", "" };
    QTest::newRow("empty-before-null") << QStringList { "", "<null>", "u-last" };
}

// A message without a uid, NULL or empty, is never taken for another: each keeps its text.
void TestBackupKikMessagesThread::messagesWithoutUidKeepTheirOwnRows()
{
    QFETCH(QStringList, uids);
    _KikChat *chat = m_fx.addChat(m_fx.addUser(QStringLiteral("a@x"), QStringLiteral("A")));
    QStringList texts;
    for (const QString &uid : uids) {
        // The number is taken before the text is appended, so the first message is "text 1". The
        // texts differ because they are the only way to tell these messages apart.
        texts << QStringLiteral("text %1").arg(texts.size() + 1);
        // Qt keeps a null string apart from an empty one, so both forms reach the job as different
        // values.
        m_msgs << m_fx.addMessage(
            chat, uid == QLatin1String("<null>") ? QString() : uid, texts.last());
    }
    RecordingReporter r;
    runJob(m_msgs, m_store, r);
    QCOMPARE(r.texts(RecordingReporter::Error), QStringList());
    QCOMPARE(r.count(RecordingReporter::Succeed), 1);
    const QString db = m_store.absoluteFilePath("quillmarten-kik.db");
    // Goes through the link table, so both the message and its link must be right. For two null
    // uids the result is "text 1|text 2"; a message taken for the other would show up as a
    // repeated or missing text.
    QCOMPARE(sqlValue(db,
                 "select group_concat(body, '|') from (select m.body from kik_chat_messages c "
                 "join kik_message m on m._id=c.message_id order by m._id)")
                 .toString(),
        texts.join(QLatin1Char('|')));
    // Counts the messages without the join, which also finds rows that no chat links to.
    QCOMPARE(sqlValue(db, "select count(*) from kik_message").toLongLong(), qint64(uids.size()));
}

void TestBackupKikMessagesThread::storesInMessageOrder()
{
    _KikChat *chat = m_fx.addChat(m_fx.addUser(QStringLiteral("a@x"), QStringLiteral("A")));
    _KikMessage *early = m_fx.addMessage(chat, QStringLiteral("early"), QString());
    _KikMessage *late = m_fx.addMessage(chat, QStringLiteral("late"), QString());
    _KikMessage *middle = m_fx.addMessage(chat, QStringLiteral("middle"), QString());
    // The times are one and two hours after the first message, and the sort ids rise in the same
    // direction.
    middle->sortId = 1000; // far from the others: ordered by time
    middle->ts = early->ts.addSecs(3600);
    late->sortId = 2000;
    late->ts = early->ts.addSecs(7200);
    // Handed over in reverse, so the expected order can only come from sorting within the job. It
    // is read back through _id, which follows the order of insertion.
    m_msgs << late << middle << early;
    RecordingReporter r;
    runJob(m_msgs, m_store, r);
    const QString db = m_store.absoluteFilePath("quillmarten-kik.db");
    QCOMPARE(
        sqlValue(db, "select group_concat(uid) from (select uid from kik_message order by _id)")
            .toString(),
        QStringLiteral("early,middle,late"));
}

void TestBackupKikMessagesThread::memberElementWithoutUser()
{
    _KikUser *g = m_fx.addGroup(QStringLiteral("g@groups"), QStringLiteral("G"), {});
    // Only the group is set, leaving the member without a user. The element must be passed over:
    // the group still gets its user row and the chat its message, but there is no membership row.
    _KikGroupMember orphan;
    orphan.group = g;
    g->members.append(orphan);
    m_msgs << m_fx.addMessage(m_fx.addChat(g), QStringLiteral("m"), QStringLiteral("b"));
    RecordingReporter r;
    runJob(m_msgs, m_store, r);
    QCOMPARE(r.count(RecordingReporter::Succeed), 1);
    QCOMPARE(cliRowCounts(m_store.absoluteFilePath("quillmarten-kik.db")),
        (QList<qint64> { 1, 0, 1, 1, 1 }));
}

void TestBackupKikMessagesThread::unsafeNamesStayInside()
{
    // A real, readable file is the source of every copy below, so a copy that does not appear was
    // turned down for its target name and not for lack of input.
    const QString source = writeFile("evil", "evil");
    // The user id becomes a file name under prof/, so ".." would point at the store folder itself.
    // The attachments and content_id below try the same with a parent path, a bare "..", an
    // absolute path and two levels up.
    _KikUser *dots = m_fx.addUser(QStringLiteral(".."), QStringLiteral("Dots"), source);
    _KikMessage *m = m_fx.addMessage(m_fx.addChat(dots), QStringLiteral("m"), QString());
    m->attachment.insert(QStringLiteral("image:preview"), QStringLiteral("../x"));
    m->attachment.insert(QStringLiteral("image:icon"), QStringLiteral(".."));
    m->attachment.insert(
        QStringLiteral("image:png-preview"), m_tmp.filePath(QStringLiteral("abs")));
    m->content_id = QStringLiteral("../../c");
    m->previewPath = m->iconPath = m->pngPreviewPath = m->contentPath = source;
    m_msgs << m;
    // Taken after the source file was written and before the job runs, so the two lists can differ
    // only by what the job writes.
    const QStringList outsideBefore = filesUnder(m_tmp.path());
    RecordingReporter r;
    runJob(m_msgs, m_store, r);
    QCOMPARE(r.count(RecordingReporter::Succeed), 1);
    QStringList outsideAfter = filesUnder(m_tmp.path());
    // The trailing slash keeps the prefix exact: "stores/db1/" does not also match files in
    // "stores/db10/".
    const QString storeRel
        = QDir(m_tmp.path()).relativeFilePath(m_store.absolutePath()) + QLatin1Char('/');
    outsideAfter.removeIf([&](const QString &p) { return p.startsWith(storeRel); });
    QCOMPARE(outsideAfter, outsideBefore);
    // Only the database is left inside as well: names of this kind are skipped, not turned into
    // other file names.
    QCOMPARE(filesUnder(m_store.absolutePath()), QStringList { "quillmarten-kik.db" });
}

void TestBackupKikMessagesThread::databaseFailureIsReported()
{
    // 4096 bytes of "x" lack the header of a SQLite database, so SQLite refuses the file as soon
    // as it has to read it.
    QVERIFY(writeTestFile(m_store.absoluteFilePath("quillmarten-kik.db"), QByteArray(4096, 'x')));
    m_msgs << m_fx.addMessage(
        m_fx.addChat(m_fx.addUser(QStringLiteral("a@x"), QStringLiteral("A"))), QStringLiteral("m"),
        QString());
    RecordingReporter r;
    runJob(m_msgs, m_store, r);
    QCOMPARE(r.count(RecordingReporter::Succeed), 0);
    // One failure gives exactly one error, and it is the last event, so whoever listens can take
    // it as the end of the job.
    QCOMPARE(r.count(RecordingReporter::Error), 1);
    QVERIFY(!r.texts(RecordingReporter::Error).first().isEmpty());
    QCOMPARE(r.events().last().kind, RecordingReporter::Error);
    // The file must come through unchanged: a store that cannot be read is neither replaced nor
    // emptied to make the backup succeed.
    QCOMPARE(readTestFile(m_store.absoluteFilePath("quillmarten-kik.db")), QByteArray(4096, 'x'));
}

QTEST_GUILESS_MAIN(TestBackupKikMessagesThread)
#include "tst_backupkikmessagesthread.moc"
