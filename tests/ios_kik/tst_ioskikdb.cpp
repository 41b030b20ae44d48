/*
 * Builds small phone folders in a temporary directory, loads them with IOSKikDb and compares the
 * loaded users, groups, chats, messages and attachment pictures with what was written. Most tests
 * follow one path: a builder or IosKikFixture writes the database under a fresh numbered folder,
 * IOSKikDb opens it from that folder, and the checks go through the loaded KikDataPtr. Other tests
 * stop after opening to look at table names and entity numbers, or break the input to see how a
 * load fails. The read-only tests compare the folder before and after the load. The CoreFoundation
 * functions have to be resolved before the first test, which initTestCase sees to.
 */
#include "common.h"
#include "foldersnapshot.h"
#include "ioskikdb.h"
#include "ioskikfixture.h"
#include "kikentity.h"
#include "mobiledeviceloader.h"
#include "testenv.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using Numbering = IosKikDbBuilder::Numbering;
// QTest::addColumn and QFETCH carry values through QVariant, so an enum used as a test column has
// to be known to the meta-type system.
Q_DECLARE_METATYPE(Numbering)

namespace {

// Gives nullptr when no user has the JID, so a caller has to check the result before using it, as
// loadsTheFixture does with its seven pointers.
_KikUser *userByJid(const KikDataPtr &data, const QString &jid)
{
    // std::as_const keeps the range loop on const iterators; iterating a shared Qt container that
    // is not const could detach it and copy its contents.
    for (_KikUser *u : std::as_const(data->users))
        if (u->jid == jid)
            return u;
    return nullptr;
}

// A linear search that stops at the first match. The nullptr for a missing uid is itself used as a
// check, for "u3", which the load must skip.
_KikMessage *messageByUid(const KikDataPtr &data, const QString &uid)
{
    for (_KikMessage *m : std::as_const(data->messages))
        if (m->uid == uid)
            return m;
    return nullptr;
}

// Keeps the order of the list, so a comparison with the result checks how the messages are sorted
// as well as which ones are there.
QStringList uids(const QList<_KikMessage *> &messages)
{
    QStringList l;
    for (const _KikMessage *m : messages)
        l << m->uid;
    return l;
}

// "jid admin banned" of each member, in order.
QStringList members(const _KikUser *group)
{
    QStringList l;
    // The two flags are formatted as 1 or 0, so an admin who is not banned ends in " 1 0" and a
    // banned member who is no admin in " 0 1".
    for (const _KikGroupMember &gm : group->members)
        l << QStringLiteral("%1 %2 %3").arg(gm.member->jid).arg(gm.is_admin).arg(gm.is_banned);
    return l;
}

// Takes seconds after the fixture's base time, not a time since an epoch: apple(20) is the moment
// 20 seconds after baseTime.
QDateTime apple(double offset)
{
    return fromAppleTime(IosKikFixture::baseTime + offset);
}

} // namespace

// Qt Test calls initTestCase first and runs a slot once per row of the slot with the same name
// plus "_data". One object serves the whole run, so tests share m_dir and m_run and must not reuse
// each other's folders.
class TestIosKikDb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void loadsTheFixture_data();
    void loadsTheFixture();
    void joinTablesFollowTheNumbering_data();
    void joinTablesFollowTheNumbering();
    void messagesNamingOneContentShareItsAttachment();
    void missingEntityFailsTheLoad();
    void missingFileFailsTheOpen();
    void openTwiceChangesNothing();
    void groupSuffixIsASetting();
    void readOnlyLoadLeavesCopyUnchanged_data();
    void readOnlyLoadLeavesCopyUnchanged();
    void readOnlyMissingFileCreatesNothing();

private:
    QString fixture(const IosKikFixture::Options &options);
    // Removed with its contents when the test object is destroyed, provided the folders in it can
    // be written by then; the read-only test restores that itself.
    QTemporaryDir m_dir;
    // Raised before each use, so the first folder is "1". Each data row gets a new number too,
    // which keeps one row's database away from the next.
    int m_run = 0;
};

void TestIosKikDb::initTestCase()
{
    // Only the CoreFoundation stand-in is needed; it loads without the device library.
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", "/nonexistent");
    // Both variables have to be set before mobiledevice_load, which looks for the libraries.
    qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_TEST_CF_DIR);
    QString error;
    // The error text is not checked, because the device library is expected to be absent here.
    // What counts is that a CoreFoundation function can be resolved afterwards.
    mobiledevice_load(error);
    QVERIFY(mobiledevice_cf_resolve("CFGetTypeID"));
}

// Gives the folder that IOSKikDb takes, not the path that write() returns. An empty string means
// the fixture could not be written, so callers check for it before opening anything.
QString TestIosKikDb::fixture(const IosKikFixture::Options &options)
{
    const QString root = m_dir.filePath(QString::number(++m_run));
    return IosKikFixture::write(root, options).isEmpty() ? QString() : root;
}

void TestIosKikDb::loadsTheFixture_data()
{
    QTest::addColumn<Numbering>("numbering");
    QTest::addColumn<bool>("withWal");
    QTest::newRow("alphabetical") << Numbering::Alphabetical << false;
    QTest::newRow("scattered") << Numbering::Scattered << false;
    // The same numbering as the row before, so a difference between the two results comes from the
    // write-ahead log alone.
    QTest::newRow("scattered-with-wal") << Numbering::Scattered << true;
}

void TestIosKikDb::loadsTheFixture()
{
    QFETCH(Numbering, numbering);
    QFETCH(bool, withWal);
    const QString root = fixture({ numbering, withWal, {}, {} });
    QVERIFY(!root.isEmpty());
    // Makes sure the case tests what its name says: with an empty log the rows would already be in
    // the main file.
    if (withWal)
        QVERIFY(QFileInfo(root + "/Documents/kik.sqlite-wal").size() > 0);

    KikDataPtr data;
    {
        // The inner scope destroys the database object before the checks, so the loaded data has
        // to stand on its own once the connection is gone.
        IOSKikDb db { QDir(root) };
        db.loadThrow(data);
    }
    const QDir docs(root + "/Documents");
    const QDir thumbs(root + "/thumbs");
    QVERIFY(thumbs.exists());

    // Users.
    QCOMPARE(data->users.size(), 7);
    _KikUser *owner = userByJid(data, IosKikFixture::owner);
    _KikUser *alice = userByJid(data, IosKikFixture::alice);
    _KikUser *bob = userByJid(data, IosKikFixture::bob);
    _KikUser *carol = userByJid(data, IosKikFixture::carol);
    _KikUser *group = userByJid(data, IosKikFixture::group);
    _KikUser *caps = userByJid(data, IosKikFixture::capsGroup);
    _KikUser *quiet = userByJid(data, IosKikFixture::quietGroup);
    // Checked together before the first dereference, so a missing user gives a failed test and not
    // a crash.
    QVERIFY(owner && alice && bob && carol && group && caps && quiet);
    QCOMPARE(owner->_id, 1);
    QCOMPARE(alice->display_name, QString("Alice A"));
    QCOMPARE(alice->user_name, QString("alice"));
    QCOMPARE(alice->photo_url, QString("http://profilepics.example/alice"));
    // The picture time keeps its milliseconds, the 123 at the end, unlike message times, which are
    // written in whole seconds.
    QCOMPARE(alice->photo_ts, QDateTime::fromMSecsSinceEpoch(1500000000123LL));
    QCOMPARE(alice->photoPath, docs.absoluteFilePath("profpix/orig_" + IosKikFixture::alice));
    QVERIFY(!alice->is_group && !alice->is_group_admin);
    QVERIFY(bob->photo_ts.isNull()); // NULL
    QCOMPARE(bob->photoPath, docs.absoluteFilePath("profpix/thumb_" + IosKikFixture::bob));
    QVERIFY(carol->photo_ts.isNull()); // "0"
    // No picture at all: the small one's path all the same.
    QCOMPARE(carol->photoPath, docs.absoluteFilePath("profpix/thumb_" + IosKikFixture::carol));

    // Groups with members and admins.
    QVERIFY(group->is_group && group->is_group_admin);
    QCOMPARE(group->display_name, QString("Friends"));
    QCOMPARE(group->group_tab, QString("#friends"));
    QCOMPARE(members(group),
        QStringList({ IosKikFixture::owner + " 1 0", IosKikFixture::alice + " 1 0",
            IosKikFixture::bob + " 0 1" }));
    // Each member entry has to point back to the very group object that lists it, not to a copy.
    for (const _KikGroupMember &gm : group->members)
        QCOMPARE(gm.group, group);
    QVERIFY(caps->is_group); // the suffix in capitals
    QVERIFY(!caps->is_group_admin); // admins without the owner
    QCOMPARE(members(caps), QStringList({ IosKikFixture::carol + " 0 0" }));
    QVERIFY(quiet->is_group && !quiet->is_group_admin && quiet->members.isEmpty());

    // Chats: the one whose user is missing is left out.
    QCOMPARE(data->chats.size(), 4);
    QHash<QString, _KikChat *> chats;
    // Using c->user without a check relies on the load leaving out chats that have no user.
    for (_KikChat *c : std::as_const(data->chats))
        chats.insert(c->user->jid, c);
    QCOMPARE(chats.value(IosKikFixture::alice)->last_ts, apple(20));
    QCOMPARE(chats.value(IosKikFixture::bob)->last_ts, apple(90));
    QCOMPARE(chats.value(IosKikFixture::capsGroup)->last_ts, fromAppleTime(0));
    QCOMPARE(uids(chats.value(IosKikFixture::alice)->messages), QStringList({ "u1", "u2" }));
    QCOMPARE(uids(chats.value(IosKikFixture::group)->messages), QStringList({ "u4", "u5" }));
    QCOMPARE(
        uids(chats.value(IosKikFixture::bob)->messages), QStringList({ "u6", "u7", "u8", "u10" }));
    QVERIFY(chats.value(IosKikFixture::capsGroup)->messages.isEmpty());

    // Messages: the kind-3 row is skipped; the one with two attachment rows comes once.
    QCOMPARE(data->messages.size(), 9);
    QVERIFY(!messageByUid(data, "u3"));
    _KikMessage *m1 = messageByUid(data, "u1");
    QCOMPARE(m1->body, QString("hello"));
    QVERIFY(!m1->was_me);
    QCOMPARE(m1->ts, apple(10));
    QCOMPARE(m1->rec_ts, apple(11));
    QCOMPARE(m1->target_user, alice);
    QCOMPARE(m1->sortId, 1);
    QCOMPARE(m1->chat, chats.value(IosKikFixture::alice));
    QVERIFY(m1->content_id.isEmpty() && m1->attachment.isEmpty() && m1->contentPath.isEmpty());
    _KikMessage *m2 = messageByUid(data, "u2");
    QVERIFY(m2->was_me);
    QCOMPARE(m2->body, QString("hi 😀"));
    // The length is given because the third byte is zero, where a plain C string would end. The
    // ten bytes are four leading ones, the five letters and the closing NUL of the literal.
    QCOMPARE(m2->render_ins, QByteArray("\x01\x02\x00\x05smile", 10));
    QVERIFY(!m2->target_user);
    QCOMPARE(messageByUid(data, "u4")->target_user, bob);
    QVERIFY(!messageByUid(data, "u5")->target_user); // ZUSER NULL
    QVERIFY(!messageByUid(data, "u9")->chat);

    // A picture's file name is derived from the MD5 of its bytes, so equal pictures share a file
    // whatever message or role they come from.
    const QString preview = md5HexOfBytes(IosKikFixture::previewBytes(), true);
    const QString icon = md5HexOfBytes(IosKikFixture::iconBytes(), true);
    _KikMessage *m6 = messageByUid(data, "u6");
    QCOMPARE(m6->content_id, QString("c-gallery"));
    QCOMPARE(m6->app_id, QString("com.kik.ext.gallery"));
    QCOMPARE(m6->sub_app_id, QString("Gallery"));
    QCOMPARE(m6->fileUrl(), QString("http://content.example/c-gallery")); // from the metadata
    QCOMPARE(m6->previewPath, thumbs.absoluteFilePath(preview));
    QVERIFY(m6->iconPath.isEmpty() && m6->pngPreviewPath.isEmpty());
    QCOMPARE(m6->contentPath, docs.absoluteFilePath("content_manager/data_cache/c-gallery"));
    QCOMPARE(readTestFile(m6->previewPath), IosKikFixture::previewBytes());
    _KikMessage *m7 = messageByUid(data, "u7");
    QCOMPARE(m7->app_id, QString("com.kik.cards"));
    QCOMPARE(m7->sub_app_id, QString("sticker"));
    // The png preview of "u7" has the same bytes as the preview of "u6", so both paths name one
    // file.
    QCOMPARE(m7->pngPreviewPath, m6->previewPath);
    QCOMPARE(m7->iconPath, thumbs.absoluteFilePath(icon));
    QCOMPARE(m7->attachment.value("extra:jsonData").toString(), QString("{\"a\":1}"));
    QCOMPARE(m7->attachment.value("uri").toList().size(), 2);
    // Three picture paths were checked above, but two files exist: one for the shared preview
    // bytes and one for the icon.
    QCOMPARE(thumbs.entryList(QDir::Files).size(), 2);
    _KikMessage *m8 = messageByUid(data, "u8");
    QCOMPARE(m8->content_id, QString("c-second"));
    QCOMPARE(m8->app_id, QString("com.kik.ext.video"));
    // A content id that is no file name gives no attachment: "Documents/evil" is never read.
    _KikMessage *m10 = messageByUid(data, "u10");
    // The id is kept as stored. What depends on it, meaning the app id, the attachment values and
    // the content path, stays empty.
    QCOMPARE(m10->content_id, QString("../evil"));
    QVERIFY(m10->app_id.isEmpty() && m10->attachment.isEmpty() && m10->contentPath.isEmpty());
}

void TestIosKikDb::joinTablesFollowTheNumbering_data()
{
    QTest::addColumn<Numbering>("numbering");
    QTest::newRow("alphabetical") << Numbering::Alphabetical;
    QTest::newRow("scattered") << Numbering::Scattered;
}

// Uses the builder directly instead of the fixture, because the expected names are made from the
// entity numbers that the builder assigned.
void TestIosKikDb::joinTablesFollowTheNumbering()
{
    QFETCH(Numbering, numbering);
    const QString root = m_dir.filePath(QString::number(++m_run));
    IosKikDbBuilder::Options options;
    options.numbering = numbering;
    IosKikDbBuilder b(root, options);
    QVERIFY(b.ok());
    const int chat = b.entity("KikChat"), message = b.entity("KikMessage"),
              user = b.entity("KikUser");
    // The file is released before IOSKikDb opens it. The builder still answers entity()
    // afterwards, which a later check uses.
    b.close();

    IOSKikDb db { QDir(root) };
    // Opening is enough here: the entity numbers, the join table names and the schema are ready
    // before any data is loaded.
    db.openDbThrow();
    QCOMPARE(db.entityIds.value("KikChat"), chat);
    QCOMPARE(db.entityIds.value("KikUserExtra"), b.entity("KikUserExtra"));
    // The chat's number names the table and its first column, the message's number the second
    // column. With the scattered numbering, chat 5 and message 11 give Z_5MESSAGES with Z_5CHAT
    // and Z_11MESSAGES.
    QCOMPARE(db.chatMessagesTable.table, QString("Z_%1MESSAGES").arg(chat));
    QCOMPARE(db.chatMessagesTable.column1, QString("Z_%1CHAT").arg(chat));
    QCOMPARE(db.chatMessagesTable.column2, QString("Z_%1MESSAGES").arg(message));
    QCOMPARE(db.adminsTable.table, QString("Z_%1ADMINSINVERSE").arg(user));
    QCOMPARE(db.adminsTable.column1, QString("Z_%1ADMINS").arg(user));
    QCOMPARE(db.bansTable.column1, QString("Z_%1BANS").arg(user));
    // Both columns carry the user's number, because a group and its members are rows of the same
    // entity. Only the rest of the name tells the two sides apart.
    QCOMPARE(db.membersTable.column1, QString("Z_%1MEMBERSINVERSE").arg(user));
    QCOMPARE(db.membersTable.column2, QString("Z_%1MEMBERS").arg(user));
    // Asked in lower case although the table is ZKIKMESSAGE, so the lookup must not depend on
    // case.
    QVERIFY(db.schema.hasTable("zkikmessage"));
}

// The attachment list of a content is read once per load: every message naming it still gets
// its app id, its description and the pictures and file it names.
void TestIosKikDb::messagesNamingOneContentShareItsAttachment()
{
    const QString root = m_dir.filePath(QString::number(++m_run));
    IosKikDbBuilder b(root);
    const double t = IosKikFixture::baseTime;
    const qint64 alice = b.addUser(IosKikFixture::alice, QStringLiteral("Alice A"));
    const qint64 chat = b.addChat(alice, t + 20);
    const qint64 received = b.addMessage(1, alice, t + 10, t + 11, QVariant(), "u1", {}, 1);
    const qint64 forwarded = b.addMessage(2, 0, t + 20, t + 20, QVariant(), "u2", {}, 2);
    // Two separate messages get an attachment row each, both naming "c-shared", while only one
    // attachment list is written for that id.
    for (qint64 m : { received, forwarded }) {
        b.addAttachment(m, QStringLiteral("c-shared"));
        b.linkChatMessage(chat, m);
    }
    b.updateMax();
    b.close();
    // Checked once after closing, so that an error in any of the building steps above shows here
    // with its text.
    QVERIFY2(b.ok(), qPrintable(b.error()));
    IosAttachmentPlist card;
    card.appId = QStringLiteral("com.kik.cards");
    card.strings = { { "app-name", "sticker" }, { "title", "A card" } };
    card.images = { { "preview", IosKikFixture::previewBytes() },
        { "png-preview", IosKikFixture::previewBytes() }, { "icon", IosKikFixture::iconBytes() } };
    QVERIFY(writeTestFile(
        root + "/Documents/attachments/c-shared", iosAttachmentPlistBytes(card, true)));

    KikDataPtr data;
    {
        IOSKikDb db { QDir(root) };
        db.loadThrow(data);
    }
    const QDir thumbs(root + "/thumbs");
    const QString preview = md5HexOfBytes(IosKikFixture::previewBytes(), true);
    const QString icon = md5HexOfBytes(IosKikFixture::iconBytes(), true);
    // Strings are stored under "string:" plus their name. Pictures are stored under "image:" plus
    // their name, with the file name made from the MD5 as the value and not the bytes. The two
    // previews have equal bytes and therefore equal values.
    const QVariantHash expected { { "string:app-name", "sticker" }, { "string:title", "A card" },
        { "image:preview", preview }, { "image:png-preview", preview }, { "image:icon", icon } };
    QCOMPARE(data->messages.size(), 2);
    // Checking both messages matters: a load that handed the list to the first message and left
    // the second without it would pass with "u1" alone.
    for (const QString uid : { "u1", "u2" }) {
        const _KikMessage *m = messageByUid(data, uid);
        QVERIFY2(m, qPrintable(uid));
        QCOMPARE(m->content_id, QString("c-shared"));
        QCOMPARE(m->app_id, QString("com.kik.cards"));
        QCOMPARE(m->attachment, expected);
        QCOMPARE(m->sub_app_id, QString("sticker"));
        QCOMPARE(m->previewPath, thumbs.absoluteFilePath(preview));
        QCOMPARE(m->pngPreviewPath, thumbs.absoluteFilePath(preview));
        QCOMPARE(m->iconPath, thumbs.absoluteFilePath(icon));
        QCOMPARE(m->contentPath, root + "/Documents/content_manager/data_cache/c-shared");
    }
}

void TestIosKikDb::missingEntityFailsTheLoad()
{
    IosKikFixture::Options options;
    options.missingEntities = { "KikChat" };
    const QString root = fixture(options);
    QVERIFY(!root.isEmpty());
    KikDataPtr data;
    IOSKikDb db { QDir(root) };
    QVERIFY_THROWS_EXCEPTION(std::exception, db.loadThrow(data));
    // An entity without a number counts as 0, which gives a table name that the store does not
    // have. The load therefore fails at a query and not when opening.
    QCOMPARE(db.chatMessagesTable.table, QString("Z_0MESSAGES"));
    // What was loaded before the failing query stays.
    QCOMPARE(data->users.size(), 7);
}

void TestIosKikDb::missingFileFailsTheOpen()
{
    const QString root = m_dir.filePath(QString::number(++m_run));
    IOSKikDb db { QDir(root) };
    // In the default mode the constructor already creates the picture folder, and the root above
    // it, before the database is looked for.
    QVERIFY(QFileInfo(root + "/thumbs").isDir());
    KikDataPtr data;
    QVERIFY_THROWS_EXCEPTION(std::exception, db.loadThrow(data));
    // SQLite can create an empty database when asked to open a missing file; a failed open must
    // leave none behind.
    QVERIFY(!QFileInfo::exists(root + "/Documents/kik.sqlite"));
    // The load must have set up the data object before failing, since it is dereferenced here.
    QVERIFY(data->users.isEmpty());
}

void TestIosKikDb::openTwiceChangesNothing()
{
    const QString root = fixture({});
    IOSKikDb db { QDir(root) };
    db.openDbThrow();
    db.entityIds.insert("KikChat", 77); // a second open must not read the file again
    db.openDbThrow();
    QCOMPARE(db.entityIds.value("KikChat"), 77);
}

void TestIosKikDb::groupSuffixIsASetting()
{
    const QString root = fixture({});
    // Set before the database object exists, and replaces the usual suffix instead of adding to
    // it: alice's address now counts as a group and the real group's no longer does.
    qputenv("VINTELBAR_KIK_GROUP_SUFFIX", "@talk.kik.com");
    KikDataPtr data;
    IOSKikDb db { QDir(root) };
    db.loadThrow(data);
    // Unset before the checks, because a failed QVERIFY leaves the function at once and the
    // setting would reach the tests that follow.
    qunsetenv("VINTELBAR_KIK_GROUP_SUFFIX");
    QVERIFY(userByJid(data, IosKikFixture::alice)->is_group);
    QVERIFY(!userByJid(data, IosKikFixture::group)->is_group);
}

void TestIosKikDb::readOnlyLoadLeavesCopyUnchanged_data()
{
    QTest::addColumn<bool>("withWal");
    QTest::addColumn<bool>("lockFolder");
    QTest::newRow("rollback") << false << false;
    QTest::newRow("wal-with-rows") << true << false;
    // A write-ahead log database normally needs a shared-memory file beside it, which cannot be
    // created in a locked folder. This row makes the load find another way to the rows in the log.
    QTest::newRow("wal-with-rows-read-only-folder") << true << true;
}

void TestIosKikDb::readOnlyLoadLeavesCopyUnchanged()
{
    QFETCH(bool, withWal);
    QFETCH(bool, lockFolder);
    TestDataHome home; // a temporary copy of the database goes into the cache
    resetDataDirCache();
    // Runs on every way out, also after a failed check, so that later tests do not keep using a
    // data folder remembered from this one.
    const auto forget = qScopeGuard([] { resetDataDirCache(); });
    const QString root = fixture({ Numbering::Scattered, withWal, {}, {} });
    QVERIFY(!root.isEmpty());
    QVERIFY(backdateFolder(root));
    if (lockFolder)
        QVERIFY(setTreeWritable(root, false));
    // Makes the folder writable again, otherwise the temporary directory could not remove its
    // contents at the end.
    const auto unlock = qScopeGuard([&] { setTreeWritable(root, true); });
    // Taken after the permissions were changed, so that locking the folder does not itself count
    // as a difference.
    const QStringList before = folderSnapshot(root);
    // Lies outside the root, so writing pictures does not disturb the comparison of the folder.
    // Neither level of it exists yet, so both have to be created on the way.
    const QDir thumbs(m_dir.filePath(QStringLiteral("thumbs-%1/sub").arg(m_run)));

    KikDataPtr data;
    {
        IOSKikDb db(QDir(root), IOSKikDb::OpenMode::ReadOnly, thumbs);
        db.loadThrow(data);
    }
    QCOMPARE(folderSnapshot(root), before);
    // Looked at after the database object is gone, by which time a temporary copy must have been
    // removed.
    QCOMPARE(dataCacheDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    // All of it is read, the rows that lived only in "-wal" included.
    QCOMPARE(data->users.size(), 7);
    QCOMPARE(data->chats.size(), 4);
    QCOMPARE(data->messages.size(), 9);
    QVERIFY(messageByUid(data, "u4") && messageByUid(data, "u5"));
    QCOMPARE(userByJid(data, IosKikFixture::alice)->photoPath,
        root + "/Documents/profpix/orig_" + IosKikFixture::alice);
    // The pictures out of the attachment lists went to the folder given.
    const _KikMessage *m6 = messageByUid(data, "u6");
    QCOMPARE(m6->previewPath,
        thumbs.absoluteFilePath(md5HexOfBytes(IosKikFixture::previewBytes(), true)));
    QCOMPARE(readTestFile(m6->previewPath), IosKikFixture::previewBytes());
    QCOMPARE(thumbs.entryList(QDir::Files).size(), 2);
}

void TestIosKikDb::readOnlyMissingFileCreatesNothing()
{
    const QString root = m_dir.filePath(QString::number(++m_run));
    // The root exists but is empty, so that anything the failed load creates in it can be seen.
    QVERIFY(QDir().mkpath(root));
    const QDir thumbs(m_dir.filePath(QStringLiteral("thumbs-%1").arg(m_run)));
    IOSKikDb db(QDir(root), IOSKikDb::OpenMode::ReadOnly, thumbs);
    KikDataPtr data;
    try {
        db.loadThrow(data);
        QFAIL("no error");
    } catch (const std::runtime_error &e) {
        // The error has to name the missing file, so that an unrelated runtime error does not pass
        // for the expected one.
        QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String("kik.sqlite")), e.what());
    }
    // Covers an empty database, side files and a picture folder alike. In the default mode the
    // constructor would already have created "thumbs" here.
    QCOMPARE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QVERIFY(!thumbs.exists());
}

QTEST_GUILESS_MAIN(TestIosKikDb)
#include "tst_ioskikdb.moc"
