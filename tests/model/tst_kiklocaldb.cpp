/*
 * Tests the SQLite store of the chat data against real files: creating it, writing rows, loading
 * them back and reading a kept copy without changing it. Tests write through the store object or
 * with raw SQL, then check the file through a separate connection or load it into a fresh data
 * set. Each test gets a new root folder that does not exist yet, so whatever appears there was
 * made during the test. The order of writing matters, since an insert returns the row id that
 * later rows refer to. Read-only tests compare the file or folder before and after.
 */
#include "common.h"
#include "foldersnapshot.h"
#include "kikfixture.h"
#include "kiklocaldb.h"
#include "localstorefixture.h"
#include "sqlitefixture.h"
#include "testenv.h"
#include "tinykv.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <exception>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A store whose schema script is read from a file of the test's choosing.
class SchemaLocalDb : public KikLocalDb
{
public:
    SchemaLocalDb(const QDir &root, const QString &script)
        : KikLocalDb(root)
    {
        schemaResource = script;
    }
};

// The name must match the one the store itself uses, since the tests look for the file, delete it
// and change it through this path.
QString dbFile(const QDir &root)
{
    return root.absoluteFilePath(QStringLiteral("quillmarten-kik.db"));
}

// Reads one number, not only counts. A NULL also comes back as 0, so tests that care about the
// difference call sqlValue and isNull instead.
qint64 count(const QDir &root, const QString &sql)
{
    return sqlValue(dbFile(root), sql).toLongLong();
}

// The states a kept copy's store file may be found in.
enum class CopyState {
    Rollback, // a plain file without companions
    WalAlone, // WAL mode, checkpointed: no "-wal" or "-shm"
    WalEmptyCompanions, // WAL mode with an empty "-wal" and a stale "-shm"
    WalPendingRows, // WAL mode with a committed row only in "-wal"
    HotJournal, // a transaction cut short: half-written file and a "-journal" to roll back
};

// Runs a script on the file with SQLite itself; with noCheckpoint what it commits stays in
// "-wal" after the close. Empty on success, else SQLite's message.
QString runRaw(const QString &path, const char *script, bool noCheckpoint = false)
{
    sqlite3 *db = nullptr;
    QString error;
    if (sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK) {
        // Normally the last connection to close moves the "-wal" content into the main file and
        // deletes "-wal". This switch prevents that, so the committed row stays outside the main
        // file.
        if (noCheckpoint)
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        if (sqlite3_exec(db, script, nullptr, nullptr, nullptr) != SQLITE_OK)
            error = QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        error = QStringLiteral("open failed");
    }
    // Also runs after a failed open, because SQLite usually hands out a handle even then and it
    // has to be released. The message was copied before, as its text belongs to the connection.
    sqlite3_close(db);
    return error;
}

// A kept copy in root: a store with Ann (whose picture is in "prof") and Bob, a chat and a
// message each, with the file left in the given state. Returns the users the copy holds when
// read correctly; empty on a failure (with a warning).
QStringList writeKeptCopy(const QDir &root, CopyState state, const QString &scratch)
{
    KikFixture fx;
    fx.addMessage(fx.addChat(fx.addUser(QStringLiteral("ann@x"), QStringLiteral("Ann"))),
        QStringLiteral("m1"), QStringLiteral("hi"));
    fx.addMessage(fx.addChat(fx.addUser(QStringLiteral("bob@x"), QStringLiteral("Bob"))),
        QStringLiteral("m2"), QStringLiteral("yo"), true);
    const bool hot = state == CopyState::HotJournal;
    // A hot journal exists only while its writer runs: it is built elsewhere and copied in.
    const QDir built = hot ? QDir(scratch) : root;
    writeLocalStoreThrow(built, fx.data);
    // The picture goes into root itself also for the hot journal, where the store is built in
    // scratch. In that case nothing earlier in this function has created root, and the file copies
    // below need the folder.
    if (!writeTestFile(root.absoluteFilePath(QStringLiteral("prof/ann@x")), "picture"))
        return {};
    const QString db = dbFile(built);
    QStringList users { QStringLiteral("ann@x"), QStringLiteral("bob@x") };
    QString error;
    switch (state) {
    case CopyState::Rollback:
        break;
    case CopyState::WalAlone:
        // WAL mode is recorded in the database file, so it outlasts this connection. The close
        // then removes the companion files, which leaves the main file alone.
        error = runRaw(db, "PRAGMA journal_mode=WAL");
        break;
    case CopyState::WalEmptyCompanions:
        error = runRaw(db, "PRAGMA journal_mode=WAL");
        if (!writeTestFile(db + "-wal", {}) || !writeTestFile(db + "-shm", QByteArray(32768, 0)))
            error = QStringLiteral("companions");
        break;
    case CopyState::WalPendingRows:
        error = runRaw(db, "PRAGMA journal_mode=WAL");
        // A reader that ignores "-wal" would find only Ann and Bob, so the third user shows
        // whether pending rows are read.
        if (error.isEmpty())
            error = runRaw(
                db, "insert into kik_user(jid, display_name) values('late@x','Late')", true);
        // Checks that the state was really reached. A missing file has size 0 as well, so this
        // also catches a "-wal" that the close removed.
        if (QFileInfo(db + "-wal").size() == 0)
            error = QStringLiteral("no rows in -wal");
        users << QStringLiteral("late@x");
        break;
    // The copy must hold changed pages in the main file and the old pages in the journal. A reader
    // that skips the rollback would meet a half-done transaction that deletes both users and adds
    // up to 60 junk ones.
    case CopyState::HotJournal: {
        sqlite3 *conn = nullptr;
        sqlite3_open(db.toUtf8().constData(), &conn);
        // A tiny cache makes the transaction write pages into the file before its commit.
        const char *script = "PRAGMA cache_size=1; BEGIN; delete from kik_user;"
                             "insert into kik_user(jid, other) select 'junk'||i, randomblob(3000)"
                             " from (with recursive s(i) as (select 1 union all select i+1 from s"
                             " where i<60) select i from s);";
        if (sqlite3_exec(conn, script, nullptr, nullptr, nullptr) != SQLITE_OK)
            error = QString::fromUtf8(sqlite3_errmsg(conn));
        // Both files are copied while the transaction is still open. After the close below the
        // journal would be gone and there would be nothing left to roll back.
        for (const char *suffix : { "", "-journal" }) {
            if (!QFile::copy(db + suffix, dbFile(root) + suffix))
                error = QStringLiteral("copy");
        }
        sqlite3_close(conn); // rolls the original back; the copy keeps its hot journal
        if (QFileInfo(dbFile(root) + "-journal").size() == 0)
            error = QStringLiteral("no journal");
        break;
    }
    }
    if (!error.isEmpty()) {
        qWarning("kept copy: %s", qPrintable(error));
        return {};
    }
    // Sorted because the caller sorts the loaded jids as well; the order of rows in the store is
    // not part of the test.
    users.sort();
    return users;
}

} // namespace

// Qt Test calls init before each test function and each data row, so a test may assume an
// untouched m_root. The temporary folder above it lives as long as this object.
class TestKikLocalDb : public QObject
{
    Q_OBJECT

private slots:
    void init();

    // opening
    void firstOpenCreatesStore();
    void secondOpenRunsNothing();
    void failingSchemaLeavesNoFile();
    void missingSchemaLeavesNoFile();
    void storeIsNotThereWhileItsSchemaRuns();
    void emptyFileIsOpenedAsExisting();

    // writing
    void insertUserColumns();
    void insertMsgColumns();
    void linksAndMembershipsAreNotDuplicated();
    void insertMemberAddsMissingMember();
    void updateChatsLastTs();
    void lookupsBindValues();
    void selectAllQuotesTableName();
    void openAndExecuteCreatesStore();

    // loading
    void roundTrip();
    void danglingRows();
    void nullTimesLoadAsEpoch();
    void pathsStayInsideStore_data();
    void pathsStayInsideStore();
    void emptyStoreLoadsEmpty();

    // read-only (a kept copy)
    void readOnlyLoadLeavesCopyUnchanged_data();
    void readOnlyLoadLeavesCopyUnchanged();
    void readOnlyMissingStoreIsAnError();
    void readOnlyRefusesWrites();

private:
    QTemporaryDir m_tmp;
    QDir m_root;
};

void TestKikLocalDb::init()
{
    // The counter gives each run its own folder. Neither "sub" nor its parent exists yet, so
    // opening a store has to create the whole path.
    static int n = 0;
    m_root = QDir(m_tmp.filePath(QStringLiteral("store%1/sub").arg(++n)));
}

void TestKikLocalDb::firstOpenCreatesStore()
{
    KikLocalDb db(m_root);
    QVERIFY(!m_root.exists()); // the constructor touches nothing
    db.openDbThrow();
    QVERIFY(db.isOpen());
    // The folders for pictures, previews and content belong to the store and are made along with
    // it, though nothing is in them yet.
    for (const char *folder : { "thumbs", "prof", "files" })
        QVERIFY2(QFileInfo(m_root.absoluteFilePath(QLatin1String(folder))).isDir(), folder);
    QVERIFY(QFileInfo::exists(dbFile(m_root)));
    QCOMPARE(count(m_root,
                 "select count(*) from sqlite_master where type='table' and name in "
                 "('kik_user','kik_user_members','kik_chat','kik_message',"
                 "'kik_chat_messages')"),
        5);
    // Indexes that SQLite makes by itself for keys have no SQL text and are left out. Together
    // with the named list below, this shows that there are exactly those six and no others.
    QCOMPARE(
        count(m_root, "select count(*) from sqlite_master where type='index' and sql is not null"),
        6);
    QCOMPARE(count(m_root,
                 "select count(*) from sqlite_master where type='index' and name in "
                 "('index_kik_user_jid','index_kik_chat_last_ts','index_kik_chat_user_id',"
                 "'index_kik_message_uid','index_kik_message_ts',"
                 "'index_kik_chat_messages_chat_id_ts')"),
        6);
    // Nothing but the store itself is left in the folder.
    QCOMPARE(m_root.entryList(QDir::Files), QStringList { QStringLiteral("quillmarten-kik.db") });
}

void TestKikLocalDb::secondOpenRunsNothing()
{
    {
        KikLocalDb db(m_root);
        db.openDbThrow();
        // Still open: a second call in the same object neither re-creates nor reopens the file.
        QVERIFY(QFile::remove(dbFile(m_root)));
        db.openDbThrow();
        QVERIFY(!QFileInfo::exists(dbFile(m_root)));
    }
    {
        // The file was deleted above, so this new object has to create the store again before the
        // insert.
        KikLocalDb db(m_root);
        db.openDbThrow();
        // A null user is accepted and adds no row, which is why the next insert still gets id 1.
        db.insertUserThrow(nullptr);
        _KikUser u;
        u.jid = QStringLiteral("a@x");
        QCOMPARE(db.insertUserThrow(&u), 1);
    }
    // An existing file is opened as it is: the row survives, no schema runs on it again.
    KikLocalDb again(m_root);
    again.openDbThrow();
    _KikUser u;
    u.jid = QStringLiteral("a@x");
    QCOMPARE(again.userIdByJidThrow(&u), 1);
}

void TestKikLocalDb::failingSchemaLeavesNoFile()
{
    const QString script = m_tmp.filePath(QStringLiteral("bad.sql"));
    QFile f(script);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The first statement works and the second does not, so the failure comes after a table has
    // been created. Without cleanup, a file with that one table would be left behind.
    f.write("CREATE TABLE kik_user (_id INTEGER);\r\nCREATE TABLEX broken;\r\n");
    f.close();

    SchemaLocalDb bad(m_root, script);
    QVERIFY_THROWS_EXCEPTION(std::exception, bad.openDbThrow());
    QVERIFY(!bad.isOpen());
    QVERIFY(!QFileInfo::exists(dbFile(m_root)));
    // No partial or temporary file may remain either, not just no file under the final name.
    QCOMPARE(m_root.entryList(QDir::Files), QStringList());

    // A later open with the real schema builds a complete store.
    KikLocalDb good(m_root);
    // This works only because the failed attempt left nothing: an existing file is opened as it
    // is, without running the schema.
    good.openDbThrow();
    QCOMPARE(count(m_root, "select count(*) from sqlite_master where name='kik_chat_messages'"), 1);
}

void TestKikLocalDb::missingSchemaLeavesNoFile()
{
    // The script does not exist, so the creation fails before any SQL can run. The outcome for the
    // folder must be the same as with a broken script.
    SchemaLocalDb bad(m_root, m_tmp.filePath(QStringLiteral("no-such.sql")));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, bad.openDbThrow());
    QCOMPARE(m_root.entryList(QDir::Files), QStringList());
}

void TestKikLocalDb::storeIsNotThereWhileItsSchemaRuns()
{
    // The schema comes through a pipe, so the creation is held while the script is read: another
    // opener looking then must not find a store file that has no tables yet.
    const QByteArray pipe = QFile::encodeName(m_tmp.filePath(QStringLiteral("held.sql")));
    QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
    // The real schema is sent through the pipe, so the store must be complete once the creation is
    // let go.
    QFile schema(QStringLiteral(":/res/kiklocaldb.sql"));
    QVERIFY(schema.open(QIODevice::ReadOnly));
    const QByteArray script = schema.readAll();

    SchemaLocalDb db(m_root, QFile::decodeName(pipe));
    std::exception_ptr failure;
    std::thread creator([&] {
        // An exception that leaves a thread function ends the program, so it is caught here and
        // looked at after the join.
        try {
            db.openDbThrow();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    int writer = -1;
    // Destroying a thread that has not been joined ends the program, and a failed check returns
    // from the function early. The guard is declared after the thread and writer, so it runs while
    // both still exist. Closing the write end gives the creator an end of file, so the join cannot
    // wait for more script.
    auto release = qScopeGuard([&] {
        // After a failed check the creator may still wait for the pipe: let it run to its end.
        ::close(writer >= 0 ? writer : ::open(pipe.constData(), O_RDWR | O_NONBLOCK));
        creator.join();
    });
    // The write end opens once the creator has opened the pipe to read the schema.
    const bool reading = QTest::qWaitFor(
        [&] { return (writer = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10000);
    QVERIFY2(reading, "the schema was never read");
    // Looked up before a single byte is sent, while the creator cannot have read any of the
    // schema. The result is only judged after the join.
    const bool seenWhileHeld = QFileInfo::exists(dbFile(m_root));
    // Clears O_NONBLOCK. With it set, a script larger than the free room in the pipe would be
    // written only in part, and the next check expects the full length.
    QCOMPARE(::fcntl(writer, F_SETFL, 0), 0);
    QCOMPARE(::write(writer, script.constData(), size_t(script.size())), ssize_t(script.size()));
    // From here on the normal path closes and joins by itself; the guard doing it again would
    // close the descriptor twice and join a finished thread.
    release.dismiss();
    ::close(writer);
    // The join comes before reading failure and db, which the other thread writes; until then an
    // access from here would be a data race.
    creator.join();

    QVERIFY(!seenWhileHeld);
    QVERIFY(!failure);
    QVERIFY(db.isOpen());
    QCOMPARE(count(m_root, "select count(*) from sqlite_master where name='kik_chat_messages'"), 1);
}

void TestKikLocalDb::emptyFileIsOpenedAsExisting()
{
    // The folder has to be made by hand because opening a QFile does not create missing folders.
    QVERIFY(QDir().mkpath(m_root.absolutePath()));
    QFile f(dbFile(m_root));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    KikLocalDb db(m_root);
    // SQLite takes a file of zero bytes as an empty database, so the open succeeds. The file
    // exists, so no schema runs, and the missing tables show up only in the load.
    db.openDbThrow();
    KikDataPtr data;
    QVERIFY_THROWS_EXCEPTION(std::exception, db.loadThrow(data));
}

void TestKikLocalDb::insertUserColumns()
{
    KikFixture fx;
    _KikUser *contact = fx.addUser(QStringLiteral("c@x"), QStringLiteral("Carl"));
    _KikUser *group = fx.addGroup(QStringLiteral("g@groups"), QStringLiteral("G"), { contact });
    group->is_group_admin = true;
    group->photo_ts = fx.start;
    group->photo_url = QStringLiteral("http://pic");
    // The length is given because the value contains a zero byte. Without it the text would end
    // there and the blob would be empty.
    group->other = QByteArray("\x00\x01", 2);

    KikLocalDb db(m_root);
    // There is no openDbThrow call before this: a writer opens the store by itself, and creates it
    // if need be.
    const qint64 cid = db.insertUserThrow(contact);
    const qint64 gid = db.insertUserThrow(group);
    QVERIFY(cid > 0 && gid > cid);

    const QString path = dbFile(m_root);
    // Column names cannot be bound as parameters, so the name is put into the SQL text. It comes
    // from the literals in this test.
    auto col = [&](qint64 id, const char *column) {
        return sqlValue(path,
            QStringLiteral("select %1 from kik_user where _id=%2")
                .arg(QLatin1String(column))
                .arg(id));
    };
    // What does not apply to a contact is stored as NULL, not as 0 or an empty text.
    QVERIFY(col(cid, "is_group").isNull());
    QVERIFY(col(cid, "group_tab").isNull());
    QVERIFY(col(cid, "is_group_admin").isNull());
    QVERIFY(col(cid, "photo_ts").isNull());
    QVERIFY(col(cid, "photo_url").isNull());
    QVERIFY(col(cid, "other").isNull());
    QCOMPARE(col(cid, "user_name").toString(), QStringLiteral("c"));
    QCOMPARE(col(gid, "is_group").toLongLong(), 1);
    QCOMPARE(col(gid, "is_group_admin").toLongLong(), 1);
    QCOMPARE(col(gid, "group_tab").toString(), QStringLiteral("#G"));
    QCOMPARE(col(gid, "photo_ts").toLongLong(), fx.start.toMSecsSinceEpoch());
    QCOMPARE(col(gid, "other").toByteArray(), group->other);

    // For a group the admin flag is written as 0 when false, while the contact above has NULL in
    // the same column.
    group->is_group_admin = false;
    // The same group is written twice and gets a second row. Callers that want one row per jid
    // have to look it up first.
    const qint64 gid2 = db.insertUserThrow(group); // writers never look for duplicates
    QCOMPARE(col(gid2, "is_group_admin").toLongLong(), 0);
}

void TestKikLocalDb::insertMsgColumns()
{
    KikFixture fx;
    _KikUser *peer = fx.addUser(QStringLiteral("p@x"), QStringLiteral("Pia"));
    _KikChat *chat = fx.addChat(peer);
    _KikMessage *plain = fx.addMessage(chat, QStringLiteral("u1"), QString());
    // The peer is named as target user but has no row yet; only the message is handed to the
    // store.
    _KikMessage *rich = fx.addMessage(chat, QStringLiteral("u2"), QStringLiteral("hi"), true, peer);
    rich->rec_ts = rich->ts.addSecs(5);
    rich->content_id = QStringLiteral("c1");
    rich->app_id = QStringLiteral("com.kik.ext.camera");
    rich->attachment.insert(QStringLiteral("image:preview"), QStringLiteral("p1.jpg"));

    KikLocalDb db(m_root);
    const qint64 a = db.insertMsgThrow(plain);
    const qint64 b = db.insertMsgThrow(rich);
    const QString path = dbFile(m_root);
    auto col = [&](qint64 id, const char *column) {
        return sqlValue(path,
            QStringLiteral("select %1 from kik_message where _id=%2")
                .arg(QLatin1String(column))
                .arg(id));
    };
    // The plain message has no receiving time, so its sending time is stored in that column
    // instead.
    QCOMPARE(col(a, "rec_ts").toLongLong(), plain->ts.toMSecsSinceEpoch());
    // Fields that were not set become NULL, including the body, which was passed as a null string.
    for (const char *c : { "body", "content_id", "app_id", "sub_app_id", "render_ins", "attachment",
             "other", "target_user", "is_sysmsg" })
        QVERIFY2(col(a, c).isNull(), c);
    QCOMPARE(col(a, "was_me").toLongLong(), 0);
    QCOMPARE(col(b, "was_me").toLongLong(), 1);
    QCOMPARE(col(b, "rec_ts").toLongLong(), rich->rec_ts.toMSecsSinceEpoch());
    QCOMPARE(col(b, "attachment").toByteArray(), tinykvFromHash(rich->attachment));
    // The target user did not exist: its row was inserted first and the message names it.
    QCOMPARE(col(b, "target_user").toLongLong(), db.userIdByJidThrow(peer));
    // The comparison above is not enough alone: a jid that is not found gives 0 and a NULL column
    // reads as 0, so both sides could agree without any row.
    QVERIFY(col(b, "target_user").toLongLong() > 0);
    QVERIFY(col(b, "is_sysmsg").isNull());
}

void TestKikLocalDb::linksAndMembershipsAreNotDuplicated()
{
    KikFixture fx;
    _KikUser *m = fx.addUser(QStringLiteral("m@x"), QStringLiteral("M"));
    _KikUser *g = fx.addGroup(QStringLiteral("g@groups"), QStringLiteral("G"), { m });
    KikLocalDb db(m_root);
    const qint64 gid = db.insertUserThrow(g);
    // Chat 1 and message 2 have no rows here, and the link is accepted all the same. So the order
    // of the inserts is up to the caller.
    db.addChatMessageThrow(1, 2, fx.start);
    db.addChatMessageThrow(1, 2, fx.start.addSecs(9));
    QCOMPARE(count(m_root, "select count(*) from kik_chat_messages"), 1);
    // The repeated link had a time 9 seconds later, but the first one stays: a known link is left
    // alone.
    QCOMPARE(count(m_root, "select ts from kik_chat_messages"), fx.start.toMSecsSinceEpoch());

    _KikGroupMember e = g->members.first();
    db.insertMemberThrow(gid, &e);
    e.is_admin = true;
    e.is_banned = true;
    // Unlike a link, a repeated membership is updated. Both flags were 0 at first and are 1 now,
    // so their sum goes from 0 to 2 while the row count stays 1.
    db.insertMemberThrow(gid, &e);
    QCOMPARE(count(m_root, "select count(*) from kik_user_members"), 1);
    QCOMPARE(count(m_root, "select is_admin + is_banned from kik_user_members"), 2);

    // An entry without a member has nobody to refer to, so it adds no row and raises no error.
    _KikGroupMember empty;
    empty.group = g;
    db.insertMemberThrow(gid, &empty);
    QCOMPARE(count(m_root, "select count(*) from kik_user_members"), 1);
}

void TestKikLocalDb::insertMemberAddsMissingMember()
{
    KikFixture fx;
    _KikUser *m = fx.addUser(QStringLiteral("m@x"), QStringLiteral("M"));
    _KikUser *g = fx.addGroup(QStringLiteral("g@groups"), QStringLiteral("G"), { m });
    KikLocalDb db(m_root);
    const qint64 gid = db.insertUserThrow(g);
    // Writing a group does not write its members. The member has no row until the membership is
    // inserted.
    QCOMPARE(db.userIdByJidThrow(m), 0);
    db.insertMemberThrow(gid, &g->members.first());
    const qint64 mid = db.userIdByJidThrow(m);
    QVERIFY(mid > 0);
    QCOMPARE(
        count(m_root,
            QStringLiteral("select member_id from kik_user_members where user_id=%1").arg(gid)),
        mid);
    db.insertMemberThrow(gid, &g->members.first()); // found by jid this time
    // One row for the group and one for the member; a third would mean that the second call added
    // the member again.
    QCOMPARE(count(m_root, "select count(*) from kik_user"), 2);
}

void TestKikLocalDb::updateChatsLastTs()
{
    KikLocalDb db(m_root);
    // One blank chat serves for both rows, because the owner comes from the user id argument and
    // not from the chat object.
    _KikChat chat;
    const qint64 busy = db.insertChatThrow(1, &chat);
    const qint64 idle = db.insertChatThrow(2, &chat);
    QCOMPARE(db.chatIdByUserIdThrow(2), idle);
    // A lookup that finds nothing returns 0, which no inserted row has as its id in these tests.
    QCOMPARE(db.chatIdByUserIdThrow(3), 0);
    db.addChatMessageThrow(busy, 1, QDateTime::fromMSecsSinceEpoch(5000));
    // The latest time is put in the middle, so taking either the first or the last link would give
    // 5000 or 7000 instead of 9000.
    db.addChatMessageThrow(busy, 2, QDateTime::fromMSecsSinceEpoch(9000));
    db.addChatMessageThrow(busy, 3, QDateTime::fromMSecsSinceEpoch(7000));
    db.updateChatsLastTsThrow();
    QCOMPARE(
        count(m_root, QStringLiteral("select last_ts from kik_chat where _id=%1").arg(busy)), 9000);
    // A chat without links keeps NULL. Here sqlValue is used directly, since count would turn NULL
    // into 0 and hide the difference.
    QVERIFY(sqlValue(
        dbFile(m_root), QStringLiteral("select last_ts from kik_chat where _id=%1").arg(idle))
                .isNull());
}

void TestKikLocalDb::lookupsBindValues()
{
    KikFixture fx;
    _KikUser *odd = fx.addUser(QStringLiteral("o'brien\"@x"), QStringLiteral("O"));
    // Pasted into the SQL text, this jid would make the condition true for each row and the lookup
    // would return the other user's id. Bound as a value it matches nothing.
    _KikUser *other = fx.addUser(QStringLiteral("x' or '1'='1"), QStringLiteral("X"));
    KikLocalDb db(m_root);
    const qint64 id = db.insertUserThrow(odd);
    QCOMPARE(db.userIdByJidThrow(odd), id);
    QCOMPARE(db.userIdByJidThrow(other), 0);
    QCOMPARE(db.userIdByJidThrow(nullptr), 0);
    _KikMessage m;
    m.uid = QStringLiteral("u'1");
    const qint64 mid = db.insertMsgThrow(&m);
    QCOMPARE(db.msgIdByUidThrow(QStringLiteral("u'1")), mid);
    // With LIKE the percent sign would match the stored uid "u'1"; the expected 0 shows that the
    // lookup compares for equality.
    QCOMPARE(db.msgIdByUidThrow(QStringLiteral("u%")), 0);
}

void TestKikLocalDb::selectAllQuotesTableName()
{
    KikLocalDb db(m_root);
    db.openDbThrow();
    // The table is called we"ird. Inside a quoted SQL name a quote is written twice, and the C++
    // literal adds the backslashes.
    QCOMPARE(sqlRun(dbFile(m_root),
                 "create table \"we\"\"ird\" (a); insert into \"we\"\"ird\" values (7);"),
        QString());
    const QList<Sqlite3Row> rows = db.selectAllThrow(QStringLiteral("we\"ird"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().val(QStringLiteral("a")).toLongLong(), 7);
    // The whole text is taken as one table name. There is no such table, so the call throws, and
    // the second half is not run as a statement.
    QVERIFY_THROWS_EXCEPTION(
        std::exception, db.selectAllThrow(QStringLiteral("kik_user; drop table kik_user")));
    QCOMPARE(count(m_root, "select count(*) from sqlite_master where name='kik_user'"), 1);
}

void TestKikLocalDb::openAndExecuteCreatesStore()
{
    KikLocalDb db(m_root);
    Sqlite3Sql sql("insert into kik_user(jid) values(?)");
    sql.addTextParam(QStringLiteral("x@y"));
    // The store does not exist before this call, so a bare statement has to open and create it
    // just like the writers do.
    db.openAndExecuteThrow(sql);
    QCOMPARE(count(m_root, "select count(*) from kik_user where jid='x@y'"), 1);
    QVERIFY_THROWS_EXCEPTION(
        std::exception, db.openAndExecuteThrow(Sqlite3Sql("select * from nothing")));
}

void TestKikLocalDb::roundTrip()
{
    KikFixture fx;
    _KikUser *ann = fx.addUser(QStringLiteral("ann@x"), QStringLiteral("Ann"));
    _KikUser *bob = fx.addUser(QStringLiteral("bob@x"), QStringLiteral("Bob"));
    ann->photo_url = QStringLiteral("http://a");
    ann->photo_ts = fx.start.addDays(-1);
    ann->other = "opaque";
    // The checks on the loaded members expect Ann, the first in this list, to be an admin and Bob
    // not.
    _KikUser *group
        = fx.addGroup(QStringLiteral("g@groups"), QStringLiteral("Team"), { ann, bob }, 1);
    group->is_group_admin = true;
    _KikChat *direct = fx.addChat(ann);
    _KikChat *team = fx.addChat(group);
    team->other = "chat-other";
    _KikMessage *m1 = fx.addMessage(direct, QStringLiteral("m1"), QStringLiteral("hello"), true);
    _KikMessage *m2 = fx.addMessage(team, QStringLiteral("m2"), QStringLiteral("yo"), false, bob);
    m2->rec_ts = m2->ts.addSecs(3);
    m2->content_id = QStringLiteral("cid-2");
    m2->app_id = QStringLiteral("com.kik.ext.gallery");
    m2->sub_app_id = QStringLiteral("sub");
    m2->render_ins = QByteArray("\x01\x02\x03", 3);
    m2->other = "msg-other";
    m2->attachment.insert(QStringLiteral("image:preview"), QStringLiteral("prev.jpg"));
    m2->attachment.insert(QStringLiteral("image:icon"), QStringLiteral("icon.png"));
    m2->attachment.insert(QStringLiteral("image:png-preview"), QStringLiteral("png.png"));
    m2->attachment.insert(QStringLiteral("string:file-url"), QStringLiteral("http://f"));

    {
        KikLocalDb db(m_root);
        // Each row needs the ids returned before it: the user's for the chat, and the chat's and
        // the message's for the link. Bob is never inserted directly. His row comes from his
        // membership, which is written before the message that names him as target user.
        for (_KikChat *c : { direct, team }) {
            const qint64 uid = db.insertUserThrow(c->user);
            const qint64 cid = db.insertChatThrow(uid, c);
            for (const _KikGroupMember &e : c->user->members)
                db.insertMemberThrow(uid, &e);
            for (_KikMessage *m : c->messages)
                db.addChatMessageThrow(cid, db.insertMsgThrow(m), m->ts);
        }
        // Without this step last_ts would stay NULL and load as 1970, and the check of last_ts
        // against the message time would fail.
        db.updateChatsLastTsThrow();
    }

    KikDataPtr loaded;
    KikLocalDb db(m_root);
    db.loadThrow(loaded);
    KikData *set = loaded.data();
    // Ann is written as a chat's user and again as a group member, so 3 users also means that she
    // was found by jid and not added twice.
    QCOMPARE(set->users.size(), 3);
    QCOMPARE(set->chats.size(), 2);
    QCOMPARE(set->messages.size(), 2);

    // The original entities carry no ids from the store, so the loaded users are matched to them
    // by jid.
    QHash<QString, _KikUser *> byJid;
    for (_KikUser *u : std::as_const(set->users))
        byJid.insert(u->jid, u);
    for (_KikUser *orig : { ann, bob, group }) {
        _KikUser *u = byJid.value(orig->jid);
        QVERIFY2(u, qPrintable(orig->jid));
        QCOMPARE(u->display_name, orig->display_name);
        QCOMPARE(u->photo_url, orig->photo_url);
        QCOMPARE(u->user_name, orig->user_name);
        QCOMPARE(u->is_group, orig->is_group);
        // A tab is stored for groups only, so a contact comes back with an empty one whatever the
        // fixture gave it.
        QCOMPARE(u->group_tab, orig->is_group ? orig->group_tab : QString());
        QCOMPARE(u->is_group_admin, orig->is_group_admin);
        QCOMPARE(u->other, orig->other);
        QCOMPARE(u->photo_ts.toMSecsSinceEpoch(),
            orig->photo_ts.isValid() ? orig->photo_ts.toMSecsSinceEpoch() : 0);
        // No picture was written for these users; the path is still set, so it does not tell that
        // the file exists.
        QCOMPARE(u->photoPath, db.prof.absoluteFilePath(orig->jid));
    }
    _KikUser *g = byJid.value(QStringLiteral("g@groups"));
    QCOMPARE(g->members.size(), 2);
    for (const _KikGroupMember &e : g->members) {
        QCOMPARE(e.group, g);
        QVERIFY(e.member);
        QCOMPARE(e.is_admin, e.member->jid == QLatin1String("ann@x"));
        QVERIFY(!e.is_banned);
    }
    QCOMPARE(g->displayName(), QStringLiteral("Team"));

    for (_KikChat *c : std::as_const(set->chats)) {
        QCOMPARE(c->messages.size(), 1);
        _KikMessage *m = c->messages.first();
        QCOMPARE(m->chat, c);
        QCOMPARE(c->last_ts, m->ts);
        // The store keeps no sort id of its own here: after loading, the row id takes its place,
        // so messages written earlier get the lower one.
        QCOMPARE(m->sortId, m->_id);
        if (c->user == g) {
            QCOMPARE(c->other, team->other);
            QCOMPARE(m->uid, m2->uid);
            QCOMPARE(m->body, m2->body);
            QCOMPARE(m->ts, m2->ts);
            QCOMPARE(m->rec_ts, m2->rec_ts);
            QCOMPARE(m->was_me, false);
            QCOMPARE(m->target_user, byJid.value(QStringLiteral("bob@x")));
            QCOMPARE(m->content_id, m2->content_id);
            QCOMPARE(m->app_id, m2->app_id);
            QCOMPARE(m->sub_app_id, m2->sub_app_id);
            QCOMPARE(m->render_ins, m2->render_ins);
            QCOMPARE(m->other, m2->other);
            QCOMPARE(m->attachment, m2->attachment);
            // The attachment holds bare file names. Loading turns the three preview names into
            // paths under thumbs, and the content id into a path under files.
            QCOMPARE(m->previewPath, db.thumbs.absoluteFilePath(QStringLiteral("prev.jpg")));
            QCOMPARE(m->iconPath, db.thumbs.absoluteFilePath(QStringLiteral("icon.png")));
            QCOMPARE(m->pngPreviewPath, db.thumbs.absoluteFilePath(QStringLiteral("png.png")));
            QCOMPARE(m->contentPath, db.files.absoluteFilePath(QStringLiteral("cid-2")));
        } else {
            QCOMPARE(c->user, byJid.value(QStringLiteral("ann@x")));
            QCOMPARE(m->uid, m1->uid);
            QCOMPARE(m->body, m1->body);
            QCOMPARE(m->was_me, true);
            QCOMPARE(m->rec_ts, m1->ts); // no receiving time: stored as the sending time
            QVERIFY(!m->target_user);
            QVERIFY(m->attachment.isEmpty());
            QVERIFY(m->previewPath.isEmpty() && m->contentPath.isEmpty());
        }
    }
}

void TestKikLocalDb::danglingRows()
{
    {
        // This object only creates the tables. It is closed before the raw SQL runs, so the rows
        // come from one connection with no other open.
        KikLocalDb db(m_root);
        db.openDbThrow();
    }
    // An attachment with no entries still has an encoded form. It is written as hex so that it can
    // stand in the SQL as a blob, and gives message 103 an attachment that is present but empty.
    const QString attachment = QString::fromLatin1(tinykvFromHash({}).toHex());
    // Users are 1 and 2, chats 10 and 11, messages 100 to 103. Users 96, 97, 98 and 99, chat 12
    // and message 555 are referred to but have no rows.
    QCOMPARE(
        sqlRun(dbFile(m_root),
            QStringLiteral(
                "insert into kik_user(_id, jid, display_name, is_group) values (1, 'g@x', '', 1), "
                "(2, 'a@x', 'A', 0);"
                "insert into kik_user_members values (1, 2, 0, 0), (1, 99, 1, 0), (98, 2, 0, 0);"
                "insert into kik_chat(_id, user_id) values (10, 1), (11, 97);"
                "insert into kik_message(_id, uid, target_user, content_id) values (100, 'zero', "
                "0, 'cid'),"
                " (101, 'null', NULL, NULL), (102, 'missing', 96, NULL), (103, 'a', 2, NULL);"
                "update kik_message set attachment = x'%1' where _id = 103;"
                "insert into kik_chat_messages(chat_id, message_id) values (10, 100), (10, 555), "
                "(11, 101),"
                " (10, 103), (12, 102);")
                .arg(attachment)),
        QString());

    KikDataPtr data;
    KikLocalDb db(m_root);
    db.loadThrow(data);
    KikData *set = data.data();
    _KikUser *group = set->users.value(1);
    QVERIFY(group);
    // The membership of a missing group adds nothing; a missing member stays as a null element.
    QCOMPARE(group->members.size(), 2);
    QCOMPARE(set->users.value(2)->members.size(), 0);
    int nullMembers = 0;
    for (const _KikGroupMember &e : group->members)
        nullMembers += e.member ? 0 : 1;
    QCOMPARE(nullMembers, 1);
    // The group's own name is empty, so it is built from its members: A counts and the missing one
    // is passed over.
    QCOMPARE(group->displayName(), QStringLiteral("A"));

    // A chat whose user is missing is not loaded, and its links are skipped.
    QCOMPARE(set->chats.keys(), QList<qint64> { 10 });
    // All four messages load even if their chat did not. Messages 101 and 102 are linked to chats
    // 11 and 12, so they stay in the table with a null chat.
    QCOMPARE(set->messages.size(), 4);
    QVERIFY(!set->messages.value(101)->chat);
    QVERIFY(!set->messages.value(102)->chat);
    QCOMPARE(set->chats.value(10)->messages.size(), 2); // the link to message 555 is skipped

    // Three ways to have no target user give the same null pointer: an id of 0, a NULL column and
    // an id without a row.
    QVERIFY(!set->messages.value(100)->target_user);
    QVERIFY(!set->messages.value(101)->target_user);
    QVERIFY(!set->messages.value(102)->target_user);
    QCOMPARE(set->messages.value(103)->target_user, set->users.value(2));
    // A content id without attachment gives no content path.
    QCOMPARE(set->messages.value(100)->content_id, QStringLiteral("cid"));
    QVERIFY(set->messages.value(100)->contentPath.isEmpty());
}

void TestKikLocalDb::nullTimesLoadAsEpoch()
{
    {
        KikLocalDb db(m_root);
        db.openDbThrow();
    }
    QCOMPARE(sqlRun(dbFile(m_root),
                 "insert into kik_user(_id, jid) values (1, 'a@x');"
                 "insert into kik_chat(_id, user_id) values (1, 1);"
                 "insert into kik_message(_id, uid) values (1, 'u');"),
        QString());
    KikDataPtr data;
    KikLocalDb db(m_root);
    db.loadThrow(data);
    const QDateTime epoch = QDateTime::fromMSecsSinceEpoch(0);
    // A NULL time loads as the start of 1970 and is a valid time, so code using the data cannot
    // detect a missing time with isValid.
    QCOMPARE(data.data()->users.value(1)->photo_ts, epoch);
    QVERIFY(data.data()->users.value(1)->photo_ts.isValid());
    QCOMPARE(data.data()->chats.value(1)->last_ts, epoch);
    QCOMPARE(data.data()->messages.value(1)->ts, epoch);
    QCOMPARE(data.data()->messages.value(1)->rec_ts, epoch);
}

void TestKikLocalDb::pathsStayInsideStore_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "..";
    QTest::newRow("dot") << ".";
    QTest::newRow("parent-then-name") << "../x";
    QTest::newRow("absolute") << "/etc/passwd";
    QTest::newRow("backslash") << "a\\b";
    QTest::newRow("nested") << "a/b";
}

void TestKikLocalDb::pathsStayInsideStore()
{
    QFETCH(QString, name);
    KikFixture fx;
    _KikUser *u = fx.addUser(name, QStringLiteral("U"));
    _KikChat *c = fx.addChat(u);
    _KikMessage *m = fx.addMessage(c, QStringLiteral("m"), QStringLiteral("b"));
    m->content_id = name;
    // The same odd name is used in each place that a path is built from: the jid, the content id
    // and the three preview keys.
    for (const char *key : { "image:preview", "image:icon", "image:png-preview" })
        m->attachment.insert(QLatin1String(key), name);
    {
        KikLocalDb db(m_root);
        const qint64 uid = db.insertUserThrow(u);
        db.addChatMessageThrow(db.insertChatThrow(uid, c), db.insertMsgThrow(m), m->ts);
    }
    KikDataPtr data;
    KikLocalDb db(m_root);
    db.loadThrow(data);
    // The closing slash matters: without it a neighbouring folder whose name merely begins like
    // the root would pass the prefix test.
    const QString root = QDir::cleanPath(m_root.absolutePath()) + QLatin1Char('/');
    // An empty path is fine, as it means that no path was given. The prof folder itself is
    // refused, because a name like "." would resolve to the folder and not to a picture in it.
    auto inside = [&](const QString &path) {
        return path.isEmpty()
            || (QDir::cleanPath(path).startsWith(root)
                && !QDir::cleanPath(path).endsWith(QLatin1String("/prof")));
    };
    _KikMessage *loaded = data.data()->messages.values().first();
    // The name is kept as it was received and only the path made from it is dropped, so no data is
    // lost in the load.
    QCOMPARE(loaded->attachment.value(QStringLiteral("image:preview")).toString(), name);
    QVERIFY(loaded->previewPath.isEmpty());
    QVERIFY(loaded->iconPath.isEmpty());
    QVERIFY(loaded->pngPreviewPath.isEmpty());
    QVERIFY(loaded->contentPath.isEmpty());
    // The jid is first made a valid file name (separators removed); what remains must be plain.
    const QString photo = data.data()->users.values().first()->photoPath;
    QVERIFY2(inside(photo), qPrintable(photo));
    if (!photo.isEmpty())
        QCOMPARE(QFileInfo(photo).absolutePath(), db.prof.absolutePath());
}

void TestKikLocalDb::emptyStoreLoadsEmpty()
{
    KikDataPtr data;
    KikLocalDb db(m_root);
    // In the normal mode, loading from a folder without a store creates an empty one and succeeds.
    // The read-only mode treats the same situation as an error.
    db.loadThrow(data);
    QVERIFY(data.data()->users.isEmpty());
    QVERIFY(data.data()->chats.isEmpty());
    QVERIFY(data.data()->messages.isEmpty());
}

void TestKikLocalDb::readOnlyLoadLeavesCopyUnchanged_data()
{
    QTest::addColumn<CopyState>("state");
    QTest::addColumn<bool>("lockFolder");
    // Each state a kept copy can be found in has a row with a writable folder. Two of them run
    // again with the folder locked, where a reader cannot put any file beside the store.
    QTest::newRow("rollback") << CopyState::Rollback << false;
    QTest::newRow("rollback-read-only-folder") << CopyState::Rollback << true;
    QTest::newRow("wal-alone") << CopyState::WalAlone << false;
    QTest::newRow("wal-empty-companions") << CopyState::WalEmptyCompanions << false;
    QTest::newRow("wal-pending-rows") << CopyState::WalPendingRows << false;
    QTest::newRow("wal-pending-rows-read-only-folder") << CopyState::WalPendingRows << true;
    QTest::newRow("hot-journal") << CopyState::HotJournal << false;
}

void TestKikLocalDb::readOnlyLoadLeavesCopyUnchanged()
{
    QFETCH(CopyState, state);
    QFETCH(bool, lockFolder);
    TestDataHome home; // a temporary copy goes into the cache
    resetDataDirCache();
    const QStringList users
        = writeKeptCopy(m_root, state, m_tmp.filePath(QStringLiteral("scratch%1").arg(int(state))));
    // An empty list means that the copy could not be prepared, which has to be told apart from a
    // fault in the load.
    QVERIFY(!users.isEmpty());
    const QString copy = m_root.absolutePath();
    QVERIFY(backdateFolder(copy));
    if (lockFolder)
        QVERIFY(setTreeWritable(copy, false));
    // The guard also runs after a failed check, because the temporary folder can only be removed
    // once it is writable again.
    const auto unlock = qScopeGuard([&] { setTreeWritable(copy, true); });
    // Taken after all preparation, so a later difference can come from the load alone.
    const QStringList before = folderSnapshot(copy);

    {
        KikDataPtr data;
        // The inner block ends the life of this object before the folder is compared again, so
        // whatever closing it does is covered as well.
        KikLocalDb db(m_root, KikLocalDb::OpenMode::ReadOnly);
        db.loadThrow(data);
        QStringList loaded;
        for (const _KikUser *u : std::as_const(data->users))
            loaded << u->jid;
        loaded.sort();
        QCOMPARE(loaded, users);
        // There are two chats and two messages in each state: the user that is pending in "-wal"
        // has neither.
        QCOMPARE(data.chats().size(), 2);
        QCOMPARE(data.messages().size(), 2);
        for (const _KikUser *u : std::as_const(data->users)) {
            if (u->jid == QLatin1String("ann@x")) {
                // The picture path has to lead into the kept copy itself. A path into a temporary
                // copy would be dead as soon as the store object is gone.
                QCOMPARE(u->photoPath, m_root.absoluteFilePath(QStringLiteral("prof/ann@x")));
                QVERIFY(QFileInfo::exists(u->photoPath));
            }
        }
    }

    QCOMPARE(folderSnapshot(copy), before);
    // A temporary copy made for the read is gone with the object.
    const QStringList left = dataCacheDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
    resetDataDirCache();
}

void TestKikLocalDb::readOnlyMissingStoreIsAnError()
{
    // The folder exists but has no store in it, so the error is about the missing file and not
    // about the folder.
    QVERIFY(QDir().mkpath(m_root.absolutePath()));
    KikDataPtr data;
    KikLocalDb db(m_root, KikLocalDb::OpenMode::ReadOnly);
    // Written as try and catch because the text matters too: the message has to name the file, in
    // the notation of the platform. QFAIL leaves the function if nothing is thrown.
    try {
        db.loadThrow(data);
        QFAIL("no error");
    } catch (const std::runtime_error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QDir::toNativeSeparators(dbFile(m_root))),
            e.what());
    }
    QVERIFY(!db.isOpen());
    // Not only no file: the thumbs, prof and files folders that a normal open creates must not
    // appear either.
    QCOMPARE(m_root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestKikLocalDb::readOnlyRefusesWrites()
{
    // The scratch path may be empty here, as it is used only for the hot journal state.
    QVERIFY(!writeKeptCopy(m_root, CopyState::Rollback, {}).isEmpty());
    const QByteArray bytes = readTestFile(dbFile(m_root));
    KikLocalDb db(m_root, KikLocalDb::OpenMode::ReadOnly);
    _KikUser u;
    u.jid = QStringLiteral("new@x");
    try {
        db.insertUserThrow(&u);
        QFAIL("no error");
    } catch (const std::runtime_error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String("read-only")), e.what());
    }
    // This one takes no entity and inserts nothing, but it changes rows, so it has to be refused
    // as well.
    QVERIFY_THROWS_EXCEPTION(std::exception, db.updateChatsLastTsThrow());
    // Writes that bypass the store's writers meet a read-only connection.
    QVERIFY_THROWS_EXCEPTION(
        std::exception, db.openAndExecuteThrow("insert into kik_user(jid) values('x@x')"));
    // The answer 0 shows two things: a lookup still works in this mode, and the refused insert
    // left no row behind.
    QCOMPARE(db.userIdByJidThrow(&u), 0); // reading works
    // Closed before the bytes are compared, so anything the connection might write on closing
    // would be noticed.
    db.close();
    QCOMPARE(readTestFile(dbFile(m_root)), bytes);
}

QTEST_GUILESS_MAIN(TestKikLocalDb)
#include "tst_kiklocaldb.moc"
