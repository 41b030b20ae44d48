/*
 * Checks the in-memory chat model: how a display name is worked out, how messages and chats are
 * ordered, how a data set is owned and freed, and how Apple times convert. Many tests keep
 * entities on the stack or in local vectors and link them by raw pointers, so those owners must
 * outlive the calls under test. The ownership tests put heap entities into a data set instead,
 * which deletes them when its last handle goes. A slot ending in _data supplies rows, and the slot
 * of the same name without the suffix runs once per row.
 */
#include "kikentity.h"

#include <QtTest>
#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>
#include <random>

namespace {

// Counts the destructor runs of the three Counted types below. The whole program shares it, so a
// test that reads it has to set it to 0 first.
int g_deleted = 0;

struct CountedUser : _KikUser
{
    // This override compiles only because the base destructor is virtual, which is also what lets
    // a delete through a _KikUser pointer reach the counter.
    ~CountedUser() override { ++g_deleted; }
};
struct CountedChat : _KikChat
{
    ~CountedChat() override { ++g_deleted; }
};
struct CountedMessage : _KikMessage
{
    ~CountedMessage() override { ++g_deleted; }
};

// Sets just the two fields the message order looks at in these tests; the rest keep their
// defaults.
_KikMessage message(qint64 sortId, const QDateTime &ts)
{
    _KikMessage m;
    m.sortId = sortId;
    m.ts = ts;
    return m;
}

// Builds times in UTC, so the expected orders do not depend on the time zone of the machine.
QDateTime at(qint64 secs)
{
    return QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
}

} // namespace

// Qt Test runs the private slots in the order they are declared here. A new test has to be
// declared among them, or it compiles and is not run.
class TestKikEntity : public QObject
{
    Q_OBJECT

private slots:
    void displayName_data();
    void displayName();
    void displayNameOfSelfListingGroupEnds();
    void displayNameOfGroupsListedTwice_data();
    void displayNameOfGroupsListedTwice();
    void messageOrder_data();
    void messageOrder();
    void messageGreaterThanIsFalseForEqualMessages();
    void chatOrder();
    void sortManyMessagesSharingOneTime_data();
    void sortManyMessagesSharingOneTime();
    void equalMessagesKeepTheirOrder_data();
    void equalMessagesKeepTheirOrder();
    void fileUrl_data();
    void fileUrl();
    void dataSetDeletesEveryEntityOnce();
    void handles();
    void handleListsAreInIdOrder();
    void appleTime();
    void appleTimeIsTheSameInstantInEveryZone_data();
    void appleTimeIsTheSameInstantInEveryZone();
};

// "Unknown" is expected for an empty member list, while a list whose members are all missing gives
// an empty name. The fallback therefore depends on the list being empty, not on the joined result
// being empty.
void TestKikEntity::displayName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("memberNames"); // "<null>" stands for a missing member row
    QTest::addColumn<QString>("expected");

    QTest::newRow("own-name-wins") << "Ann" << QStringList { "Bob" } << "Ann";
    QTest::newRow("no-name-no-members") << "" << QStringList() << "Unknown";
    QTest::newRow("group-of-two-named") << "" << QStringList { "Ann", "Bob" } << "Ann,Bob";
    QTest::newRow("unnamed-member-is-unknown") << "" << QStringList { "Ann", "" } << "Ann,Unknown";
    QTest::newRow("missing-members-skipped") << "" << QStringList { "<null>", "Bob" } << "Bob";
    QTest::newRow("all-members-missing") << "" << QStringList { "<null>", "<null>" } << "";
}

void TestKikEntity::displayName()
{
    QFETCH(QString, name);
    QFETCH(QStringList, memberNames);
    QFETCH(QString, expected);

    _KikUser group;
    group.display_name = name;
    group.is_group = true;
    // The group holds raw pointers to these users. Each sits behind a unique_ptr, so its address
    // stays the same when the vector grows.
    std::vector<std::unique_ptr<_KikUser>> people;
    for (const QString &memberName : memberNames) {
        _KikGroupMember m;
        m.group = &group;
        // For the marker, m.member keeps its default, and the row is still appended so that the
        // list is not empty.
        if (memberName != "<null>") {
            people.push_back(std::make_unique<_KikUser>());
            people.back()->display_name = memberName;
            m.member = people.back().get();
        }
        group.members.append(m);
    }
    QCOMPARE(group.displayName(), expected);
}

void TestKikEntity::displayNameOfSelfListingGroupEnds()
{
    // Damaged data: an unnamed group that lists itself and another unnamed group listing it back.
    _KikUser a;
    _KikUser b;
    _KikUser ann;
    ann.display_name = "Ann";
    // Tracing a: its own entry is skipped because a is in progress, then b is worked out. Inside b
    // the entry for a is skipped too and Ann remains, so b gives "Ann" and so does a.
    a.members
        = { _KikGroupMember { &a, &a, false, false }, _KikGroupMember { &a, &b, false, false } };
    b.members
        = { _KikGroupMember { &b, &a, false, false }, _KikGroupMember { &b, &ann, false, false } };
    // Each ends; a member already being worked out contributes nothing, like a missing one.
    QCOMPARE(a.displayName(), QString("Ann"));
    // Tracing b: a is worked out first, but both of its members are in progress, so its name is
    // empty. That empty name still takes a place in the join, hence the comma before "Ann".
    QCOMPARE(b.displayName(), QString(",Ann"));
}

void TestKikEntity::displayNameOfGroupsListedTwice_data()
{
    QTest::addColumn<int>("depth");
    QTest::newRow("4-levels") << 4;
    QTest::newRow("16-levels") << 16;
}

void TestKikEntity::displayNameOfGroupsListedTwice()
{
    // Damaged data: unnamed groups nested `depth` deep, each listing the one below it twice and
    // one named contact of its own; the innermost lists Ann. Each group's members go into the
    // name once, so the name grows with the membership rows, not with 2^depth.
    QFETCH(int, depth);
    std::vector<std::unique_ptr<_KikUser>> users;
    users.push_back(std::make_unique<_KikUser>());
    users.back()->display_name = "Ann";
    auto inner = std::make_unique<_KikUser>();
    // The address from inner.get() stays valid after the move into users, since moving a
    // unique_ptr does not move the object. At this point users.back() is still Ann.
    inner->members = { _KikGroupMember { inner.get(), users.back().get(), false, false } };
    users.push_back(std::move(inner));
    QString expected = "Ann";
    qsizetype rows = 1;
    for (int level = 1; level <= depth; ++level) {
        // Take this pointer before the next push_back, after which users.back() is the named
        // contact and no longer the group below.
        _KikUser *below = users.back().get();
        users.push_back(std::make_unique<_KikUser>());
        _KikUser *own = users.back().get();
        own->display_name = QString("P%1").arg(level);
        auto group = std::make_unique<_KikUser>();
        group->members = { _KikGroupMember { group.get(), below, false, false },
            _KikGroupMember { group.get(), below, false, false },
            _KikGroupMember { group.get(), own, false, false } };
        rows += group->members.size();
        users.push_back(std::move(group));
        expected += QString(",P%1").arg(level);
    }
    const QString name = users.back()->displayName();
    // Checked before the full comparison, so a name that doubles per level is reported by its
    // length alone. For 16 levels there are 1 + 3 * 16 = 49 rows and a limit of 196 characters,
    // while the right name has 58.
    QVERIFY2(name.size() <= rows * 4, qPrintable(QString::number(name.size())));
    QCOMPARE(name, expected);

    // Reached through two groups: the second path adds nothing.
    _KikUser left, right, top;
    // The left group yields the whole expected name. The right one is new but its only member was
    // already used, so it yields an empty name, which is joined with a comma. A group that is
    // itself listed a second time adds no comma, as the loop above shows.
    left.members = { _KikGroupMember { &left, users.back().get(), false, false } };
    right.members = { _KikGroupMember { &right, users.back().get(), false, false } };
    top.members = { _KikGroupMember { &top, &left, false, false },
        _KikGroupMember { &top, &right, false, false } };
    QCOMPARE(top.displayName(), expected + ",");
}

// The rows pin down the rule from both sides of its limits. Two messages go by sort id when the
// ids differ by at most 10 and the times by at most 60 seconds; beyond either limit the time
// decides.
void TestKikEntity::messageOrder_data()
{
    QTest::addColumn<qint64>("idA");
    QTest::addColumn<QDateTime>("tsA");
    QTest::addColumn<qint64>("idB");
    QTest::addColumn<QDateTime>("tsB");
    QTest::addColumn<bool>("aBeforeB");
    QTest::addColumn<bool>("bBeforeA");

    // b was sent later, yet the source's order (sort ids 10 apart, times 60 s apart) puts it first.
    QTest::newRow("ids-10-apart-times-60-apart")
        << qint64(110) << at(1000) << qint64(100) << at(1060) << false << true;
    QTest::newRow("ids-11-apart-by-time")
        << qint64(111) << at(1000) << qint64(100) << at(1060) << true << false;
    QTest::newRow("times-61-apart-by-time")
        << qint64(110) << at(1000) << qint64(100) << at(1061) << true << false;
    QTest::newRow("same-time-by-id")
        << qint64(5) << at(1000) << qint64(6) << at(1000) << true << false;
    QTest::newRow("equal") << qint64(7) << at(1000) << qint64(7) << at(1000) << false << false;
    // The ids are 499 apart, so only the time counts, and it is equal: neither message comes first
    // although their ids differ.
    QTest::newRow("far-apart-equal-times")
        << qint64(1) << at(1000) << qint64(500) << at(1000) << false << false;
    QTest::newRow("null-time-first")
        << qint64(100) << QDateTime() << qint64(105) << at(1000) << true << false;
    QTest::newRow("both-null-times-by-id")
        << qint64(3) << QDateTime() << qint64(2) << QDateTime() << false << true;
    // The distance between these two ids does not fit in a qint64, so a plain subtraction would
    // overflow. The times are 1000 seconds apart and put b first.
    QTest::newRow("extreme-sort-ids")
        << std::numeric_limits<qint64>::min() << at(2000) << std::numeric_limits<qint64>::max()
        << at(1000) << false << true;
    // One time is negative in Unix seconds and the other is beyond 32 unsigned bits, so narrowing
    // either to 32 bits would spoil the order.
    QTest::newRow("before-1970-and-after-2106")
        << qint64(1) << QDateTime(QDate(1960, 1, 1), QTime(0, 0), Qt::UTC) << qint64(2)
        << QDateTime(QDate(2200, 1, 1), QTime(0, 0), Qt::UTC) << true << false;
}

void TestKikEntity::messageOrder()
{
    QFETCH(qint64, idA);
    QFETCH(QDateTime, tsA);
    QFETCH(qint64, idB);
    QFETCH(QDateTime, tsB);
    QFETCH(bool, aBeforeB);
    QFETCH(bool, bBeforeA);

    // Both functions are called with both argument orders, so the greater-than form has to be the
    // exact mirror of the less-than form, also where neither message comes first.
    const _KikMessage a = message(idA, tsA);
    const _KikMessage b = message(idB, tsB);
    QCOMPARE(messageLessThan(&a, &b), aBeforeB);
    QCOMPARE(messageLessThan(&b, &a), bBeforeA);
    QCOMPARE(messageGreaterThan(&b, &a), aBeforeB);
    QCOMPARE(messageGreaterThan(&a, &b), bBeforeA);
}

// A sort comparison must be false for an element against itself. Writing greater-than as the
// negation of less-than would return true here and break the standard sort algorithms.
void TestKikEntity::messageGreaterThanIsFalseForEqualMessages()
{
    const _KikMessage m = message(42, at(1000));
    QVERIFY(!messageGreaterThan(&m, &m));
    QVERIFY(!messageLessThan(&m, &m));
}

void TestKikEntity::chatOrder()
{
    // The undated chat keeps an unset last_ts, which has to rank as older than any of the dated
    // chats here.
    _KikChat older, newer, undated, sameAsNewer;
    older.last_ts = at(1000);
    newer.last_ts = at(2000);
    sameAsNewer.last_ts = at(2000);
    QVERIFY(chatGreaterThan(&newer, &older));
    QVERIFY(!chatGreaterThan(&older, &newer));
    QVERIFY(!chatGreaterThan(&newer, &sameAsNewer));
    QVERIFY(chatGreaterThan(&older, &undated));

    // The result is newest first with the undated chat last. The two chats of equal time must stay
    // in the order they have in this list.
    QList<_KikChat *> chats { &older, &undated, &newer, &sameAsNewer };
    sortChats(chats);
    QCOMPARE(chats, (QList<_KikChat *> { &newer, &sameAsNewer, &older, &undated }));
}

void TestKikEntity::sortManyMessagesSharingOneTime_data()
{
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::newRow("ascending") << Qt::AscendingOrder;
    QTest::newRow("descending") << Qt::DescendingOrder;
}

void TestKikEntity::sortManyMessagesSharingOneTime()
{
    // 5,000 messages share one time (sort ids 0..4999, where the order is not transitive), 5,000
    // others each have their own time, well after it. A sort through the message order must stay
    // within the list, keep every message, and put the two groups and the timed ones in order.
    QFETCH(Qt::SortOrder, order);
    constexpr int half = 5000;
    std::vector<_KikMessage> store(2 * half);
    KikMessageList list;
    for (int i = 0; i < half; ++i) {
        // Ids near each other are ordered, distant ones are not: 0 comes before 10 and 10 before
        // 20, yet 0 and 20 compare equal. Handing such a comparison to std::sort is undefined
        // behaviour.
        store[i] = message(i, at(1000));
        // These times are 100 seconds apart, beyond the 60 second limit, so time decides between
        // them although neighbouring ids differ by 1.
        store[half + i] = message(100000 + i, at(2000 + 100 * i));
    }
    for (_KikMessage &m : store)
        list.append(&m);
    std::shuffle(list.begin(), list.end(), std::mt19937(7));

    sortMessages(list, order);

    QCOMPARE(list.size(), 2 * half);
    // Sorting a copy by address brings repeated pointers together. With the size unchanged and no
    // repeats, no message was lost in favour of a second copy of another.
    KikMessageList seen = list;
    std::sort(seen.begin(), seen.end());
    QVERIFY(std::adjacent_find(seen.begin(), seen.end()) == seen.end());

    const qsizetype sharedAt = order == Qt::AscendingOrder ? 0 : half;
    const qsizetype timedAt = order == Qt::AscendingOrder ? half : 0;
    // Only the time is checked within this group, because its ids have no single right order.
    for (qsizetype i = 0; i < half; ++i)
        QCOMPARE(list.at(sharedAt + i)->ts, at(1000));
    for (qsizetype i = 1; i < half; ++i) {
        const QDateTime prev = list.at(timedAt + i - 1)->ts;
        const QDateTime cur = list.at(timedAt + i)->ts;
        QVERIFY(order == Qt::AscendingOrder ? prev < cur : cur < prev);
    }
}

void TestKikEntity::equalMessagesKeepTheirOrder_data()
{
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::newRow("ascending") << Qt::AscendingOrder;
    QTest::newRow("descending") << Qt::DescendingOrder;
}

void TestKikEntity::equalMessagesKeepTheirOrder()
{
    // 40 messages of one time in four runs of one sort id each: the messages of a run compare
    // equal and must keep the order they came in (a source's order among messages it cannot
    // tell apart), while the runs are put in order.
    QFETCH(Qt::SortOrder, order);
    std::vector<_KikMessage> store(40);
    KikMessageList list;
    for (size_t i = 0; i < store.size(); ++i)
        list.append(&store[i]);
    // The pointers are shuffled before the messages are filled in, so the order of arrival differs
    // from the order in memory and a sort that breaks ties by address would fail.
    std::shuffle(list.begin(), list.end(), std::mt19937(11));
    // The ids repeat as 100, 103, 102, 101, which gives four interleaved runs of ten. They are at
    // most 3 apart, so the runs are ordered by id.
    for (qsizetype i = 0; i < list.size(); ++i) {
        *list[i] = message(100 + (i * 7) % 4, at(1000));
        list[i]->uid = QString::number(i); // the place it came in
    }

    sortMessages(list, order);

    for (qsizetype i = 1; i < list.size(); ++i) {
        const _KikMessage *prev = list.at(i - 1);
        const _KikMessage *cur = list.at(i);
        // Within a run the arrival order holds for the descending sort too, so reversing an
        // ascending result would not do.
        if (prev->sortId == cur->sortId)
            QVERIFY2(prev->uid.toInt() < cur->uid.toInt(), qPrintable(QString::number(i)));
        else
            QVERIFY(order == Qt::AscendingOrder ? prev->sortId < cur->sortId
                                                : prev->sortId > cur->sortId);
    }
}

// The url may be stored as text or as bytes and reads the same; no attachment or no such key gives
// an empty string.
void TestKikEntity::fileUrl_data()
{
    QTest::addColumn<QVariantHash>("attachment");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no-attachment") << QVariantHash() << "";
    QTest::newRow("key-missing") << QVariantHash { { "string:title", "t" } } << "";
    QTest::newRow("string") << QVariantHash { { "string:file-url", "http://x/y" } } << "http://x/y";
    QTest::newRow("bytes") << QVariantHash { { "string:file-url", QByteArray("http://b") } }
                           << "http://b";
}

void TestKikEntity::fileUrl()
{
    QFETCH(QVariantHash, attachment);
    QFETCH(QString, expected);
    _KikMessage m;
    m.attachment = attachment;
    QCOMPARE(m.fileUrl(), expected);
}

void TestKikEntity::dataSetDeletesEveryEntityOnce()
{
    g_deleted = 0;
    {
        KikDataPtr ptr;
        KikData *data = ptr.data();
        auto *user = new CountedUser;
        user->_id = 1;
        data->users.insert(1, user);
        // An id may map to a null pointer; clearing the set has to cope with it and the count must
        // not change.
        data->users.insert(2, nullptr);
        for (qint64 id = 1; id <= 3; ++id) {
            auto *chat = new CountedChat;
            chat->_id = id;
            // Deleting users through the chats or the messages would free this one several times,
            // so the set must delete them through its own table.
            chat->user = user; // every chat names the same user
            data->chats.insert(id, chat);
            auto *m = new CountedMessage;
            m->_id = id;
            m->chat = chat;
            m->target_user = user;
            chat->messages.append(m);
            data->messages.insert(id, m);
        }
        // A loader slip that enters one message under two ids must not free it twice.
        data->messages.insert(99, data->messages.value(3));
        KikDataPtr copy = ptr;
        ptr = KikDataPtr(nullptr);
        QCOMPARE(g_deleted, 0); // the copy still holds the data set
    }
    // Read after the block, once the last handle is gone: one user, three chats and three messages
    // make 7.
    QCOMPARE(g_deleted, 1 + 3 + 3);
}

void TestKikEntity::handles()
{
    KikDataPtr fresh;
    QVERIFY(!fresh.isNull());
    QVERIFY(fresh.data()->chats.isEmpty());
    QVERIFY(fresh.chats().isEmpty());

    // A handle made from nullptr has no data set, yet its lists can be asked for and are empty.
    const KikDataPtr empty(nullptr);
    QVERIFY(empty.isNull());
    QVERIFY(empty.data() == nullptr);
    QVERIFY(empty.chats().isEmpty());
    QVERIFY(empty.messages().isEmpty());

    KikDataPtr other;
    // Handles compare by the data set they share, not by content: both sets are empty here and
    // still differ.
    QVERIFY(fresh != other); // each default handle has its own data set
    const KikDataPtr copy = fresh;
    QVERIFY(copy == fresh);
    QCOMPARE(copy.data(), fresh.data());
}

void TestKikEntity::handleListsAreInIdOrder()
{
    KikDataPtr ptr;
    // The ids go in unsorted and include a negative one, so neither insertion order nor an
    // unsigned comparison would give the expected list.
    for (qint64 id : { 50, -3, 7, 1000, 2 }) {
        auto *chat = new _KikChat;
        chat->_id = id;
        ptr->chats.insert(id, chat);
        auto *m = new _KikMessage;
        m->_id = id;
        ptr->messages.insert(id, m);
    }
    // The null entry must be left out of messages(), as the loop below reads _id from each
    // pointer.
    ptr->messages.insert(8, nullptr);
    QList<qint64> chatIds, messageIds;
    for (const _KikChat *c : ptr.chats())
        chatIds.append(c->_id);
    for (const _KikMessage *m : ptr.messages())
        messageIds.append(m->_id);
    const QList<qint64> expected { -3, 2, 7, 50, 1000 };
    QCOMPARE(chatIds, expected);
    QCOMPARE(messageIds, expected);
}

void TestKikEntity::appleTime()
{
    const QDateTime appleEpoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    // The fraction is dropped, not rounded: 0.9 becomes second 0 of 1 January 2001.
    QCOMPARE(fromAppleTime(0.9).toUTC(), appleEpoch);
    QCOMPARE(fromAppleTime(-0.9).toUTC(), appleEpoch); // cut toward zero
    QCOMPARE(fromAppleTime(86400.5).toUTC(), appleEpoch.addDays(1));
    QCOMPARE(fromAppleTime(-978307200.0).toSecsSinceEpoch(), qint64(0));
    // Values that are not finite or are too large for a date give an invalid QDateTime, not a
    // wrong one.
    QVERIFY(!fromAppleTime(qQNaN()).isValid());
    QVERIFY(!fromAppleTime(qInf()).isValid());
    QVERIFY(!fromAppleTime(1e300).isValid());

    QCOMPARE(toAppleTime(978307200), 0.0);
    QCOMPARE(toAppleTime(0), -978307200.0);
    // After 2038 the Unix seconds no longer fit 32 signed bits.
    QCOMPARE(toAppleTime(4000000000LL), 3021692800.0);

    QCOMPARE(appleTimeToMSecs(1.5), qint64(978307201500));
    QCOMPARE(appleTimeToMSecs(-978307200.25), qint64(-250));
    // The millisecond form has no invalid value, so unusable input comes back as 0, the same as
    // the start of 1970.
    QCOMPARE(appleTimeToMSecs(qQNaN()), qint64(0));
    QCOMPARE(appleTimeToMSecs(-1e300), qint64(0));
    QCOMPARE(mSecsToAppleTime(978307201500), 1.5);
}

void TestKikEntity::appleTimeIsTheSameInstantInEveryZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<int>("januaryOffset");
    QTest::addColumn<int>("summerOffset");
    QTest::newRow("utc") << QByteArray("UTC") << 0 << 0;
    QTest::newRow("berlin") << QByteArray("Europe/Berlin") << 3600 << 7200;
}

void TestKikEntity::appleTimeIsTheSameInstantInEveryZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(int, januaryOffset);
    QFETCH(int, summerOffset);
    const QByteArray previous = qgetenv("TZ");
    // Changing TZ alone is not enough; tzset makes the C library read it again.
    qputenv("TZ", zone);
    tzset();

    const QDateTime epoch = fromAppleTime(0.0); // January 2001
    const QDateTime withFraction = fromAppleTime(600000000.7);
    const QDateTime summer = fromAppleTime(615000000.0); // June 2020
    // The results are read into plain numbers while the zone is in force and compared only later.
    // A failed QCOMPARE leaves the function at once, which would otherwise skip the code that puts
    // TZ back.
    const int januaryOffsetSeen = epoch.offsetFromUtc();
    const int summerOffsetSeen = summer.offsetFromUtc();
    const qint64 epochSecs = epoch.toSecsSinceEpoch();
    const qint64 fractionSecs = withFraction.toSecsSinceEpoch();
    const qint64 summerSecs = summer.toSecsSinceEpoch();
    const double back = toAppleTime(summer.toSecsSinceEpoch());

    qputenv("TZ", previous);
    tzset();
    // The zone did take effect...
    QCOMPARE(januaryOffsetSeen, januaryOffset);
    QCOMPARE(summerOffsetSeen, summerOffset);
    // ...and the instants are the same in every zone.
    QCOMPARE(epochSecs, qint64(978307200));
    QCOMPARE(fractionSecs, qint64(978307200) + 600000000);
    QCOMPARE(summerSecs, qint64(978307200) + 615000000);
    QCOMPARE(back, 615000000.0);
}

QTEST_GUILESS_MAIN(TestKikEntity)
#include "tst_kikentity.moc"
