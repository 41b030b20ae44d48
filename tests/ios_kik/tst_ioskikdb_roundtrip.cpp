/*
 * Carries a small set of chats from a local store into a phone database and back, and checks that
 * the messages arrive unchanged. The local store is filled and reloaded first; its sorted messages
 * then go through writeOne inside a transaction, which is committed before finishThrow puts
 * numbers and links in order. The same transfer runs twice, since a repeated one must find
 * everything already there. Plain SQL on separate connections then checks the rules of the
 * finished store, and a new load compares each message with the summary taken at the start.
 */
#include "ioskikdb.h"
#include "ioskikfixture.h"
#include "kikentity.h"
#include "kikfixture.h"
#include "kiklocaldb.h"
#include "mobiledeviceloader.h"
#include "renderins.h"
#include "testenv.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Opens a connection of its own, so it sees what has been committed to the file and not the state
// inside an IOSKikDb. A query without rows gives an invalid QVariant, which toInt() turns into 0.
QVariant value(const QString &dbPath, const QString &sql)
{
    Sqlite3DB db;
    db.openThrow(dbPath, 1);
    Sqlite3Cursor c = db.queryThrow(sql);
    if (!c.moveNext())
        return {};
    const Sqlite3Row r = c.getRow();
    return r.isEmpty() ? QVariant() : r.val(r.keys().first());
}

// What must survive the way through both stores, per message.
QString summary(const _KikMessage *m)
{
    // Times are compared in whole seconds, because the phone's store does not keep the
    // milliseconds of a message. A dash marks a missing chat or target user, so that a lost link
    // shows as a difference.
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(m->body)
        .arg(m->was_me)
        .arg(m->ts.toSecsSinceEpoch())
        .arg(m->chat && m->chat->user ? m->chat->user->jid : QStringLiteral("-"))
        .arg(m->target_user ? m->target_user->jid : QStringLiteral("-"))
        .arg(m->content_id);
}

// The transfer's calling order for one message: user, chat, message, link.
void writeOne(IOSKikDb &db, const _KikMessage *m)
{
    // Each find returns 0 for "not there", and only then is a row inserted. The user's key is
    // needed to find or insert the chat, and the link needs the keys of chat and message, so the
    // order cannot change.
    qint64 userPk = db.findUserThrow(m->chat->user);
    if (!userPk)
        userPk = db.insertUserThrow(m->chat->user);
    // The last argument also lets the call correct the flags of a chat that exists already.
    qint64 chatPk = db.findChatThrow(userPk, m->chat, true);
    if (!chatPk)
        chatPk = db.insertChatThrow(m->chat, userPk);
    qint64 msgPk = db.findMessageThrow(m->uid);
    // Writing the message brings its attachment rows with it, and its target user if the phone
    // does not have that user yet.
    if (!msgPk)
        msgPk = db.insertMessageThrow(m);
    // Called for a message that was found as well: a link that exists is not added again, and one
    // that is missing is made up for.
    db.linkChatMessageThrow(chatPk, msgPk);
}

} // namespace

class TestIosKikDbRoundTrip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void localStoreIntoPhoneAndBack();

private:
    KikDataPtr localStore(const QString &root);
    QTemporaryDir m_dir;
};

void TestIosKikDbRoundTrip::initTestCase()
{
    // Only the CoreFoundation stand-in is needed; it loads without the device library.
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", "/nonexistent");
    qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_TEST_CF_DIR);
    QString error;
    mobiledevice_load(error);
    QVERIFY(mobiledevice_cf_resolve("CFGetTypeID"));
}

// Two one-to-one chats and a group chat written into a local store and loaded back from it.
KikDataPtr TestIosKikDbRoundTrip::localStore(const QString &root)
{
    KikFixture f;
    _KikUser *dana = f.addUser("dana_k7@talk.kik.com", "Dana Zoë");
    // The 456 milliseconds are there on purpose: the picture time has to survive both stores
    // exactly.
    dana->photo_ts = QDateTime::fromMSecsSinceEpoch(1510000000456LL);
    dana->photo_url = "http://profilepics.example/dana";
    _KikUser *bob = f.addUser(IosKikFixture::bob, "Bob"); // the phone knows him already
    _KikUser *group = f.addGroup("9900123_g@groups.kik.com", "Hikers", { dana, bob }, 1);
    _KikChat *danaChat = f.addChat(dana);
    _KikChat *bobChat = f.addChat(bob);
    _KikChat *groupChat = f.addChat(group);
    f.addMessage(danaChat, "rt-1", "hello from Dana");
    _KikMessage *emoji = f.addMessage(danaChat, "rt-2", "hi 😀 x", true);
    // Binary data that the summary does not contain; it is compared on its own at the end of the
    // test.
    emoji->render_ins = renderInsRecord(5, 7, ":)");
    f.addMessage(groupChat, "rt-3", "group hello from Bob", false, bob);
    f.addMessage(groupChat, "rt-4", "group answer", true);
    _KikMessage *pic = f.addMessage(bobChat, "rt-5", "");
    pic->content_id = "rt-content-1";
    pic->app_id = "com.kik.ext.gallery";
    // The attachment values matter as well as the content id: without them the phone's store would
    // get the message but no attachment row.
    pic->attachment.insert("string:file-url", "http://content.example/rt-content-1");
    pic->attachment.insert("string:file-name", "IMG_0007.jpg");
    f.addMessage(bobChat, "rt-6", "sent to Bob", true);

    KikLocalDb db { QDir(root) };
    db.openDbThrow();
    db.beginTran();
    // Rows are inserted in the order in which they depend on each other: user, then members under
    // the user's key, then the chat, then its messages under the chat's key.
    for (_KikChat *chat : f.data.chats()) {
        qint64 userId = db.userIdByJidThrow(chat->user);
        if (!userId)
            userId = db.insertUserThrow(chat->user);
        for (const _KikGroupMember &m : chat->user->members)
            db.insertMemberThrow(userId, &m);
        const qint64 chatId = db.insertChatThrow(userId, chat);
        for (_KikMessage *m : chat->messages)
            db.addChatMessageThrow(chatId, db.insertMsgThrow(m), m->ts);
    }
    // Has to follow the loop, since a chat's last time depends on the messages added to it, and it
    // belongs to the same transaction.
    db.updateChatsLastTsThrow();
    db.commitTran();

    KikDataPtr loaded;
    // Returns what was read from the file and not the fixture's own objects, so that the local
    // store's writing and reading are part of the test.
    db.loadThrow(loaded);
    return loaded;
}

void TestIosKikDbRoundTrip::localStoreIntoPhoneAndBack()
{
    const KikDataPtr local = localStore(m_dir.filePath("local"));
    KikMessageList messages = local.messages();
    QCOMPARE(messages.size(), 6);
    // The writing order decides the new Z_PKs, and finishThrow falls back on Z_PK to order
    // messages of the same second. Unsorted input could therefore end up in another order on the
    // phone.
    sortMessages(messages);
    // Taken before anything is written, so the later comparison is against the local store's
    // state.
    QHash<QString, QString> expected;
    for (const _KikMessage *m : messages)
        expected.insert(m->uid, summary(m));

    const QString root = m_dir.filePath("phone");
    // The scattered numbering gives chats the number 5 and messages 11, which the table and column
    // names written out in the queries below depend on.
    QVERIFY(!IosKikFixture::write(root,
        { IosKikDbBuilder::Numbering::Scattered, true, {},
            {} }).isEmpty());
    const QString path = root + "/Documents/kik.sqlite";
    // Seven counts in one string, split by spaces later. The positions are 0 users, 1 user extras,
    // 2 chats, 3 chat extras, 4 messages, 5 attachments and 6 links.
    const QString counts = "select (select count(*) from ZKIKUSER) || ' ' ||"
                           " (select count(*) from ZKIKUSEREXTRA) || ' ' ||"
                           " (select count(*) from ZKIKCHAT) || ' ' ||"
                           " (select count(*) from ZKIKCHATEXTRA) || ' ' ||"
                           " (select count(*) from ZKIKMESSAGE) || ' ' ||"
                           " (select count(*) from ZKIKATTACHMENT) || ' ' ||"
                           " (select count(*) from Z_5MESSAGES)";
    const QString before = value(path, counts).toString();

    QString afterFirst;
    for (int run = 0; run < 2; ++run) {
        {
            // The scope ends before the counts are read, so they are taken from a file that the
            // writer has let go of.
            IOSKikDb db { QDir(root) };
            db.openDbThrow();
            db.beginTran();
            for (const _KikMessage *m : std::as_const(messages))
                writeOne(db, m);
            db.commitTran();
            // Works over the chats as a whole, so it comes after the last message has been linked
            // and committed.
            db.finishThrow();
        }
        if (run == 0) {
            afterFirst = value(path, counts).toString();
            // Users dana and the group are new (bob is found by JID); three chats with their
            // extra rows, six messages, one attachment, six links.
            const QStringList b = before.split(' '), a = afterFirst.split(' ');
            QCOMPARE(a.at(0).toInt() - b.at(0).toInt(), 2);
            QCOMPARE(a.at(1).toInt() - b.at(1).toInt(), 2);
            QCOMPARE(a.at(2).toInt() - b.at(2).toInt(), 2); // bob's chat exists already
            QCOMPARE(a.at(4).toInt() - b.at(4).toInt(), 6);
            QCOMPARE(a.at(5).toInt() - b.at(5).toInt(), 1);
            QCOMPARE(a.at(6).toInt() - b.at(6).toInt(), 6);
        } else {
            // A second transfer of the same messages adds nothing.
            QCOMPARE(value(path, counts).toString(), afterFirst);
        }
    }

    // The store after finishing.
    QCOMPARE(value(path, "PRAGMA integrity_check").toString(), QString("ok"));
    // Looks for a pair of chat and message that is linked more than once; two transfers must leave
    // none.
    QCOMPARE(value(path,
                 "select count(*) from (select Z_5CHAT, Z_11MESSAGES from Z_5MESSAGES"
                 " group by 1, 2 having count(*) > 1)")
                 .toInt(),
        0);
    for (const char *table : { "ZKIKATTACHMENT", "ZKIKATTACHMENTEXTRA", "ZKIKCHAT", "ZKIKCHATEXTRA",
             "ZKIKMESSAGE", "ZKIKUSER", "ZKIKUSEREXTRA" }) {
        // Core Data hands out new keys starting from Z_MAX, so a value below the highest Z_PK
        // would lead to a key that is already taken. The entity name is the table name without its
        // leading Z: ZKIKCHAT is looked up as KIKCHAT.
        QVERIFY2(value(path,
                     QStringLiteral("select count(*) from Z_PRIMARYKEY p where"
                                    " upper(p.Z_NAME)='%1' and p.Z_MAX >="
                                    " (select max(Z_PK) from %2)")
                         .arg(QString::fromLatin1(table).mid(1), QLatin1String(table)))
                     .toInt()
                == 1,
            table);
    }
    // Per chat, internal ids 0..k-1, and the chat names its highest as the last message.
    QCOMPARE(value(path,
                 "select count(*) from (select cm.Z_5CHAT, count(*) as k,"
                 " min(m.ZINTERNALID) as lo, max(m.ZINTERNALID) as hi,"
                 " count(distinct m.ZINTERNALID) as d from Z_5MESSAGES cm"
                 " join ZKIKMESSAGE m on m.Z_PK=cm.Z_11MESSAGES group by 1)"
                 " where lo <> 0 or hi <> k - 1 or d <> k")
                 .toInt(),
        0);
    QCOMPARE(value(path,
                 "select count(*) from ZKIKCHAT c where exists (select 1 from Z_5MESSAGES"
                 " where Z_5CHAT=c.Z_PK) and c.ZLASTMESSAGE <> (select m.Z_PK from"
                 " ZKIKMESSAGE m join Z_5MESSAGES cm on m.Z_PK=cm.Z_11MESSAGES where"
                 " cm.Z_5CHAT=c.Z_PK order by m.ZINTERNALID desc limit 1)")
                 .toInt(),
        0);
    QCOMPARE(value(path,
                 "select count(*) from sqlite_master where type='index' and name in"
                 " ('ZKIKMESSAGE_ZINTERNALID_INDEX','ZKIKMESSAGE_ZCHATEXTRA_INDEX',"
                 "'ZKIKMESSAGE_ZLASTMESSAGECHAT_INDEX')")
                 .toInt(),
        3);

    // Loaded back from the phone's store, every message is the one that was written.
    KikDataPtr phone;
    {
        IOSKikDb db { QDir(root) };
        db.loadThrow(phone);
    }
    // The phone also holds the fixture's own messages, so only the transferred uids are collected.
    // One that got lost would leave the two hashes unequal.
    QHash<QString, QString> actual;
    for (const _KikMessage *m : phone.messages())
        if (expected.contains(m->uid))
            actual.insert(m->uid, summary(m));
    QCOMPARE(actual, expected);
    for (const _KikUser *u : std::as_const(phone->users)) {
        if (u->jid == "dana_k7@talk.kik.com") {
            QCOMPARE(u->photo_ts, QDateTime::fromMSecsSinceEpoch(1510000000456LL));
            QCOMPARE(u->photo_url, QString("http://profilepics.example/dana"));
            QCOMPARE(u->display_name, QString("Dana Zoë"));
        }
        if (u->jid == "9900123_g@groups.kik.com")
            QVERIFY(u->is_group);
    }
    for (const _KikMessage *m : phone.messages())
        if (m->uid == "rt-2")
            QCOMPARE(m->render_ins, renderInsRecord(5, 7, ":)"));
}

QTEST_GUILESS_MAIN(TestIosKikDbRoundTrip)
#include "tst_ioskikdb_roundtrip.moc"
