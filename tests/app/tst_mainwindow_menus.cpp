/*
 * Checks which commands the main window offers for each kind of tree node, whether they are
 * enabled, and which slot each one ends in. A Scene fills a window's tree with phones and a local
 * database, and a test makes one node current and turns menus and toolbar into strings to compare
 * with expected ones. Slot names are not read from the connections: each action is really
 * triggered and its effect is recorded, so running a menu can change the window. Steps that remove
 * a node or close the window therefore come last.
 */
#include "aboutusform.h"
#include "androidwifiform.h"
#include "common.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "kikfixture.h"
#include "mainwindow.h"
#include "recordingurlopener.h"
#include "translation.h"
#include "windowtestenv.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QtTest>
#include <memory>

namespace {

// A data set of one chat with two messages, partner `name`.
KikDataPtr oneChat(const QString &name)
{
    // The name makes the partner and the message ids differ between sources: "Ios0" gives the user
    // "ios0@x" and the messages "Ios0-1" and "Ios0-2".
    KikFixture f;
    _KikChat *chat = f.addChat(f.addUser(name.toLower() + "@x", name));
    f.addMessage(chat, name + "-1", "hello");
    f.addMessage(chat, name + "-2", "again", true);
    return f.data;
}

// Gives a freshly added source node its data and its chat row. The data is assigned first because
// addChatNodes receives just the node. The template accepts the different node types that the
// model's add functions return.
template <class Node> Node *withChats(ItemModelMain *model, Node *node, const QString &name)
{
    node->data = oneChat(name);
    model->addChatNodes(node);
    return node;
}

// The window's tree holds `iPhones` iPhones and `androids` Android phones (each with one chat)
// and one local database "db" with one chat.
struct Scene
{
    // Phones are numbered from 1 in their visible names and from 0 in their chat partners. iPhones
    // are added before Android phones, and iPhones must not exceed 4, the size of handles.
    Scene(int iPhones, int androids)
    {
        window = std::make_unique<MainWindow>();
        ItemModelMain *model = window->sourceModel();
        for (int i = 0; i < iPhones; ++i) {
            IOSDevice phone;
            phone.deviceName = QString("iPhone %1").arg(i + 1);
            phone.udid = QString("00008030-00000000000000%1").arg(i + 1);
            // Each iPhone gets the address of its own int: non-null, distinct, and valid for as
            // long as the Scene lives.
            phone.device = &handles[i];
            withChats(model, model->addIOSDevice(phone), QString("Ios%1").arg(i));
        }
        for (int i = 0; i < androids; ++i) {
            AndroidDevice phone;
            phone.serial = QString("SER%1").arg(i + 1);
            phone.model = QString("Pixel %1").arg(i + 1);
            phone.uid = QString("uid%1").arg(i + 1);
            withChats(model, model->addAndroidDevice(phone), QString("Droid%1").arg(i));
        }
        withChats(model, model->addLocalDb("db"), "Kept");
    }

    // The node named by a row: "devices", "locals", "iphone", "android", "localdb" or a source
    // followed by "-chat"; null for "nothing".
    AbsTreeItemModel::_ItemNode *node(const QString &name) const
    {
        ItemModelMain *model = window->sourceModel();
        if (name == "nothing")
            return nullptr;
        if (name == "devices")
            return model->deviceRoot;
        if (name == "locals")
            return model->localDbRoot;
        // "android-chat" gives "android"; a name without a dash, such as "localdb", comes back
        // whole.
        const QString source = name.section('-', 0, 0);
        AbsTreeItemModel::_ItemNode *found = nullptr;
        if (source == "localdb") {
            // value(0) gives null for an empty list, where at(0) would assert or read out of
            // range.
            found = model->localDbRoot->children.value(0);
        } else {
            // Any source other than "iphone" is looked up as an Android phone, so a misspelt name
            // does not fail here.
            const int type = source == "iphone" ? NodeIOSDevice : NodeAndroidDevice;
            for (AbsTreeItemModel::_ItemNode *n : model->deviceRoot->children) {
                if (n->type == type) {
                    found = n;
                    // Stops at the first phone of the type; with two iPhones the first one added
                    // to the tree is meant, provided the model appends.
                    break;
                }
            }
        }
        // A missing source stays null even with "-chat", and so does a source without chats; the
        // caller checks for it.
        if (found && name.endsWith("-chat"))
            return found->children.value(0);
        return found;
    }

    // A null node becomes an invalid index, which leaves the tree with no current row. That is how
    // the tests reach the "nothing" state.
    void select(AbsTreeItemModel::_ItemNode *node) const
    {
        auto *tree = window->findChild<QTreeView *>("treeViewDS");
        tree->setCurrentIndex(node ? window->sourceModel()->indexFromNode(node) : QModelIndex());
    }

    // Declared before the window so that it is destroyed after it: members go in reverse order,
    // and the model keeps pointers into this array until the window is gone.
    int handles[4] = {};
    std::unique_ptr<MainWindow> window;
};

// "text|icon|on or off|slot" for each entry; the icon is the name of the resource picture
// (":/res/<name>.png") or "-" for none, found by comparing the pictures.
QString iconName(const QIcon &icon)
{
    if (icon.isNull())
        return "-";
    // Two icons loaded separately from one picture are different QIcon objects and QIcon has no
    // equality operator, so both are rendered at the same size and compared pixel by pixel.
    const QImage image = icon.pixmap(QSize(16, 16)).toImage();
    for (const char *name : { "a2i", "about", "backup", "check-update", "clear-cache",
             "connect-via-wifi", "db2i", "delete", "exit", "export", "feedback", "help",
             "open_db_folder", "print", "unmount", "view-cache" }) {
        const QIcon known(QString(":/res/%1.png").arg(name));
        if (known.pixmap(QSize(16, 16)).toImage() == image)
            return name;
    }
    // An icon that matches no listed picture gives "?" and not "-", so a wrong picture and a
    // missing one read differently in a failed comparison.
    return "?";
}

// What a slot visibly does, as the name of the slot that does it; "" when nothing was seen.
// Message commands report through the window's probe; the others by their effects: a URL or
// folder handed to the desktop, a message box, a modal dialog, a node gone, the window closed.
QString reachedSlot(MainWindow &w, QAction *action)
{
    // Declared before the probe, which captures it by reference. If several commands reported, the
    // last slot name would stay.
    QString probed;
    w.commandProbe = [&](const QString &slot, const KikMessageList &) { probed = slot; };
    // The recorders are created for this one action, so the size checks below count what this
    // trigger caused and nothing from an earlier entry.
    RecordingUrlOpener urls;
    MessageBoxRecorder boxes;
    QString dialog;
    // A modal dialog holds up trigger() in its own event loop. This timer keeps firing inside that
    // loop, notes the dialog's class and closes it with result 0 (rejected); without it the test
    // would hang there.
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            dialog = QString::fromLatin1(d->metaObject()->className());
            d->done(0);
        }
    });
    watcher.start();
    ItemModelMain *model = w.sourceModel();
    // Taken before the trigger, as a removed device or a closed window shows only by comparison
    // with the state before.
    const int devices = int(model->deviceRoot->children.size());
    const bool wasVisible = w.isVisible();

    // QAction ignores trigger() while disabled. An entry that is off, such as the transfer to an
    // iPhone when none is there, still gets its slot name this way, and its state is put back for
    // later checks of the shared actions.
    const bool enabled = action->isEnabled();
    action->setEnabled(true); // a disabled entry is triggered too, to see where it leads
    action->trigger();
    action->setEnabled(enabled);
    QCoreApplication::processEvents(); // every slot does its work before it returns
    // The probe refers to a local variable of this function, so it must not outlive the call.
    w.commandProbe = nullptr;

    // The probe comes first: it names the slot directly, while the checks below infer it from an
    // effect.
    if (!probed.isEmpty())
        return probed;
    if (dialog == "AboutUsForm")
        return "miAbout";
    if (dialog == "AndroidWIFIForm")
        return "miConnectWifi";
    if (urls.urls().size() == 1) {
        const QString url = urls.urls().first().toString();
        // Pages are recognised by the end of the URL, so the host set in initTestCase does not
        // matter. The update check carries a query after "?", which is why it is matched by a part
        // in the middle.
        if (url.endsWith("/vintelbar/help.html"))
            return "miHelp";
        if (url.endsWith("/support.html"))
            return "miFeedback";
        if (url.contains("/sms_check_update.php?"))
            return "miCheckUpdate";
        // Empty for a web URL, so none of the folder checks below can match one.
        const QString path = urls.urls().first().toLocalFile();
        if (path == localDatabasesDir().absolutePath())
            return "miOpenDBFolder";
        if (path.contains("/ios_cache/"))
            return "miViewIOSCacheFiles";
        if (path.contains("/android_cache/"))
            return "miViewAndroidCacheFiles";
        // An unknown URL is returned as text, so the failed comparison shows where the entry led.
        // Unknown message boxes are treated likewise below.
        return "url " + url;
    }
    if (boxes.calls().size() == 1) {
        // The confirmations are told apart by their exact wording; a changed text turns up as "box
        // ..." in the comparison.
        const QString text = boxes.calls().first().text;
        if (text == "Confirm to delete this database?")
            return "miDeleteAll";
        if (text == "Confirm to delete selected Messages?")
            return "miDelete";
        if (text == "Confirm to delete Messages with this contact?")
            return "miDeleteChat";
        if (text == "Successfully cleared cache files.")
            return "miClearCache";
        return "box " + text;
    }
    if (model->deviceRoot->children.size() == devices - 1)
        return "miUnmoutDevice";
    // Counts as closing just when the window was visible before; in a window never shown this
    // effect would go unnoticed.
    if (wasVisible && !w.isVisible())
        return "close";
    return QString();
}

// Works in two passes. The first records text, icon and state of all entries before any slot runs,
// so a slot's side effects cannot alter them; the second triggers each entry and appends the slot
// name to its row.
QStringList describe(MainWindow &w, QMenu *menu)
{
    QStringList out;
    // No menu gives an empty list, the same value as the data rows' "none".
    if (!menu)
        return out;
    for (QAction *a : menu->actions()) {
        if (a->isSeparator()) {
            out << "|";
            continue;
        }
        // The empty fourth part leaves a trailing "|", to which the second pass adds the slot:
        // "Help|help|on|" becomes "Help|help|on|miHelp".
        out << QStringList { a->text(), iconName(a->icon()), a->isEnabled() ? "on" : "off",
            QString() }
                   .join('|');
    }
    // Triggered in a second pass, the entry that removes the node last, so that every entry
    // acts on the node it was built for.
    QList<QAction *> order = menu->actions();
    // The other entries keep their order. In the Android phone's menu "Disconnect Device" stands
    // at row 4 and "View Cache Files" at row 5, yet row 5 is triggered first.
    std::stable_partition(
        order.begin(), order.end(), [](QAction *a) { return !a->text().startsWith("Disconnect"); });
    for (QAction *a : order) {
        if (a->isSeparator())
            continue;
        // The position comes from the menu and not from the reordered list, so the name lands in
        // the right row. Separators have rows of their own in out, which keeps the two in step.
        const int row = int(menu->actions().indexOf(a));
        out[row] += reachedSlot(w, a);
    }
    return out;
}

// The six shared actions as "BAIEPD" (Backup, A2I, DB2I, Export, Print, Delete), '-' when off.
QString toolbarState(MainWindow &w)
{
    // Letters are matched by position, with "|" at index 3 where the separator sits. The separator
    // adds nothing, so seven toolbar entries give six characters: a local database with an iPhone
    // connected reads "--IEPD".
    const QList<QAction *> actions = w.findChild<QToolBar *>("mainToolBar")->actions();
    QString out;
    const QString letters = "BAI|EPD";
    for (int i = 0; i < actions.size(); ++i) {
        if (!actions.at(i)->isSeparator())
            out += actions.at(i)->isEnabled() ? letters.at(i) : QChar('-');
    }
    return out;
}

// Expected rows in the format of describe(). An iPhone's presence switches just the transfer
// entry, and the slot is expected even when the entry is off. rightClickOnTheList relies on there
// being six rows.
const QStringList androidMenu(bool iPhones)
{
    return { "Backup Messages|backup|on|miBackupAll",
        QString("Transfer Messages from Android to iPhone|a2i|%1|miA2iAll")
            .arg(iPhones ? "on" : "off"),
        "Export Messages to File|export|on|miExportAll", "Print Messages|print|on|miPrintAll",
        "Disconnect Device|unmount|on|miUnmoutDevice",
        "View Cache Files|-|on|miViewAndroidCacheFiles" };
}

const QStringList androidChatMenu(bool iPhones)
{
    return { "Backup Messages with this Contact|backup|on|miBackupChat",
        QString("Transfer Messages with this Contact to iPhone|a2i|%1|miA2iChat")
            .arg(iPhones ? "on" : "off"),
        "Export Messages with this Contact to File|export|on|miExportChat",
        "Print Messages with this Contact|print|on|miPrintChat" };
}

// The message list has this menu both for the phone and for one of its chats; the data rows use it
// for either.
const QStringList androidListMenu(bool iPhones)
{
    return { "Backup selected Messages|backup|on|miBackup",
        QString("Transfer selected Messages from Android to iPhone.|a2i|%1|miA2i")
            .arg(iPhones ? "on" : "off"),
        "Export selected Messages to File|export|on|miExport",
        "Print selected Messages|print|on|miPrint" };
}

// Transfer to an iPhone needs one connected, while export to an iTunes backup stays on without
// any.
const QStringList localDbMenu(bool iPhones)
{
    return { QString("Transfer Messages from Database to iPhone|db2i|%1|miDb2iAll")
                 .arg(iPhones ? "on" : "off"),
        "Export Messages to File|export|on|miExportAll", "Print Messages|print|on|miPrintAll",
        "Delete Messages|delete|on|miDeleteAll",
        "Export Messages to iTunes Backup|-|on|miExport2ITunesBKAll" };
}

const QStringList localDbChatMenu(bool iPhones)
{
    return { QString("Transfer Messages with this Contact to iPhone|db2i|%1|miDb2iChat")
                 .arg(iPhones ? "on" : "off"),
        "Export Messages with this Contact to File|export|on|miExportChat",
        "Print Messages with this Contact|print|on|miPrintChat",
        "Delete Messages with this Contact|delete|on|miDeleteChat",
        "Export Messages with this contact to iTunes Backup|-|on|miExport2ITunesBKChat" };
}

const QStringList localDbListMenu(bool iPhones)
{
    return {
        QString("Transfer selected Messages to iPhone|db2i|%1|miDb2i").arg(iPhones ? "on" : "off"),
        "Export selected Messages to File|export|on|miExport",
        "Print selected Messages|print|on|miPrint", "Delete selected Messages|delete|on|miDelete",
        "Export selected Messages to iTunes Backup|-|on|miExport2ITunesBKSel"
    };
}

} // namespace

class TestMainWindowMenus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void contextMenusAndToolbar_data();
    void contextMenusAndToolbar();
    void menuBar();
    void toolbarFollowsSelectionOnly();
    void rightClickOnTheList();

private:
    std::unique_ptr<WindowTestEnv> m_env;
};

// Runs once before the tests, since these settings are shared by the whole process and must be in
// place before the first MainWindow is built.
void TestMainWindowMenus::initTestCase()
{
    QVERIFY(installTranslation());
    MainWindow::setUsbTipsDelay(-1); // no tip box in the middle of a test
    // The help and support pages need a web host; the recorded opener sends nothing, and the
    // windows' version checks reach a closed port of this machine only.
    qputenv("VINTELBAR_WEB_HOST", "http://127.0.0.1:9");
}

// Called for every data row too, so no row inherits the environment of the one before.
void TestMainWindowMenus::init()
{
    m_env = std::make_unique<WindowTestEnv>();
}

// By now the test's Scene has gone out of scope, so the window is destroyed before the environment
// it ran in.
void TestMainWindowMenus::cleanup()
{
    m_env.reset();
}

// Sources are paired with and without an iPhone to show that its presence alone switches the
// transfer entries. The rows with two iPhones show that a second one makes no difference to an
// Android chat's menu.
void TestMainWindowMenus::contextMenusAndToolbar_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<int>("iPhones");
    QTest::addColumn<int>("androids");
    QTest::addColumn<QStringList>("treeMenu");
    QTest::addColumn<QStringList>("listMenu");
    QTest::addColumn<QString>("toolbar");

    const QStringList none;
    QTest::newRow("nothing-current") << "nothing" << 1 << 1 << none << none << "------";
    QTest::newRow("devices-root") << "devices" << 1 << 1 << none << none << "------";
    QTest::newRow("local-databases-root")
        << "locals" << 0 << 0
        << QStringList { "Open Database Folder|open_db_folder|on|miOpenDBFolder" } << none
        << "------";
    QTest::newRow("iphone") << "iphone" << 1 << 0
                            << QStringList { "View Cache Files|view-cache|on|miViewIOSCacheFiles" }
                            << none << "------";
    QTest::newRow("iphone-chat") << "iphone-chat" << 2 << 1 << none << none << "------";
    QTest::newRow("android-no-iphone")
        << "android" << 0 << 1 << androidMenu(false) << androidListMenu(false) << "B--EP-";
    QTest::newRow("android-with-iphone")
        << "android" << 1 << 1 << androidMenu(true) << androidListMenu(true) << "BA-EP-";
    QTest::newRow("android-chat-no-iphone")
        << "android-chat" << 0 << 2 << androidChatMenu(false) << androidListMenu(false) << "B--EP-";
    QTest::newRow("android-chat-two-iphones")
        << "android-chat" << 2 << 1 << androidChatMenu(true) << androidListMenu(true) << "BA-EP-";
    QTest::newRow("localdb-no-iphone")
        << "localdb" << 0 << 1 << localDbMenu(false) << localDbListMenu(false) << "---EPD";
    QTest::newRow("localdb-with-iphone")
        << "localdb" << 1 << 0 << localDbMenu(true) << localDbListMenu(true) << "--IEPD";
    QTest::newRow("localdb-chat-no-iphone")
        << "localdb-chat" << 0 << 0 << localDbChatMenu(false) << localDbListMenu(false) << "---EPD";
    QTest::newRow("localdb-chat-with-iphone")
        << "localdb-chat" << 1 << 2 << localDbChatMenu(true) << localDbListMenu(true) << "--IEPD";
}

void TestMainWindowMenus::contextMenusAndToolbar()
{
    QFETCH(QString, node);
    QFETCH(int, iPhones);
    QFETCH(int, androids);
    QFETCH(QStringList, treeMenu);
    QFETCH(QStringList, listMenu);
    QFETCH(QString, toolbar);

    Scene scene(iPhones, androids);
    MainWindow &w = *scene.window;
    w.show();
    QCOMPARE(toolbarState(w), QString("------"));
    // Null is the right answer for "nothing" alone; for other names it would mean the Scene was
    // built without the node, and the row would test the wrong case.
    AbsTreeItemModel::_ItemNode *current = scene.node(node);
    QVERIFY(node == "nothing" || current);
    scene.select(current);
    QTRY_COMPARE_WITH_TIMEOUT(toolbarState(w), toolbar, kWindowWaitMs);

    // The message list's menu first: the tree's menu may remove the node.
    {
        // The builder hands the menu over without a parent, so this pointer is what deletes it.
        const std::unique_ptr<QMenu> menu(w.buildSMSContextMenu(current));
        QVERIFY(!menu || !menu->parent());
        QCOMPARE(describe(w, menu.get()), listMenu);
    }
    {
        // In the Android phone rows the last entry triggered here removes the phone, so current
        // must not be used after this block.
        const std::unique_ptr<QMenu> menu(w.buildMainTreeContextMenu(current));
        QVERIFY(!menu || !menu->parent());
        QCOMPARE(describe(w, menu.get()), treeMenu);
    }
}

void TestMainWindowMenus::menuBar()
{
    Scene scene(1, 1);
    MainWindow &w = *scene.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The shared File commands act on the current node: a local database.
    scene.select(scene.node("localdb"));

    QStringList titles;
    for (QAction *a : w.menuBar()->actions())
        titles << a->text();
    QCOMPARE(titles, QStringList({ "File", "Tools", "Help" }));

    // The menus are run from right to left, because File holds Exit, which closes the window. Exit
    // is also the last entry within File, so the others still act on an open window.
    const QList<QAction *> menus = w.menuBar()->actions();
    QCOMPARE(describe(w, menus.at(2)->menu()),
        QStringList({ "Help|help|on|miHelp", "Feedback and Support|feedback|on|miFeedback",
            "About|about|on|miAbout" }));
    QCOMPARE(describe(w, menus.at(1)->menu()),
        QStringList({ "Check for Update|check-update|on|miCheckUpdate",
            "Clear Cache files|clear-cache|on|miClearCache",
            "Connect Android Phone via WiFi (Root Required)|connect-via-wifi|on|miConnectWifi" }));
    // Delete on a current local database deletes the database (answered No here).
    QCOMPARE(describe(w, menus.at(0)->menu()),
        QStringList({ "Backup Messages|backup|off|miBackupToolbar",
            "Transfer Messages from Android to iPhone|a2i|off|miA2iToolbar",
            "Transfer Messages from Database to iPhone|db2i|on|miDb2iToolbar", "|",
            "Export Messages to File|export|on|miExportToolbar",
            "Print Messages|print|on|miPrintToolbar", "Delete|delete|on|miDeleteAll", "|",
            "Open Database Folder|open_db_folder|on|miOpenDBFolder", "|", "Exit|exit|on|close" }));

    // No entry has a shortcut, and the toolbar shares the six File actions.
    const QList<QAction *> file = menus.at(0)->menu()->actions();
    for (QMenu *menu : { menus.at(0)->menu(), menus.at(1)->menu(), menus.at(2)->menu() }) {
        for (QAction *a : menu->actions())
            QVERIFY2(a->shortcut().isEmpty(), qPrintable(a->text()));
    }
    const QList<QAction *> bar = w.findChild<QToolBar *>("mainToolBar")->actions();
    // Six actions and a separator, laid out like the first seven entries of File, so equal indexes
    // must hold the same QAction object. Sharing the object is what keeps enabled states equal in
    // both places.
    QCOMPARE(bar.size(), 7);
    QCOMPARE(bar.at(0), file.at(0));
    QCOMPARE(bar.at(2), file.at(2));
    QVERIFY(bar.at(3)->isSeparator());
    QCOMPARE(bar.at(6), file.at(6));
}

void TestMainWindowMenus::toolbarFollowsSelectionOnly()
{
    Scene scene(0, 1);
    MainWindow &w = *scene.window;
    w.show();
    scene.select(scene.node("android-chat"));
    QTRY_COMPARE_WITH_TIMEOUT(toolbarState(w), QString("B--EP-"), kWindowWaitMs);
    // An iPhone arriving changes nothing until the selection changes.
    int handle = 0;
    IOSDevice phone;
    phone.deviceName = "Late";
    phone.device = &handle;
    w.sourceModel()->addIOSDevice(phone);
    // Gives a queued update time to arrive. The comparison after it is a plain one, since a
    // retrying check would pass at once and prove nothing about a late change.
    QTest::qWait(20);
    QCOMPARE(toolbarState(w), QString("B--EP-"));
    // Moving from the chat to its own phone is enough of a change: the toolbar is worked out again
    // and now finds the iPhone, so "B--EP-" becomes "BA-EP-".
    scene.select(scene.node("android"));
    QTRY_COMPARE_WITH_TIMEOUT(toolbarState(w), QString("BA-EP-"), kWindowWaitMs);
    scene.select(nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(toolbarState(w), QString("------"), kWindowWaitMs);
}

// The texts of the popup menu that open() runs, closed again; empty when none opens.
static QStringList popupTexts(const std::function<void()> &open)
{
    // Filled by the timer's lambda and read after open() returns.
    QStringList opened;
    QTimer closer;
    closer.setSingleShot(true);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (QAction *a : popup->actions())
                opened << a->text();
            popup->close();
        }
    });
    // Started before open(), which may not return until the menu is closed; a timer started later
    // would then never run.
    closer.start(30);
    open();
    // Longer than the timer's 30 ms, so when open() returns at once the timer still fires while
    // the variables it refers to exist.
    QTest::qWait(50);
    return opened;
}

void TestMainWindowMenus::rightClickOnTheList()
{
    Scene scene(1, 1);
    MainWindow &w = *scene.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    auto *tree = w.findChild<QTreeView *>("treeViewDS");
    auto *list = w.findChild<QTreeView *>("treeViewSMS");
    // Returns a callable for popupTexts to run once its timer is started. The event goes to the
    // viewport, the widget inside a scroll area that receives mouse and context menu events.
    const auto rightClick = [](QTreeView *view) {
        return [view] {
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5));
            QApplication::sendEvent(view->viewport(), &event);
        };
    };
    // A right click on either view opens the menu of the tree's current node at the cursor;
    // the list's menu follows the current source: none for an iPhone or nothing.
    const QList<std::tuple<QString, int, int>> rounds { { "android", 6, 4 }, { "iphone", 1, 0 },
        { "nothing", 0, 0 } };
    // The counts match the lists above: six rows in androidMenu, four in androidListMenu, one for
    // an iPhone. Entries are read and not triggered, so the phones stay in the tree from round to
    // round.
    for (const auto &[node, treeEntries, listEntries] : rounds) {
        scene.select(scene.node(node));
        QCOMPARE(popupTexts(rightClick(tree)).size(), treeEntries);
        QCOMPARE(popupTexts(rightClick(list)).size(), listEntries);
    }
}

// Supplies main() with a QApplication, which widgets need. The .moc include follows because the
// Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestMainWindowMenus)
#include "tst_mainwindow_menus.moc"
