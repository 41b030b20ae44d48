/*
 * Runs AndroidKikDb over messenger databases that the fixture writes below a temporary folder,
 * then checks the loaded object graph, the indexes left in the file and the files around it. Most
 * tests follow one path: write a file, open it through AndroidKikDb, load it into a KikDataPtr,
 * then find users, chats and messages by jid or uid with the small lookup helpers. Tests that need
 * unusual rows first change the file through a builder and check its ok() before loading. Later
 * tests cover duplicate contact rows, unusable files, a trip through the local store and back, and
 * the quick list of picture names against a full load.
 */
#include "androidkikdb.h"
#include "androidkikfixture.h"
#include "backupkikmessagesthread.h"
#include "foldersnapshot.h"
#include "kikentity.h"
#include "kiklocaldb.h"
#include "recordingreporter.h"
#include "renderins.h"
#include "sqlite_qt.h"
#include "translation.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace AndroidKikFixture;
using Version = AndroidKikDbBuilder::Version;

namespace {

QString pua(char16_t c)
{
    return QString(QChar(c));
}

// Gives the first match in the container's order, or null. Tests that expect a row to be left out
// rely on the null; the others check the pointer before they read through it.
_KikMessage *byUid(const KikDataPtr &data, const QString &uid)
{
    for (_KikMessage *m : data->messages)
        if (m->uid == uid)
            return m;
    return nullptr;
}

// A jid need not be unique in the loaded data: duplicate contact rows give several users with one
// jid, and this returns whichever the container yields first. Where the exact row matters, look
// the user up by row id in data->users instead.
_KikUser *byJid(const KikDataPtr &data, const QString &jid)
{
    for (_KikUser *u : data->users)
        if (u->jid == jid)
            return u;
    return nullptr;
}

// Finds a chat through its user's jid and passes over a chat without a user, so a half-linked chat
// reads as null here and does not crash the test.
_KikChat *chatOf(const KikDataPtr &data, const QString &jid)
{
    for (_KikChat *c : data->chats)
        if (c->user && c->user->jid == jid)
            return c;
    return nullptr;
}

// Sorted so that two chats compare equal whatever order their message containers yield. The sort
// is by text, which puts "u10" before "u2"; that does no harm while both sides go through it.
QStringList uids(const _KikChat *chat)
{
    QStringList out;
    for (const _KikMessage *m : chat->messages)
        out << m->uid;
    out.sort();
    return out;
}

// A file that cannot be opened gives the word "missing", which no 40-digit hex digest equals. An
// absent "-wal" therefore compares equal before and after a load, while one that appears in
// between changes the result.
QByteArray sha1Of(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("missing");
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(&f);
    return h.result().toHex();
}

// Names of the indexes in the file, read through a connection of its own.
QStringList indexNames(const QString &dbPath)
{
    QStringList names;
    Sqlite3DB db;
    db.openThrow(dbPath, SQLITE_OPEN_READONLY);
    // SQLite keeps a null sql text for the indexes it makes itself for UNIQUE and PRIMARY KEY
    // constraints. The condition drops those, leaving only indexes made by a CREATE INDEX
    // statement.
    Sqlite3Cursor c = db.queryThrow(Sqlite3Sql(
        "select name from sqlite_master where type='index' and sql is not null order by name"));
    while (c.moveNext())
        names << c.getText("name");
    return names;
}

QString thumb(const QString &root, const QString &name)
{
    return QDir(root).absoluteFilePath(QStringLiteral("apps/kik.android/f/staging/thumbs/") + name);
}

// Builds one entry of the "uri" list in an attachment. The priority is text like the other two
// values, and an entry without a platform holds an empty string under that key; the key is not
// left out.
QVariantHash uri(const char *priority, const char *platform, const char *value)
{
    return QVariantHash { { "priority", QString::fromLatin1(priority) },
        { "platform", QString::fromLatin1(platform) }, { "value", QString::fromLatin1(value) } };
}

// The full set for a file that has all the optional tables; the older file's set is derived from
// it by removal. Letter case counts, because the names are compared exactly even where they are
// sorted without regard to case.
const QStringList allOwnIndexes = {
    "zq_idx_KIKContentRetainCountTable",
    "zq_idx_KIKContentTable",
    "zq_idx_KIKContentURITable",
    "zq_idx_KIKConversationStatusTable",
    "zq_idx_KIKcontactsTable_jid",
    "zq_idx_memberTable",
    "zq_idx_messagesTable_bin_id",
    "zq_idx_messagesTable_partner_jid",
    "zq_idx_messagesTable_timestamp",
    "zq_idx_messagesTable_uid",
};

} // namespace

// Qt Test runs the private slots as tests, with initTestCase first and each _data slot before its
// namesake. loadFixture stays outside the slots section so that it is not taken for a test.
class TestAndroidKikDb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void path_data();
    void path();
    void loadsUsersAndGroups();
    void loadsChatsAndMessages();
    void smileysAsStored_data();
    void smileysAsStored();
    void loadsAttachments();
    void thumbnailNamesAsLoaded();
    void indexes_data();
    void indexes();
    void readOnlyLeavesCopyUntouched_data();
    void readOnlyLeavesCopyUntouched();
    void openTwiceAndIndexInOtherCase();
    void duplicateContactRowsLoadEachMessageOnce();
    void duplicateContactRowsGiveOneMemberPerRow_data();
    void duplicateContactRowsGiveOneMemberPerRow();
    void badFiles_data();
    void badFiles();
    void roundTripThroughLocalStore();

private:
    // With the default arguments the file is opened for writing, so loading also adds the
    // program's indexes to it. Pass ReadOnly where the file must stay as written.
    KikDataPtr loadFixture(const QString &root, Version version = Version::Current,
        AndroidKikDb::OpenMode mode = AndroidKikDb::OpenMode::ReadWrite);
    // Shared by the whole run and removed with the test object. Tests and data rows that write
    // files must each pick a folder name of their own below it, or one would find the files of
    // another.
    QTemporaryDir m_tmp;
};

// Writes a fixture file below root and loads it. The database object ends with this function while
// the data lives on, so callers read users and messages with that connection already gone.
KikDataPtr TestAndroidKikDb::loadFixture(
    const QString &root, Version version, AndroidKikDb::OpenMode mode)
{
    KikDataPtr data;
    if (write(root, version).isEmpty()) {
        // QFAIL holds a bare return and does not compile in a function that returns a value. qFail
        // only records the failure, so the return after it is needed to stop here.
        QTest::qFail("fixture not written", __FILE__, __LINE__);
        return data;
    }
    AndroidKikDb db(QDir(root), QString {}, mode);
    db.loadThrow(data);
    return data;
}

// When a check fails here, Qt Test runs none of the other tests, so they may take the temporary
// folder and the translation for granted.
void TestAndroidKikDb::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    QVERIFY(installTranslation());
}

void TestAndroidKikDb::path_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("dbPath");
    QTest::addColumn<QString>("expected");

    // An empty second column asks for the path derived from root; the next row shows that a path
    // given explicitly is taken as it stands, with nothing put in front of it.
    QTest::newRow("below-root") << "/cache/x/ab-extract" << QString()
                                << "/cache/x/ab-extract/apps/kik.android/db/kikDatabase.db";
    QTest::newRow("explicit-path") << "/cache/x/work"
                                   << "/cache/x/work/kikDatabase.db.work"
                                   << "/cache/x/work/kikDatabase.db.work";
}

void TestAndroidKikDb::path()
{
    QFETCH(QString, root);
    QFETCH(QString, dbPath);
    QFETCH(QString, expected);

    // The folders in the rows need not exist, because the constructor only settles the path.
    // Opening is left to openDbThrow or loadThrow.
    AndroidKikDb db(QDir(root), dbPath);
    QCOMPARE(db.path, expected);
    QVERIFY(!db.handle()); // nothing is opened yet
}

void TestAndroidKikDb::loadsUsersAndGroups()
{
    const QString root = m_tmp.filePath("users");
    const KikDataPtr data = loadFixture(root);
    // Five contact rows: alice, bob, carol, group and quietGroup, all looked up by jid below.
    QCOMPARE(data->users.size(), 5);

    _KikUser *alice = byJid(data, AndroidKikFixture::alice);
    QVERIFY(alice);
    QCOMPARE(alice->display_name, QStringLiteral("Alice"));
    QCOMPARE(alice->user_name, QStringLiteral("alice"));
    QCOMPARE(alice->photo_url, QStringLiteral("http://pics.example/alice"));
    // The odd 123 milliseconds are there on purpose: a time cut to whole seconds would come back
    // as 1500000000000 and fail.
    QCOMPARE(alice->photo_ts.toMSecsSinceEpoch(), 1500000000123LL);
    // A contact ignores the group columns, whatever they hold.
    QVERIFY(!alice->is_group);
    QVERIFY(!alice->is_group_admin);
    QVERIFY(alice->group_tab.isEmpty());
    QVERIFY(alice->photoPath.isEmpty());

    // NULL and 0 photo times both read as a valid 1970-01-01 00:00:00 UTC.
    for (const QString &jid : { AndroidKikFixture::bob, AndroidKikFixture::carol }) {
        _KikUser *u = byJid(data, jid);
        QVERIFY(u);
        QVERIFY(u->photo_ts.isValid());
        QCOMPARE(u->photo_ts.toMSecsSinceEpoch(), 0);
    }

    _KikUser *group = byJid(data, AndroidKikFixture::group);
    QVERIFY(group);
    QVERIFY(group->is_group);
    QVERIFY(group->is_group_admin);
    QCOMPARE(group->group_tab, QStringLiteral("#friends"));
    // The member without a contact row is left out.
    QCOMPARE(group->members.size(), 2);
    // Just two members exist, so seeing both alice and bob also rules out a member listed twice.
    // Their flags are opposite, admin but not banned against banned but not admin, so two swapped
    // columns would show.
    bool sawAlice = false, sawBob = false;
    for (const _KikGroupMember &m : group->members) {
        // Compared by address: a member record must point to the very user objects held in
        // data->users, not to copies of them.
        QCOMPARE(m.group, group);
        if (m.member == alice) {
            sawAlice = true;
            QVERIFY(m.is_admin);
            QVERIFY(!m.is_banned);
        } else if (m.member == byJid(data, AndroidKikFixture::bob)) {
            sawBob = true;
            QVERIFY(!m.is_admin);
            QVERIFY(m.is_banned);
        }
    }
    QVERIFY(sawAlice && sawBob);

    _KikUser *quiet = byJid(data, AndroidKikFixture::quietGroup);
    QVERIFY(quiet);
    QVERIFY(quiet->is_group);
    QVERIFY(!quiet->is_group_admin);
    QVERIFY(quiet->group_tab.isEmpty());
    QCOMPARE(quiet->displayName(), QStringLiteral("Carol"));
}

void TestAndroidKikDb::loadsChatsAndMessages()
{
    const QString root = m_tmp.filePath("messages");
    const KikDataPtr data = loadFixture(root);

    // One chat per contact row, keyed like its user.
    QCOMPARE(data->chats.size(), 5);
    for (auto it = data->chats.cbegin(); it != data->chats.cend(); ++it) {
        QCOMPARE(it.value()->_id, it.key());
        QVERIFY(it.value()->user);
        QCOMPARE(it.value()->user->_id, it.key());
    }
    // Chats without messages keep a null time.
    for (const QString &jid : { AndroidKikFixture::carol, AndroidKikFixture::quietGroup }) {
        _KikChat *c = chatOf(data, jid);
        QVERIFY(c);
        QVERIFY(c->messages.isEmpty());
        QVERIFY(c->last_ts.isNull());
    }

    // System, status and unlinked messages are left out.
    QCOMPARE(data->messages.size(), 13);
    for (const char *skipped : { "u3", "u4", "u5" })
        QVERIFY2(!byUid(data, skipped), skipped);

    // The newest loaded message sets the time; the later system message does not.
    QCOMPARE(chatOf(data, AndroidKikFixture::alice)->last_ts.toMSecsSinceEpoch(), baseTime + 2000);
    QCOMPARE(chatOf(data, AndroidKikFixture::group)->last_ts.toMSecsSinceEpoch(), baseTime + 4000);
    QCOMPARE(chatOf(data, AndroidKikFixture::bob)->last_ts.toMSecsSinceEpoch(), baseTime + 8400);
    QCOMPARE(uids(chatOf(data, AndroidKikFixture::alice)), QStringList({ "u1", "u2" }));
    QCOMPARE(uids(chatOf(data, AndroidKikFixture::group)), QStringList({ "u6", "u7" }));

    // Rules for every loaded message: the row id serves as key and as sort order, the received
    // time equals the message time, and message and chat point at each other. contentPath stays
    // empty after a load from the phone's database.
    for (auto it = data->messages.cbegin(); it != data->messages.cend(); ++it) {
        const _KikMessage *m = it.value();
        QCOMPARE(m->_id, it.key());
        QCOMPARE(m->sortId, m->_id);
        QVERIFY(m->ts.isValid());
        QCOMPARE(m->rec_ts, m->ts);
        QVERIFY(m->chat);
        QVERIFY(m->chat->messages.contains(m));
        QVERIFY(m->contentPath.isEmpty());
    }

    const _KikMessage *hello = byUid(data, "u1");
    QCOMPARE(hello->body, QStringLiteral("hello"));
    QVERIFY(!hello->was_me);
    QCOMPARE(hello->ts.toMSecsSinceEpoch(), baseTime + 1000);
    // In a chat with one person, an incoming message has that contact as its target user. In a
    // group it is the writer, as the next checks show.
    QCOMPARE(hello->target_user, byJid(data, AndroidKikFixture::alice));
    QVERIFY(hello->render_ins.isEmpty());

    // A group message names its writer; one from a writer without a contact row names nobody.
    QCOMPARE(byUid(data, "u6")->target_user, byJid(data, AndroidKikFixture::bob));
    QCOMPARE(byUid(data, "u7")->target_user, nullptr);
    QCOMPARE(byUid(data, "u7")->chat, chatOf(data, AndroidKikFixture::group));

    // Smiley spans become private-use characters; the blob is kept as decoded.
    const _KikMessage *hi = byUid(data, "u2");
    QVERIFY(hi->was_me);
    QCOMPARE(hi->body, QStringLiteral("hi ") + pua(0xE056));
    // The positions still count in the stored body. In "hi :)" the span from 3 to 5 covers two
    // characters that became one, so the loaded body has four characters while the blob still ends
    // at 5.
    QCOMPARE(hi->render_ins, renderInsRecord(3, 5, ":)"));
    QCOMPARE(byUid(data, "u14")->body, pua(0xE403) + pua(0xE403));
    QCOMPARE(byUid(data, "u15")->body, QStringLiteral("a ") + pua(0xE40D));
    // An empty blob, or one that decodes to no bytes, leaves the body as stored.
    QCOMPARE(byUid(data, "u12")->body, QStringLiteral("plain :)"));
    QVERIFY(byUid(data, "u12")->render_ins.isEmpty());
    QCOMPARE(byUid(data, "u13")->body, QStringLiteral("junk :)"));
    QVERIFY(byUid(data, "u13")->render_ins.isEmpty());
}

// Both rows load to the same body, a single E403 character, so only the kept blob tells them
// apart. The summary is built from that blob: the span's value when there is one, else its type
// text in brackets.
void TestAndroidKikDb::smileysAsStored_data()
{
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<QString>("summary");
    QTest::newRow("with-value") << frownWithValue << renderInsRecord(0, 2, ":(", "frown01")
                                << QStringLiteral("[EMOJI:frown01]");
    QTest::newRow("without-value")
        << frownWithoutValue << renderInsRecord(0, 2, ":(") << QStringLiteral("[:(]");
}

void TestAndroidKikDb::smileysAsStored()
{
    QFETCH(QString, uid);
    QFETCH(QByteArray, blob);
    QFETCH(QString, summary);

    // The data tag goes into the folder name because both rows run in the same temporary folder.
    const QString root = m_tmp.filePath(QStringLiteral("frowns-") + QTest::currentDataTag());
    const QString path = write(root);
    QVERIFY(!path.isEmpty());
    QVERIFY(addFrowns(path));
    KikDataPtr data;
    // A temporary object: the connection ends with this statement, before anything is checked.
    AndroidKikDb(QDir(root), QString(), AndroidKikDb::OpenMode::ReadOnly).loadThrow(data);

    const _KikMessage *m = byUid(data, uid);
    QVERIFY(m);
    QCOMPARE(m->body, pua(0xE403));
    QCOMPARE(m->render_ins, blob);
    QCOMPARE(m->summaryText(), summary);
}

void TestAndroidKikDb::loadsAttachments()
{
    const QString root = m_tmp.filePath("attachments");
    const KikDataPtr data = loadFixture(root);

    // Two messages sharing one content both get all of it.
    const QVariantHash c1 {
        { "string:file-name", QStringLiteral("pic.jpg") },
        { "string:app-name", QStringLiteral("Gallery") },
        { "image:preview", QStringLiteral("a1b2") },
        { "image:icon", QStringLiteral("ic1") },
        { "extra:k", QStringLiteral("v") },
        { "uri",
            QVariantList { uri("1", "android", "http://u/c1-first"),
                uri("2", "ios", "http://u/c1-second"), uri("3", "", "http://u/c1-third") } },
    };
    for (const char *id : { "u8", "u9" }) {
        const _KikMessage *m = byUid(data, id);
        QVERIFY(m);
        QCOMPARE(m->content_id, QStringLiteral("c1"));
        QCOMPARE(m->attachment, c1);
        // Taken from "string:app-name" in the attachment; a message whose content lacks that row
        // gets an empty sub_app_id, as u11 shows below.
        QCOMPARE(m->sub_app_id, QStringLiteral("Gallery"));
        QCOMPARE(m->previewPath, thumb(root, "a1b2"));
        QCOMPARE(m->iconPath, thumb(root, "ic1"));
        // c1 has no "image:png-preview" entry, and a missing key must give an empty path, not the
        // bare thumbs folder.
        QVERIFY(m->pngPreviewPath.isEmpty());
    }
    QCOMPARE(byUid(data, "u8")->app_id, QStringLiteral("com.kik.ext.gallery"));
    QCOMPARE(byUid(data, "u9")->app_id, QStringLiteral("com.kik.cards"));

    const _KikMessage *card = byUid(data, "u10");
    const QVariantHash c2 {
        { "image:png-preview", QStringLiteral("p.png") },
        { "string:app-name", QStringLiteral("sticker") },
        { "uri", QVariantList { uri("0", "cards", "http://u/c2-only") } },
    };
    QCOMPARE(card->attachment, c2);
    QCOMPARE(card->sub_app_id, QStringLiteral("sticker"));
    QCOMPARE(card->pngPreviewPath, thumb(root, "p.png"));
    QVERIFY(card->previewPath.isEmpty());

    // A content without rows leaves the attachment empty (no "uri" key either).
    const _KikMessage *bare = byUid(data, "u11");
    QVERIFY(bare->attachment.isEmpty());
    QVERIFY(bare->sub_app_id.isEmpty());

    // Picture names that are not plain file names keep their values but give no path.
    const _KikMessage *evil = byUid(data, "u16");
    QCOMPARE(evil->attachment.value("image:preview").toString(), QStringLiteral("../evil"));
    // The names are "../evil", ".." and "a/b". Joined to the thumbs folder, the first two would
    // lead out of it and the third into a folder below it, so none may become a path.
    QVERIFY(evil->previewPath.isEmpty());
    QVERIFY(evil->iconPath.isEmpty());
    QVERIFY(evil->pngPreviewPath.isEmpty());

    QVERIFY(byUid(data, "u1")->attachment.isEmpty());
}

void TestAndroidKikDb::indexes_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("current") << int(Version::Current) << allOwnIndexes;
    // The older file lacks these two tables, so their indexes cannot be made. Opening must pass
    // over them and still create the other eight.
    QStringList older = allOwnIndexes;
    older.removeAll("zq_idx_KIKContentRetainCountTable");
    older.removeAll("zq_idx_KIKConversationStatusTable");
    QTest::newRow("older-without-optional-tables") << int(Version::Older) << older;
}

void TestAndroidKikDb::indexes()
{
    QFETCH(int, version);
    QFETCH(QStringList, expected);

    const QString root = m_tmp.filePath(QStringLiteral("indexes-%1").arg(version));
    const KikDataPtr data = loadFixture(root, Version(version));
    // The older file loads just as fully.
    QCOMPARE(data->messages.size(), 13);
    QStringList names = indexNames(dbPathUnder(root));
    // The query orders names byte by byte, which puts capitals before small letters and differs
    // from the order of the list above. Sorting both sides by one rule leaves only the names
    // themselves to compare.
    names.sort(Qt::CaseInsensitive);
    expected.sort(Qt::CaseInsensitive);
    QCOMPARE(names, expected);
}

void TestAndroidKikDb::readOnlyLeavesCopyUntouched_data()
{
    QTest::addColumn<bool>("wal");
    QTest::newRow("rollback-journal") << false;
    QTest::newRow("wal-with-unsaved-rows") << true;
}

// Loads read-only from a folder whose state was recorded beforehand, then compares file hashes and
// the folder snapshot. The older kind of file is used, and the same load in read-write mode would
// add indexes to it.
void TestAndroidKikDb::readOnlyLeavesCopyUntouched()
{
    QFETCH(bool, wal);

    const QString root = m_tmp.filePath(QStringLiteral("readonly-%1").arg(wal));
    const QString dbPath = write(root, Version::Older);
    QVERIFY(!dbPath.isEmpty());
    if (wal) {
        // As on a phone whose messenger still runs: the newest rows live only in "-wal".
        AndroidKikDbBuilder b(dbPath, AndroidKikDbBuilder::Existing {});
        b.keepWal();
        b.addMessage(AndroidKikFixture::carol, AndroidKikFixture::carol, baseTime + 99000, "w1",
            false, "only in the wal");
        QVERIFY2(b.ok(), qPrintable(b.error()));
        b.close();
        QVERIFY(QFile::exists(dbPath + "-wal"));
    }
    // Hashes and snapshot are taken after all the setup, the backdating included, so that the only
    // thing between "before" and "after" is the load.
    const QByteArray dbBefore = sha1Of(dbPath);
    const QByteArray walBefore = sha1Of(dbPath + "-wal");
    QVERIFY(backdateFolder(root));
    const QStringList before = folderSnapshot(root);

    KikDataPtr data;
    {
        // The block ends the connection before the checks, because closing counts too: when the
        // last connection to a WAL database closes, SQLite can copy the log into the main file and
        // delete it.
        AndroidKikDb db(QDir(root), QString {}, AndroidKikDb::OpenMode::ReadOnly);
        db.loadThrow(data);
    }
    // Thirteen rows are in the main file; the fourteenth, w1, is reachable only if the read-only
    // load also reads the "-wal".
    QCOMPARE(data->messages.size(), wal ? 14 : 13);
    if (wal)
        QCOMPARE(byUid(data, "w1")->chat, chatOf(data, AndroidKikFixture::carol));

    QCOMPARE(sha1Of(dbPath), dbBefore);
    QCOMPARE(sha1Of(dbPath + "-wal"), walBefore);
    QVERIFY(!QFile::exists(dbPath + "-journal"));
    QCOMPARE(folderSnapshot(root), before); // no "-shm" made or written, nothing else either
    // Must stay after the snapshot check: this opens a connection of its own, which on a WAL
    // database can itself create a "-shm" file.
    QVERIFY(indexNames(dbPath).isEmpty());
}

// SQLite takes index names that differ only in letter case for the same name. The index already
// there must neither make the open fail nor be replaced, so the count stays at ten with the
// capital spelling in the place of the program's own.
void TestAndroidKikDb::openTwiceAndIndexInOtherCase()
{
    const QString root = m_tmp.filePath("twice");
    const QString dbPath = write(root);
    QVERIFY(!dbPath.isEmpty());
    {
        // An index of one of the program's names, other letter case and another definition.
        AndroidKikDbBuilder b(dbPath, AndroidKikDbBuilder::Existing {});
        b.exec("CREATE INDEX ZQ_IDX_MEMBERTABLE ON memberTable(is_admin)");
        QVERIFY2(b.ok(), qPrintable(b.error()));
    }
    AndroidKikDb db(QDir(root), QString {});
    db.openDbThrow();
    QVERIFY(db.handle());
    QStringList names = indexNames(dbPath);
    QCOMPARE(names.size(), allOwnIndexes.size());
    QVERIFY(names.contains("ZQ_IDX_MEMBERTABLE"));
    QVERIFY(!names.contains("zq_idx_memberTable"));

    // A second open of the same object runs nothing: an index dropped meanwhile stays away.
    {
        // The drop goes through a second connection while db stays open, so openDbThrow must not
        // leave a transaction behind that could block it.
        AndroidKikDbBuilder b(dbPath, AndroidKikDbBuilder::Existing {});
        b.exec("DROP INDEX zq_idx_messagesTable_uid");
        QVERIFY2(b.ok(), qPrintable(b.error()));
    }
    // An unchanged handle shows that the second call kept the connection and did not close and
    // reopen it.
    sqlite3 *before = db.handle();
    db.openDbThrow();
    QCOMPARE(db.handle(), before);
    QVERIFY(!indexNames(dbPath).contains("zq_idx_messagesTable_uid"));
}

// Two contact rows share one jid. Matching the three messages to contacts by jid alone would give
// 2 x 3 = 6 rows; the load must keep both users and still give three messages.
void TestAndroidKikDb::duplicateContactRowsLoadEachMessageOnce()
{
    const QString root = m_tmp.filePath("duplicates");
    {
        AndroidKikDbBuilder b(dbPathUnder(root));
        b.addContact("twice@talk.kik.com", "First", "twice");
        b.addContact("twice@talk.kik.com", "Second", "twice");
        for (int i = 0; i < 3; ++i)
            b.addMessage("twice@talk.kik.com", "twice@talk.kik.com", baseTime + i,
                QString::number(i), false, "x");
        QVERIFY2(b.ok(), qPrintable(b.error()));
    }
    KikDataPtr data;
    AndroidKikDb db(QDir(root), QString {});
    db.loadThrow(data);
    QCOMPARE(data->users.size(), 2);
    QCOMPARE(data->messages.size(), 3);
    // Summed over all chats. As each message is checked below to sit once in its own chat, a total
    // of three leaves none for the chat of the other contact row.
    qsizetype linked = 0;
    for (const _KikChat *c : data->chats)
        linked += c->messages.size();
    QCOMPARE(linked, 3);
    for (const _KikMessage *m : data->messages)
        QVERIFY(m->chat && m->chat->messages.count(m) == 1);
}

void TestAndroidKikDb::duplicateContactRowsGiveOneMemberPerRow_data()
{
    QTest::addColumn<int>("copies"); // contact rows of each listed jid
    QTest::addColumn<int>("mode");
    QTest::newRow("listed-twice") << 2 << int(AndroidKikDb::OpenMode::ReadWrite);
    QTest::newRow("listed-10-times") << 10 << int(AndroidKikDb::OpenMode::ReadWrite);
    // Matching the membership rows to contacts by jid alone would multiply here: 10 x 10 for bob,
    // the same for alice and 10 x 1 for carol, 210 records where three are right.
    QTest::newRow("listed-10-times-read-only") << 10 << int(AndroidKikDb::OpenMode::ReadOnly);
}

void TestAndroidKikDb::duplicateContactRowsGiveOneMemberPerRow()
{
    // Damaged data: the group, alice and bob each have `copies` contact rows, interleaved; carol
    // has one. Each membership row gives one member record, in membership row order, on the
    // first contact row of each jid; each message comes once, in the chat and with the target
    // of the first rows.
    QFETCH(int, copies);
    QFETCH(int, mode);
    const QString root = m_tmp.filePath(QStringLiteral("listed-%1-%2").arg(copies).arg(mode));
    // Row ids as the builder returns them; they are the keys of data->users and data->chats. The
    // jids are ambiguous here, so the checks below go by these ids.
    QList<qint64> groupRows, aliceRows, bobRows;
    qint64 carolRow = 0;
    {
        AndroidKikDbBuilder b(dbPathUnder(root));
        b.begin();
        for (int i = 0; i < copies; ++i) {
            aliceRows << b.addContact(AndroidKikFixture::alice, "Alice", "alice");
            groupRows << b.addContact(AndroidKikFixture::group, "", "", {}, true);
            bobRows << b.addContact(AndroidKikFixture::bob, "Bob", "bob");
        }
        carolRow = b.addContact(AndroidKikFixture::carol, "Carol", "carol");
        // Members go in as bob, carol, alice, while the contact rows start with alice and end with
        // carol. The expected order can therefore come only from the membership rows. The last two
        // arguments are the admin and banned flags.
        b.addMember(AndroidKikFixture::group, AndroidKikFixture::bob, 0, 1);
        b.addMember(AndroidKikFixture::group, AndroidKikFixture::carol, 0, 0);
        b.addMember(AndroidKikFixture::group, AndroidKikFixture::alice, 1, 0);
        b.addMessage(AndroidKikFixture::group, AndroidKikFixture::bob, baseTime, "in-group", false,
            "x");
        b.addMessage(AndroidKikFixture::alice, AndroidKikFixture::alice, baseTime + 1, "direct",
            false, "y");
        b.commit();
        QVERIFY2(b.ok(), qPrintable(b.error()));
    }
    KikDataPtr data;
    AndroidKikDb db(QDir(root), QString {}, AndroidKikDb::OpenMode(mode));
    db.loadThrow(data);

    const _KikUser *group = data->users.value(groupRows.first());
    QVERIFY(group);
    QList<qint64> members;
    for (const _KikGroupMember &m : group->members) {
        QCOMPARE(m.group, group);
        QVERIFY(m.member);
        members << m.member->_id;
    }
    QCOMPARE(members, (QList<qint64> { bobRows.first(), carolRow, aliceRows.first() }));
    QVERIFY(group->members.at(0).is_banned && group->members.at(2).is_admin);
    // Counted over all users, so that the further copies of the group row are shown to hold no
    // members of their own.
    qsizetype memberRecords = 0;
    for (const _KikUser *u : std::as_const(data->users))
        memberRecords += u->members.size();
    QCOMPARE(memberRecords, qsizetype(3));
    // The group's contact rows have an empty name, so the shown name is put together from its
    // members, in member order.
    QCOMPARE(group->displayName(), QStringLiteral("Bob,Carol,Alice"));

    QCOMPARE(data->messages.size(), 2);
    const _KikMessage *inGroup = byUid(data, "in-group");
    const _KikMessage *direct = byUid(data, "direct");
    QVERIFY(inGroup && direct);
    QCOMPARE(inGroup->chat, data->chats.value(groupRows.first()));
    QCOMPARE(inGroup->target_user, data->users.value(bobRows.first()));
    QCOMPARE(direct->chat, data->chats.value(aliceRows.first()));
    QCOMPARE(direct->target_user, data->users.value(aliceRows.first()));
    qsizetype linked = 0;
    for (const _KikChat *c : data->chats)
        linked += c->messages.size();
    QCOMPARE(linked, qsizetype(2));
}

void TestAndroidKikDb::badFiles_data()
{
    QTest::addColumn<QByteArray>("content"); // "missing": no file at all
    QTest::addColumn<int>("mode");

    for (const int mode :
        { int(AndroidKikDb::OpenMode::ReadWrite), int(AndroidKikDb::OpenMode::ReadOnly) }) {
        // Treats any mode other than zero as read-only, so the row names are right only while
        // ReadWrite has the value 0.
        const char *m = mode ? "-read-only" : "-read-write";
        QTest::newRow(QByteArray("missing-file").append(m)) << QByteArray("missing") << mode;
        // 36 bytes repeated 200 times make 7200, far more than SQLite's 100-byte file header, so
        // the file is refused for its content and not for being short.
        QTest::newRow(QByteArray("not-a-database").append(m))
            << QByteArray("this is no database file, just text\n").repeated(200) << mode;
        // To SQLite a file of zero bytes is a valid database without tables. Opening it can
        // succeed, so the load has to fail on the tables it does not find.
        QTest::newRow(QByteArray("empty-file").append(m)) << QByteArray() << mode;
    }
}

void TestAndroidKikDb::badFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(int, mode);

    // Counts across the data rows, giving each its own folder; otherwise the "missing" case of the
    // second mode would find a file left by the first.
    static int n = 0;
    const QString root = m_tmp.filePath(QStringLiteral("bad-%1").arg(++n));
    const QString dbPath = dbPathUnder(root);
    // The folder is made even when the file is to be missing. An open that creates files would
    // then succeed, which is what the last check of this test looks for.
    QDir().mkpath(QFileInfo(dbPath).absolutePath());
    if (content != "missing") {
        QFile f(dbPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    KikDataPtr data;
    AndroidKikDb db(QDir(root), QString {}, AndroidKikDb::OpenMode(mode));
    QVERIFY_THROWS_EXCEPTION(std::exception, db.loadThrow(data));
    QVERIFY(data->messages.isEmpty());
    // Nothing is created where there was no file.
    QCOMPARE(QFile::exists(dbPath), content != "missing");
}

// Loads the phone's database, backs its messages up to a local store, loads the store and compares
// both graphs field by field. Objects and row ids belong to one side only, so users are matched by
// jid and messages by uid.
void TestAndroidKikDb::roundTripThroughLocalStore()
{
    const QString root = m_tmp.filePath("roundtrip");
    const KikDataPtr phone = loadFixture(root);
    const QString storeFolder = m_tmp.filePath("roundtrip-store");

    // Declared before the job, which holds a pointer to it, so that it is destroyed after the job.
    RecordingReporter reporter;
    BackupKikMessagesThread job(phone.messages(), QDir(storeFolder), &reporter);
    job.start();
    // wait gives false after 20 seconds, so a stuck job fails the test here and the store is not
    // read while it is still being written.
    QVERIFY(job.wait(20000));
    QCOMPARE(reporter.texts(RecordingReporter::Error), QStringList());
    QCOMPARE(reporter.texts(RecordingReporter::Succeed),
        QStringList("Successfully backed up 13 messages."));

    KikDataPtr store;
    KikLocalDb(QDir(storeFolder)).loadThrow(store);

    const auto jidOf = [](const _KikUser *u) { return u ? u->jid : QStringLiteral("<none>"); };
    // Every stored user equals the phone's user of the same jid, members included.
    QVERIFY(!store->users.isEmpty());
    // Goes from store to phone, so a phone contact that the store does not hold is no failure
    // here.
    for (const _KikUser *u : store->users) {
        const _KikUser *p = byJid(phone, u->jid);
        QVERIFY2(p, qPrintable(u->jid));
        QCOMPARE(u->display_name, p->display_name);
        QCOMPARE(u->user_name, p->user_name);
        QCOMPARE(u->photo_url, p->photo_url);
        QCOMPARE(u->photo_ts, p->photo_ts);
        QCOMPARE(u->is_group, p->is_group);
        QCOMPARE(u->group_tab, p->group_tab);
        QCOMPARE(u->is_group_admin, p->is_group_admin);
        // Members are flattened to lines of jid and flags, then sorted, because neither their
        // addresses nor their order need agree between the two sides.
        QStringList stored, loaded;
        for (const _KikGroupMember &m : u->members)
            stored
                << QStringLiteral("%1 %2 %3").arg(jidOf(m.member)).arg(m.is_admin).arg(m.is_banned);
        for (const _KikGroupMember &m : p->members)
            loaded
                << QStringLiteral("%1 %2 %3").arg(jidOf(m.member)).arg(m.is_admin).arg(m.is_banned);
        stored.sort();
        loaded.sort();
        QCOMPARE(stored, loaded);
    }

    // Every phone chat with messages comes back with the same messages and time.
    int chatsWithMessages = 0;
    for (const _KikChat *c : phone->chats) {
        if (c->messages.isEmpty())
            continue;
        ++chatsWithMessages;
        const _KikChat *s = chatOf(store, c->user->jid);
        QVERIFY2(s, qPrintable(c->user->jid));
        QCOMPARE(uids(s), uids(c));
        QCOMPARE(s->last_ts, c->last_ts);
    }
    // Chats without messages are not stored: of the phone's five, carol's and the quiet group's
    // are empty, which leaves three.
    QCOMPARE(store->chats.size(), chatsWithMessages);

    // Equal counts, together with finding every phone uid in the store below, rule out both lost
    // and added messages.
    QCOMPARE(store->messages.size(), phone->messages.size());
    for (const _KikMessage *p : phone->messages) {
        const _KikMessage *m = byUid(store, p->uid);
        QVERIFY2(m, qPrintable(p->uid));
        QCOMPARE(m->ts, p->ts);
        QCOMPARE(m->rec_ts, p->rec_ts);
        QCOMPARE(m->was_me, p->was_me);
        QCOMPARE(m->body, p->body);
        QCOMPARE(m->content_id, p->content_id);
        QCOMPARE(m->app_id, p->app_id);
        QCOMPARE(m->sub_app_id, p->sub_app_id);
        QCOMPARE(m->render_ins, p->render_ins);
        QCOMPARE(m->attachment, p->attachment);
        QCOMPARE(jidOf(m->target_user), jidOf(p->target_user));
        QVERIFY(m->chat);
        QCOMPARE(m->chat->user->jid, p->chat->user->jid);
    }
}

// thumbnailNamesThrow must give the same names, in the same order and with the same repeats, as a
// walk over the attachments of a full load.
void TestAndroidKikDb::thumbnailNamesAsLoaded()
{
    const QString root = m_tmp.filePath("thumbnail-names");
    const QString path = write(root);
    QVERIFY(!path.isEmpty());
    {
        // Rows the quick list must leave out or follow as the load does: a system message and a
        // message of no chat with pictures, a later row of a key, a picture key of another kind.
        AndroidKikDbBuilder b(path, AndroidKikDbBuilder::Existing {});
        // If this system message were counted, the picture of c2 would be listed twice; the next
        // one, whose partner has no contact row, would add those of c1 once more.
        b.addMessage(AndroidKikFixture::bob, AndroidKikFixture::bob, baseTime + 9000, "s1",
            false, "sys", "c2", {}, {}, "joined");
        b.addMessage("nobody_k0@talk.kik.com", AndroidKikFixture::bob, baseTime, "n1", false,
            "lost", "c1");
        // Content c2 already has "p.png" under this key. The later row wins, so "later.png" is
        // expected and "p.png" is not.
        b.addContent("c2", 3, "png-preview", "later.png");
        b.addContent("c2", 2, "preview", "not-a-picture");
        b.addMessage(AndroidKikFixture::alice, AndroidKikFixture::alice, baseTime, "d1", false,
            "again", "c1");
        b.close();
        QVERIFY(b.ok());
    }
    AndroidKikDb db(QDir(root), QString(), AndroidKikDb::OpenMode::ReadOnly);
    KikDataPtr data;
    db.loadThrow(data);
    QStringList loaded;
    for (const _KikMessage *m : data.messages()) {
        // The order of the keys fixes the order of names within one message: preview, icon,
        // png-preview.
        for (const char *key : { "image:preview", "image:icon", "image:png-preview" }) {
            const QString name = m->attachment.value(QLatin1String(key)).toString();
            if (!name.isEmpty())
                loaded << name;
        }
    }
    QCOMPARE(db.thumbnailNamesThrow(), loaded);
    // By message: u8 and u9 give "a1b2" and "ic1" each, u10 "later.png", u16 its three odd names
    // and d1 the pair of c1 again. Repeats stay in, and so do names that give no path.
    QCOMPARE(loaded,
        QStringList({ "a1b2", "ic1", "a1b2", "ic1", "later.png", "../evil", "..", "a/b", "a1b2",
            "ic1" }));
}

QTEST_GUILESS_MAIN(TestAndroidKikDb)
#include "tst_androidkikdb.moc"
