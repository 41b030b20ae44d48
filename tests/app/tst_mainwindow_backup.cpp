/*
 * Drives a MainWindow through message backups into local databases and checks the outcome in the
 * SQLite file on disk, in the tree under localDbRoot and in the recorded message boxes. The backup
 * tests first put a source on disk or into the tree, make its node current, arm answerName for the
 * modal name dialog and only then start the command, which returns once the dialog is answered.
 * One test stops short of the databases and uses commandProbe to compare which messages each menu
 * or toolbar slot hands over. The environment in m_env is built before a test and dropped after
 * it.
 */
#include "androidkikfixture.h"
#include "common.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "kikfixture.h"
#include "localdbanswer.h"
#include "localdbselform.h"
#include "localstorefixture.h"
#include "mainwindow.h"
#include "whenmodal.h"
#include "sqlite3db.h"
#include "translation.h"
#include "whenmodal.h"
#include "windowtestenv.h"

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <functional>
#include <memory>

namespace {

// Opens the file itself instead of asking the window, so the result is what was really stored. The
// table name is pasted into the SQL text, because a table name cannot be a bound value; pass plain
// literals. The fallback -1 is a number no real count can give.
qint64 count(const QString &dbPath, const char *table)
{
    Sqlite3DB db;
    db.openThrow(dbPath, 1);
    Sqlite3Cursor rows = db.queryThrow(QString("SELECT COUNT(*) AS n FROM %1").arg(table));
    return rows.moveNext() ? rows.getInt64("n") : -1;
}

// Takes direct children only, in tree order, so comparing the result checks the number and order
// of nodes as well as their names.
QStringList childTexts(const AbsTreeItemModel::_ItemNode *node)
{
    QStringList out;
    for (const auto *child : node->children)
        out << child->text;
    return out;
}

// The query sorts, so the list can be compared directly with one from sortedUids. Repeated uids
// are kept: a message stored twice would show up as an extra entry.
QStringList storedUids(const QString &dbPath)
{
    Sqlite3DB db;
    db.openThrow(dbPath, 1);
    Sqlite3Cursor rows = db.queryThrow("SELECT uid FROM kik_message ORDER BY uid");
    QStringList out;
    while (rows.moveNext())
        out << rows.getText("uid");
    return out;
}

} // namespace

// QtTest finds the private slots by name: initTestCase runs once, init and cleanup run around each
// test and each data row, and a slot ending in _data supplies the rows for its namesake.
class TestMainWindowBackup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failed check in initTestCase keeps QtTest from running the tests at all.
        QVERIFY(installTranslation());
        MainWindow::setUsbTipsDelay(-1); // no tip box in the middle of a test
    }
    void init();
    void cleanup();
    void backupIntoNewThenCaseVariant();
    void familiesTakeTheirMessages();
    void cancelledNameChangesNothing();
    void failedBackupKeepsTheNewNode();
    void sourceLeavingDuringTheDialog();
    void exactNameWinsOverCaseVariant_data();
    void exactNameWinsOverCaseVariant();

private:
    std::unique_ptr<WindowTestEnv> m_env;
};

void TestMainWindowBackup::init()
{
    m_env = std::make_unique<WindowTestEnv>();
}

void TestMainWindowBackup::cleanup()
{
    // Runs after a failed test too. The test's MainWindow is a local variable and is already
    // destroyed here, so the environment outlives the window.
    m_env.reset();
}

void TestMainWindowBackup::backupIntoNewThenCaseVariant()
{
    // Written before the window is built: the test adds no device by hand, so the "phone" node
    // expected below has to come from this folder.
    QVERIFY(!AndroidKikFixture::write(dataDir().filePath("virtual_android/phone")).isEmpty());
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ItemModelMain *model = w.sourceModel();
    auto *tree = w.findChild<QTreeView *>("treeViewDS");
    QCOMPARE(childTexts(model->deviceRoot), QStringList({ "phone" }));
    AbsTreeItemModel::_ItemNode *phone = model->deviceRoot->children.at(0);
    _ChatSessionItemNode *chatNode = nullptr;
    for (auto *child : phone->children) {
        // The cast is not checked at run time; it relies on the children of a device node being
        // chat nodes.
        auto *c = static_cast<_ChatSessionItemNode *>(child);
        if (c->chat->messages.size() >= 2) {
            chatNode = c;
            break;
        }
    }
    QVERIFY(chatNode);
    // Uids and name are copied out before any backup, so the later comparisons do not depend on
    // the state of the tree.
    const QStringList chatUids = sortedUids(chatNode->chat->messages);
    const QString chatName = chatNode->text;

    // QVERIFY and QCOMPARE only return from the function they stand in, here the lambda. Every
    // caller must therefore look at currentTestFailed() and leave by itself.
    auto backupChat = [&](const QString &name, QString *proposed) {
        tree->setCurrentIndex(model->indexFromNode(chatNode));
        QTRY_COMPARE_WITH_TIMEOUT(
            w.messageModel()->rowCount(), int(chatNode->chat->messages.size()), kWindowWaitMs);
        const std::unique_ptr<QMenu> menu(w.buildMainTreeContextMenu(chatNode));
        QVERIFY(menu);
        // The action is picked by position, and the text check makes sure that position still
        // holds the backup command.
        QAction *backup = menu->actions().value(0);
        QCOMPARE(backup->text(), QStringLiteral("Backup Messages with this Contact"));
        // Must come before trigger(), which blocks in the modal dialog; an answer armed afterwards
        // would come too late.
        answerName(&w, name, proposed);
        backup->trigger();
    };

    QString proposed;
    backupChat("x_Backup", &proposed);
    if (QTest::currentTestFailed())
        return;
    // The proposal is built from the source's name, "phone", while the folder checked next carries
    // the typed name.
    QCOMPARE(proposed, QStringLiteral("phone_Backup"));
    const QString dbPath = localDatabasesDir().filePath("x_Backup/quillmarten-kik.db");
    QVERIFY(QFileInfo(dbPath).isFile());
    QCOMPARE(storedUids(dbPath), chatUids);
    // The job's success box, then the new node: current, expanded, showing the chat.
    QCOMPARE(m_env->boxes->calls().size(), 1);
    QCOMPARE(m_env->boxes->calls().first().icon, int(QMessageBox::Information));
    QCOMPARE(childTexts(model->localDbRoot), QStringList({ "x_Backup" }));
    AbsTreeItemModel::_ItemNode *db = model->localDbRoot->children.at(0);
    QTRY_COMPARE_WITH_TIMEOUT(tree->currentIndex(), model->indexFromNode(db), kWindowWaitMs);
    QVERIFY(tree->isExpanded(model->indexFromNode(db)));
    QCOMPARE(childTexts(db), QStringList({ chatName }));
    QCOMPARE(static_cast<_AbsDBItemNode *>(db)->data.messages().size(), chatUids.size());

    // The number of users is only kept as a baseline for the second backup. Chats and links are
    // known: one chat was backed up, with one link for each of its messages.
    const qint64 users = count(dbPath, "kik_user");
    const qint64 chats = count(dbPath, "kik_chat");
    const qint64 links = count(dbPath, "kik_chat_messages");
    QCOMPARE(chats, 1);
    QCOMPARE(links, chatUids.size());

    // The same name in other letters is that database: same folder, same node, nothing doubled.
    backupChat("X_BACKUP", &proposed);
    if (QTest::currentTestFailed())
        return;
    // The proposal still follows the source and not the name typed last time.
    QCOMPARE(proposed, QStringLiteral("phone_Backup"));
    QCOMPARE(localDatabasesDir().entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList({ "x_Backup" }));
    QCOMPARE(childTexts(model->localDbRoot), QStringList({ "x_Backup" }));
    QCOMPARE(storedUids(dbPath), chatUids);
    QCOMPARE(count(dbPath, "kik_user"), users);
    QCOMPARE(count(dbPath, "kik_chat"), chats);
    QCOMPARE(count(dbPath, "kik_chat_messages"), links);
    // Fetched again instead of reusing the old pointer, so the checks hold for whichever node the
    // tree has now.
    db = model->localDbRoot->children.at(0);
    QTRY_COMPARE_WITH_TIMEOUT(tree->currentIndex(), model->indexFromNode(db), kWindowWaitMs);
    QCOMPARE(childTexts(db), QStringList({ chatName }));
    QCOMPARE(m_env->boxes->calls().size(), 2);
    QCOMPARE(m_env->boxes->calls().last().icon, int(QMessageBox::Information));
}

// Each slot of every family takes its own set of messages: the selected rows, the list's
// messages (the chat), or every message of the current source; the toolbar's slot picks one
// of these by what is selected and current.
void TestMainWindowBackup::familiesTakeTheirMessages()
{
    KikFixture f;
    // Three messages for Ann and two for Bob keep the sets apart: two selected rows, three in the
    // chat, five in all.
    _KikChat *ann = f.addChat(f.addUser("ann@x", "Ann"));
    _KikChat *bob = f.addChat(f.addUser("bob@x", "Bob"));
    for (int i = 0; i < 3; ++i)
        f.addMessage(ann, QString("a%1").arg(i), "to ann");
    for (int i = 0; i < 2; ++i)
        f.addMessage(bob, QString("b%1").arg(i), "to bob");

    MainWindow w;
    w.show();
    ItemModelMain *model = w.sourceModel();
    _LocalDbItemNode *db = model->addLocalDb("db");
    // The data set must be on the node before addChatNodes, which is given nothing but the node.
    db->data = f.data;
    model->addChatNodes(db);
    AbsTreeItemModel::_ItemNode *annNode = nullptr;
    for (auto *child : db->children) {
        if (child->text == "Ann")
            annNode = child;
    }
    QVERIFY(annNode);
    auto *tree = w.findChild<QTreeView *>("treeViewDS");
    auto *list = w.findChild<QTreeView *>("treeViewSMS");

    QString slot;
    QStringList took;
    int calls = 0;
    // Records the slot name, the messages and the number of calls. Sorting the uids makes the
    // comparisons independent of the order in which the messages are handed over.
    w.commandProbe = [&](const QString &s, const KikMessageList &messages) {
        slot = s;
        took = sortedUids(messages);
        ++calls;
    };
    const QStringList all { "a0", "a1", "a2", "b0", "b1" };
    const QStringList chat { "a0", "a1", "a2" };

    tree->setCurrentIndex(model->indexFromNode(annNode));
    QTRY_COMPARE_WITH_TIMEOUT(w.messageModel()->rowCount(), 3, kWindowWaitMs);
    // Rows 0 and 2 leave a gap, so neither the whole chat nor a run of adjacent rows could pass
    // for the selection.
    list->selectionModel()->select(
        w.messageModel()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    list->selectionModel()->select(
        w.messageModel()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QStringList selected = sortedUids({ w.messageModel()->messageAt(w.messageModel()->index(0, 0)),
        w.messageModel()->messageAt(w.messageModel()->index(2, 0)) });

    const QStringList families { "Backup", "Print", "Export", "Db2i", "A2i", "I2i",
        "Export2ITunesBK", "Db2a", "A2a", "I2a" };
    for (const QString &x : families) {
        // Slot names are put together from the family: "Db2a" gives miDb2a, miDb2aChat, miDb2aAll
        // and miDb2aToolbar. Export2ITunesBK is the exception, its selection slot ending in "Sel".
        const QString first = x == "Export2ITunesBK" ? "miExport2ITunesBKSel" : "mi" + x;
        const QList<QPair<QString, QStringList>> expected { { first, selected },
            { "mi" + x + "Chat", chat }, { "mi" + x + "All", all },
            { "mi" + x + "Toolbar", selected } };
        for (const auto &[name, messages] : expected) {
            // Without clearing, a slot that never reaches the probe could be judged by what an
            // earlier one left behind.
            slot.clear();
            // invokeMethod returns false for a name that is no slot, so a renamed or missing one
            // fails here. Window and test share a thread, so the call is direct and the probe has
            // run on return.
            QVERIFY(QMetaObject::invokeMethod(&w, name.toLatin1().constData()));
            QCOMPARE(slot, name);
            QCOMPARE(took, messages);
        }
    }

    // The toolbar's slot without a selection: the chat when a chat is current, else all.
    list->clearSelection();
    QVERIFY(QMetaObject::invokeMethod(&w, "miBackupToolbar"));
    QCOMPARE(took, chat);
    tree->setCurrentIndex(model->indexFromNode(db));
    QTRY_VERIFY_WITH_TIMEOUT(!list->selectionModel()->hasSelection(), kWindowWaitMs);
    QVERIFY(QMetaObject::invokeMethod(&w, "miA2aToolbar"));
    QCOMPARE(took, all);
    // With no current node the toolbar's slot does nothing; "All" without a source takes none.
    tree->setCurrentIndex(QModelIndex());
    // The call count is needed because took keeps its old value when nothing happens and could not
    // show that the probe stayed silent.
    const int before = calls;
    QVERIFY(QMetaObject::invokeMethod(&w, "miPrintToolbar"));
    QCOMPARE(calls, before);
    // The root above the databases is a valid current node but no source, so the command is still
    // launched, once, with an empty list.
    tree->setCurrentIndex(model->indexFromNode(model->localDbRoot));
    QVERIFY(QMetaObject::invokeMethod(&w, "miBackupAll"));
    QCOMPARE(calls, before + 1);
    QCOMPARE(took, QStringList());
}

void TestMainWindowBackup::cancelledNameChangesNothing()
{
    writeLocalStoreThrow(QDir(dataDir().filePath("virtual_android/kept")), KikDataPtr());
    MainWindow w;
    w.show();
    ItemModelMain *model = w.sourceModel();
    auto *tree = w.findChild<QTreeView *>("treeViewDS");
    tree->setCurrentIndex(model->indexFromNode(model->deviceRoot->children.at(0)));
    // The null name stands for cancelling the dialog.
    answerName(&w, QString());
    w.miBackupAll();
    QVERIFY(model->localDbRoot->children.isEmpty());
    QVERIFY(localDatabasesDir().entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(m_env->boxes->calls().isEmpty());
    // Without a current source there is nothing to back up: no dialog at all.
    tree->setCurrentIndex(QModelIndex());
    bool asked = false;
    // Rejecting the form inside the callback means an unexpected dialog ends in a failed check and
    // not in a test that hangs.
    whenModal<LocalDbSelForm>(&w, [&](LocalDbSelForm *form) {
        asked = true;
        form->done(QDialog::Rejected);
    });
    w.backupMessages({});
    // Keeps the event loop running for a moment, so that a dialog opened late would still be
    // noticed before the flag is read.
    QTest::qWait(50);
    QVERIFY(!asked);
}

// A name new to the tree gets its node before the job runs; when the job fails the node stays,
// without chats, and the job's error box is the only message.
void TestMainWindowBackup::failedBackupKeepsTheNewNode()
{
    KikFixture f;
    f.addMessage(f.addChat(f.addUser("ann@x", "Ann")), "a0", "hello");
    writeLocalStoreThrow(QDir(dataDir().filePath("virtual_android/kept")), f.data);
    // A file where the database's folder would go: the job cannot make its store.
    QVERIFY(writeTestFile(localDatabasesDir().filePath("blocked"), "not a folder"));

    MainWindow w;
    w.show();
    ItemModelMain *model = w.sourceModel();
    auto *tree = w.findChild<QTreeView *>("treeViewDS");
    tree->setCurrentIndex(model->indexFromNode(model->deviceRoot->children.at(0)));
    answerName(&w, "blocked");
    w.miBackupAll();
    QCOMPARE(childTexts(model->localDbRoot), QStringList({ "blocked" }));
    QVERIFY(model->localDbRoot->children.at(0)->children.isEmpty());
    QCOMPARE(m_env->boxes->calls().size(), 1);
    QCOMPARE(m_env->boxes->calls().first().icon, int(QMessageBox::Critical));
    // The failed job must also leave the file that stood in its way as it was.
    QVERIFY(QFileInfo(localDatabasesDir().filePath("blocked")).isFile());
}

// A phone that leaves while the name dialog is open takes its node and its data set out of
// the tree; the launcher still holds the data set and backs the messages up.
void TestMainWindowBackup::sourceLeavingDuringTheDialog()
{
    KikFixture f;
    _KikChat *chat = f.addChat(f.addUser("ann@x", "Ann"));
    for (int i = 0; i < 4; ++i)
        f.addMessage(chat, QString("m%1").arg(i), QString("message %1").arg(i));
    MainWindow w;
    w.show();
    ItemModelMain *model = w.sourceModel();
    AndroidDevice device;
    device.serial = "SER9";
    device.model = "Leaving";
    _AndroidDeviceItemNode *phone = model->addAndroidDevice(device);
    phone->data = f.data;
    // Were the fixture to keep its handle, the data would survive the disconnect anyway and the
    // test would prove nothing about the launcher.
    f.data = KikDataPtr(nullptr); // the node holds the only handle
    model->addChatNodes(phone);
    auto *tree = w.findChild<QTreeView *>("treeViewDS");
    tree->setCurrentIndex(model->indexFromNode(phone->children.at(0)));
    QTRY_COMPARE_WITH_TIMEOUT(w.messageModel()->rowCount(), 4, kWindowWaitMs);

    // The serial equals the one given to the device above, which is how the window finds the node
    // to remove. From here on phone must not be used; the checks go through deviceRoot.
    answerName(&w, "kept", nullptr, [&] { w.androidDeviceDisconnected("SER9"); });
    w.miBackupChat();
    QVERIFY(model->deviceRoot->children.isEmpty());
    const QString dbPath = localDatabasesDir().filePath("kept/quillmarten-kik.db");
    QCOMPARE(storedUids(dbPath), QStringList({ "m0", "m1", "m2", "m3" }));
    QCOMPARE(childTexts(model->localDbRoot), QStringList({ "kept" }));
    QCOMPARE(childTexts(model->localDbRoot->children.at(0)), QStringList({ "Ann" }));
}

void TestMainWindowBackup::exactNameWinsOverCaseVariant_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("other");
    // Two rows cover both directions: whichever of "A" and "a" the tree lists first, one row
    // chooses the name listed second, where taking the first caseless match would go wrong.
    QTest::newRow("lower-case") << "a" << "A";
    QTest::newRow("upper-case") << "A" << "a";
}

// Databases "A" and "a" both exist: the one of the very name chosen takes the messages, whichever
// the tree lists first.
void TestMainWindowBackup::exactNameWinsOverCaseVariant()
{
    QFETCH(QString, chosen);
    QFETCH(QString, other);
    // Needs a file system that tells upper from lower case; otherwise both names would be one
    // folder and the count of two below would fail.
    for (const QString name : { "A", "a" }) {
        KikFixture f;
        // Both databases hold the same contact, so only the uid, "own-A" or "own-a", tells them
        // apart.
        f.addMessage(f.addChat(f.addUser("own@x", "Own")), "own-" + name, "kept");
        writeLocalStoreThrow(QDir(localDatabasesDir().filePath(name)), f.data);
    }
    KikFixture f;
    f.addMessage(f.addChat(f.addUser("ann@x", "Ann")), "new", "hello");
    writeLocalStoreThrow(QDir(dataDir().filePath("virtual_android/kept")), f.data);

    MainWindow w;
    w.show();
    ItemModelMain *model = w.sourceModel();
    QCOMPARE(model->localDbRoot->children.size(), 2);
    auto *tree = w.findChild<QTreeView *>("treeViewDS");
    tree->setCurrentIndex(model->indexFromNode(model->deviceRoot->children.at(0)));
    answerName(&w, chosen);
    w.miBackupAll();

    const QString db = "/quillmarten-kik.db";
    // With "a" chosen, database "a" holds "new" and "own-a", while "A" keeps just "own-A". The new
    // message joins the stored one and does not replace it.
    QCOMPARE(storedUids(localDatabasesDir().filePath(chosen) + db),
        QStringList({ "new", "own-" + chosen }));
    QCOMPARE(storedUids(localDatabasesDir().filePath(other) + db), QStringList({ "own-" + other }));
    // Still two folders and two nodes: the backup has made no third database beside them.
    QCOMPARE(localDatabasesDir().entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
    QCOMPARE(model->localDbRoot->children.size(), 2);
}

// Supplies main() with the application object the widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestMainWindowBackup)
#include "tst_mainwindow_backup.moc"
