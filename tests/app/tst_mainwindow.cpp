/*
 * Checks the main window by its results: a test puts stores or copies below the data folder,
 * builds a MainWindow, then reads its tree, message list, widgets and the recorded message boxes.
 * The window reads the folder while it is constructed, so what it should list must be on disk
 * first. The helper functions turn names into data sets and models into string lists, so that one
 * comparison covers both content and order. Phones are put straight into the tree model, and their
 * departure is then reported through the window's slots or the simulated notifications.
 */
#include "androidkikfixture.h"
#include "common.h"
#include "foldersnapshot.h"
#include "ioskikfixture.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "kikfixture.h"
#include "localstorefixture.h"
#include "loopbackhttpserver.h"
#include "mainwindow.h"
#include "mobiledeviceloader.h"
#include "simphone.h"
#include "translation.h"
#include "windowtestenv.h"

#include <QAbstractButton>
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTextDocument>
#include <QToolBar>
#include <QTreeView>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QtTest>
#include <memory>

namespace {

// Every text the window shows: its title, labels, buttons, menu and toolbar entries, the tree's
// nodes and the list's headers.
QStringList visibleTexts(MainWindow &w)
{
    QStringList out { w.windowTitle() };
    // findChildren searches the whole object tree below the window, so labels in nested panes and
    // hidden ones are included.
    for (const QLabel *l : w.findChildren<QLabel *>())
        out << l->text();
    for (const QAbstractButton *b : w.findChildren<QAbstractButton *>())
        out << b->text() << b->toolTip();
    // Menus and toolbars both hold QAction objects, so one search covers them. An empty text does
    // no harm: it passes the prefix check in emptyDataFolder.
    for (const QAction *a : w.findChildren<QAction *>())
        out << a->text() << a->toolTip();
    const QList<AbsTreeItemModel::_ItemNode *> nodes = w.sourceModel()->allNodes();
    for (AbsTreeItemModel::_ItemNode *n : nodes)
        out << w.sourceModel()->indexFromNode(n).data().toString();
    for (int s = 0; s < w.messageModel()->columnCount(); ++s)
        out << w.messageModel()->headerData(s, Qt::Horizontal, Qt::DisplayRole).toString();
    return out;
}

// Direct children only, in their stored order. A comparison with the result therefore also checks
// sorting and that nothing else is listed.
QStringList childTexts(ItemModelMain *model, AbsTreeItemModel::_ItemNode *node)
{
    QStringList out;
    for (const auto *child : node->children)
        out << child->text;
    return out;
}

// A data set of one chat per name, each with one message.
KikDataPtr chatsNamed(const QStringList &names)
{
    KikFixture f;
    // The counter runs on across the chats, so message ids stay distinct within a data set: {
    // "Ann", "Bob" } gives ann@x with m1 and bob@x with m2. Names that differ only in case would
    // share a user id.
    int n = 0;
    for (const QString &name : names) {
        _KikChat *chat = f.addChat(f.addUser(name.toLower() + "@x", name));
        f.addMessage(chat, QString("m%1").arg(++n), "hello " + name);
    }
    return f.data;
}

// What a text shows on screen where Qt decides between plain and rich text by its look (labels in
// their automatic format, tool tips): markup is drawn as such, not as its characters.
QString shownText(const QString &text, Qt::TextFormat format = Qt::AutoText)
{
    // Only these two cases are drawn literally. "<b>G</b>" in automatic format goes on to the
    // document and comes back as "G", so a name that was not escaped fails a comparison with its
    // original.
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text)))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

} // namespace

// Qt Test runs the private slots in the order they are declared. initTestCase, init, cleanup and
// the "_data" slot are hooks by their names, and the others are tests.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void emptyDataFolder();
    void localDatabasesInNameOrder();
    void keptCopies();
    void unreadableCopiesGiveOneBoxEach();
    void namesFromACopyAreShownAsText();
    void sortsByEachColumn();
    void phoneDepartureRemovesItsNode();
    void closingStopsMonitorBeforeModels();
    void versionCheckDue_data();
    void versionCheckDue();
    void iPhoneNotifications(); // last: Apple's libraries stay loaded once they are

private:
    // Holds the box recorder and the fake adb of the current test. A window that is local to a
    // test is destroyed before cleanup resets this.
    std::unique_ptr<WindowTestEnv> m_env;
};

// Runs once, before the first window. The translation has to be in place by then because the tests
// compare the shown texts; if a check fails here, Qt Test runs none of the tests.
void TestMainWindow::initTestCase()
{
    QVERIFY(installTranslation());
    MainWindow::setUsbTipsDelay(-1); // no tip box in the middle of a test
}

// Runs before every test and every data row, so recorded boxes and adb calls do not carry over
// from one to the next.
void TestMainWindow::init()
{
    m_env = std::make_unique<WindowTestEnv>();
}

// Qt Test calls this after a failed test as well.
void TestMainWindow::cleanup()
{
    m_env.reset();
}

void TestMainWindow::emptyDataFolder()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.windowTitle(), QStringLiteral("Vintelbar"));
    QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
    // The rules select the window by its object name, so a new name would detach them without any
    // error. That is why the name is checked together with them.
    QVERIFY(w.styleSheet().contains("#MainWindow"));

    ItemModelMain *model = w.sourceModel();
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("Devices"));
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("Local Databases"));
    QCOMPARE(model->rowCount(model->index(0, 0)), 0);
    QCOMPARE(model->rowCount(model->index(1, 0)), 0);
    auto *tree = w.findChild<QTreeView *>("treeViewDS");
    QVERIFY(tree);
    QVERIFY(tree->isExpanded(model->index(1, 0)));
    QVERIFY(tree->isHeaderHidden());
    // An empty data folder is a normal first start and must not raise a box. Afterwards the folder
    // for local databases exists, while those for kept copies are not made in advance.
    QVERIFY(m_env->boxes->calls().isEmpty());
    QVERIFY(QFileInfo(dataDir().filePath("local_databases")).isDir());
    QVERIFY(!QFileInfo::exists(dataDir().filePath("virtual_ios")));
    QVERIFY(!QFileInfo::exists(dataDir().filePath("virtual_android")));

    // The chat panes start empty; the six shared commands start disabled.
    QCOMPARE(w.findChild<QLabel *>("lbSMSCount")->text(), QStringLiteral("Messages: 0"));
    // A child of a window that is not shown always reports itself invisible, so this check has
    // meaning only after show().
    QVERIFY(!w.findChild<QLabel *>("lbChatImg")->isVisible());
    QCOMPARE(w.messageModel()->rowCount(), 0);
    auto *list = w.findChild<QTreeView *>("treeViewSMS");
    QCOMPARE(list->header()->sortIndicatorSection(), 0);
    QCOMPARE(list->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(list->header()->sectionSize(0), 160);
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);

    QStringList menus;
    for (QAction *a : w.menuBar()->actions())
        menus << a->text();
    QCOMPARE(menus, QStringList({ "File", "Tools", "Help" }));
    auto *bar = w.findChild<QToolBar *>("mainToolBar");
    // Separators are written as "|", so the grouping of the commands is compared along with their
    // order.
    QStringList tools;
    for (QAction *a : bar->actions()) {
        tools << (a->isSeparator() ? QStringLiteral("|") : a->text());
        QVERIFY(a->isSeparator() || !a->isEnabled());
    }
    QCOMPARE(tools,
        QStringList({ "Backup Messages", "Transfer Messages from Android to iPhone",
            "Transfer Messages from Database to iPhone", "|", "Export Messages to File",
            "Print Messages", "Delete" }));
    QCOMPARE(bar->iconSize(), QSize(52, 52));

    // A text that still starts with "IDS_" is an identifier shown in place of its translation.
    for (const QString &text : visibleTexts(w))
        QVERIFY2(!text.startsWith("IDS_"), qPrintable(text));
    QVERIFY(!w.wantsVersionCheck()); // no web host in tests: nothing is ever sent

    // A picture of the window for the documentation, on request.
    const QString shot = qEnvironmentVariable("VINTELBAR_SCREENSHOT");
    if (!shot.isEmpty()) {
        // Lets the event loop run for half a second, so that pending painting is done before the
        // window is grabbed.
        QTest::qWait(500);
        QVERIFY(w.grab().save(shot));
    }
}

void TestMainWindow::localDatabasesInNameOrder()
{
    const QDir local = localDatabasesDir();
    // "work" is written before "Archive", so the expected order can not come from the order of
    // creation.
    writeLocalStoreThrow(QDir(local.filePath("work")), chatsNamed({ "Ann" }));
    writeLocalStoreThrow(QDir(local.filePath("Archive")), chatsNamed({ "Bob" }));
    QVERIFY(local.mkpath("empty-folder")); // no database file: not listed
    QVERIFY(writeTestFile(local.filePath("stray-file.db"), "x"));

    MainWindow w;
    ItemModelMain *model = w.sourceModel();
    QCOMPARE(childTexts(model, model->localDbRoot), QStringList({ "Archive", "work" }));
    for (const auto *node : model->localDbRoot->children) {
        QCOMPARE(node->type, int(NodeLocalDb));
        QVERIFY(node->children.isEmpty()); // loaded only when first selected
    }
    QVERIFY(m_env->boxes->calls().isEmpty());
}

void TestMainWindow::keptCopies()
{
    const QDir data = dataDir();
    writeLocalStoreThrow(QDir(data.filePath("virtual_ios/x")), chatsNamed({ "Ann", "Bob" }));
    writeLocalStoreThrow(QDir(data.filePath("virtual_android/y")), chatsNamed({ "Cid" }));
    const QString phoneCopy = data.filePath("virtual_android/z");
    const QString phoneDb = AndroidKikFixture::write(phoneCopy);
    QVERIFY(!phoneDb.isEmpty());
    // Read before the window exists, so that a change made while loading shows up in the
    // comparison at the end.
    const QByteArray phoneDbBytes = readTestFile(phoneDb);
    // A copy of an iPhone's messenger container, with rows only in "-wal" as a running
    // messenger leaves it.
    IosKikFixture::Options withWal;
    withWal.withWal = true;
    QVERIFY(!IosKikFixture::write(data.filePath("virtual_ios/w"), withWal).isEmpty());
    // Nothing below the kept copies may change, also where a folder may not be written (a
    // process running as root writes there all the same: the snapshots tell).
    const QStringList keptRoots { data.filePath("virtual_ios"), data.filePath("virtual_android") };
    QVERIFY(setTreeWritable(data.filePath("virtual_ios/x"), false));
    // Runs on every way out, including a failed QVERIFY, which returns from the function. Without
    // it the folder would stay write-protected after the test.
    const auto unlock = qScopeGuard([&] { setTreeWritable(data.filePath("virtual_ios/x"), true); });
    QList<QStringList> before;
    for (const QString &root : keptRoots) {
        // Backdating comes before the snapshot; the other way round, the test's own change could
        // count as a difference.
        QVERIFY(backdateFolder(root));
        before << folderSnapshot(root);
    }

    MainWindow w;
    // Compared straight after construction, when the window has already read the copies.
    for (int i = 0; i < keptRoots.size(); ++i)
        QCOMPARE(folderSnapshot(keptRoots.at(i)), before.at(i));
    ItemModelMain *model = w.sourceModel();
    // Copies from "virtual_ios" come before those from "virtual_android", each group in name
    // order. The casts below are unchecked and rely on these positions: 0 and 1 are iPhone nodes,
    // 2 and 3 Android nodes.
    QCOMPARE(childTexts(model, model->deviceRoot), QStringList({ "w", "x", "y", "z" }));
    auto *container = static_cast<_IOSDeviceItemNode *>(model->deviceRoot->children.at(0));
    QVERIFY(container->kept);
    QCOMPARE(container->children.size(), container->data.chats().size());
    QVERIFY(childTexts(model, container).contains("Friends"));
    QVERIFY(childTexts(model, container).contains("Alice A"));
    // The group's messages lived only in "-wal".
    QStringList uids;
    for (const _KikMessage *m : container->data.messages())
        uids << m->uid;
    // A reader that opened the main file without its "-wal" would miss both ids.
    QVERIFY(uids.contains("u4") && uids.contains("u5"));
    auto *ios = static_cast<_IOSDeviceItemNode *>(model->deviceRoot->children.at(1));
    auto *android = static_cast<_AndroidDeviceItemNode *>(model->deviceRoot->children.at(2));
    QCOMPARE(ios->type, int(NodeIOSDevice));
    QCOMPARE(android->type, int(NodeAndroidDevice));
    // "x" was written with the chats Ann and Bob and one message in each, hence two chats here and
    // two messages below.
    QCOMPARE(childTexts(model, ios).size(), 2);
    QCOMPARE(childTexts(model, android), QStringList({ "Cid" }));
    QCOMPARE(ios->data.messages().size(), 2);

    // A copy of an Android phone's data is read as the messenger's database, and left as it was.
    auto *phone = static_cast<_AndroidDeviceItemNode *>(model->deviceRoot->children.at(3));
    QVERIFY(!phone->data.chats().isEmpty());
    QCOMPARE(phone->children.size(), phone->data.chats().size());
    QVERIFY(childTexts(model, phone).contains("Friends"));
    QCOMPARE(readTestFile(phoneDb), phoneDbBytes);
    // SQLite puts these files beside a database it works on, so a leftover would show that the
    // copy itself was opened for more than plain reading.
    QVERIFY(!QFileInfo::exists(phoneDb + "-journal"));
    QVERIFY(!QFileInfo::exists(phoneDb + "-wal"));

    // Kept copies are marked and carry no path: no device job may take them.
    QVERIFY(ios->kept);
    QVERIFY(android->kept);
    // The null handle here and the empty serial below are what phoneDepartureRemovesItsNode passes
    // to the disconnect slots, to check that kept copies stay.
    QVERIFY(ios->device.device == nullptr);
    QVERIFY(ios->device.udid.startsWith("virtual_"));
    QVERIFY(isPlainName(ios->device.udid));
    QVERIFY(!ios->device.udid.contains(data.path()));
    QCOMPARE(android->device.model, QStringLiteral("y"));
    QVERIFY(android->device.serial.isEmpty());
    // The id is a hash of the full path: it stays the same from start to start while the folder
    // stays in place, and does not reveal the path.
    QCOMPARE(android->device.uid, md5Hex(data.filePath("virtual_android/y")));
    QVERIFY(m_env->boxes->calls().isEmpty());
}

void TestMainWindow::unreadableCopiesGiveOneBoxEach()
{
    const QDir data = dataDir();
    // Readable copies stand before and after "b-bad", so the test also shows that one failure does
    // not end the loading of the rest.
    writeLocalStoreThrow(QDir(data.filePath("virtual_ios/a-good")), chatsNamed({ "Ann" }));
    // 4096 equal bytes have the size of a database page but lack the header that SQLite looks for.
    QVERIFY(writeTestFile(data.filePath("virtual_ios/b-bad/quillmarten-kik.db"),
        QByteArray(4096, 'z'))); // not a database
    writeLocalStoreThrow(QDir(data.filePath("virtual_ios/c-good")), chatsNamed({ "Bob" }));
    QVERIFY(writeTestFile(
        data.filePath("virtual_android/d<b>bad/quillmarten-kik.db"), QByteArray(4096, 'y')));

    MainWindow w;
    ItemModelMain *model = w.sourceModel();
    QCOMPARE(childTexts(model, model->deviceRoot),
        QStringList({ "a-good", "b-bad", "c-good", "d<b>bad" }));
    const QList<MessageBoxCall> calls = m_env->boxes->calls();
    QCOMPARE(calls.size(), 2);
    // Each box names its copy first, as it is named.
    const QStringList named { "b-bad: ", "d&lt;b&gt;bad: " };
    // The boxes come in the order of loading, iPhone copies first. The tree keeps the folder name
    // "d<b>bad" as it is, while a box is rich text and needs the name escaped.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(calls.at(i).icon, int(QMessageBox::Critical));
        QVERIFY2(
            calls.at(i).text.contains("<br/><br/>" + named.at(i)), qPrintable(calls.at(i).text));
    }
    // An unreadable copy keeps its node, without chats. Positions 1 and 3 are the unreadable
    // copies, 0 and 2 the readable ones with one chat each.
    QVERIFY(model->deviceRoot->children.at(1)->children.isEmpty());
    QVERIFY(model->deviceRoot->children.at(3)->children.isEmpty());
    QCOMPARE(model->deviceRoot->children.at(0)->children.size(), 1);
    QCOMPARE(model->deviceRoot->children.at(2)->children.size(), 1);
}

// A kept copy whose group and member carry markup: the chat title, the tree and the bubbles show
// its characters, and the picture it names is never fetched.
void TestMainWindow::namesFromACopyAreShownAsText()
{
    // Records requests, so a picture fetched from any place that shows the name would be noticed
    // at the end.
    LoopbackHttpServer server;
    QVERIFY(server.isListening());
    // The same string serves as group name, member name and message text, so one value tests the
    // tree, the title, the tool tips and the bubbles.
    const QString name = "<b>G</b><img src=\"" + server.baseUrl() + "/x\">";
    KikFixture f;
    _KikUser *member = f.addUser("m@x", name);
    _KikChat *chat = f.addChat(f.addGroup("g@groups.kik.com", name, { member }));
    f.addMessage(chat, "u1", name, false, member);
    writeLocalStoreThrow(QDir(dataDir().filePath("virtual_ios/copy")), f.data);

    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ItemModelMain *model = w.sourceModel();
    QCOMPARE(model->deviceRoot->children.size(), 1);
    AbsTreeItemModel::_ItemNode *copy = model->deviceRoot->children.first();
    QCOMPARE(copy->children.size(), 1);
    AbsTreeItemModel::_ItemNode *group = copy->children.first();
    const QModelIndex index = model->indexFromNode(group);
    // The tree draws its item text as plain text, so the model holds the raw name. Tool tips
    // choose their format by the look of the text and need it escaped.
    QCOMPARE(index.data().toString(), name);
    QCOMPARE(shownText(index.data(Qt::ToolTipRole).toString()), name);

    auto *web = w.findChild<QWebEngineView *>("webViewSMS");
    QVERIFY(web);
    // Created before the chat is selected, because selecting starts the load and an earlier signal
    // would be missed. The signal is given as a string because QWebEnginePage itself does not
    // declare it.
    QSignalSpy loaded(web->page(), SIGNAL(pageLoaded(bool)));
    w.findChild<QTreeView *>("treeViewDS")->setCurrentIndex(index);
    auto *title = w.findChild<QLabel *>("lbChatName");
    // A long title is cut after 17 characters of the name itself, giving "<b>G</b><img src=...".
    // Cutting the escaped form instead could split an entity such as "&lt;" in two.
    QCOMPARE(title->text(), name.left(17) + "...");
    QCOMPARE(shownText(title->text(), title->textFormat()), name.left(17) + "...");
    const QModelIndex content = w.messageModel()->index(0, 3);
    QCOMPARE(shownText(content.data(Qt::ToolTipRole).toString()), name);

    QVERIFY(loaded.wait(kWindowWaitMs));
    bool done = false;
    QString text;
    // The call returns at once and the answer arrives through the event loop, hence the flag.
    // textContent leaves out tags, so "<b>" appears in it only if the page holds the name as
    // characters.
    web->page()->runJavaScript("document.body.textContent", QWebEngineScript::ApplicationWorld,
        [&](const QVariant &value) {
            text = value.toString();
            done = true;
        });
    QTRY_VERIFY_WITH_TIMEOUT(done, kWindowWaitMs);
    QVERIFY2(text.contains(name), qPrintable(text));
    QTest::qWait(200); // a request made while the page loaded has reached the server by now
    QVERIFY(server.requests().isEmpty());
    QVERIFY(m_env->boxes->calls().isEmpty());
}

void TestMainWindow::sortsByEachColumn()
{
    KikFixture f;
    _KikChat *chat = f.addChat(f.addUser("ann@x", "Ann"));
    KikMessageList made;
    // Creation order is the expected ascending order, so "made" is the reference for ascending
    // dates and "reversed" for descending ones.
    for (int i = 0; i < 6; ++i)
        made << f.addMessage(chat, QString("m%1").arg(i), QString("text %1").arg(i), i % 2);
    // The order 3, 0, 5, 1, 4, 2 is neither ascending nor descending, so leaving or merely
    // reversing the list can not pass.
    const KikMessageList shuffled { made[3], made[0], made[5], made[1], made[4], made[2] };
    KikMessageList reversed = made;
    std::reverse(reversed.begin(), reversed.end());

    MainWindow w;
    QHeaderView *header = w.findChild<QTreeView *>("treeViewSMS")->header();
    for (int column = 0; column < 4; ++column) {
        for (Qt::SortOrder order : { Qt::AscendingOrder, Qt::DescendingOrder }) {
            // Only the date sorts; any other column puts the indicator back on the date,
            // ascending.
            const Qt::SortOrder result = column == 0 ? order : Qt::AscendingOrder;
            // Names the round in a failure message, since all eight combinations run inside one
            // test.
            const QByteArray row
                = "column " + QByteArray::number(column) + " order " + QByteArray::number(order);
            // Start from the other order, so that the click changes the indicator.
            header->setSortIndicator(
                0, result == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
            // Refilled in every round, so that the order left by the previous round can not
            // satisfy the check.
            w.messageModel()->setMessages(shuffled);
            // Example: column 2, descending. The expected result is ascending, so the round starts
            // with column 0 descending and must end with "made" and the indicator on column 0,
            // ascending.
            header->setSortIndicator(column, order);
            QVERIFY2(
                w.messageModel()->messageList() == (result == Qt::AscendingOrder ? made : reversed),
                row.constData());
            QCOMPARE(header->sortIndicatorSection(), 0);
            QCOMPARE(header->sortIndicatorOrder(), result);
        }
    }
}

void TestMainWindow::phoneDepartureRemovesItsNode()
{
    writeLocalStoreThrow(QDir(dataDir().filePath("virtual_android/kept")), chatsNamed({ "Ann" }));
    MainWindow w;
    ItemModelMain *model = w.sourceModel();
    AndroidDevice phone;
    phone.serial = "SER1";
    phone.model = "Live";
    // Added straight to the model, so the test needs no adb device. The new node goes behind the
    // kept copies.
    model->addAndroidDevice(phone);
    QCOMPARE(childTexts(model, model->deviceRoot), QStringList({ "kept", "Live" }));
    w.androidDeviceDisconnected("ser1"); // serials are compared exactly
    w.androidDeviceDisconnected(QString()); // a kept copy has no serial and never leaves
    QCOMPARE(model->deviceRoot->children.size(), 2);
    w.androidDeviceDisconnected("SER1");
    QCOMPARE(childTexts(model, model->deviceRoot), QStringList({ "kept" }));

    // iPhones: found by their handle; the notification invokes the slot by name, queued.
    writeLocalStoreThrow(QDir(dataDir().filePath("virtual_ios/kept-iphone")), chatsNamed({ "B" }));
    // A second window is needed because the iPhone copy was written after the first one had read
    // the folder.
    MainWindow w2;
    ItemModelMain *model2 = w2.sourceModel();
    // Only the address matters: it stands in for a device handle, and "other" below gives a
    // second, unknown one that must remove nothing.
    int handle = 0;
    IOSDevice iphone;
    iphone.deviceName = "Pocket";
    iphone.device = &handle;
    model2->addIOSDevice(iphone);
    QCOMPARE(
        childTexts(model2, model2->deviceRoot), QStringList({ "kept-iphone", "kept", "Pocket" }));
    w2.iosDeviceDisconnected(nullptr); // a kept copy has no handle and never leaves
    int other = 0;
    w2.iosDeviceDisconnected(&other);
    QCOMPARE(model2->deviceRoot->children.size(), 3);
    // Calling by name fails at run time, not at compile time, if the slot is renamed or its
    // argument type changes; QVERIFY catches that. Being queued, the removal happens only once the
    // event loop runs.
    QVERIFY(QMetaObject::invokeMethod(
        &w2, "iosDeviceDisconnected", Qt::QueuedConnection, Q_ARG(void *, &handle)));
    QTRY_COMPARE_WITH_TIMEOUT(childTexts(model2, model2->deviceRoot),
        QStringList({ "kept-iphone", "kept" }), kWindowWaitMs);
}

void TestMainWindow::closingStopsMonitorBeforeModels()
{
    m_env->adb.addRule({ "kill-server" }, { "" });
    // Made with new so that the test decides when the window is destroyed and can look at the adb
    // calls after that.
    auto *w = new MainWindow;
    w->show();
    // The "devices" call shows that the monitor is running. Closing earlier could pass without
    // having stopped anything.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_env->adb.calls().contains(QStringList({ "devices" })), kWindowWaitMs);
    QList<QStringList> callsWhenModelsWent;
    bool modelAlive = true;
    // Records the adb calls at the very moment the model is destroyed, which is the only point
    // where the order of shutdown can be seen.
    connect(w->sourceModel(), &QObject::destroyed, this, [&] {
        modelAlive = false;
        callsWhenModelsWent = m_env->adb.calls();
    });
    QVERIFY(w->close());
    delete w;
    QVERIFY(!modelAlive);
    // Must come before last(), which may not be called on an empty list.
    QVERIFY(!callsWhenModelsWent.isEmpty());
    QCOMPARE(callsWhenModelsWent.last(), QStringList({ "kill-server" }));
    // The last call is still "kill-server" after the whole window is gone, so no adb command
    // followed the stop.
    QCOMPARE(m_env->adb.calls().last(), QStringList({ "kill-server" }));
}

void TestMainWindow::versionCheckDue_data()
{
    // A fixed time makes the rows independent of the clock. The test function builds the same
    // value and the two must stay equal.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000);
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("due");
    QTest::newRow("no-file") << false << QByteArray() << true;
    // The limit itself still counts as recent: 1700000000 - 86400 = 1699913600 is not due, while
    // one second earlier, 1699913599, is due in the next row.
    QTest::newRow("a-day-ago") << true << QByteArray::number(now.toSecsSinceEpoch() - 86400)
                               << false;
    QTest::newRow("a-day-and-a-second-ago")
        << true << QByteArray::number(now.toSecsSinceEpoch() - 86401) << true;
    // A stored time in the future, here 1700003600, makes the check due; otherwise a clock once
    // set wrong could hold it back for long.
    QTest::newRow("an-hour-ahead")
        << true << QByteArray::number(now.toSecsSinceEpoch() + 3600) << true;
    QTest::newRow("zero") << true << QByteArray("0") << true;
    QTest::newRow("empty") << true << QByteArray() << true;
    QTest::newRow("not-a-number") << true << QByteArray("abc") << true;
    // Reading stops at the zero byte: the content counts as 1699999990, ten seconds ago. The
    // length 5 is given because the literal's own zero byte would otherwise end it.
    QTest::newRow("text-after-a-zero-byte")
        << true << QByteArray::number(now.toSecsSinceEpoch() - 10) + QByteArray("\0junk", 5)
        << false;
}

void TestMainWindow::versionCheckDue()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(bool, due);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000);
    // A null pointer stands for a missing file, which keeps it apart from a file that exists and
    // is empty.
    QCOMPARE(MainWindow::versionCheckDue(exists ? &content : nullptr, now), due);
}

void TestMainWindow::iPhoneNotifications()
{
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
    // Clears the simulated phones before one is made, so that the handle belongs to a known state.
    simphone_reset();
    AMDeviceRef handle = simphone_device("00008030-0000000000000A01");
    {
        // The inner block ends the window's life before the checks below, which are about the time
        // after it.
        MainWindow w;
        QCOMPARE(deviceNotifyContext.receiver, &w);
        // These names are used to invoke the slots, so they must match the declared slot names
        // exactly.
        QCOMPARE(QByteArray(deviceNotifyContext.connectedMethod), QByteArray("iosDeviceConnected"));
        QCOMPARE(QByteArray(deviceNotifyContext.disconnectedMethod),
            QByteArray("iosDeviceDisconnected"));
        IOSDevice iphone;
        iphone.deviceName = "Pocket";
        iphone.udid = "00008030-0000000000000A01";
        // The node carries the same handle that is detached below; the departing phone is found by
        // it.
        iphone.device = handle;
        w.sourceModel()->addIOSDevice(iphone);
        simphone_detach(handle); // the phone leaves: its node goes
        simphone_drain();
        QTRY_VERIFY_WITH_TIMEOUT(w.sourceModel()->deviceRoot->children.isEmpty(), kWindowWaitMs);
        QVERIFY(m_env->boxes->calls().isEmpty());
    }
    QCOMPARE(deviceNotifyContext.receiver, nullptr); // no notification reaches a gone window
    // A phone that arrives once the window is gone must be handled without a receiver.
    simphone_attach("00008030-0000000000000A01");
    simphone_drain();
}

// Supplies main() with the application object that widgets need. The include after it brings in
// the generated code for a Q_OBJECT class defined in a source file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
