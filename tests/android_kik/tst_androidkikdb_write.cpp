/*
 * Tests the write side of AndroidKikDb against real SQLite files. Template databases for the two
 * schema versions are built once, and each data row then works on a fresh copy, so rows cannot see
 * each other's writes. In the table-driven test a lambda builds messages or users in a KikFixture,
 * passes them to the writers and returns their results as text; the same file is then queried over
 * a separate connection and compared with expected strings. The second test writes a whole group
 * chat in one transaction and checks that the loader gives back what was written. Row ids in the
 * expectations depend on how many rows the templates already hold.
 */
#include "androidkikdb.h"
#include "androidkikfixture.h"
#include "kikentity.h"
#include "kikfixture.h"
#include "renderins.h"
#include "sqlite_qt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

using namespace AndroidKikFixture;
using Version = AndroidKikDbBuilder::Version;

// One row's writes on a copy of the fixture; returns the writers' results as text.
using Writes = std::function<QString(AndroidKikDb &db, KikFixture &f)>;
// Lets QTest::addColumn and QFETCH carry the type inside a QVariant, which is how Qt Test stores
// the cells of a data table.
Q_DECLARE_METATYPE(Writes)
Q_DECLARE_METATYPE(Version)

namespace {

// The rows of a query on a connection of its own: columns joined by "|", rows by ";", NULL
// shown as "NULL" so that it differs from empty text.
QString dump(const QString &dbPath, const QString &sql)
{
    Sqlite3DB db;
    // Read-only, so a check can't change what it looks at, and SQLite won't create an empty
    // database when the path is wrong.
    db.openThrow(dbPath, SQLITE_OPEN_READONLY);
    Sqlite3Cursor c = db.queryThrow(sql);
    QStringList rows;
    while (c.moveNext()) {
        const Sqlite3Row r = c.getRow();
        QStringList columns;
        // The expected strings list columns in the order of the select, so this relies on keys()
        // giving them in that order.
        for (const QString &k : r.keys())
            columns << (r.val(k).isValid() ? r.val(k).toString() : QStringLiteral("NULL"));
        rows << columns.join(QLatin1Char('|'));
    }
    // No rows gives an empty string, as does a single row with one empty text column. A query that
    // has to tell these apart should use count(*), or group_concat, which yields NULL over no
    // rows.
    return rows.join(QLatin1Char(';'));
}

// The content properties of one content id in row order, as "type:name=value".
QString contentOf(const char *contentId)
{
    // The inner select fixes the order, since group_concat takes rows as they are delivered. A
    // property whose content_string is NULL makes the whole concatenation NULL and is left out by
    // group_concat, so it would show up as a missing entry. The id is pasted into the SQL text and
    // must not contain a quote.
    return QStringLiteral(
        "select group_concat(content_type||':'||content_name||'='||content_string, ' ') from "
        "(select * from KIKContentTable where content_id='%1' order by _id)")
        .arg(QLatin1String(contentId));
}

// Ordering by rowid shows the order of insertion, so "pv1=1 n1=1" also says that the preview was
// counted before the content id.
const QString retainCounts
    = QStringLiteral("select group_concat(content_id||'='||retain_count, ' ') from "
                     "(select * from KIKContentRetainCountTable order by rowid)");

// The smiley character the loader makes of ":)".
const QString smiley = QString(QChar(0xE056));

// Joins results with spaces, such as "17 17 1 0". Callers put writer calls straight into the
// braces and depend on C++ evaluating a braced list from left to right: an insert listed before a
// lookup has run by the time the lookup does. Ordinary function arguments would not give that
// guarantee.
QString text(std::initializer_list<qint64> values)
{
    QStringList out;
    for (qint64 v : values)
        out << QString::number(v);
    return out.join(QLatin1Char(' '));
}

// A message in a new chat with alice, carrying content.
_KikMessage *withContent(KikFixture &f, const QString &uid, const QString &contentId,
    const QString &appId, const QVariantHash &attachment)
{
    // The message exists only in memory. The rows using this helper call insertAttachmentThrow()
    // alone, so they also show that attachments can be written without a messagesTable row for the
    // uid.
    _KikChat *chat = f.addChat(f.addUser(alice, QStringLiteral("Alice")));
    _KikMessage *m = f.addMessage(chat, uid, QString());
    m->content_id = contentId;
    m->app_id = appId;
    m->attachment = attachment;
    return m;
}

// A null name or an invalid size leaves the entry out altogether, while "" and 0 put it in with
// that value. The rows below use this to test missing and unusable values separately.
QVariantHash gallery(const QString &fileName, const QVariant &fileSize)
{
    QVariantHash att { { "string:file-url", "http://f/1" } };
    if (!fileName.isNull())
        att.insert("string:file-name", fileName);
    if (fileSize.isValid())
        att.insert("string:file-size", fileSize);
    return att;
}

// Sender, kind of message and chat as columns of messagesTable.
const QString messageColumns = QStringLiteral(
    "select was_me, req_read_reciept, read_state, partner_jid, bin_id, timestamp, content_id, "
    "app_id from messagesTable where uid='w1'");
// Looks only at _id 6, the first id free in the template, so the contact under test has to be the
// first one its row inserts.
const QString userColumns = QStringLiteral(
    "select jid, display_name, user_name, in_roster, photo_url, photo_timestamp, is_group, "
    "pending_in_roster, group_hashtag, is_public_key_resolved, is_blocked from KIKcontactsTable "
    "where _id=6");
// Qt Test compares this with the logged text as a whole, so it has to change together with the
// message in insertMsgThrow().
const char *const skipLine
    = "AndroidKikDb::insertMsgThrow: skip message, !msg || !msg->chat || !msg->chat->user";
constexpr qint64 firstTime = 1420070460000LL; // the first KikFixture message

} // namespace

class TestAndroidKikDbWrite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void writes_data();
    void writes();
    void writtenRowsLoadBack_data();
    void writtenRowsLoadBack();

private:
    // Returns the path of a fresh copy, or an empty string if copying failed. The name becomes a
    // folder, so it must be usable as one and must differ between rows.
    QString copyOf(Version version, const QString &name);

    // Removes the templates and all copies when the test object is destroyed.
    QTemporaryDir m_tmp;
    // Paths of the template files. Tests only copy from them; writing to one directly would shift
    // the row ids expected by later rows.
    QString m_current;
    QString m_older;
};

// Qt Test runs this before the other test functions and skips them if it fails, so they can take
// both templates as present.
void TestAndroidKikDbWrite::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    m_current = write(m_tmp.filePath("template-current"));
    m_older = write(m_tmp.filePath("template-older"), Version::Older);
    QVERIFY(!m_current.isEmpty() && !m_older.isEmpty());
}

QString TestAndroidKikDbWrite::copyOf(Version version, const QString &name)
{
    const QString dir = m_tmp.filePath(name);
    QDir().mkpath(dir);
    const QString path = dir + "/kikDatabase.db";
    // QFile::copy refuses to overwrite, so a leftover file of the same name would make the copy
    // fail. Removing a file that isn't there does no harm.
    QFile::remove(path);
    return QFile::copy(version == Version::Current ? m_current : m_older, path) ? path : QString();
}

// Each row gives the schema version, the writes, the text they return, and then queries and
// expected results paired by index. The row's tag also names the folder of its database copy, so
// tags have to be unique.
void TestAndroidKikDbWrite::writes_data()
{
    QTest::addColumn<Version>("version");
    QTest::addColumn<Writes>("writes");
    QTest::addColumn<QString>("returned");
    QTest::addColumn<QStringList>("queries");
    QTest::addColumn<QStringList>("expected");

    // Messages: the fixture's rows 1..16 come first, so the first new row is 17.
    QTest::newRow("sent-by-owner")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               _KikChat *c = f.addChat(f.addUser(alice, "Alice"));
               // The insert returns the new row id, 17, and the uid lookup finds the same row.
               // "u1" is a message of the template with id 1, and an unknown uid gives 0.
               const qint64 id = db.insertMsgThrow(f.addMessage(c, "w1", "hi", true));
               return text({ id, db.msgIdByUidThrow("w1"), db.msgIdByUidThrow("u1"),
                   db.msgIdByUidThrow("nope") });
           })
        << "17 17 1 0" << QStringList { messageColumns }
        << QStringList { QStringLiteral("1|0|500|NULL|%1|%2|NULL|NULL").arg(alice).arg(firstTime) };
    // An empty uid, like a missing one, names no row, not even the one just written with it.
    QTest::newRow("empty-uid")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               _KikChat *c = f.addChat(f.addUser(alice, "Alice"));
               const qint64 id = db.insertMsgThrow(f.addMessage(c, "", "hi", true));
               // Both lookups give 0 although row 17 was stored with an empty uid, which the count
               // query confirms.
               return text({ id, db.msgIdByUidThrow(""), db.msgIdByUidThrow(QString()) });
           })
        << "17 0 0" << QStringList { "select count(*) from messagesTable where uid=''" }
        << QStringList { "1" };
    QTest::newRow("received-in-group-with-content")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               _KikUser *sender = f.addUser(bob, "Bob");
               _KikChat *c = f.addChat(f.addGroup(group, "Friends", { sender }));
               // With a sender the row becomes "0|1|500|bob|group|...": not the owner's, read
               // receipt requested, bob as partner and the group as bin_id.
               _KikMessage *m = f.addMessage(c, "w1", "yo", false, sender);
               m->content_id = "n1";
               m->app_id = "com.kik.cards";
               return text({ db.insertMsgThrow(m) });
           })
        << "17" << QStringList { messageColumns }
        << QStringList {
               QStringLiteral("0|1|500|%1|%2|%3|n1|com.kik.cards").arg(bob, group).arg(firstTime)
           };

    // Bodies: the length counts UTF-16 code units of the body as written.
    const QByteArray spans = renderInsRecord(4, 6, ":)") + renderInsRecord(7, 9, "<3");
    // Without render instructions the typed ":)" is left alone and the column stays NULL. The
    // length is 5 for "plain", 1 for the space, 2 for ":)", 1 for the space and 2 for the emoji's
    // surrogate pair, 11 in all.
    QTest::newRow("body-without-render-ins")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               _KikChat *c = f.addChat(f.addUser(alice, "Alice"));
               return text({ db.insertMsgThrow(f.addMessage(c, "w1", "plain :) 😀")) });
           })
        << "17"
        << QStringList { "select body, length, render_instructions from messagesTable "
                         "where uid='w1'" }
        << QStringList { "plain :) 😀|11|NULL" };
    QTest::newRow("body-with-render-ins")
        << Version::Current << Writes([spans](AndroidKikDb &db, KikFixture &f) {
               _KikChat *c = f.addChat(f.addUser(alice, "Alice"));
               // In memory each smiley is one character, so this body has 7 code units. Written
               // out, the characters turn back into the texts from render_ins: "a" is at 0, the
               // emoji at 1 and 2, a space at 3, ":)" at 4 to 6, "x" at 6 and "<3" at 7 to 9, ends
               // exclusive. That gives length 9 and matches the spans, which are stored as base64.
               _KikMessage *m = f.addMessage(c, "w1", "a😀 " + smiley + "x" + QChar(0xE022));
               m->render_ins = spans;
               return text({ db.insertMsgThrow(m) });
           })
        << "17"
        << QStringList { "select body, length, render_instructions from messagesTable "
                         "where uid='w1'" }
        << QStringList { "a😀 :)x<3|9|" + QString::fromLatin1(spans.toBase64()) };
    QTest::newRow("skips-message-without-chat-or-user")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               _KikMessage *orphan = f.addMessage(nullptr, "w0", "no chat");
               _KikMessage *userless = f.addMessage(f.addChat(nullptr), "w1", "no user");
               _KikMessage *next = f.addMessage(f.addChat(f.addUser(alice, "Alice")), "w2", "kept");
               // One expectation for each of the three skipped messages, set before the writers
               // run. Qt Test reports a failure if an expected message never comes, so this also
               // proves that each skip is logged. The kept message still gets id 17, so a skip
               // uses up no id.
               for (int i = 0; i < 3; ++i)
                   QTest::ignoreMessage(QtDebugMsg, skipLine);
               return text({ db.insertMsgThrow(nullptr), db.insertMsgThrow(orphan),
                   db.insertMsgThrow(userless), db.insertMsgThrow(next) });
           })
        << "0 0 0 17"
        << QStringList { "select group_concat(uid) from messagesTable where _id > 16" }
        << QStringList { "w2" };

    // Users: the contacts table has rows 1..5, so the first new one is 6.
    QTest::newRow("contact") << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
        // A null user returns 0 and takes no id, so dave becomes 6. The lookups then find dave at
        // 6 and alice at 1 from the template, and give 0 for an unknown jid.
        _KikUser *dave = f.addUser("dave_k4@talk.kik.com", "Dave");
        return text(
            { db.insertUserThrow(nullptr), db.insertUserThrow(dave), db.userIdByJidThrow(dave->jid),
                db.userIdByJidThrow(alice), db.userIdByJidThrow("nobody@talk.kik.com") });
    }) << "0 6 6 1 0" << QStringList { userColumns }
                             << QStringList {
                                    "dave_k4@talk.kik.com|Dave|dave_k4|1|NULL|NULL|0|1|NULL|1|0"
                                };
    // A jid is a value: quotes in it are stored and looked up as they are, never read as SQL.
    QTest::newRow("contact-jid-with-quotes")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               // The jid holds both kinds of quote, as either could end a literal if it were
               // pasted into SQL. The last two lookups would then turn into conditions true for
               // every row and return some id instead of 0.
               _KikUser *odd = f.addUser("o'neil\"_k4@talk.kik.com", "O'Neil");
               return text({ db.insertUserThrow(odd), db.userIdByJidThrow(odd->jid),
                   db.userIdByJidThrow("x' or '1'='1"), db.userIdByJidThrow("x\" or \"1\"=\"1") });
           })
        << "6 6 0 0" << QStringList { userColumns }
        << QStringList { "o'neil\"_k4@talk.kik.com|O'Neil|o'neil\"_k4|1|NULL|NULL|0|1|NULL|1|0" };
    QTest::newRow("group-keeps-its-stored-name")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               // The group has no name here, and display_name is expected as empty text, not NULL;
               // dump() keeps the two apart. The photo time is stored in milliseconds, and
               // group_tab goes into group_hashtag.
               _KikUser *g
                   = f.addGroup("1100999_g@groups.kik.com", QString(), { f.addUser(bob, "Bob") });
               g->group_tab = "#club";
               g->photo_url = "http://p/g";
               g->photo_ts = QDateTime::fromMSecsSinceEpoch(1500000000123LL);
               return text({ db.insertUserThrow(g) });
           })
        << "6" << QStringList { userColumns }
        << QStringList {
               "1100999_g@groups.kik.com||1100999_g|1|http://p/g|1500000000123|1|1|#club|1|0"
           };

    // Members: the fixture has rows 1..4, among them group/alice.
    QTest::newRow("member-written-once")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               _KikUser *dave = f.addUser("dave_k4@talk.kik.com", "Dave");
               _KikUser *a = f.addUser(alice, "Alice");
               // The final 1 makes the first member, dave, an admin, which the expected is_admin
               // of 1 relies on.
               _KikUser *g = f.addGroup(group, "Friends", { dave, a }, 1);
               // The template already has alice in this group, not banned. Her expected is_banned
               // stays 0, so a known member is skipped and not updated.
               g->members[1].is_banned = true;
               const _KikGroupMember noMember { g, nullptr, false, false };
               const _KikGroupMember noGroup { nullptr, dave, false, false };
               db.insertMemberThrow(&g->members[0]);
               // Repeated on purpose: the query for ids above 4 must still find a single row for
               // dave.
               db.insertMemberThrow(&g->members[0]);
               db.insertMemberThrow(&g->members[1]);
               db.insertMemberThrow(&noMember);
               db.insertMemberThrow(&noGroup);
               db.insertMemberThrow(nullptr);
               return QString();
           })
        << QString()
        << QStringList { "select group_id, member_jid, is_admin, is_banned from memberTable "
                         "where _id > 4",
               "select is_banned from memberTable where member_jid='" + alice + "'" }
        << QStringList { group + "|dave_k4@talk.kik.com|1|0", "0" };

    // Media attachments: images first, then the fixed properties; other entries left out.
    QTest::newRow("gallery")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               // Covers what the gallery writer replaces and drops: the app name is written as
               // "Gallery" whatever the attachment says, and "string:other", the extra entry and
               // the URI list leave no trace. Of the three images only the preview gets a retain
               // count, ahead of the content id's own.
               QVariantHash att = gallery("photo.jpg", "2048");
               att.insert("image:preview", "pv1");
               att.insert("image:icon", "ic1");
               att.insert("image:png-preview", "png1");
               att.insert("string:app-name", "Photos");
               att.insert("string:other", "x");
               att.insert("extra:e", "y");
               att.insert("uri", QVariantList { QVariantHash { { "value", "http://u" } } });
               db.insertAttachmentThrow(withContent(f, "w1", "n1", "com.kik.ext.gallery", att));
               return QString();
           })
        << QString()
        << QStringList { contentOf("n1"), retainCounts,
               "select count(*) from KIKContentURITable where content_id='n1'" }
        << QStringList { "3:preview=pv1 3:icon=ic1 3:png-preview=png1 2:app-name=Gallery "
                         "2:file-size=2048 2:file-name=photo.jpg 2:allow-forward=true "
                         "2:file-url=http://f/1",
               "pv1=1 n1=1", "0" };
    QTest::newRow("video-name-without-suffix-size-zero")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               // A name without a suffix is replaced by the content id, and a size of 0 is left
               // out instead of being stored. The video app id adds the layout property, and with
               // no preview only the content id is counted.
               db.insertAttachmentThrow(
                   withContent(f, "w1", "n1", "com.kik.ext.video-camera", gallery("clip", 0)));
               return QString();
           })
        << QString() << QStringList { contentOf("n1"), retainCounts }
        << QStringList { "2:app-name=Gallery 2:file-name=n1 2:allow-forward=true "
                         "2:layout=video 2:file-url=http://f/1",
               "n1=1" };
    QTest::newRow("camera-name-and-size-missing")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               db.insertAttachmentThrow(
                   withContent(f, "w1", "n1", "com.kik.ext.camera", gallery({}, {})));
               return QString();
           })
        << QString() << QStringList { contentOf("n1") }
        << QStringList {
               "2:app-name=Gallery 2:file-name=n1 2:allow-forward=true 2:file-url=http://f/1"
           };
    QTest::newRow("gallery-name-empty-size-not-a-number")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               // An empty name and a size that doesn't parse as a number end up the same as
               // missing ones, so the expected text equals that of the camera row.
               db.insertAttachmentThrow(
                   withContent(f, "w1", "n1", "com.kik.ext.gallery", gallery("", "12kb")));
               return QString();
           })
        << QString() << QStringList { contentOf("n1") }
        << QStringList {
               "2:app-name=Gallery 2:file-name=n1 2:allow-forward=true 2:file-url=http://f/1"
           };

    // Content cards: every string and extra entry in key order; URI rows from the list.
    QTest::newRow("card-in-key-order-with-uris")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               // QVariantHash has no fixed order, so the writer has to sort for the result to be
               // repeatable. Images come first, then whole keys are sorted, which puts "extra:"
               // before "string:". Unlike a gallery item, a card keeps its own app name. "other"
               // has no known prefix and is dropped. Each URI map gives a row, even the empty one:
               // a missing priority becomes 0, other missing fields NULL.
               const QVariantHash att { { "string:title", "T" }, { "string:app-name", "sticker" },
                   { "string:zeta", "z" }, { "string:alpha", "a" }, { "extra:m", "1" },
                   { "extra:b", "2" }, { "string:layout", "article" },
                   { "string:file-url", "http://c" }, { "image:icon", "ci" }, { "other", "o" },
                   { "uri",
                       QVariantList { QVariantHash { { "priority", "2" }, { "platform", "android" },
                                          { "value", "u1" } },
                           QVariantHash { { "platform", "ios" } },
                           QVariantHash { { "value", "u3" } }, QVariantHash {} } } };
               db.insertAttachmentThrow(withContent(f, "w1", "n1", "com.kik.cards", att));
               return QString();
           })
        << QString()
        << QStringList { contentOf("n1"), retainCounts,
               "select priority, platform, content_uri, type from KIKContentURITable "
               "where content_id='n1' order by _id" }
        << QStringList { "3:icon=ci 4:b=2 4:m=1 2:alpha=a 2:app-name=sticker "
                         "2:file-url=http://c 2:layout=article 2:title=T 2:zeta=z",
               "n1=1", "2|android|u1|NULL;0|ios|NULL|NULL;0|NULL|u3|NULL;0|NULL|NULL|NULL" };
    // The fixture holds a URI row of "c9" and no properties of it.
    QTest::newRow("card-uris-present-already")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               // Stored URIs and stored properties are checked separately: the old URI row stays
               // and the new one is not added, yet the properties are still written.
               const QVariantHash att { { "string:app-name", "sticker" },
                   { "uri", QVariantList { QVariantHash { { "value", "http://new" } } } } };
               db.insertAttachmentThrow(withContent(f, "w1", "c9", "com.kik.cards", att));
               return QString();
           })
        << QString()
        << QStringList { contentOf("c9"),
               "select group_concat(content_uri) from KIKContentURITable where content_id='c9'" }
        << QStringList { "2:app-name=sticker", "http://u/orphan" };

    // Once per content id: a second message of the same content, and one of a content the
    // phone has ("c1", six rows), write nothing; the retain counts set in between stay.
    QTest::newRow("same-content-twice")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               QVariantHash att = gallery("photo.jpg", "10");
               att.insert("image:preview", "pv1");
               db.insertAttachmentThrow(withContent(f, "w1", "n1", "com.kik.ext.gallery", att));
               // Moves the counts away from 1, so a second write that set them again would show as
               // 1 instead of 5.
               db.executeThrow(Sqlite3Sql("update KIKContentRetainCountTable set retain_count=5"));
               // The changed name would appear in the properties if the second message overwrote
               // the first one's content.
               att.insert("string:file-name", "other.jpg");
               db.insertAttachmentThrow(withContent(f, "w2", "n1", "com.kik.ext.gallery", att));
               db.insertAttachmentThrow(withContent(f, "w3", "c1", "com.kik.ext.gallery", att));
               return QString();
           })
        << QString()
        << QStringList { contentOf("n1"), retainCounts,
               "select count(*) from KIKContentTable where content_id='c1'" }
        << QStringList { "3:preview=pv1 2:app-name=Gallery 2:file-size=10 2:file-name=photo.jpg "
                         "2:allow-forward=true 2:file-url=http://f/1",
               "pv1=5 n1=5", "6" };
    QTest::newRow("nothing-without-content-id-or-entries")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &f) {
               // A null message, an empty content id and an attachment without entries each write
               // nothing: the template's 11 properties remain and no retain count appears.
               db.insertAttachmentThrow(nullptr);
               db.insertAttachmentThrow(
                   withContent(f, "w1", "", "com.kik.ext.gallery", gallery("a.jpg", 1)));
               db.insertAttachmentThrow(withContent(f, "w2", "n1", "com.kik.ext.gallery", {}));
               return QString();
           })
        << QString()
        << QStringList { "select count(*) from KIKContentTable",
               "select count(*) from KIKContentRetainCountTable" }
        << QStringList { "11", "0" };
    QTest::newRow("retain-count-replaced")
        << Version::Current << Writes([](AndroidKikDb &db, KikFixture &) {
               db.insertRetainCountThrow("r1", 1);
               // The second call must replace the first value; a second row would show as two "r1"
               // entries.
               db.insertRetainCountThrow("r1", 3);
               return QString();
           })
        << QString() << QStringList { retainCounts } << QStringList { "r1=3" };

    // An older messenger version has no retain counts: the attachment goes in without them.
    QTest::newRow("older-version-without-retain-counts")
        << Version::Older << Writes([](AndroidKikDb &db, KikFixture &f) {
               QVariantHash att = gallery("photo.jpg", "10");
               att.insert("image:preview", "pv1");
               db.insertAttachmentThrow(withContent(f, "w1", "n1", "com.kik.ext.gallery", att));
               // Returns 0 where the table doesn't exist, and the sqlite_master query checks that
               // the call didn't create it.
               return text({ db.insertRetainCountThrow("r1", 1) });
           })
        << "0"
        << QStringList { contentOf("n1"),
               "select count(*) from sqlite_master where name like '%RetainCount%'" }
        << QStringList { "3:preview=pv1 2:app-name=Gallery 2:file-size=10 2:file-name=photo.jpg "
                         "2:allow-forward=true 2:file-url=http://f/1",
               "0" };
}

void TestAndroidKikDbWrite::writes()
{
    QFETCH(Version, version);
    QFETCH(Writes, writes);
    QFETCH(QString, returned);
    QFETCH(QStringList, queries);
    QFETCH(QStringList, expected);
    // Checked first because the loop below indexes expected by the position in queries.
    QCOMPARE(queries.size(), expected.size());

    const QString path = copyOf(version, QTest::currentDataTag());
    QVERIFY(!path.isEmpty());
    KikFixture f;
    QString got;
    // An exception leaving a test function would end the whole run; this way only the current row
    // fails, with the error text.
    try {
        // The rows call the writers without openDbThrow() or a transaction, so the writers must
        // work without either. The object is gone at the end of the block, before dump() opens the
        // file.
        AndroidKikDb db(QDir(QFileInfo(path).absolutePath()), path);
        got = writes(db, f);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    QCOMPARE(got, returned);
    for (int i = 0; i < queries.size(); ++i)
        QCOMPARE(dump(path, queries.at(i)), expected.at(i));
}

void TestAndroidKikDbWrite::writtenRowsLoadBack_data()
{
    QTest::addColumn<Version>("version");
    QTest::newRow("current") << Version::Current;
    QTest::newRow("older") << Version::Older;
}

// What the writers put in reads back through the loader as the messages that were written.
void TestAndroidKikDbWrite::writtenRowsLoadBack()
{
    QFETCH(Version, version);
    const QString path = copyOf(version, QStringLiteral("load-back-") + QTest::currentDataTag());
    QVERIFY(!path.isEmpty());

    KikFixture f;
    _KikUser *dave = f.addUser("dave_k4@talk.kik.com", "Dave");
    _KikUser *erin = f.addUser("erin_k5@talk.kik.com", "Erin");
    _KikUser *club = f.addGroup("1100999_g@groups.kik.com", "Club", { dave, erin }, 1);
    _KikChat *chat = f.addChat(club);
    // The smiley sits at index 3 and is written as ":)", hence the span 3 to 5. Loading has to
    // turn it back into one character for the bodies to match.
    _KikMessage *plain = f.addMessage(chat, "w1", "hi " + smiley, true);
    plain->render_ins = renderInsRecord(3, 5, ":)");
    _KikMessage *card = f.addMessage(chat, "w2", "look", false, erin);
    card->content_id = "n1";
    card->app_id = "com.kik.cards";
    // Uses only entries the card writer keeps, since a dropped one would make the loaded
    // attachment differ. The URI has its priority set because a missing one is stored as 0.
    card->attachment = { { "string:app-name", "sticker" }, { "string:title", "T" },
        { "extra:k", "v" }, { "image:png-preview", "p1" },
        { "uri",
            QVariantList { QVariantHash {
                { "priority", "1" }, { "platform", "android" }, { "value", "http://u" } } } } };
    {
        AndroidKikDb db(QDir(QFileInfo(path).absolutePath()), path);
        db.openDbThrow();
        // Users, members and messages go in as one transaction. Without the commit at the end, the
        // loader below would find none of them.
        db.beginTran();
        for (_KikUser *u : { dave, erin, club })
            QVERIFY(db.insertUserThrow(u) > 0);
        for (const _KikGroupMember &m : club->members)
            db.insertMemberThrow(&m);
        for (_KikMessage *m : chat->messages) {
            // An id of 0 means the message was skipped, so it counts as a failure here.
            QVERIFY(db.insertMsgThrow(m) > 0);
            // Also called for the plain message, which has no content id and so writes nothing.
            db.insertAttachmentThrow(m);
        }
        db.commitTran();
    }

    KikDataPtr data;
    AndroidKikDb(QDir(QFileInfo(path).absolutePath()), path).loadThrow(data);
    // Indexed by uid because the template's own messages are loaded too. The pointers come from
    // data, which must stay alive as long as this hash is used.
    QHash<QString, const _KikMessage *> loaded;
    for (const _KikMessage *m : data->messages)
        loaded.insert(m->uid, m);
    for (const _KikMessage *m : chat->messages) {
        const _KikMessage *l = loaded.value(m->uid);
        QVERIFY2(l, qPrintable(m->uid));
        QCOMPARE(l->body, m->body);
        QCOMPARE(l->render_ins, m->render_ins);
        QCOMPARE(l->ts, m->ts);
        QCOMPARE(l->was_me, m->was_me);
        QCOMPARE(l->content_id, m->content_id);
        QCOMPARE(l->app_id, m->app_id);
        QCOMPARE(l->attachment, m->attachment);
        QVERIFY(l->chat && l->chat->user);
        // The loader builds its own objects, so users are compared by jid and not by pointer.
        QCOMPARE(l->chat->user->jid, club->jid);
        // The target user may be null on either side; that case is compared as an empty jid.
        QCOMPARE(l->target_user ? l->target_user->jid : QString(),
            m->target_user ? m->target_user->jid : QString());
    }
    // The lookup needs no null check, as the loop above has already verified the message, its chat
    // and its user. The local name hides the fixture's group jid.
    const _KikUser *group = loaded.value("w1")->chat->user;
    QVERIFY(group->is_group);
    QCOMPARE(group->group_tab, club->group_tab);
    QStringList members;
    for (const _KikGroupMember &m : group->members)
        members << QStringLiteral("%1 %2").arg(m.member->jid).arg(m.is_admin);
    // Sorted so that the check doesn't depend on the order in which members are loaded; dave's jid
    // sorts before erin's. The 1 and 0 are the admin flags.
    members.sort();
    QCOMPARE(members, QStringList({ dave->jid + " 1", erin->jid + " 0" }));
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestAndroidKikDbWrite)
#include "tst_androidkikdb_write.moc"
