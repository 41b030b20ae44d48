/*
 * Drives a MainWindow through its menu handlers and checks what they leave on disk, in the source
 * tree, in the message pane, in the recorded message boxes and in the list of opened URLs. Tests
 * that need stores or cache files write them before building the window, which then has them as
 * tree nodes. They make a node current, call the handler, and look at the results at once. The
 * recorders for boxes and URLs belong to two objects that init() makes anew, and an answer must be
 * queued before the handler that asks for it runs.
 */
#include "common.h"
#include "foldersnapshot.h"
#include "iosmobilebackupthread.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "kikfixture.h"
#include "localstorefixture.h"
#include "mainwindow.h"
#include "recordingurlopener.h"
#include "translation.h"
#include "windowtestenv.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTreeView>
#include <QtTest>
#include <memory>

namespace {

// Everything derives from name: "Ann" gives the user "ann@x", the message id "m-Ann" and the text
// "hello Ann". The single message is why tests expect exactly one row once such a chat or store is
// shown.
KikDataPtr oneChat(const QString &name, const QString &photo = {})
{
    KikFixture f;
    _KikChat *chat = f.addChat(f.addUser(name.toLower() + "@x", name, photo));
    f.addMessage(chat, "m-" + name, "hello " + name);
    return f.data;
}

// Looks at direct children only and compares case-sensitively; the first match wins. The null
// result for a missing name is what tests use to show that a node has gone, so parent itself must
// be a valid node.
AbsTreeItemModel::_ItemNode *childNamed(AbsTreeItemModel::_ItemNode *parent, const QString &text)
{
    for (AbsTreeItemModel::_ItemNode *child : parent->children) {
        if (child->text == text)
            return child;
    }
    return nullptr;
}

// Goes through the view's current index, so the window's own selection handling runs and loads the
// node. Callers read the message pane straight afterwards.
void makeCurrent(MainWindow &w, AbsTreeItemModel::_ItemNode *node)
{
    w.findChild<QTreeView *>("treeViewDS")->setCurrentIndex(w.sourceModel()->indexFromNode(node));
}

// Gives null when the tree has no current entry, which is what tests expect after the shown node
// was removed.
AbsTreeItemModel::_ItemNode *currentNode(MainWindow &w)
{
    return AbsTreeItemModel::nodeFromIndex(w.findChild<QTreeView *>("treeViewDS")->currentIndex());
}

} // namespace

class TestMainWindowUtils : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls init() and cleanup() around each data row too, so both rows of
    // deleteDatabase() start with new recorders.
    void init();
    void cleanup();
    void deleteDatabase_data();
    void deleteDatabase();
    void deleteNeverLeavesTheFolder();
    void deleteOfADotNameDeletesNothing_data();
    void deleteOfADotNameDeletesNothing();
    void clearCacheKeepsLoadedNodes();
    void workFolderPlace();
    void unmountClearsPanes();
    void pictureClickOpensOneCopy();
    void pagesNeedAWebHost();
    void usbTipLinks();

private:
    // Its member boxes records message boxes and answers them; usbTipLinks() drops that member to
    // get a real box.
    std::unique_ptr<WindowTestEnv> m_env;
    std::unique_ptr<RecordingUrlOpener> m_opened;
};

void TestMainWindowUtils::initTestCase()
{
    // Box texts are compared word for word below, so the translation has to be in place before the
    // first window is built.
    QVERIFY(installTranslation());
    MainWindow::setUsbTipsDelay(-1); // no tip box in the middle of a test
}

void TestMainWindowUtils::init()
{
    m_env = std::make_unique<WindowTestEnv>();
    m_opened = std::make_unique<RecordingUrlOpener>();
}

void TestMainWindowUtils::cleanup()
{
    // Torn down in the reverse order of init().
    m_opened.reset();
    m_env.reset();
}

void TestMainWindowUtils::deleteDatabase_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("no keeps folder and node") << false;
    QTest::newRow("yes removes both") << true;
}

void TestMainWindowUtils::deleteDatabase()
{
    QFETCH(bool, yes);
    const QDir local = localDatabasesDir();
    writeLocalStoreThrow(QDir(local.filePath("work")), oneChat("Ann"));
    // The second store shows that deleting "work" leaves its neighbours alone.
    writeLocalStoreThrow(QDir(local.filePath("other")), oneChat("Bob"));

    MainWindow w;
    auto *node = childNamed(w.sourceModel()->localDbRoot, "work");
    QVERIFY(node);
    makeCurrent(w, node);
    QCOMPARE(w.messageModel()->rowCount(), 1); // loaded and shown
    // Boxes from building the window or loading the store must not count in the checks below.
    m_env->boxes->clear();

    m_env->boxes->setNextAnswer(yes ? QMessageBox::Yes : QMessageBox::No);
    // The question is asked and answered inside this call, hence the answer queued just before.
    w.miDeleteAll();
    QCOMPARE(
        m_env->boxes->calls().first().text, QStringLiteral("Confirm to delete this database?"));
    QCOMPARE(QFileInfo::exists(local.filePath("work")), !yes);
    QVERIFY(QFileInfo::exists(local.filePath("other/quillmarten-kik.db")));
    QCOMPARE(childNamed(w.sourceModel()->localDbRoot, "work") != nullptr, !yes);
    if (yes) {
        // Yes leads to two boxes, the question and then the report; No leads to the question
        // alone.
        QCOMPARE(m_env->boxes->calls().size(), 2);
        QCOMPARE(
            m_env->boxes->calls().last().text, QStringLiteral("Successfully deleted database."));
        QCOMPARE(w.messageModel()->rowCount(), 0);
        QVERIFY(!currentNode(w));
    } else {
        QCOMPARE(m_env->boxes->calls().size(), 1);
        QCOMPARE(w.messageModel()->rowCount(), 1);
    }

    // Not a local database: nothing is asked.
    m_env->boxes->clear();
    makeCurrent(w, w.sourceModel()->localDbRoot);
    w.miDeleteAll();
    QVERIFY(m_env->boxes->calls().isEmpty());
}

// A database folder that is a link to elsewhere: the link may go, what it points at stays.
void TestMainWindowUtils::deleteNeverLeavesTheFolder()
{
    QTemporaryDir outside;
    writeLocalStoreThrow(QDir(outside.filePath("store")), oneChat("Ann"));
    QVERIFY(writeTestFile(outside.filePath("store/keep.txt"), "keep"));
    const QDir local = localDatabasesDir();
    QVERIFY(QFile::link(outside.filePath("store"), local.filePath("linked")));

    MainWindow w;
    auto *node = childNamed(w.sourceModel()->localDbRoot, "linked");
    QVERIFY(node);
    makeCurrent(w, node);
    m_env->boxes->setNextAnswer(QMessageBox::Yes);
    w.miDeleteAll();
    // isSymLink() looks at the link itself, whereas exists() would follow it and answer for the
    // target.
    QVERIFY(!QFileInfo(local.filePath("linked")).isSymLink());
    QVERIFY(QFileInfo::exists(outside.filePath("store/keep.txt")));
    QVERIFY(QFileInfo::exists(outside.filePath("store/quillmarten-kik.db")));
    QVERIFY(QFileInfo::exists(local.absolutePath()));
}

void TestMainWindowUtils::deleteOfADotNameDeletesNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("dot-dot") << "..";
    QTest::newRow("dot") << ".";
}

// A database entry named "." or ".." stands for the databases folder or the data folder itself:
// deleting it must touch nothing.
void TestMainWindowUtils::deleteOfADotNameDeletesNothing()
{
    QFETCH(QString, name);
    // This store and the file below are what would be lost if "." or ".." were resolved and
    // removed.
    writeLocalStoreThrow(QDir(localDatabasesDir().filePath("work")), oneChat("Ann"));
    QVERIFY(writeTestFile(dataDir().filePath("virtual_ios/kept/keep.txt"), "keep"));
    MainWindow w;
    // The entry is added by hand, since the name stands for no store written by this test.
    AbsTreeItemModel::_ItemNode *node = w.sourceModel()->addLocalDb(name);
    {
        // Made current without the selection's loading, which would open a store there.
        auto *tree = w.findChild<QTreeView *>("treeViewDS");
        // Blocks only while the current index is set; the handler below runs with the signals
        // working again.
        const QSignalBlocker quiet(tree->selectionModel());
        tree->setCurrentIndex(w.sourceModel()->indexFromNode(node));
    }
    // The view reads its current index from the selection model, so the change holds although no
    // signal was sent.
    QCOMPARE(currentNode(w), node);
    const QString data = dataDir().absolutePath();
    QVERIFY(backdateFolder(data));
    // Taken after the window is built, so files written by its start appear in both snapshots.
    const QStringList before = folderSnapshot(data);

    // With Yes queued, an unchanged folder cannot be explained by a refused question.
    m_env->boxes->setNextAnswer(QMessageBox::Yes);
    w.miDeleteAll();
    QCOMPARE(folderSnapshot(data), before);
    QVERIFY(QFileInfo::exists(localDatabasesDir().filePath("work/quillmarten-kik.db")));
}

void TestMainWindowUtils::clearCacheKeepsLoadedNodes()
{
    const QDir data = dataDir();
    writeLocalStoreThrow(QDir(data.filePath("virtual_android/kept")), oneChat("Ann"));
    QVERIFY(writeTestFile(data.filePath("ios_cache/0a1b/com.kik.chat/Documents/kik.sqlite"), "x"));
    QVERIFY(writeTestFile(data.filePath("android_cache/phone/kikDatabase.db"), "x"));
    // The recorded work folder lies in a folder of the test; a link inside the cache points
    // outside it.
    QTemporaryDir workRoot;
    QTemporaryDir outside;
    QVERIFY(writeTestFile(outside.filePath("precious.txt"), "keep"));
    // A removal that followed this link would take precious.txt with it.
    QVERIFY(QFile::link(outside.path(), data.filePath("android_cache/link")));
    QVERIFY(
        writeTestFile(data.filePath("__quillmarten_iosbk_temp.path"), workRoot.path().toUtf8()));
    // Only the named subfolder of the recorded root is cache; unrelated.txt beside it must
    // survive.
    QVERIFY(writeTestFile(workRoot.filePath("__quillmarten_iosbk_temp/0a1b/Manifest.mbdb"), "x"));
    QVERIFY(writeTestFile(workRoot.filePath("unrelated.txt"), "keep"));

    MainWindow w;
    auto *kept = childNamed(w.sourceModel()->deviceRoot, "kept");
    QVERIFY(kept);
    QCOMPARE(kept->children.size(), 1);
    m_env->boxes->clear();

    w.miClearCache();
    QVERIFY(!QFileInfo::exists(data.filePath("ios_cache")));
    QVERIFY(!QFileInfo::exists(data.filePath("android_cache")));
    QVERIFY(!QFileInfo::exists(workRoot.filePath("__quillmarten_iosbk_temp")));
    QVERIFY(!QFileInfo::exists(data.filePath("__quillmarten_iosbk_temp.path")));
    QVERIFY(QFileInfo::exists(workRoot.filePath("unrelated.txt")));
    QVERIFY(QFileInfo::exists(outside.filePath("precious.txt")));
    QVERIFY(QFileInfo::exists(data.filePath("virtual_android/kept/quillmarten-kik.db")));
    // The same node pointer is used as before the call, so clearing must neither drop nor rebuild
    // loaded nodes.
    QCOMPARE(kept->children.size(), 1);
    // One box in total: the report comes without a question before it.
    QCOMPARE(m_env->boxes->calls().size(), 1);
    QCOMPARE(
        m_env->boxes->calls().first().text, QStringLiteral("Successfully cleared cache files."));
}

void TestMainWindowUtils::workFolderPlace()
{
    const QString pathFile = dataDir().filePath("__quillmarten_iosbk_temp.path");
    // A recorded absolute folder is used even when it no longer exists.
    QVERIFY(writeTestFile(pathFile, "/nonexistent/root"));
    QCOMPARE(iosBackupTempDir().absolutePath(),
        QStringLiteral("/nonexistent/root/__quillmarten_iosbk_temp"));

    // Without a usable record a root is chosen, recorded, and reused.
    QVERIFY(writeTestFile(pathFile, "relative/root"));
    const QDir chosen = iosBackupTempDir();
    QCOMPARE(chosen.dirName(), QStringLiteral("__quillmarten_iosbk_temp"));
    const QString recorded = QString::fromUtf8(readTestFile(pathFile));
    QVERIFY(QDir::isAbsolutePath(recorded));
    // The file records the root and not the work folder: the folder's name is appended on each
    // call, as with "/nonexistent/root" above.
    QCOMPARE(QDir(recorded).absoluteFilePath("__quillmarten_iosbk_temp"), chosen.absolutePath());
    QCOMPARE(iosBackupTempDir().absolutePath(), chosen.absolutePath());
    QVERIFY(!chosen.exists()); // not created
}

void TestMainWindowUtils::unmountClearsPanes()
{
    writeLocalStoreThrow(QDir(dataDir().filePath("virtual_android/phone")), oneChat("Ann"));
    writeLocalStoreThrow(QDir(localDatabasesDir().filePath("db")), oneChat("Bob"));
    MainWindow w;
    auto *phone = childNamed(w.sourceModel()->deviceRoot, "phone");
    QVERIFY(phone);

    // A local database is no device: nothing happens.
    makeCurrent(w, childNamed(w.sourceModel()->localDbRoot, "db"));
    w.miUnmoutDevice();
    QVERIFY(childNamed(w.sourceModel()->localDbRoot, "db"));
    QCOMPARE(w.messageModel()->rowCount(), 1);

    makeCurrent(w, phone->children.first());
    QCOMPARE(w.messageModel()->rowCount(), 1);
    w.miUnmoutDevice(); // a chat is no device either
    QVERIFY(childNamed(w.sourceModel()->deviceRoot, "phone"));

    // Only with the device node itself current does unmounting remove it, and its shown chat
    // leaves both panes as well.
    makeCurrent(w, phone);
    w.miUnmoutDevice();
    QVERIFY(!childNamed(w.sourceModel()->deviceRoot, "phone"));
    QCOMPARE(w.messageModel()->rowCount(), 0);
    QCOMPARE(w.bubbleView().numberOfPages(), 0);
    QVERIFY(!currentNode(w));
}

void TestMainWindowUtils::pictureClickOpensOneCopy()
{
    const QDir data = dataDir();
    const QDir kept(data.filePath("virtual_android/phone"));
    KikFixture f;
    f.addMessage(f.addChat(f.addUser("ann@x", "Ann")), "m1", "hi");
    f.addMessage(f.addChat(f.addUser("cat@x", "Cat")), "m2", "hi");
    f.addMessage(f.addChat(f.addGroup("g@groups.kik.com", "Group", {})), "m3", "hi");
    writeLocalStoreThrow(kept, f.data);
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    // The file is named after the user id and has no image suffix, so the format must be passed
    // explicitly. save() creates no folders, so the store is written first.
    QVERIFY(picture.save(kept.filePath("prof/ann@x"), "JPEG"));
    QVERIFY(picture.save(kept.filePath("prof/g@groups.kik.com"), "JPEG"));
    QVERIFY(writeTestFile(kept.filePath("prof/cat@x"), "")); // an empty picture file

    MainWindow w;
    auto *phone = childNamed(w.sourceModel()->deviceRoot, "phone");
    QVERIFY(phone);
    auto *label = w.findChild<QLabel *>("lbChatImg");
    // sendEvent() delivers the press before it returns, so the opened URLs can be checked right
    // after a click.
    const auto click = [&](const QString &chat) {
        makeCurrent(w, childNamed(phone, chat));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
            Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(label, &press);
    };

    click("Ann");
    click("Ann");
    QCOMPARE(m_opened->urls().size(), 2);
    // Equal URLs show that the second click reused the copy instead of making another.
    QCOMPARE(m_opened->urls().at(0), m_opened->urls().at(1));
    const QString copy = m_opened->urls().first().toLocalFile();
    QCOMPARE(QFileInfo(copy).absolutePath(), QFileInfo(privateTempDir()).absoluteFilePath());
    QCOMPARE(readTestFile(copy), readTestFile(kept.filePath("prof/ann@x")));

    click("Cat");
    click("Group");
    // Neither the empty picture file nor the group's picture adds to the two URLs from Ann.
    QCOMPARE(m_opened->urls().size(), 2);
    // The copy lies outside the store, in privateTempDir(), so the test removes it itself.
    QFile::remove(copy);
}

void TestMainWindowUtils::pagesNeedAWebHost()
{
    MainWindow w;
    w.miHelp();
    w.miFeedback();
    w.miHome();
    QVERIFY(m_opened->urls().isEmpty());

    // Set while the window already exists: the handlers read the host when called, not when the
    // window is built.
    qputenv("VINTELBAR_WEB_HOST", "http://127.0.0.1:9");
    w.miHelp();
    w.miFeedback();
    w.miHome();
    // Put back before the comparison, because a failing QCOMPARE returns at once and would leave
    // the host set for later tests.
    qputenv("VINTELBAR_WEB_HOST", "");
    QCOMPARE(m_opened->urls(),
        QList<QUrl>({ QUrl("http://127.0.0.1:9/vintelbar/help.html"),
            QUrl("http://127.0.0.1:9/support.html"), QUrl("http://127.0.0.1:9/vintelbar.html") }));

    w.miOpenDBFolder();
    QCOMPARE(m_opened->urls().last(), QUrl::fromLocalFile(localDatabasesDir().absolutePath()));
}

void TestMainWindowUtils::usbTipLinks()
{
    // The tip comes once, on its own, when the fake adb lists no phone.
    MainWindow::setUsbTipsDelay(50);
    MainWindow w;
    // Restored as soon as the window is built, so later windows show no tip even if a check below
    // fails and returns.
    MainWindow::setUsbTipsDelay(-1);
    QTRY_COMPARE_WITH_TIMEOUT(m_env->boxes->calls().size(), 1, kWindowWaitMs);
    // Four times the 50 ms delay, long enough for a repeated tip to show up.
    QTest::qWait(200);
    QCOMPARE(m_env->boxes->calls().size(), 1);
    const QString text = m_env->boxes->calls().first().text;
    QVERIFY(text.startsWith("<b>Android device not found.</b><br/><br/>"));
    QVERIFY(text.contains("<a href=\"/tutorial/enable-usb-debugging-on-android.html\">How to</a>"));
    QVERIFY(
        text.contains("QuillmartenDeviceManager.exe\">HERE</a> to run Quillmarten Device Manager"));

    // Shown for real, a link to the missing manager program opens nothing; a web link is opened.
    m_env->boxes.reset();
    // Queued beforehand because showInformation() blocks until the box closes; the timer fires in
    // the box's own event loop.
    QTimer::singleShot(0, [] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        auto *label = box->findChild<QLabel *>("qt_msgbox_label");
        QVERIFY(label);
        // With this off, the label emits linkActivated instead of opening the link itself, which
        // leaves the decision to the program.
        QVERIFY(!label->openExternalLinks());
        emit label->linkActivated(
            "file:///" + QCoreApplication::applicationDirPath() + "/QuillmartenDeviceManager.exe");
        emit label->linkActivated("https://help.test/page.html");
        box->accept();
    });
    showInformation(text);
    QCOMPARE(m_opened->urls(), QList<QUrl>({ QUrl("https://help.test/page.html") }));
}

// Supplies main() with a QApplication, which the widgets need.
QTEST_MAIN(TestMainWindowUtils)
#include "tst_mainwindow_utils.moc"
