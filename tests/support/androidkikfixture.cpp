/*
 * Builds SQLite databases with contacts, group members, messages and message content for tests to
 * read. The builder owns one raw connection and remembers its first error; from then on further
 * inserts do nothing, so callers add rows without checking each and ask ok() at the end. On top of
 * it, write() makes a small hand-picked data set, writePhone() moves that set into a phone's
 * directory layout with part of it left in the write-ahead log, addFrowns() extends an existing
 * file, and generate() makes bulk data of a chosen size.
 */
#include "androidkikfixture.h"

#include "renderins.h"
#include "sqlitefixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>
#include <sqlite3.h>

namespace {

// Created for every version. The ids count up from 1 in insertion order, so the order of the add
// calls is also the row order.
const char *const commonTables = R"sql(
CREATE TABLE android_metadata (locale TEXT);
CREATE TABLE KIKcontactsTable (
    _id INTEGER PRIMARY KEY AUTOINCREMENT, jid VARCHAR, display_name VARCHAR,
    user_name VARCHAR, in_roster INT DEFAULT 0, photo_url VARCHAR, photo_timestamp LONG,
    is_blocked INT DEFAULT 0, is_group INT DEFAULT 0, is_user_admin INT DEFAULT 0,
    group_hashtag VARCHAR, pending_in_roster INT DEFAULT 0,
    is_public_key_resolved INT DEFAULT 0);
CREATE TABLE memberTable (
    _id INTEGER PRIMARY KEY AUTOINCREMENT, group_id VARCHAR, member_jid VARCHAR,
    is_admin INT DEFAULT 0, is_banned INT DEFAULT 0);
CREATE TABLE messagesTable (
    _id INTEGER PRIMARY KEY AUTOINCREMENT, body VARCHAR, partner_jid VARCHAR, was_me INT,
    read_state INT, uid VARCHAR, length INT, timestamp LONG, bin_id VARCHAR, sys_msg VARCHAR,
    stat_msg VARCHAR, stat_user_jid VARCHAR, req_read_reciept INT DEFAULT 0,
    content_id VARCHAR, app_id VARCHAR, message_retry_count INT DEFAULT 0,
    render_instructions VARCHAR);
CREATE TABLE KIKContentTable (
    _id INTEGER PRIMARY KEY AUTOINCREMENT, content_id VARCHAR, content_type INT,
    content_name VARCHAR, content_string VARCHAR);
CREATE TABLE KIKContentURITable (
    _id INTEGER PRIMARY KEY AUTOINCREMENT, content_id VARCHAR, platform VARCHAR, type VARCHAR,
    priority VARCHAR, content_uri VARCHAR);
INSERT INTO android_metadata VALUES ('en_US');
)sql";

// Created for Version::Current alone, so a database of another version lacks these two tables.
const char *const optionalTables = R"sql(
CREATE TABLE KIKContentRetainCountTable (content_id VARCHAR PRIMARY KEY, retain_count INT);
CREATE TABLE KIKConversationStatusTable (
    jid VARCHAR PRIMARY KEY, status INT, status_timestamp LONG);
)sql";

} // namespace

AndroidKikDbBuilder::AndroidKikDbBuilder(const QString &dbPath, Version version)
{
    // SQLite creates a missing file but not its missing parent directories.
    QDir().mkpath(QFileInfo(dbPath).absolutePath());
    // The side files go along with the database: SQLite could take a leftover journal or log for
    // part of the new file of the same name.
    for (const char *suffix : { "", "-journal", "-wal", "-shm" })
        QFile::remove(dbPath + QLatin1String(suffix));
    if (sqlite3_open_v2(
            dbPath.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        // A failed open can still set m_db, which lets fail() add SQLite's reason; close()
        // releases that handle later.
        fail(QStringLiteral("open ") + dbPath);
        return;
    }
    // Test files need no protection against power loss; syncing would only slow the tests.
    exec(QStringLiteral("PRAGMA synchronous=OFF"));
    exec(QString::fromUtf8(commonTables));
    if (version == Version::Current)
        exec(QString::fromUtf8(optionalTables));
}

AndroidKikDbBuilder::AndroidKikDbBuilder(const QString &dbPath, Existing)
{
    // No create flag here, so a wrong path ends in an error instead of a new, empty database.
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr)
        != SQLITE_OK)
        fail(QStringLiteral("open ") + dbPath);
    // This setting belongs to the connection and is not stored in the file, so it has to be
    // repeated on reopening. After a failed open the call changes nothing, because exec() stops at
    // the recorded error.
    exec(QStringLiteral("PRAGMA synchronous=OFF"));
}

AndroidKikDbBuilder::~AndroidKikDbBuilder()
{
    close();
}

// Keeps the first error and drops later ones, which are mostly consequences of it. It must be
// called before another SQLite call on the connection replaces the message, and it says "closed"
// when there is no connection.
void AndroidKikDbBuilder::fail(const QString &what)
{
    if (m_error.isEmpty())
        m_error = what + QStringLiteral(": ")
            + (m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("closed"));
}

void AndroidKikDbBuilder::exec(const QString &sql)
{
    if (!ok() || !m_db)
        return fail(QStringLiteral("exec"));
    char *msg = nullptr;
    // sqlite3_exec() runs every statement in the text, which is how a whole table script goes
    // through in one call.
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &msg) != SQLITE_OK)
        fail(sql.left(60));
    // Freeing null is allowed, so success needs no separate path. The text itself is unused
    // because fail() asks the connection for it.
    sqlite3_free(msg);
}

// Returns the new row's id, or 0 after a failure. The column names go into the SQL text and the
// values are bound separately, both from the same list, so their order matches.
qint64 AndroidKikDbBuilder::insert(
    const QString &table, const QList<QPair<QString, QVariant>> &columns)
{
    if (!ok() || !m_db) {
        fail(QStringLiteral("insert"));
        return 0;
    }
    const QString sql = insertSqlText(table, columns);
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
        fail(sql);
        return 0;
    }
    const int rc = bindAndStep(stmt, columns);
    // Finalised before the result is checked, so the failure path does not leave a statement that
    // would keep the connection alive after close().
    sqlite3_finalize(stmt);
    // An insert returns no rows, so "done" is the one successful outcome of the step.
    if (rc != SQLITE_DONE) {
        fail(sql);
        return 0;
    }
    return sqlite3_last_insert_rowid(m_db);
}

// The photo timestamp and the hashtag are variants so that a caller can store NULL, which differs
// from 0 or empty text. Every contact is marked as being in the roster.
qint64 AndroidKikDbBuilder::addContact(const QString &jid, const QString &displayName,
    const QString &userName, const QVariant &photoTimestamp, bool isGroup, int isUserAdmin,
    const QVariant &groupHashtag, const QString &photoUrl)
{
    return insert(QStringLiteral("KIKcontactsTable"),
        { { "jid", jid }, { "display_name", displayName }, { "user_name", userName },
            { "in_roster", 1 }, { "photo_url", photoUrl }, { "photo_timestamp", photoTimestamp },
            { "is_group", isGroup ? 1 : 0 }, { "is_user_admin", isUserAdmin },
            { "group_hashtag", groupHashtag } });
}

void AndroidKikDbBuilder::addMember(
    const QString &groupJid, const QString &memberJid, int isAdmin, int isBanned)
{
    insert(QStringLiteral("memberTable"),
        { { "group_id", groupJid }, { "member_jid", memberJid }, { "is_admin", isAdmin },
            { "is_banned", isBanned } });
}

// The render instructions are a variant and pass through unchanged, so a test can store NULL,
// empty text or junk. The body and uid are also stored as given, while the other optional texts go
// through orNull.
qint64 AndroidKikDbBuilder::addMessage(const QString &binId, const QString &partnerJid,
    qint64 timestamp, const QString &uid, bool wasMe, const QString &body, const QString &contentId,
    const QString &appId, const QVariant &renderInstructions, const QString &sysMsg,
    const QString &statMsg)
{
    // Lets callers leave out a text with {} and get NULL in the column instead of an empty string.
    auto orNull = [](const QString &s) { return s.isEmpty() ? QVariant() : QVariant(s); };
    return insert(QStringLiteral("messagesTable"),
        { { "body", body }, { "partner_jid", orNull(partnerJid) }, { "was_me", wasMe ? 1 : 0 },
            { "read_state", 500 }, { "uid", uid }, { "length", int(body.size()) },
            { "timestamp", timestamp }, { "bin_id", binId }, { "sys_msg", orNull(sysMsg) },
            { "stat_msg", orNull(statMsg) }, { "content_id", orNull(contentId) },
            { "app_id", orNull(appId) }, { "render_instructions", renderInstructions } });
}

void AndroidKikDbBuilder::addContent(
    const QString &contentId, int contentType, const QString &name, const QString &value)
{
    insert(QStringLiteral("KIKContentTable"),
        { { "content_id", contentId }, { "content_type", contentType }, { "content_name", name },
            { "content_string", value } });
}

// Priority comes before platform in the parameters, though the table has them the other way round.
// Both are strings, so swapped arguments would compile without a warning. The type column is not
// filled and stays NULL.
void AndroidKikDbBuilder::addContentUri(
    const QString &contentId, const QString &priority, const QString &platform, const QString &uri)
{
    insert(QStringLiteral("KIKContentURITable"),
        { { "content_id", contentId }, { "platform", platform }, { "priority", priority },
            { "content_uri", uri } });
}

// Must be called before the rows that should stay in the log. Normally the last connection to
// close copies the log into the database and deletes it; this turns that off, along with the
// automatic copying during writes.
void AndroidKikDbBuilder::keepWal()
{
    if (!ok() || !m_db)
        return fail(QStringLiteral("keepWal"));
    int done = 0;
    // SQLite writes the resulting state to done, so the setting is confirmed and not just
    // requested.
    if (sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &done) != SQLITE_OK || !done)
        return fail(QStringLiteral("no checkpoint on close"));
    exec(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
}

// May be called twice, as the destructor does after an explicit call: the pointer is cleared, and
// with it later inserts turn into errors. The recorded error is kept, so ok() still answers for
// the work done before.
void AndroidKikDbBuilder::close()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
}

namespace AndroidKikFixture {

QString dbPathUnder(const QString &root)
{
    return QDir(root).absoluteFilePath(QStringLiteral("apps/kik.android/db/kikDatabase.db"));
}

QString write(const QString &root, AndroidKikDbBuilder::Version version)
{
    const QString path = dbPathUnder(root);
    AndroidKikDbBuilder b(path, version);
    const qint64 t = baseTime;
    // One transaction for the whole set; without commit() at the end, closing would discard the
    // rows.
    b.begin();
    // Alice has a hashtag and the admin flag although is_group is 0, so code that looks at those
    // columns alone would take her for a group.
    b.addContact(alice, "Alice", "alice", 1500000000123LL, false, 1, "#notagroup",
        "http://pics.example/alice");
    // Bob's photo timestamp is NULL and Carol's is 0, two separate ways of having no real time.
    b.addContact(bob, "Bob", "bob", QVariant());
    b.addContact(carol, "Carol", "carol", 0);
    b.addContact(group, "Friends", QString(), QVariant(), true, 1, "#friends");
    // A group with no display name and no hashtag, the counterpart to the fully described one
    // above.
    b.addContact(quietGroup, QString(), QString(), QVariant(), true, 0, QVariant());

    b.addMember(group, alice, 1, 0);
    b.addMember(group, bob, 0, 1);
    // The stranger is a member of the group and later sends u7, but has no row among the contacts.
    b.addMember(group, stranger, 0, 0);
    b.addMember(quietGroup, carol, 0, 0);

    // The numbers are the start and end of the smiley in the body, the end not included: in "hi
    // :)" the two characters fill 3 to 5.
    const QString smile = QString::fromLatin1(renderInsRecord(3, 5, ":)").toBase64());
    // Two records are joined before encoding, so one base64 text covers both halves of ":(:(", 0
    // to 2 and 2 to 4.
    const QString frowns = QString::fromLatin1(
        (renderInsRecord(0, 2, ":(") + renderInsRecord(2, 4, ":(")).toBase64());
    const QString unknown = QString::fromLatin1(renderInsRecord(2, 4, ":d").toBase64());
    b.addMessage(alice, alice, t + 1000, "u1", false, "hello");
    b.addMessage(alice, alice, t + 2000, "u2", true, "hi :)", {}, {}, smile);
    b.addMessage(alice, alice, t + 9000, "u3", false, "sys", {}, {}, {}, "joined");
    b.addMessage(alice, alice, t + 9500, "u4", false, "stat", {}, {}, {}, {}, "is typing");
    // Inserted after u4 but with the earliest time, t + 500, so row order and time order differ.
    // Its chat id has no contact row either.
    b.addMessage("nobody_k0@talk.kik.com", alice, t + 500, "u5", false, "lost");
    b.addMessage(group, bob, t + 3000, "u6", false, "group hi");
    b.addMessage(group, stranger, t + 4000, "u7", false, "who am i");
    // u8 and u9 share the content c1 under different app ids, so one set of content rows serves
    // two messages.
    b.addMessage(bob, bob, t + 5000, "u8", false, QString(), "c1", "com.kik.ext.gallery");
    b.addMessage(bob, bob, t + 6000, "u9", true, QString(), "c1", "com.kik.cards");
    b.addMessage(bob, bob, t + 7000, "u10", false, "card", "c2", "com.kik.cards");
    // No content or URI row exists for c3, so this message refers to nothing.
    b.addMessage(bob, bob, t + 7500, "u11", false, "bare", "c3", "com.kik.cards");
    // QString("") is stored as empty text, while the messages without this argument get the
    // default. The next message holds characters that are not base64 at all.
    b.addMessage(bob, bob, t + 8000, "u12", false, "plain :)", {}, {}, QString(""));
    b.addMessage(bob, bob, t + 8100, "u13", false, "junk :)", {}, {}, QString("@@"));
    b.addMessage(bob, bob, t + 8200, "u14", true, ":(:(", {}, {}, frowns);
    b.addMessage(bob, bob, t + 8300, "u15", false, "a :d", {}, {}, unknown);
    b.addMessage(bob, bob, t + 8400, "u16", false, "evil", "c4", "com.kik.cards");

    // c1 has rows of the types 2, 3, 4 and 5, with two names each under 2 and 3, so a reader has
    // to go by type and name together.
    b.addContent("c1", 2, "file-name", "pic.jpg");
    b.addContent("c1", 2, "app-name", "Gallery");
    b.addContent("c1", 3, "preview", "a1b2");
    b.addContent("c1", 3, "icon", "ic1");
    b.addContent("c1", 4, "k", "v");
    b.addContent("c1", 5, "ignored", "x");
    b.addContent("c2", 3, "png-preview", "p.png");
    b.addContent("c2", 2, "app-name", "sticker");
    // Used as file names, these values would climb out of the directory they are joined to, name
    // its parent, or reach into a subdirectory.
    b.addContent("c4", 3, "preview", "../evil");
    b.addContent("c4", 3, "icon", "..");
    b.addContent("c4", 3, "png-preview", "a/b");
    // Interleaved content ids: the loader must still give each its own rows in row order.
    b.addContentUri("c1", "1", "android", "http://u/c1-first");
    b.addContentUri("c2", "0", "cards", "http://u/c2-only");
    b.addContentUri("c1", "2", "ios", "http://u/c1-second");
    b.addContentUri("c1", "3", "", "http://u/c1-third");
    // No message and no content row uses c9.
    b.addContentUri("c9", "0", "", "http://u/orphan");
    b.commit();
    // One check covers every call since the constructor, because the first error sticks. Failure
    // is reported as an empty path.
    if (!b.ok()) {
        qWarning() << "android fixture:" << b.error();
        return QString();
    }
    return path;
}

QString phoneDbPath(const QString &phoneDir)
{
    return QDir(phoneDir).absoluteFilePath(
        QStringLiteral("data/data/kik.android/databases/kikDatabase.db"));
}

QString phoneThumbsDir(const QString &phoneDir)
{
    return QDir(phoneDir).absoluteFilePath(
        QStringLiteral("data/data/kik.android/files/staging/thumbs"));
}

// The bytes follow from the name alone, so a test can work out what a file must contain: for
// "a1b2" that is 10 + 4 characters and 3000 times x, 3014 bytes. It is not image data.
QByteArray thumbnail(const QString &name)
{
    return QByteArray("thumbnail ") + name.toUtf8() + QByteArray(3000, 'x');
}

// The two messages differ only in id, time and whether the record carries the extra value
// "frown01". No transaction is opened, so each insert commits by itself.
bool addFrowns(const QString &dbPath)
{
    AndroidKikDbBuilder b(dbPath, AndroidKikDbBuilder::Existing {});
    const auto base64 = [](const QByteArray &blob) { return QString::fromLatin1(blob.toBase64()); };
    b.addMessage(bob, bob, baseTime + 8500, frownWithValue, false, ":(", {}, {},
        base64(renderInsRecord(0, 2, ":(", "frown01")));
    b.addMessage(bob, bob, baseTime + 8600, frownWithoutValue, false, ":(", {}, {},
        base64(renderInsRecord(0, 2, ":(")));
    // Closed before the check, so the file is complete and no longer open when the result is
    // returned.
    b.close();
    if (!b.ok())
        qWarning() << "android fixture: frowns:" << b.error();
    return b.ok();
}

// Builds the database in a staging directory first, then moves it to the place a phone would have
// it. Returns the final path, or an empty string if any step fails.
QString writePhone(const QString &phoneDir)
{
    const QString staging = QDir(phoneDir).absoluteFilePath(QStringLiteral(".fixture"));
    const QString built = write(staging);
    if (built.isEmpty())
        return QString();
    {
        // This inner block closes the connection before the files are moved. keepWal() comes
        // before the message, so that message is found in the log and not in the main file.
        AndroidKikDbBuilder b(built, AndroidKikDbBuilder::Existing {});
        b.keepWal();
        b.addMessage(alice, alice, baseTime + 9900, walOnlyUid, false, "only in the wal");
        b.close();
        if (!b.ok()) {
            qWarning() << "android phone fixture:" << b.error();
            return QString();
        }
    }
    const QString target = phoneDbPath(phoneDir);
    QDir().mkpath(QFileInfo(target).absolutePath());
    // SQLite finds the log by the database's name, so the files have to move together under the
    // same new name.
    for (const char *suffix : { "", "-wal", "-shm" }) {
        // QFile::rename() does not overwrite, so files of an earlier run have to go first.
        QFile::remove(target + QLatin1String(suffix));
        // A side file that was not built is skipped; only a failed move is an error.
        if (QFile::exists(built + QLatin1String(suffix))
            && !QFile::rename(built + QLatin1String(suffix), target + QLatin1String(suffix))) {
            qWarning() << "android phone fixture: cannot move" << built << suffix;
            return QString();
        }
    }
    QDir(staging).removeRecursively();
    const QDir thumbs(phoneThumbsDir(phoneDir));
    thumbs.mkpath(QStringLiteral("."));
    // The thumbnail names that c1 and c2 refer to in write(). Those of c4 get no file.
    for (const QString &name :
        { QStringLiteral("a1b2"), QStringLiteral("ic1"), QStringLiteral("p.png") }) {
        QFile file(thumbs.absoluteFilePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(thumbnail(name)) < 0) {
            qWarning() << "android phone fixture: cannot write" << file.fileName();
            return QString();
        }
    }
    return target;
}

// Fills a new database with a predictable pattern, so equal arguments give equal rows. chats must
// be above zero, since the message loop divides by it.
bool generate(const QString &dbPath, int messages, int chats, int contentPercent, int previews)
{
    AndroidKikDbBuilder b(dbPath);
    b.begin();
    // The first tenth of the chats are groups and the rest are users: 100 chats give jids 0 to 9
    // for groups and 10 to 99 for users. Below 10 chats there are no groups.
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
        // Takes the next eight users and wraps around at the end: with 100 chats, group 1 gets
        // jids 18 to 25. A group needs at least 10 chats and so 9 users, which keeps its eight
        // members distinct. The first one is the admin.
        for (int k = 0; k < 8; ++k)
            b.addMember(jids[g], jids[groups + (g * 8 + k) % (chats - groups)], k == 0, 0);
    }
    // In "hello :) how are you" the smiley fills characters 6 to 8, so this record fits just the
    // smiley text used below.
    const QString smile = QString::fromLatin1(renderInsRecord(6, 8, ":)").toBase64());
    int contents = 0;
    for (int i = 0; i < messages; ++i) {
        const int chat = i % chats;
        const bool group = chat < groups;
        // In a group the partner is the sender, taken in turn from all users and not from that
        // group's members: with 100 chats, message 205 is in chat 5 and comes from jid 10 + 205 %
        // 90 = 35.
        const QString partner = group ? jids[groups + i % (chats - groups)] : jids[chat];
        // Picks the first messages of each hundred: at 25 percent, numbers 0 to 24, 100 to 124 and
        // so on.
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
            // With previews above zero the names repeat in a cycle, so 3 gives prev-0, prev-1,
            // prev-2, prev-0; otherwise each content has its own. The cycle counts contents, not
            // messages, and so has no gaps where messages carry none.
            b.addContent(contentId, 3, QStringLiteral("preview"),
                QStringLiteral("prev-%1").arg(previews > 0 ? contents % previews : i));
            ++contents;
            b.addContentUri(contentId, QStringLiteral("0"), QStringLiteral("android"),
                QStringLiteral("http://cdn.example/%1").arg(i));
        }
    }
    b.commit();
    // Checked after the commit, so a failed commit counts as a failure too.
    if (!b.ok())
        qWarning() << "generating failed:" << b.error();
    return b.ok();
}

} // namespace AndroidKikFixture
