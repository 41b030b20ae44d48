/*
 * Tests ItemModelMain, a tree whose two fixed roots hold devices and local databases, with chats
 * below each source. A test adds a source node, assigns a data set to the node's data field and
 * then calls addChatNodes(), which builds the chat rows from that data, so the order of these
 * steps matters. Where a QAbstractItemModelTester is attached, it checks the model's indexes and
 * signals during each change. Pictures are compared pixel by pixel with the resource files, scaled
 * and converted in the same way as the model's own.
 */
#include "itemmodelmain.h"
#include "kikfixture.h"
#include "testenv.h"
#include "translation.h"

#include <QAbstractItemModelTester>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The resources' pictures as the model makes them: pixmaps for sources, images for chats.
QImage resourcePicture(const QString &path, bool asPixmap = true)
{
    // The two routes are kept apart because going through QPixmap may change the pixel format and
    // colours to suit the platform. FastTransformation takes existing pixels without smoothing, so
    // equal input gives equal output.
    const QImage image = asPixmap
        ? QPixmap(path).scaledToWidth(18, Qt::FastTransformation).toImage()
        : QImage(path).scaledToWidth(18, Qt::FastTransformation);
    // QImage's comparison fails when the formats differ, even for the same colours, so both sides
    // of a comparison are brought to ARGB32.
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage decorationImage(const QVariant &v)
{
    // A variant that holds no picture ends up as a null image with width 0, so the checks on width
    // fail for a missing decoration.
    const QImage image
        = v.typeId() == QMetaType::QPixmap ? v.value<QPixmap>().toImage() : v.value<QImage>();
    return image.convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TestItemModelMain : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before the other slots, and a failure here keeps them from running. The
    // literal titles expected below are read with this translation installed.
    void initTestCase() { QVERIFY(installTranslation()); }
    void newModelHasTwoRoots();
    void sourcesAndChats();
    void chatPicture_data();
    void chatPicture();
    void countOfType();
    void reloadAndRemoveUnderTester();
};

void TestItemModelMain::newModelHasTwoRoots()
{
    ItemModelMain model;
    // In QtTest mode a broken model rule counts as a failure of the running test. The tester is
    // declared after the model, so it is destroyed first.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.columnCount(), 1);
    const QModelIndex devices = model.index(0, 0);
    const QModelIndex local = model.index(1, 0);
    QCOMPARE(devices.data().toString(), QStringLiteral("Devices"));
    QCOMPARE(devices.data(Qt::ToolTipRole).toString(), QStringLiteral("Devices"));
    QCOMPARE(local.data().toString(), QStringLiteral("Local Databases"));
    QCOMPARE(model.rowCount(devices), 0);
    QCOMPARE(model.rowCount(local), 0);
    QCOMPARE(model.deviceRoot->type, int(NodeRootDevice));
    QCOMPARE(model.localDbRoot->type, int(NodeRootLocalDb));
    QCOMPARE(
        decorationImage(devices.data(Qt::DecorationRole)), resourcePicture(":res/devices.png"));
    QCOMPARE(
        decorationImage(local.data(Qt::DecorationRole)), resourcePicture(":res/databases.png"));
    // Two null images compare equal, so the width is checked too: it proves that a picture was
    // really loaded.
    QCOMPARE(devices.data(Qt::DecorationRole).value<QPixmap>().width(), 18);
    QCOMPARE(devices.data(Qt::SizeHintRole).toSize(), QSize(0, 25));
    // Roles without a value, headers and the invalid index must give an invalid variant, which is
    // different from an empty string.
    QVERIFY(!devices.data(Qt::EditRole).isValid());
    QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::DisplayRole).isValid());
    QVERIFY(!model.data(QModelIndex(), Qt::DisplayRole).isValid());
}

void TestItemModelMain::sourcesAndChats()
{
    ItemModelMain model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The spy counts insert signals, not rows: addLocalDb() gives the first, and the three chats
    // added further down come as one more.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    _LocalDbItemNode *db = model.addLocalDb("work");
    QCOMPARE(db->text, QStringLiteral("work"));
    QVERIFY(!db->data.isNull()); // a new, empty data set
    QVERIFY(db->data.chats().isEmpty());
    model.addChatNodes(db); // no chats: nothing added, nothing announced
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(model.rowCount(model.indexFromNode(db)), 0);

    KikFixture f;
    _KikUser *ann = f.addUser("ann@x", "Ann");
    _KikUser *bob = f.addUser("bob@x", "Bob");
    _KikChat *older = f.addChat(ann);
    _KikChat *newer = f.addChat(bob);
    _KikChat *orphan = f.addChat(nullptr);
    // The order of these messages sets the order of the rows: the chat with the latest message
    // comes first, so Bob's "yo" puts him above Ann.
    f.addMessage(older, "m1", "hi");
    f.addMessage(newer, "m2", "yo");
    f.addMessage(orphan, "m3", "??");
    // Set before addChatNodes(), as the rows are ordered there. Moving this time back to the start
    // puts the chat without a user last.
    orphan->last_ts = f.start; // the oldest
    db->data = f.data;
    model.addChatNodes(db);
    QCOMPARE(inserted.count(), 2);

    const QModelIndex dbIndex = model.indexFromNode(db);
    QCOMPARE(dbIndex.parent(), model.index(1, 0));
    QCOMPARE(model.rowCount(dbIndex), 3);
    QCOMPARE(model.index(0, 0, dbIndex).data().toString(), QStringLiteral("Bob"));
    QCOMPARE(model.index(1, 0, dbIndex).data().toString(), QStringLiteral("Ann"));
    QCOMPARE(model.index(2, 0, dbIndex).data().toString(), QStringLiteral("Unknown"));
    // The node's children stand in the same order as the model's rows, so the first child is the
    // chat at row 0. Its type is checked right after the cast.
    auto *chatNode = static_cast<_ChatSessionItemNode *>(db->children.first());
    QCOMPARE(chatNode->type, int(NodeChatSession));
    QCOMPARE(chatNode->chat, newer);
    QCOMPARE(decorationImage(model.index(0, 0, dbIndex).data(Qt::DecorationRole)).width(), 18);
    QCOMPARE(
        decorationImage(dbIndex.data(Qt::DecorationRole)), resourcePicture(":res/database.png"));

    // The node's text joins manufacturer and model with a space, giving "Acme One"; the serial
    // stays in the device copy and is not displayed.
    AndroidDevice phone;
    phone.manufacturer = "Acme";
    phone.model = "One";
    phone.serial = "S1";
    _AndroidDeviceItemNode *a = model.addAndroidDevice(phone);
    QCOMPARE(a->text, QStringLiteral("Acme One"));
    QCOMPARE(a->device.serial, QStringLiteral("S1"));
    QVERIFY(!a->kept);
    IOSDevice iphone;
    iphone.deviceName = "Pocket";
    _IOSDeviceItemNode *i = model.addIOSDevice(iphone, true);
    // The second argument sets the kept flag; the phone above, added without it, has the flag off.
    QVERIFY(i->kept);
    // Both kinds of phone share this root, and their rows follow the order in which they were
    // added.
    const QModelIndex devices = model.index(0, 0);
    QCOMPARE(model.index(0, 0, devices).data().toString(), QStringLiteral("Acme One"));
    QCOMPARE(model.index(1, 0, devices).data().toString(), QStringLiteral("Pocket"));
    QCOMPARE(decorationImage(model.index(0, 0, devices).data(Qt::DecorationRole)),
        resourcePicture(":res/android.png"));
    QCOMPARE(decorationImage(model.index(1, 0, devices).data(Qt::DecorationRole)),
        resourcePicture(":res/iphone.png"));

    // The text is fixed when the node is built.
    ann->display_name = "Anna";
    // The node's chat still leads to the renamed user, so a model that looked the name up on each
    // call would return "Anna" here.
    QCOMPARE(model.index(1, 0, dbIndex).data().toString(), QStringLiteral("Ann"));
}

// Each row is a separate run of chatPicture(). The photo column picks the file to prepare, and the
// expected column tells which picture the chat must show.
void TestItemModelMain::chatPicture_data()
{
    QTest::addColumn<QString>("photo"); // "" none, "missing", "garbage", "png-as-jpg", "jpeg"
    QTest::addColumn<bool>("group");
    QTest::addColumn<QString>("expected"); // a resource, or "photo"
    QTest::newRow("no-picture-file") << "missing" << false << ":res/contact.png";
    QTest::newRow("no-picture-path") << "" << false << ":res/contact.png";
    QTest::newRow("unreadable-picture") << "garbage" << false << ":res/contact.png";
    // The content has to decide, not the suffix: a reader that trusted ".jpg" would fail on these
    // PNG bytes.
    QTest::newRow("png-named-like-jpeg") << "png-as-jpg" << false << "photo";
    QTest::newRow("jpeg") << "jpeg" << false << "photo";
    // The photo here is readable, so the row proves that a group shows the group picture even when
    // it has a photo of its own.
    QTest::newRow("group-with-picture") << "jpeg" << true << ":res/group.png";
}

void TestItemModelMain::chatPicture()
{
    QFETCH(QString, photo);
    QFETCH(bool, group);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    // Twice as wide as high, so that scaling to width 18 must give height 20 * 18 / 40 = 9 if the
    // proportions are kept.
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(QColor(200, 10, 10));
    QString path;
    if (photo == "missing") {
        // The path is named but no file is written, unlike the row with an empty path.
        path = dir.filePath("nothing.jpg");
    } else if (photo == "garbage") {
        path = dir.filePath("bad.jpg");
        QVERIFY(writeTestFile(path, "not a picture at all"));
    } else if (photo == "png-as-jpg") {
        path = dir.filePath("really-png.jpg");
        QVERIFY(picture.save(path, "PNG"));
    } else if (photo == "jpeg") {
        path = dir.filePath("pic.jpg");
        QVERIFY(picture.save(path, "JPEG"));
    }

    KikFixture f;
    _KikUser *user = f.addUser("u@x", "U", path);
    // Must be set before addChatNodes(), where the chat's node is built.
    user->is_group = group;
    f.addMessage(f.addChat(user), "m", "x");
    ItemModelMain model;
    _LocalDbItemNode *db = model.addLocalDb("db");
    db->data = f.data;
    model.addChatNodes(db);

    const QImage shown
        = decorationImage(model.index(0, 0, model.indexFromNode(db)).data(Qt::DecorationRole));
    if (expected == "photo") {
        QCOMPARE(shown.size(), QSize(18, 9));
        // Pixel (9, 4) is the middle of the 18 by 9 picture. JPEG does not keep colours exactly,
        // so the red of 200 is only required to stay above 150.
        QVERIFY(qRed(shown.pixel(9, 4)) > 150);
    } else {
        // Chats carry images rather than pixmaps, so the expected picture takes the QImage route.
        QCOMPARE(shown, resourcePicture(expected, false));
    }
}

// Checks that a root counts its direct children of one type: neither the chat one level down nor
// the database under the other root may be included.
void TestItemModelMain::countOfType()
{
    ItemModelMain model;
    IOSDevice iphone;
    iphone.deviceName = "P";
    AndroidDevice a1, a2;
    a1.serial = "1";
    a2.serial = "2";
    model.addAndroidDevice(a1);
    model.addIOSDevice(iphone);
    // Added after the iPhone, so the two Android phones are not neighbours and the count has to go
    // through all the children.
    _AndroidDeviceItemNode *second = model.addAndroidDevice(a2);
    KikFixture f;
    f.addChat(f.addUser("u@x", "U"));
    second->data = f.data;
    model.addChatNodes(second); // chats below a phone are not counted
    model.addLocalDb("db");
    QCOMPARE(model.deviceRoot->countOfType(NodeIOSDevice), 1);
    QCOMPARE(model.deviceRoot->countOfType(NodeAndroidDevice), 2);
    QCOMPARE(model.deviceRoot->countOfType(NodeChatSession), 0);
    QCOMPARE(model.deviceRoot->countOfType(NodeLocalDb), 0);
}

// The main window's uses of the tree: sources come and go above others, chat nodes are
// dropped and rebuilt; the tester checks every index and signal on the way.
void TestItemModelMain::reloadAndRemoveUnderTester()
{
    ItemModelMain model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // A persistent index follows its row as the model changes, but only if the model announces its
    // removals and moves correctly.
    QPersistentModelIndex kept;
    AndroidDevice first, second;
    first.serial = "A";
    second.serial = "B";
    _AndroidDeviceItemNode *a = model.addAndroidDevice(first);
    _AndroidDeviceItemNode *b = model.addAndroidDevice(second);
    KikFixture f;
    // Each chat gets a later message than the one before, and the newest comes first, so U4 is at
    // row 0 and U0 at row 4.
    for (int i = 0; i < 5; ++i)
        f.addMessage(f.addChat(f.addUser(QString("u%1@x").arg(i), QString("U%1").arg(i))),
            QString("m%1").arg(i), "x");
    b->data = f.data;
    model.addChatNodes(b);
    kept = model.index(4, 0, model.indexFromNode(b));
    QCOMPARE(kept.data().toString(), QStringLiteral("U0"));

    model.removeNode(a); // b moves up a row
    QCOMPARE(model.indexFromNode(b).row(), 0);
    QCOMPARE(kept.parent().row(), 0);
    QCOMPARE(kept.data().toString(), QStringLiteral("U0"));

    // Removing the rows must invalidate the persistent index; it must not come back to life on a
    // rebuilt row with the same number.
    model.removeChildren(b); // rebuild
    QVERIFY(!kept.isValid());
    // A null data set must be accepted and add nothing. The five rows counted after the real data
    // returns show that nothing was left over or doubled.
    b->data = KikDataPtr();
    model.addChatNodes(b);
    b->data = f.data;
    model.addChatNodes(b);
    QCOMPARE(model.rowCount(model.indexFromNode(b)), 5);
    // Here the node still has its chats, so the whole branch goes in one call.
    model.removeNode(b);
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
}

// Pixmaps need a GUI application object, which this macro creates. The moc file is included
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestItemModelMain)
#include "tst_itemmodelmain.moc"
