// Messages of a local database transferred into an iPhone through the window: straight into the
// simulated phone's container, or, when the phone refuses house_arrest, merged into its fresh
// backup, which the stand-in backup tool restores over the fake idevicebackup2.

#include "afcprotocol.h"
#include "backupfixture.h"
#include "datasourceselform.h"
#include "fakebackuptool.h"
#include "foldersnapshot.h"
#include "iosattachment.h"
#include "ioskikdb.h"
#include "ioskikfixture.h"
#include "itemmodelmain.h"
#include "kikfixture.h"
#include "localstorefixture.h"
#include "mainwindow.h"
#include "mobiledeviceloader.h"
#include "simphone.h"
#include "simulatediphone.h"
#include "sqlitefixture.h"
#include "translation.h"
#include "whenmodal.h"
#include "windowtestenv.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>
#include <plist/plist.h>

namespace {

// A new phone for every test: nothing of an earlier test's phone can come back.
char kUdid[] = "00008030-0000000000000c00";
int g_phoneCount = 0;
const QString kAppId = QStringLiteral("com.kik.chat");
const QString kSuccess = QStringLiteral("Successfully transferred %1 messages to iPhone.");
const QStringList kContentIds { "cid-photo1", "cid-photo2", "cid-photo3" };
constexpr int kSourceMessages = 8;

// The connected iPhone's node (kept copies are skipped); null when none.
_IOSDeviceItemNode *connectedNode(MainWindow &w)
{
    for (AbsTreeItemModel::_ItemNode *child : w.sourceModel()->deviceRoot->children) {
        auto *node = static_cast<_IOSDeviceItemNode *>(child);
        if (child->type == NodeIOSDevice && !node->kept)
            return node;
    }
    return nullptr;
}

// What must arrive on the phone per message, by uid.
QHash<QString, QString> summaries(const KikMessageList &messages)
{
    QHash<QString, QString> out;
    for (const _KikMessage *m : messages) {
        out.insert(m->uid,
            QStringLiteral("%1|%2|%3|%4|%5|%6")
                .arg(m->body)
                .arg(m->was_me)
                .arg(m->ts.toSecsSinceEpoch())
                .arg(m->chat && m->chat->user ? m->chat->user->jid : QStringLiteral("-"))
                .arg(m->target_user ? m->target_user->jid : QStringLiteral("-"))
                .arg(m->content_id));
    }
    return out;
}

QByteArray contentBytes(const QString &contentId)
{
    return QByteArray("picture of ") + contentId.toUtf8() + QByteArray(3000, 'p');
}

// The local database "work": one-to-one chats with a new contact and with a contact the phone
// knows, and a new group; sent and received messages, group messages with their senders, three
// attachments with their content files. Times carry milliseconds, which the phone does not keep.
KikFixture sourceData()
{
    KikFixture f;
    f.start = QDateTime::fromMSecsSinceEpoch(1420070400123LL, Qt::UTC);
    _KikUser *dave = f.addUser("dave_k7@talk.kik.com", "Dave");
    _KikUser *alice = f.addUser(IosKikFixture::alice, "Alice A");
    _KikUser *erin = f.addUser("erin_k8@talk.kik.com", "Erin");
    _KikUser *group = f.addGroup("1200001_g@groups.kik.com", "Hikers", { dave, erin }, 1);
    auto attach = [](_KikMessage *m, const QString &contentId) {
        m->content_id = contentId;
        m->app_id = QStringLiteral("com.kik.ext.gallery");
        m->attachment.insert("string:file-url", "http://content.example/" + m->uid);
        m->attachment.insert("string:file-name", "IMG_" + m->uid + ".jpg");
    };
    _KikChat *daveChat = f.addChat(dave);
    f.addMessage(daveChat, "d-1", "hello from dave", false, dave);
    f.addMessage(daveChat, "d-2", "hi back", true);
    attach(f.addMessage(daveChat, "d-3", QString(), false, dave), kContentIds.at(0));
    _KikChat *aliceChat = f.addChat(alice);
    attach(f.addMessage(aliceChat, "a-1", QString(), true), kContentIds.at(1));
    f.addMessage(aliceChat, "a-2", "from alice", false, alice);
    _KikChat *groupChat = f.addChat(group);
    f.addMessage(groupChat, "g-1", "group hello", false, erin);
    f.addMessage(groupChat, "g-2", "me in the group", true);
    attach(f.addMessage(groupChat, "g-3", QString(), false, dave), kContentIds.at(2));
    return f;
}

// Runs call on the next turn of the event loop and waits (the window tests' wait at most) until
// it returned.
bool runLater(MainWindow &w, std::function<void()> call)
{
    auto done = std::make_shared<bool>(false);
    QTimer::singleShot(0, &w, [call, done] {
        call();
        *done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!*done && clock.elapsed() < kWindowWaitMs)
        QTest::qWait(10);
    return *done;
}

} // namespace

class TestMainWindowToIphone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void directTransfer();
    void backupRoute();
    void failedLookAtTheWalStopsTheTransfer();
    void targetLeavesDuringADialog_data();
    void targetLeavesDuringADialog();

private:
    void attachAndWait();
    void selectLocalDb();
    // Runs miDb2iAll, confirming the picker; the offered names are recorded.
    void transferAll(QStringList *offered = nullptr);
    // The phone's container read afresh matches the source per uid, and holds the attachment,
    // content and metadata files of the three attachments.
    void checkContainer();
    QStringList boxTexts() const;
    // Detaches the phone and lets the window see it go (bounded).
    bool detachAndWait();

    std::unique_ptr<WindowTestEnv> m_env;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QTemporaryDir> m_dir;
    KikFixture m_source;
    QString m_container;
    AMDeviceRef m_phone = nullptr;
};

void TestMainWindowToIphone::initTestCase()
{
    QVERIFY(installTranslation());
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
    setAfcTimeoutMsForTests(kPeerIdleMs);
    MainWindow::setUsbTipsDelay(-1);
    m_env = std::make_unique<WindowTestEnv>();

    // The source database with its content files, and a kept iPhone copy, which is no target.
    m_source = sourceData();
    const QDir work(localDatabasesDir().filePath("work"));
    writeLocalStoreThrow(work, m_source.data);
    for (const QString &id : kContentIds)
        QVERIFY(writeTestFile(work.filePath("files/" + id), contentBytes(id)));
    KikFixture kept;
    kept.addMessage(kept.addChat(kept.addUser("kim@x", "Kim")), "k-1", "kept");
    writeLocalStoreThrow(QDir(dataDir().filePath("virtual_ios/Kept")), kept.data);

    // One window for all: every window subscribes to the phones' notifications anew.
    m_window = std::make_unique<MainWindow>();
    QCOMPARE(m_window->sourceModel()->deviceRoot->children.size(), 1);
    m_env->boxes->clear();
}

void TestMainWindowToIphone::cleanupTestCase()
{
    m_window.reset();
    m_env.reset();
}

void TestMainWindowToIphone::init()
{
    simphone_reset();
    ++g_phoneCount;
    qsnprintf(kUdid + sizeof(kUdid) - 3, 3, "%02x", g_phoneCount);
    m_env->boxes->clear();
    m_dir = std::make_unique<QTemporaryDir>();
    m_container = m_dir->filePath("container");
    m_phone = prepareSimulatedIPhone(kUdid, m_container, m_dir->path());
    QVERIFY(m_phone);
}

void TestMainWindowToIphone::cleanup()
{
    qunsetenv("VINTELBAR_WEB_HOST");
    if (m_phone)
        simphone_detach(m_phone);
    simphone_drain();
    QTRY_VERIFY_WITH_TIMEOUT(!connectedNode(*m_window), kWindowWaitMs);
    simphone_reset();
    m_dir.reset();
}

void TestMainWindowToIphone::attachAndWait()
{
    simphone_attach(kUdid);
    simphone_drain();
    QTRY_VERIFY_WITH_TIMEOUT(
        connectedNode(*m_window) && !connectedNode(*m_window)->children.isEmpty(), kWindowWaitMs);
}

void TestMainWindowToIphone::selectLocalDb()
{
    MainWindow &w = *m_window;
    ItemModelMain *model = w.sourceModel();
    QCOMPARE(model->localDbRoot->children.size(), 1);
    AbsTreeItemModel::_ItemNode *store = model->localDbRoot->children.first();
    auto *tree = w.findChild<QTreeView *>("treeViewDS");
    QVERIFY(runLater(w, [&] { tree->setCurrentIndex(model->indexFromNode(store)); }));
    QTRY_VERIFY_WITH_TIMEOUT(!store->children.isEmpty(), kWindowWaitMs);
    QCOMPARE(w.currentTreeNode(), store);
}

void TestMainWindowToIphone::transferAll(QStringList *offered)
{
    MainWindow &w = *m_window;
    bool asked = false;
    whenModal<DataSourceSelForm>(&w, [&](DataSourceSelForm *form) {
        asked = true;
        auto *box = form->findChild<QComboBox *>("cbDevice");
        for (int i = 0; box && offered && i < box->count(); ++i)
            *offered << box->itemText(i);
        form->onBtnOkPressed();
    });
    QVERIFY2(runLater(w, [&] { w.miDb2iAll(); }),
        "the transfer did not end within the window tests' wait");
    QVERIFY2(asked, "no device picker came up");
}

QStringList TestMainWindowToIphone::boxTexts() const
{
    QStringList texts;
    for (const MessageBoxCall &call : m_env->boxes->calls())
        texts << call.text;
    return texts;
}

bool TestMainWindowToIphone::detachAndWait()
{
    simphone_detach(m_phone);
    simphone_drain();
    QElapsedTimer clock;
    clock.start();
    while (connectedNode(*m_window) && clock.elapsed() < kWindowWaitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return !connectedNode(*m_window);
}

void TestMainWindowToIphone::checkContainer()
{
    const QString docs = m_container + "/Documents/";
    QCOMPARE(
        sqlValue(docs + "kik.sqlite", "PRAGMA integrity_check").toString(), QStringLiteral("ok"));
    // No old -wal is left to be replayed over the new database.
    QCOMPARE(QFileInfo(docs + "kik.sqlite-wal").size(), 0);

    QTemporaryDir thumbs;
    KikDataPtr loaded;
    {
        IOSKikDb db(QDir(m_container), IOSKikDb::OpenMode::ReadOnly, QDir(thumbs.path()));
        db.loadThrow(loaded);
    }
    const QHash<QString, QString> got = summaries(loaded.messages());
    const QHash<QString, QString> sent = summaries(m_source.data.messages());
    QCOMPARE(sent.size(), kSourceMessages);
    for (auto it = sent.cbegin(); it != sent.cend(); ++it)
        QCOMPARE(got.value(it.key(), "missing " + it.key()), it.value());
    // The phone's own messages stay, the one that was only in its old -wal too.
    for (const char *uid : { "u1", "u4", "u7" })
        QVERIFY2(got.contains(uid), uid);

    for (const QString &id : kContentIds) {
        QVERIFY2(QFileInfo(docs + "attachments/" + id).size() > 0, qPrintable(id));
        QCOMPARE(readTestFile(docs + "content_manager/data_cache/" + id), contentBytes(id));
        const QByteArray archive = readTestFile(docs + "content_manager/metadata_cache/" + id);
        plist_t root = nullptr;
        if (archive.startsWith("bplist00"))
            plist_from_bin(archive.constData(), uint32_t(archive.size()), &root);
        else
            plist_from_xml(archive.constData(), uint32_t(archive.size()), &root);
        QVERIFY2(root, qPrintable(id));
        const plist_t top0 = plist_dict_get_item(plist_dict_get_item(root, "$top"), "$0");
        const bool uidNode = top0 && plist_get_node_type(top0) == PLIST_UID;
        plist_free(root);
        QVERIFY2(uidNode, qPrintable(id));
        QCOMPARE(
            keyedArchiveToHash(docs + "content_manager/metadata_cache/" + id).value("contentID"),
            id);
    }
}

// The phone lets the program into the container: the database goes straight onto it and the
// phone's node is loaded again.
void TestMainWindowToIphone::directTransfer()
{
    FakeBackupTool tool;
    MainWindow &w = *m_window;
    attachAndWait();
    const KikDataPtr before = connectedNode(w)->data;
    selectLocalDb();
    m_env->boxes->clear();

    QStringList offered;
    transferAll(&offered);
    QCOMPARE(offered, QStringList({ "Pocket" })); // the kept copy is no target
    const QStringList boxes = boxTexts();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(0),
        "To transfer Kik messages to iPhone successfully, please close Kik on your iPhone first "
        "and "
        "then click OK button to continue.<br/><br/><img src=\":res/kill_kik.png\">");
    QVERIFY(!QImage(":res/kill_kik.png").isNull());
    QCOMPARE(boxes.at(1), kSuccess.arg(kSourceMessages));
    QVERIFY(tool.calls().isEmpty());

    // The node was loaded again from the phone and shows the new chats; the source stays current.
    _IOSDeviceItemNode *node = connectedNode(w);
    QVERIFY(node);
    QVERIFY(node->data.data() != before.data());
    QVERIFY(sortedUids(node->data).contains("g-3"));
    QCOMPARE(node->children.size(), node->data.chats().size());
    QCOMPARE(w.currentTreeNode(), w.sourceModel()->localDbRoot->children.first());
    checkContainer();

    // The same messages again: handled and counted, but no row is added.
    const QString db = m_container + "/Documents/kik.sqlite";
    const int rows = sqlValue(db, "select count(*) from ZKIKMESSAGE").toInt();
    const int attachments = sqlValue(db, "select count(*) from ZKIKATTACHMENT").toInt();
    m_env->boxes->clear();
    transferAll();
    QCOMPARE(boxTexts().value(1), kSuccess.arg(kSourceMessages));
    QCOMPARE(sqlValue(db, "select count(*) from ZKIKMESSAGE").toInt(), rows);
    QCOMPARE(sqlValue(db, "select count(*) from ZKIKATTACHMENT").toInt(), attachments);
    checkContainer();
}

// The phone refuses house_arrest: the files go into its fresh backup, which is restored.
void TestMainWindowToIphone::backupRoute()
{
    FakeBackupTool tool;
    BackupFixtureOptions options;
    options.udid = kUdid;
    const QString prepared = m_dir->filePath("prepared");
    QVERIFY(writeBackupFixture(
        prepared, backupFixtureEntriesOf("AppDomain-" + kAppId, m_container), options));
    FakeBackupTool::Reply reply;
    reply.out = "Backup Successful.\n";
    reply.sourceFolder = prepared;
    tool.setReply(kUdid, reply);
    FakeBackupTool::RestoreReply restore;
    restore.out = "Restore Successful.\n";
    restore.containers.insert(kAppId, m_container);
    tool.setRestoreReply(kUdid, restore);
    simphone_refuse_service(m_phone, "com.apple.mobile.house_arrest", int(0xe800001a));

    MainWindow &w = *m_window;
    attachAndWait();
    selectLocalDb();
    m_env->boxes->clear();
    const int callsBefore = tool.calls().size();
    // The help link of the notes lies on the maker's web host.
    qputenv("VINTELBAR_WEB_HOST", "http://help.example");
    transferAll();
    qunsetenv("VINTELBAR_WEB_HOST");

    const QStringList boxes = boxTexts();
    QCOMPARE(boxes.size(), 3);
    QVERIFY(boxes.at(0).endsWith("<img src=\":res/kill_kik.png\">"));
    QVERIFY2(boxes.at(1).startsWith(
                 "Notes:<br/>1) If your iPhone is protected with a passcode, please enter your "
                 "passcode on iPhone first.<br/>2) Please make sure you've turned off \"iCloud "
                 "Backup\" on your iPhone.<br/>3) \"Find My iPhone\" must be disabled before "
                 "restoring. Check <a href=\""),
        qPrintable(boxes.at(1)));
    QVERIFY(boxes.at(1).endsWith(
        "<a href=\"http://help.example/guides/how-to-disable-find-my-iphone.html\">detail</a>."));
    QCOMPARE(boxes.at(2), kSuccess.arg(kSourceMessages));

    // A fresh backup, then the restore of that phone, from the work folder.
    const QString workDir = m_dir->filePath("__quillmarten_iosbk_temp");
    const QList<QStringList> calls = tool.calls().mid(callsBefore);
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0), QStringList({ "-u", kUdid, "backup", workDir }));
    QCOMPARE(calls.at(1).mid(0, 5), QStringList({ "-u", kUdid, "-s", kUdid, "restore" }));
    QCOMPARE(calls.at(1).last(), workDir);
    QCOMPARE(tool.restores().size(), 1);
    QCOMPARE(tool.restores().first().udid, QString(kUdid));
    QVERIFY(tool.restores().first().infoPlist);
    const QDir backup(workDir + "/" + kUdid);
    QVERIFY(backup.exists("Info.plist"));
    QCOMPARE(backup.entryList({ "Info.plist-*" }, QDir::AllEntries | QDir::Hidden), QStringList());

    QVERIFY(!connectedNode(w));
    QCOMPARE(w.sourceModel()->deviceRoot->children.size(), 1); // the kept copy
    checkContainer();
}

// The phone answers the load's look at its -wal (where some of its messages are) with a failure:
// the load fails instead of offering a database without them, and nothing is transferred.
void TestMainWindowToIphone::failedLookAtTheWalStopsTheTransfer()
{
    FakeBackupTool tool;
    MainWindow &w = *m_window;
    attachAndWait();
    selectLocalDb();
    m_env->boxes->clear();
    const QStringList before = folderSnapshot(m_container);
    // The load before the transfer looks at kik.sqlite, its -shm and then its -wal.
    simphone_afc_next_reply(m_phone, AFC_OP_GET_FILE_INFO, nullptr, SIMPHONE_AFC_NORMAL);
    simphone_afc_next_reply(m_phone, AFC_OP_GET_FILE_INFO, nullptr, SIMPHONE_AFC_NORMAL);
    simphone_afc_next_status(m_phone, AFC_OP_GET_FILE_INFO, 7);
    transferAll();

    const QStringList boxes = boxTexts();
    QCOMPARE(boxes.size(), 2);
    QVERIFY(boxes.at(0).startsWith("To transfer Kik messages"));
    QVERIFY2(boxes.at(1).startsWith("An Error Occurred. <br/><br/>can not read the information of "
                                    "/Documents/kik.sqlite-wal. read AFC failed, received "
                                    "AFC_OP_STATUS, param1=7."),
        qPrintable(boxes.at(1)));
    QCOMPARE(folderSnapshot(m_container), before);
    QVERIFY(tool.calls().isEmpty());
}

void TestMainWindowToIphone::targetLeavesDuringADialog_data()
{
    QTest::addColumn<QString>("during");
    QTest::addColumn<int>("boxes"); // boxes shown in all
    QTest::addColumn<bool>("written"); // the phone's database holds the new messages
    QTest::newRow("device-picker") << "picker" << 0 << false;
    QTest::newRow("close-kik-box") << "To transfer Kik messages" << 1 << false;
    QTest::newRow("success-box") << "Successfully transferred" << 2 << true;
}

// The phone leaves while a dialog of the transfer is open: nothing crashes, the transfer stops
// at the next step and no node is touched that is no longer in the tree.
void TestMainWindowToIphone::targetLeavesDuringADialog()
{
    QFETCH(QString, during);
    QFETCH(int, boxes);
    QFETCH(bool, written);
    FakeBackupTool tool;
    MainWindow &w = *m_window;
    attachAndWait();
    selectLocalDb();
    AbsTreeItemModel::_ItemNode *kept = w.sourceModel()->deviceRoot->children.first();
    const QByteArray dbBefore = readTestFile(m_container + "/Documents/kik.sqlite");

    QStringList texts;
    bool left = false;
    MessageBoxResponder previous = setMessageBoxResponder([&](const MessageBoxCall &call) {
        texts << call.text;
        if (!left && call.text.startsWith(during))
            left = detachAndWait();
        return int(QMessageBox::Ok);
    });
    bool asked = false;
    whenModal<DataSourceSelForm>(&w, [&](DataSourceSelForm *form) {
        asked = true;
        if (during == "picker")
            left = detachAndWait();
        form->onBtnOkPressed();
    });
    const bool ended = runLater(w, [&] { w.miDb2iAll(); });
    setMessageBoxResponder(std::move(previous));
    QVERIFY2(ended, "the transfer did not end within the window tests' wait");
    QVERIFY(asked);
    QVERIFY2(left, "the phone did not leave");
    QCOMPARE(texts.size(), boxes);

    QVERIFY(!connectedNode(w));
    QCOMPARE(w.sourceModel()->deviceRoot->children.size(), 1);
    QCOMPARE(w.sourceModel()->deviceRoot->children.first(), kept);
    QCOMPARE(kept->children.size(), 1);
    const QByteArray dbAfter = readTestFile(m_container + "/Documents/kik.sqlite");
    QCOMPARE(dbAfter != dbBefore, written);
    QVERIFY(tool.calls().isEmpty());
}

QTEST_MAIN(TestMainWindowToIphone)
#include "tst_mainwindow_toiphone.moc"
