/*
 * Checks the writing side of IOSKikDb against real SQLite files: single inserts and lookups first,
 * then finishThrow, which numbers the messages of a chat and links chats to their last message. A
 * test prepares a store with the builder, the fixture or raw SQL, calls the writers, and then
 * reads the columns back through rows(), value() and count() on connections of their own. The
 * inserts leave numbering and last-message links open for finishThrow to fill. The last test makes
 * sure that a read-only database refuses the writers and keeps its file byte for byte.
 */
#include "ioskikdb.h"
#include "ioskikfixture.h"
#include "kikentity.h"
#include "mobiledeviceloader.h"
#include "testenv.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

using Item = IOSKikDb::_MsgSortItem;
// Lets the sort items travel through QVariant as test columns in sortOrder.
Q_DECLARE_METATYPE(Item)

namespace {

// Every row of a query on its own connection, each row's columns in order.
QList<QVariantList> rows(const QString &dbPath, const QString &sql)
{
    Sqlite3DB db;
    db.openThrow(dbPath, 1);
    QList<QVariantList> out;
    Sqlite3Cursor c = db.queryThrow(sql);
    while (c.moveNext()) {
        const Sqlite3Row r = c.getRow();
        QVariantList l;
        // Values are fetched by column name, so a query that selects two columns of the same name
        // has to rename one. That is why the joins below use names such as e1 and e2.
        for (const QString &k : r.keys())
            l << r.val(k);
        out << l;
    }
    return out;
}

// Gives an invalid QVariant both for a query without rows and for NULL; with toInt() either reads
// as 0.
QVariant value(const QString &dbPath, const QString &sql)
{
    const QList<QVariantList> r = rows(dbPath, sql);
    return r.isEmpty() || r.first().isEmpty() ? QVariant() : r.first().first();
}

qint64 count(const QString &dbPath, const QString &table)
{
    return value(dbPath, "select count(*) from " + table).toLongLong();
}

} // namespace

class TestIosKikDbWrite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void insertUser_data();
    void insertUser();
    void findUserTakesTheFirstRow();
    void chatsFoundAndFlagsFixed_data();
    void chatsFoundAndFlagsFixed();
    void insertChatLinksBothWays();
    void insertMessage_data();
    void insertMessage();
    void messageWithoutAnyTimeIsNotWritten();
    void emptyUidNamesNoMessage_data();
    void emptyUidNamesNoMessage();
    void targetUserInsertedOnce();
    void linkTwiceAddsNothing();
    void missingEntityWritesZero();

    void sortOrder_data();
    void sortOrder();
    void finishNumbersAndLinks();
    void finishKeepsZMaxAndRepeats();
    void finishWithoutAnIndex();
    void finishMovesTheLastMessage();
    void finishChatWithoutExtraRow();
    void readOnlyRefusesEveryWriter();

private:
    // Gives the root folder of a store that has its tables but no rows, or an empty string if
    // building it failed.
    QString emptyStore(const IosKikDbBuilder::Options &options = {});
    QTemporaryDir m_dir;
    int m_run = 0;
};

void TestIosKikDbWrite::initTestCase()
{
    // Only the CoreFoundation stand-in is needed; it loads without the device library.
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", "/nonexistent");
    qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_TEST_CF_DIR);
    QString error;
    mobiledevice_load(error);
    QVERIFY(mobiledevice_cf_resolve("CFGetTypeID"));
}

QString TestIosKikDbWrite::emptyStore(const IosKikDbBuilder::Options &options)
{
    const QString root = m_dir.filePath(QString::number(++m_run));
    // Local on purpose: the builder is gone when the function returns, before a test opens the
    // same file.
    IosKikDbBuilder b(root, options);
    return b.ok() ? root : QString();
}

void TestIosKikDbWrite::insertUser_data()
{
    QTest::addColumn<bool>("isGroup");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QDateTime>("photoTs");
    QTest::addColumn<QVariantList>("expected"); // flags, ascii, tag, pptimestamp, extra flags

    const QDateTime photo = QDateTime::fromMSecsSinceEpoch(1500000000123LL);
    // The ASCII name is the display name in capitals with the other characters dropped and not
    // replaced, so "Zoë Ann" becomes "ZO ANN". The picture time is stored as milliseconds in text
    // form.
    QTest::newRow("contact-with-accent")
        << false << "Zoë Ann"
        << "" << photo << QVariantList { 257, "ZO ANN", QVariant(), "1500000000123", 257 };
    // The emoji is dropped, but the space before it stays, so the expected name ends in a space.
    // Groups get the flags 9 where contacts get 257.
    QTest::newRow("group-without-picture-time")
        << true << "Friends 🎉"
        << "#friends" << QDateTime() << QVariantList { 9, "FRIENDS ", "#friends", QVariant(), 9 };
}

void TestIosKikDbWrite::insertUser()
{
    QFETCH(bool, isGroup);
    QFETCH(QString, name);
    QFETCH(QString, tag);
    QFETCH(QDateTime, photoTs);
    QFETCH(QVariantList, expected);
    const QString root = emptyStore({ IosKikDbBuilder::Numbering::Scattered, {}, {} });
    const QString path = root + "/Documents/kik.sqlite";
    _KikUser u;
    u.jid = isGroup ? IosKikFixture::group : IosKikFixture::alice;
    u.display_name = name;
    u.group_tab = tag;
    u.photo_ts = photoTs;
    u.photo_url = "http://pp.example/1";
    u.user_name = "zoe";
    u.is_group = isGroup;

    qint64 pk = 0;
    {
        IOSKikDb db { QDir(root) };
        // A null user is accepted and answered with 0, without a row. The count of one row further
        // down confirms it.
        QCOMPARE(db.insertUserThrow(nullptr), 0);
        QCOMPARE(db.findUserThrow(&u), 0);
        pk = db.insertUserThrow(&u);
        QVERIFY(pk > 0);
        // Finding the user again gives the key that the insert returned, which is what keeps a
        // second transfer from adding the user twice.
        QCOMPARE(db.findUserThrow(&u), pk);
    }
    // The join goes from the user's ZEXTRA to the extra row, and the last column reads that row's
    // ZUSER, so both directions of the link are checked.
    const QList<QVariantList> r = rows(path,
        "select u.Z_ENT, u.Z_OPT, u.ZFLAGS, u.ZINTERNALID,"
        " u.ZPRESENCE, u.ZTYPE, u.ZDISPLAYNAME,"
        " u.ZDISPLAYNAMEASCII, u.ZGROUPTAG, u.ZJID,"
        " u.ZPPTIMESTAMP, u.ZPPURL, u.ZUSERNAME,"
        " e.Z_ENT as e1, e.Z_OPT as e2, e.ZLOCALFLAGS,"
        " e.ZUSER as e3"
        " from ZKIKUSER u join ZKIKUSEREXTRA e"
        " on u.ZEXTRA=e.Z_PK");
    QCOMPARE(r.size(), 1);
    // The entity numbers 14 and 15 come from the scattered numbering. The last value is the user's
    // own key, as the extra row has to hold it.
    const QVariantList want { 14, 2, expected[0], 0, 1, 1, name, expected[1], expected[2], u.jid,
        expected[3], u.photo_url, "zoe", 15, 7, expected[4], pk };
    QCOMPARE(r.first().size(), want.size());
    // Compared as text, since the integer types in the expected list and those SQLite returns need
    // not be the same. NULL and an empty text look alike this way, hence the separate checks of
    // isValid() below.
    for (int i = 0; i < want.size(); ++i)
        QCOMPARE(r.first().at(i).toString(), want.at(i).toString());
    // NULL where the user has no value, not an empty text.
    QCOMPARE(r.first().at(8).isValid(), !tag.isEmpty());
    QCOMPARE(r.first().at(10).isValid(), photoTs.isValid());

    // The time written is the time read back.
    KikDataPtr data;
    IOSKikDb db { QDir(root) };
    db.loadThrow(data);
    // The loaded users are keyed by Z_PK, so the key returned by the insert finds the user
    // directly. For the group, an invalid time must come back invalid.
    QCOMPARE(data->users.value(pk)->photo_ts, photoTs);
}

void TestIosKikDbWrite::findUserTakesTheFirstRow()
{
    const QString root = emptyStore();
    // Two rows with one JID (a damaged store): the first wins.
    Sqlite3DB raw;
    raw.openThrow(root + "/Documents/kik.sqlite", 2);
    // The higher key is inserted first, so "first" is shown to mean the lowest Z_PK and not the
    // order of insertion.
    raw.executeThrow("insert into ZKIKUSER (Z_PK, ZJID) values (5, 'a@talk.kik.com')");
    raw.executeThrow("insert into ZKIKUSER (Z_PK, ZJID) values (3, 'a@talk.kik.com')");
    raw.close();
    _KikUser u;
    u.jid = "a@talk.kik.com";
    IOSKikDb db { QDir(root) };
    QCOMPARE(db.findUserThrow(&u), 3);
    QCOMPARE(db.findUserThrow(nullptr), 0);
}

// A group's chat should hold 275 and a contact's 274. The rows cover a wrong value in each
// direction, a right one that stays, and a wrong one that stays because no correction was asked
// for.
void TestIosKikDbWrite::chatsFoundAndFlagsFixed_data()
{
    QTest::addColumn<bool>("isGroup");
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("fixFlags");
    QTest::addColumn<int>("expected");
    QTest::newRow("group-274-fixed") << true << 274 << true << 275;
    QTest::newRow("contact-275-fixed") << false << 275 << true << 274;
    QTest::newRow("contact-274-kept") << false << 274 << true << 274;
    QTest::newRow("not-asked-to-fix") << true << 274 << false << 274;
}

void TestIosKikDbWrite::chatsFoundAndFlagsFixed()
{
    QFETCH(bool, isGroup);
    QFETCH(int, stored);
    QFETCH(bool, fixFlags);
    QFETCH(int, expected);
    const QString root = m_dir.filePath(QString::number(++m_run));
    qint64 userPk = 0, chatPk = 0;
    {
        IosKikDbBuilder b(root);
        userPk = b.addUser(isGroup ? IosKikFixture::group : IosKikFixture::bob, "x");
        chatPk = b.addChat(userPk, 1.0, true, stored);
        QVERIFY(b.ok());
    }
    // The user has no JID: the chat is looked up by the user's key, and is_group alone decides
    // which flags are right.
    _KikUser u;
    u.is_group = isGroup;
    _KikChat chat;
    chat.user = &u;
    IOSKikDb db { QDir(root) };
    // A key without a chat gives 0 even when flags may be corrected.
    QCOMPARE(db.findChatThrow(userPk + 1, &chat, true), 0);
    QCOMPARE(db.findChatThrow(userPk, &chat, fixFlags), chatPk);
    // Closed first, so that the separate connection in value() reads the final state.
    db.close();
    QCOMPARE(
        value(root + "/Documents/kik.sqlite", "select ZFLAGS from ZKIKCHAT").toInt(), expected);
}

void TestIosKikDbWrite::insertChatLinksBothWays()
{
    const QString root = emptyStore();
    const QString path = root + "/Documents/kik.sqlite";
    _KikUser group;
    group.jid = IosKikFixture::group;
    group.is_group = true;
    _KikChat chat;
    chat.user = &group;
    qint64 userPk = 0, chatPk = 0;
    {
        IOSKikDb db { QDir(root) };
        // A chat without a user cannot be written and gives 0, like a null chat. The single row
        // counted at the end shows that neither call left anything behind.
        _KikChat orphan;
        QCOMPARE(db.insertChatThrow(&orphan, 1), 0);
        QCOMPARE(db.insertChatThrow(nullptr, 1), 0);
        userPk = db.insertUserThrow(&group);
        chatPk = db.insertChatThrow(&chat, userPk);
        QVERIFY(chatPk > 0);
        QCOMPARE(db.findChatThrow(userPk, &chat, true), chatPk);
    }
    // The chat names its extra row and the extra row names the chat, so the expected line has the
    // chat's own key at the end. The entity numbers 3 and 4 are those of the alphabetical
    // numbering.
    QCOMPARE(rows(path,
                 "select c.Z_ENT, c.Z_OPT, c.ZFLAGS, c.ZUSER, e.Z_ENT as e1,"
                 " e.Z_OPT as e2, e.ZCHAT"
                 " from ZKIKCHAT c join ZKIKCHATEXTRA e on c.ZEXTRA=e.Z_PK"),
        QList<QVariantList>({ { 3, 3, 275, userPk, 4, 10, chatPk } }));
    // The third link: the user's row points to its chat as well, so inserting a chat also updates
    // a row that existed before.
    QCOMPARE(value(path, "select ZCHATUSER from ZKIKUSER").toLongLong(), chatPk);
    QCOMPARE(count(path, "ZKIKCHAT"), 1);
}

void TestIosKikDbWrite::insertMessage_data()
{
    QTest::addColumn<QString>("contentId");
    QTest::addColumn<bool>("withAttachment");
    QTest::addColumn<bool>("wasMe");
    QTest::addColumn<bool>("withTs");
    QTest::addColumn<bool>("withRecTs");
    // flags, state, system state, type, body written, attachment rows
    QTest::addColumn<QVariantList>("expected");
    // The direction sets three columns at once: received messages get state 16, system state 12
    // and type 1, sent ones 30, 0 and 2.
    QTest::newRow("received-text")
        << "" << false << false << true << true << QVariantList { 0, 16, 12, 1, true, 0 };
    QTest::newRow("sent-text-without-received-time")
        << "" << false << true << true << false << QVariantList { 0, 30, 0, 2, true, 0 };
    // A content id sets the flags to 4 and leaves the body NULL, although the message has a text.
    QTest::newRow("content-with-attachment")
        << "c-1" << true << false << true << true << QVariantList { 4, 16, 12, 1, false, 1 };
    // The content id alone decides about flags and body; the attachment rows also need attachment
    // values in the message.
    QTest::newRow("content-without-attachment")
        << "c-2" << false << true << true << true << QVariantList { 4, 30, 0, 2, false, 0 };
    // An id that cannot be a file name is treated as if there were none: flags 0, the body
    // written, and no attachment rows in spite of the attachment values.
    QTest::newRow("content-id-no-file-name")
        << "../c" << true << false << true << true << QVariantList { 0, 16, 12, 1, true, 0 };
    // Without a valid sent time the received time takes its place, so both columns hold the same
    // second.
    QTest::newRow("invalid-sent-time")
        << "" << false << false << false << true << QVariantList { 0, 16, 12, 1, true, 0 };
}

void TestIosKikDbWrite::insertMessage()
{
    QFETCH(QString, contentId);
    QFETCH(bool, withAttachment);
    QFETCH(bool, wasMe);
    QFETCH(bool, withTs);
    QFETCH(bool, withRecTs);
    QFETCH(QVariantList, expected);
    const QString root = emptyStore({ IosKikDbBuilder::Numbering::Scattered, {}, {} });
    const QString path = root + "/Documents/kik.sqlite";
    const QDateTime ts = QDateTime::fromSecsSinceEpoch(1600000000);
    const QDateTime recTs = QDateTime::fromSecsSinceEpoch(1600000007);
    _KikMessage m;
    m.uid = "uid-1";
    m.body = "body 😀";
    m.was_me = wasMe;
    m.content_id = contentId;
    if (withAttachment)
        m.attachment.insert("string:file-url", "http://x");
    // The length is given because the first byte is zero, and the column has to keep such bytes.
    m.render_ins = QByteArray("\0\1", 2);
    // 999 milliseconds are added to show that the time is cut and not rounded: 1600000000.999 is
    // written as second 1600000000.
    if (withTs)
        m.ts = ts.addMSecs(999); // whole seconds are written
    if (withRecTs)
        m.rec_ts = recTs;
    // The time expected in ZTIMESTAMP: the sent one if there is one, otherwise the received one.
    const QDateTime written = withTs ? ts : recTs;

    qint64 pk = 0;
    {
        IOSKikDb db { QDir(root) };
        QCOMPARE(db.insertMessageThrow(nullptr), 0);
        QCOMPARE(db.findMessageThrow("uid-1"), 0);
        pk = db.insertMessageThrow(&m);
        QVERIFY(pk > 0);
        QCOMPARE(db.findMessageThrow("uid-1"), pk);
    }
    const QList<QVariantList> r = rows(path,
        "select Z_ENT, Z_OPT, ZFLAGS, ZSTATE, ZSYSTEMSTATE,"
        " ZTYPE, ZUSER, ZRECEIVEDTIMESTAMP, ZTIMESTAMP, ZBODY,"
        " ZSTANZAID, ZRENDERINSTRUCTIONSET, ZINTERNALID,"
        " ZCHATEXTRA, ZLASTMESSAGECHAT from ZKIKMESSAGE");
    QCOMPARE(r.size(), 1);
    const QVariantList &row = r.first();
    QCOMPARE(row.at(0).toInt(), 11);
    QCOMPARE(row.at(1).toInt(), 3);
    QCOMPARE(row.at(2).toInt(), expected.at(0).toInt());
    QCOMPARE(row.at(3).toInt(), expected.at(1).toInt());
    QCOMPARE(row.at(4).toInt(), expected.at(2).toInt());
    QCOMPARE(row.at(5).toInt(), expected.at(3).toInt());
    QVERIFY(!row.at(6).isValid()); // no target user
    // The fallback also works the other way: a message without a received time gets its sent time
    // here.
    QCOMPARE(row.at(7).toDouble(),
        toAppleTime(withRecTs ? recTs.toSecsSinceEpoch() : written.toSecsSinceEpoch()));
    QCOMPARE(row.at(8).toDouble(), toAppleTime(written.toSecsSinceEpoch()));
    // A body that is not written has to be NULL, not an empty text.
    QCOMPARE(row.at(9).isValid(), expected.at(4).toBool());
    if (expected.at(4).toBool())
        QCOMPARE(row.at(9).toString(), m.body);
    QCOMPARE(row.at(10).toString(), m.uid);
    QCOMPARE(row.at(11).toByteArray(), m.render_ins);
    // The message's number and its two links to the chat stay NULL after an insert; finishThrow
    // sets them once the order in the chat is known.
    QVERIFY(!row.at(12).isValid() && !row.at(13).isValid() && !row.at(14).isValid());

    const int attachments = expected.at(5).toInt();
    QCOMPARE(count(path, "ZKIKATTACHMENT"), attachments);
    QCOMPARE(count(path, "ZKIKATTACHMENTEXTRA"), attachments);
    // The attachment takes the message's written time and points to it through ZMESSAGE. The last
    // column is 1 when the extra row points back to its attachment.
    if (attachments) {
        // A whole-second time reads back as an integer from a TIMESTAMP column.
        QCOMPARE(rows(path,
                     "select a.Z_ENT, a.Z_OPT, a.ZFLAGS, a.ZINTERNALID, a.ZRETRYCOUNT,"
                     " a.ZSTATE, a.ZTYPE, a.ZMESSAGE, a.ZTIMESTAMP, a.ZCONTENT,"
                     " e.Z_ENT as e1, e.Z_OPT as e2, e.ZATTACHMENT = a.Z_PK as linked"
                     " from ZKIKATTACHMENT a"
                     " join ZKIKATTACHMENTEXTRA e on a.ZEXTRA=e.Z_PK"),
            QList<QVariantList>({ { 2, 1, 4, 0, 0, 0, 6, pk,
                toAppleTime(written.toSecsSinceEpoch()), contentId, 3, 1, 1 } }));
    }
}

void TestIosKikDbWrite::messageWithoutAnyTimeIsNotWritten()
{
    const QString root = emptyStore();
    _KikMessage m;
    m.uid = "timeless";
    IOSKikDb db { QDir(root) };
    // With neither a sent nor a received time there is nothing to order the message by, and the
    // insert gives 0 instead of a key.
    QCOMPARE(db.insertMessageThrow(&m), 0);
    // The transfer passes the insert's result straight on, so a message key of 0 must add no link.
    db.linkChatMessageThrow(1, 0);
    db.close();
    QCOMPARE(count(root + "/Documents/kik.sqlite", "ZKIKMESSAGE"), 0);
    // Chats have the number 3 in the default numbering, hence the table name.
    QCOMPARE(count(root + "/Documents/kik.sqlite", "Z_3MESSAGES"), 0);
}

void TestIosKikDbWrite::emptyUidNamesNoMessage_data()
{
    QTest::addColumn<QString>("uid");
    QTest::newRow("empty uid") << QString("");
    QTest::newRow("no uid") << QString();
}

// The phone's message without a stanza id is not the new message without a uid: the new one is
// written beside it.
void TestIosKikDbWrite::emptyUidNamesNoMessage()
{
    QFETCH(QString, uid);
    const QString root = emptyStore();
    const QString path = root + "/Documents/kik.sqlite";
    {
        // Existing() makes the builder open the store that emptyStore has just written, so that a
        // row can be added to it.
        IosKikDbBuilder b(root, IosKikDbBuilder::Existing());
        b.addMessage(1, 0, 100.0, 100.0, "on the phone", "");
        QVERIFY(b.ok());
    }
    _KikMessage m;
    m.uid = uid;
    m.body = "new";
    m.ts = QDateTime::fromSecsSinceEpoch(1600000000);
    {
        IOSKikDb db { QDir(root) };
        // If an empty uid were looked up like others, it would match the phone's row, and the new
        // message would be taken for one already transferred.
        QCOMPARE(db.findMessageThrow(uid), 0);
        QVERIFY(db.insertMessageThrow(&m) > 0);
        // Still 0 after the insert, so a message without a uid is never recognised again.
        QCOMPARE(db.findMessageThrow(uid), 0);
    }
    // quote() shows the difference between an empty text and NULL. A null QString has to be
    // written as an empty text too, so both data rows expect the same result.
    QCOMPARE(rows(path, "select ZBODY, quote(ZSTANZAID) from ZKIKMESSAGE order by Z_PK"),
        QList<QVariantList>({ { "on the phone", "''" }, { "new", "''" } }));
}

void TestIosKikDbWrite::targetUserInsertedOnce()
{
    const QString root = emptyStore();
    const QString path = root + "/Documents/kik.sqlite";
    _KikUser bob;
    bob.jid = IosKikFixture::bob;
    _KikMessage a, b;
    a.uid = "a";
    b.uid = "b";
    a.ts = b.ts = QDateTime::fromSecsSinceEpoch(1600000000);
    a.target_user = b.target_user = &bob;
    {
        IOSKikDb db { QDir(root) };
        db.insertMessageThrow(&a);
        // The first insert adds bob because he is missing; the second has to find that row by his
        // JID and use its key.
        db.insertMessageThrow(&b);
    }
    QCOMPARE(count(path, "ZKIKUSER"), 1);
    const qint64 bobPk = value(path, "select Z_PK from ZKIKUSER").toLongLong();
    QCOMPARE(value(path, "select count(*) from ZKIKMESSAGE where ZUSER=" + QString::number(bobPk))
                 .toInt(),
        2);
}

void TestIosKikDbWrite::linkTwiceAddsNothing()
{
    const QString root = emptyStore({ IosKikDbBuilder::Numbering::Scattered, {}, {} });
    {
        IOSKikDb db { QDir(root) };
        // The keys 4, 9 and 10 belong to no rows in this store: linking takes the numbers as given
        // and only looks for the same pair. Of the four calls, the repeated pair and the one with
        // chat 0 add nothing.
        db.linkChatMessageThrow(4, 9);
        db.linkChatMessageThrow(4, 9);
        db.linkChatMessageThrow(4, 10);
        db.linkChatMessageThrow(0, 10);
    }
    QCOMPARE(rows(root + "/Documents/kik.sqlite",
                 "select Z_5CHAT, Z_11MESSAGES from Z_5MESSAGES order by 2"),
        QList<QVariantList>({ { 4, 9 }, { 4, 10 } }));
}

void TestIosKikDbWrite::missingEntityWritesZero()
{
    const QString root
        = emptyStore({ IosKikDbBuilder::Numbering::Alphabetical, { "KikUserExtra" }, {} });
    _KikUser u;
    u.jid = IosKikFixture::alice;
    {
        IOSKikDb db { QDir(root) };
        QVERIFY(db.insertUserThrow(&u) > 0);
    }
    // Without a number for the entity, 0 is written and the insert goes on; the user's own row
    // still gets its number, 6.
    QCOMPARE(value(root + "/Documents/kik.sqlite", "select Z_ENT from ZKIKUSEREXTRA").toInt(), 0);
    QCOMPARE(value(root + "/Documents/kik.sqlite", "select Z_ENT from ZKIKUSER").toInt(), 6);
}

// The first value of an item is the key and the last the time; the two in between are equal
// throughout and play no part here.
void TestIosKikDbWrite::sortOrder_data()
{
    QTest::addColumn<Item>("a");
    QTest::addColumn<Item>("b");
    QTest::addColumn<bool>("aFirst");
    // By key, 5 would come before 100, but the keys are 95 apart, so the earlier time 990 wins and
    // b comes first.
    QTest::newRow("far-apart-by-time")
        << Item { 5, 1, 0, 1000 } << Item { 100, 1, 0, 990 } << false;
    QTest::newRow("close-by-pk") << Item { 5, 1, 0, 1000 } << Item { 8, 1, 0, 1030 } << true;
    // The keys are only 3 apart, but the times differ by 100 seconds, so time decides again and
    // 900 comes before 1000.
    QTest::newRow("close-pks-distant-times")
        << Item { 5, 1, 0, 1000 } << Item { 8, 1, 0, 900 } << false;
    // Sits on the limits, 10 between the keys and 60 seconds between the times, with b lower in
    // both.
    QTest::newRow("exactly-10-and-60")
        << Item { 15, 1, 0, 1060 } << Item { 5, 1, 0, 1000 } << false;
}

void TestIosKikDbWrite::sortOrder()
{
    QFETCH(Item, a);
    QFETCH(Item, b);
    QFETCH(bool, aFirst);
    QCOMPARE(IOSKikDb::msgSortItemLessThan(a, b), aFirst);
    // The reverse call must give the opposite answer, since a sort needs a comparison that never
    // puts each of two items before the other.
    QCOMPARE(IOSKikDb::msgSortItemLessThan(b, a), !aFirst);
}

void TestIosKikDbWrite::finishNumbersAndLinks()
{
    const QString root = m_dir.filePath(QString::number(++m_run));
    QVERIFY(!IosKikFixture::write(root,
        { IosKikDbBuilder::Numbering::Scattered, true, {},
            {} }).isEmpty());
    const QString path = root + "/Documents/kik.sqlite";
    // Reorder bob's chat: message 7 (Z_PK 7) is sent a long time before the others.
    {
        Sqlite3DB raw;
        raw.openThrow(path, 2);
        // Fixed notation with one decimal keeps the large number of seconds out of exponent form
        // in the SQL text.
        raw.executeThrow(QStringLiteral("update ZKIKMESSAGE set ZTIMESTAMP=%1 where Z_PK=7")
                             .arg(IosKikFixture::baseTime - 1000, 0, 'f', 1));
    }
    {
        IOSKikDb db { QDir(root) };
        db.finishThrow();
        db.close();
    }
    QCOMPARE(value(path, "PRAGMA integrity_check").toString(), QString("ok"));
    // Bob's chat (Z_PK 2, extra 2): 7, 6, 8, 10; the last carries the links.
    QCOMPARE(rows(path,
                 "select Z_PK, ZINTERNALID, ZCHATEXTRA, ZLASTMESSAGECHAT from ZKIKMESSAGE"
                 " where Z_PK in (6,7,8,10) order by ZINTERNALID"),
        QList<QVariantList>({ { 7, 0, QVariant(), QVariant() }, { 6, 1, QVariant(), QVariant() },
            { 8, 2, QVariant(), QVariant() }, { 10, 3, 2, 2 } }));
    // The chat's date follows its last message, message 10, which was sent 90 seconds after the
    // base time.
    QCOMPARE(rows(path, "select ZLASTMESSAGE, ZDATEUPDATED from ZKIKCHAT where Z_PK=2"),
        QList<QVariantList>({ { 10, IosKikFixture::baseTime + 90 } }));
    // The extra row has a reference of its own to the last message, which must move together with
    // the chat's.
    QCOMPARE(value(path, "select ZLASTSEENMESSAGE from ZKIKCHATEXTRA where ZCHAT=2").toInt(), 10);
    // The group's messages lived in "-wal" only.
    QCOMPARE(rows(path, "select Z_PK, ZINTERNALID from ZKIKMESSAGE where Z_PK in (4,5) order by 1"),
        QList<QVariantList>({ { 4, 0 }, { 5, 1 } }));
    // Message 3 is linked to two chats (one of them without user); message 9 to none: its
    // number stays.
    QCOMPARE(value(path, "select ZINTERNALID from ZKIKMESSAGE where Z_PK=9").toInt(), 9);
    // Indexes rebuilt.
    QCOMPARE(value(path,
                 "select count(*) from sqlite_master where type='index' and name in"
                 " ('ZKIKMESSAGE_ZINTERNALID_INDEX','ZKIKMESSAGE_ZCHATEXTRA_INDEX',"
                 "'ZKIKMESSAGE_ZLASTMESSAGECHAT_INDEX')")
                 .toInt(),
        3);
}

void TestIosKikDbWrite::finishKeepsZMaxAndRepeats()
{
    const QString root = m_dir.filePath(QString::number(++m_run));
    QVERIFY(!IosKikFixture::write(root).isEmpty());
    const QString path = root + "/Documents/kik.sqlite";
    {
        Sqlite3DB raw;
        raw.openThrow(path, 2);
        // Three messages in one second: only their Z_PKs order them.
        raw.executeThrow(
            QStringLiteral("update ZKIKMESSAGE set ZTIMESTAMP=%1 where Z_PK in (6,7,8)")
                .arg(IosKikFixture::baseTime, 0, 'f', 1));
        // Two kinds of bad key counters: one missing and one too low. Both have to be raised to
        // the highest Z_PK in use, 5 for the chats and 7 for the users.
        raw.executeThrow("update Z_PRIMARYKEY set Z_MAX=NULL where Z_NAME='KikChat'");
        raw.executeThrow("update Z_PRIMARYKEY set Z_MAX=1 where Z_NAME='KikUser'");
    }
    const QString messages = "select Z_PK, ZINTERNALID, ZCHATEXTRA, ZLASTMESSAGECHAT"
                             " from ZKIKMESSAGE order by Z_PK";
    QList<QVariantList> first;
    // Finishing runs at the end of each transfer, so a second run on an unchanged store must not
    // renumber anything, even where the times are equal.
    for (int run = 0; run < 2; ++run) {
        {
            IOSKikDb db { QDir(root) };
            db.finishThrow();
        }
        if (run == 0)
            first = rows(path, messages);
        else
            QCOMPARE(rows(path, messages), first);
    }
    // The counters are raised where needed but never lowered. The 60 for messages is more than
    // their highest key and stays, so keys already given out are not used again.
    QCOMPARE(rows(path, "select Z_NAME, Z_MAX from Z_PRIMARYKEY order by Z_ENT"),
        QList<QVariantList>({ { "KikAttachment", 5 }, { "KikAttachmentExtra", 5 }, { "KikChat", 5 },
            { "KikChatExtra", 4 }, { "KikMessage", 60 }, // ahead of max(Z_PK): kept
            { "KikUser", 7 }, { "KikUserExtra", 7 } }));
}

void TestIosKikDbWrite::finishWithoutAnIndex()
{
    const QString root = m_dir.filePath(QString::number(++m_run));
    IosKikFixture::Options options;
    // The index is missing from the start, so finishing must not fail on its absence, and all
    // three indexes have to exist afterwards.
    options.missingIndexes = { "ZKIKMESSAGE_ZCHATEXTRA_INDEX" };
    QVERIFY(!IosKikFixture::write(root, options).isEmpty());
    const QString path = root + "/Documents/kik.sqlite";
    {
        IOSKikDb db { QDir(root) };
        db.finishThrow();
    }
    QCOMPARE(value(path,
                 "select count(*) from sqlite_master where type='index' and name in"
                 " ('ZKIKMESSAGE_ZINTERNALID_INDEX','ZKIKMESSAGE_ZCHATEXTRA_INDEX',"
                 "'ZKIKMESSAGE_ZLASTMESSAGECHAT_INDEX')")
                 .toInt(),
        3);
    // Alice's chat also links the kind-3 message 3, the latest.
    QCOMPARE(value(path, "select ZLASTMESSAGE from ZKIKCHAT where Z_PK=1").toInt(), 3);
}

void TestIosKikDbWrite::finishMovesTheLastMessage()
{
    const QString root = m_dir.filePath(QString::number(++m_run));
    QVERIFY(!IosKikFixture::write(root).isEmpty());
    const QString path = root + "/Documents/kik.sqlite";
    {
        // The first run gives message 3 the number 2 and the links to chat 1. These are the values
        // that the second run has to take away again.
        IOSKikDb db { QDir(root) };
        db.finishThrow();
    }
    QCOMPARE(rows(path,
                 "select ZINTERNALID, ZCHATEXTRA, ZLASTMESSAGECHAT from ZKIKMESSAGE"
                 " where Z_PK=3"),
        QList<QVariantList>({ { 2, 1, 1 } }));
    // A later message arrives in alice's chat: the former last one gives up its links.
    {
        IosKikDbBuilder b(root, IosKikDbBuilder::Existing());
        // Sent 100 seconds after the base time, later than the other messages of the chat, so it
        // has to become the last one with the number 3.
        const qint64 pk = b.addMessage(1, 0, IosKikFixture::baseTime + 100, {}, "later", "u11");
        b.linkChatMessage(1, pk);
        QVERIFY(b.ok());
    }
    {
        IOSKikDb db { QDir(root) };
        db.finishThrow();
    }
    // The numbers 0 to 2 stay as they were; just the two link columns move from message 3 to
    // message 11. Without clearing them, two messages would claim to be the last of one chat.
    QCOMPARE(rows(path,
                 "select Z_PK, ZINTERNALID, ZCHATEXTRA, ZLASTMESSAGECHAT from ZKIKMESSAGE"
                 " where Z_PK in (1,2,3,11) order by Z_PK"),
        QList<QVariantList>({ { 1, 0, QVariant(), QVariant() }, { 2, 1, QVariant(), QVariant() },
            { 3, 2, QVariant(), QVariant() }, { 11, 3, 1, 1 } }));
    QCOMPARE(value(path, "select ZLASTMESSAGE from ZKIKCHAT where Z_PK=1").toInt(), 11);
}

void TestIosKikDbWrite::finishChatWithoutExtraRow()
{
    const QString root = m_dir.filePath(QString::number(++m_run));
    qint64 chatPk = 0, msgPk = 0;
    {
        IosKikDbBuilder b(root);
        const qint64 user = b.addUser(IosKikFixture::alice, "A");
        // The third argument leaves out the chat's extra row, and the chat has no date either, so
        // finishing has to take both cases in its stride.
        chatPk = b.addChat(user, QVariant(), false);
        msgPk = b.addMessage(1, 0, 100.0, 100.0, "only", "o1", {}, 42);
        b.linkChatMessage(chatPk, msgPk);
        QVERIFY(b.ok());
    }
    const QString path = root + "/Documents/kik.sqlite";
    {
        IOSKikDb db { QDir(root) };
        db.finishThrow();
    }
    // The old number 42 becomes 0, as the message is the first in its chat. With no extra row to
    // point to, ZCHATEXTRA is 0 and not NULL, while the link to the chat itself is set as usual.
    QCOMPARE(rows(path, "select ZINTERNALID, ZCHATEXTRA, ZLASTMESSAGECHAT from ZKIKMESSAGE"),
        QList<QVariantList>({ { 0, 0, chatPk } }));
    // The chat had no date, so the time of its single message fills it.
    QCOMPARE(rows(path, "select ZLASTMESSAGE, ZDATEUPDATED from ZKIKCHAT"),
        QList<QVariantList>({ { msgPk, 100.0 } }));
}

void TestIosKikDbWrite::readOnlyRefusesEveryWriter()
{
    const QString root = m_dir.filePath(QString::number(++m_run));
    const QString path = IosKikFixture::write(root);
    QVERIFY(!path.isEmpty());
    // The whole file is kept for a byte comparison, which notices changes that a look at selected
    // columns would miss.
    const QByteArray bytes = readTestFile(path);
    IOSKikDb db(QDir(root), IOSKikDb::OpenMode::ReadOnly,
        QDir(m_dir.filePath(QStringLiteral("thumbs-%1").arg(m_run))));

    _KikUser user;
    user.jid = QStringLiteral("new_k9@talk.kik.com");
    user.display_name = QStringLiteral("New");
    _KikChat chat;
    chat.user = &user;
    _KikMessage message;
    message.uid = QStringLiteral("new-uid");
    message.ts = QDateTime::fromMSecsSinceEpoch(1500000000000LL);
    message.chat = &chat;
    // The calls are stored as functions and run one by one in the loop, each with its name for the
    // failure text. findChatThrow is among them because correcting flags writes; without that wish
    // the same call works further down.
    const QList<QPair<const char *, std::function<void()>>> writers = {
        { "insertUser", [&] { db.insertUserThrow(&user); } },
        { "insertChat", [&] { db.insertChatThrow(&chat, 1); } },
        { "findChat fixing flags", [&] { db.findChatThrow(1, &chat, true); } },
        { "insertMessage", [&] { db.insertMessageThrow(&message); } },
        { "linkChatMessage", [&] { db.linkChatMessageThrow(1, 1); } },
        { "finish", [&] { db.finishThrow(); } },
    };
    for (const auto &w : writers) {
        try {
            w.second();
            QFAIL(w.first);
        } catch (const std::runtime_error &e) {
            // The wording is checked so that some other runtime error, such as a failed query,
            // does not pass for the refusal.
            QVERIFY2(QString::fromUtf8(e.what()).contains(QLatin1String("read-only")), e.what());
        }
    }
    // Reading still works, and nothing reached the file.
    QVERIFY(db.findUserThrow(&user) == 0);
    QVERIFY(db.findChatThrow(2, &chat, false) > 0);
    db.close();
    QCOMPARE(readTestFile(path), bytes);
    // The pictures' folder was given separately, so the read-only mode must not create the default
    // one inside the phone's folder.
    QVERIFY(!QFileInfo::exists(root + "/thumbs"));
}

QTEST_GUILESS_MAIN(TestIosKikDbWrite)
#include "tst_ioskikdb_write.moc"
