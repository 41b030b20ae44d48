#include "androidkikfixture.h"
#include "androidloadkikthread.h"
#include "androidrestorekikthread.h"
#include "datasourceselform.h"
#include "foldersnapshot.h"
#include "kikfixture.h"
#include "localstorefixture.h"
#include "sqlite_qt.h"
#include "androidwifiform.h"
#include "common.h"
#include "fakecompanion.h"
#include "fakesessionsettings.h"
#include "itemmodelmain.h"
#include "mainwindow.h"
#include "messagehtml.h"
#include "pagescript.h"
#include "whenmodal.h"
#include "progressform.h"
#include "translation.h"
#include "windowtestenv.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeView>
#include <QWebEngineView>
#include <QtTest>
#include <memory>

namespace Fixture = AndroidKikFixture;

namespace {

const QString Serial = QStringLiteral("0123456789ABCDEF");
const QString Uid = QStringLiteral("a1b2c3d4e5f6"); // FakeCompanion::deviceInfo

QList<_AndroidDeviceItemNode *> androidNodes(const MainWindow &w)
{
    QList<_AndroidDeviceItemNode *> out;
    for (AbsTreeItemModel::_ItemNode *child : w.sourceModel()->deviceRoot->children) {
        if (child->type == NodeAndroidDevice)
            out << static_cast<_AndroidDeviceItemNode *>(child);
    }
    return out;
}

QStringList uidsOf(const KikDataPtr &data)
{
    QStringList out;
    for (const _KikMessage *m : data.messages())
        out << m->uid;
    return out;
}

// The fake phone behind adb: both apps installed; each session broadcast starts a companion.
void addPhone(FakeAdb &adb)
{
    adb.addRule({ "-s", Serial, "shell", "pm", "-l" },
        { "package:com.quillmarten.tolvan\npackage:kik.android\n" });
    adb.addRawRule(FakeCompanion::broadcastRule());
}

// Answers "backup" with an archive of the tree below folder, written in two halves.
void answerBackup(FakeAdb &adb, const QString &folder)
{
    const QString archive = adb.scenarioDir() + "/phone.ab";
    bool packed = false;
    runAbTool({ "pack", archive, folder }, &packed);
    QVERIFY(packed);
    QJsonObject action { { "type", "backup" }, { "from", "phone.ab" } };
    adb.addRawRule(
        QJsonObject { { "args", QJsonArray { "-s", Serial, "backup", "-f", "*", "kik.android" } },
            { "actions", QJsonArray { action } } });
}

// Archives of this phone left in the private temporary folder.
QStringList archivesLeft()
{
    return QDir(privateTempDir()).entryList({ Uid + "-*.ab" }, QDir::Files | QDir::Hidden);
}

// A local database holding the messages "lw-1" and "lw-2" for Dave.
void writeLocalStore()
{
    KikFixture local;
    local.start = QDateTime::fromMSecsSinceEpoch(Fixture::baseTime + 1500 - 60000);
    _KikChat *chat = local.addChat(local.addUser("dave_k7@talk.kik.com", "Dave"));
    local.addMessage(chat, "lw-1", "from the local store");
    local.addMessage(chat, "lw-2", "and once more");
    writeLocalStoreThrow(QDir(localDatabasesDir().filePath("work")), local.data);
}

// How many messages of the database at dbPath have one of the uids.
int messagesWithUids(const QString &dbPath, const QStringList &uids)
{
    Sqlite3DB db;
    db.openThrow(dbPath, SQLITE_OPEN_READONLY);
    Sqlite3Sql sql(QStringLiteral("select count(*) as n from messagesTable where uid in (%1)")
                       .arg(QStringList(uids.size(), QStringLiteral("?")).join(QLatin1Char(','))));
    for (const QString &uid : uids)
        sql.addTextParam(uid);
    Sqlite3Cursor c = db.queryThrow(sql);
    return c.moveNext() ? c.getInt("n") : -1;
}

AndroidDevice usbPhone()
{
    AndroidDevice d;
    d.serial = Serial;
    d.parseDeviceInfo(FakeCompanion::deviceInfo());
    return d;
}

} // namespace

class TestMainWindowAndroid : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void usbPhoneArrivesThenWifiReplacesIt();
    void unauthorizedPhoneWarnsThenTries();
    void noStorageQuestion();
    void cancelledLoadKeepsTheOldNode();
    void unreadableCopyLeavesNodeWithoutChats();
    void transferFromLocalDatabase_data();
    void transferFromLocalDatabase();
    void transferByAdbRestore();
    void failedSafetyCopyStopsTransfer();
    void wifiPhoneIsATarget();

private:
    // Selects the one local database of the tree and waits until its chats are shown.
    void selectLocalStore(MainWindow &w);

    // Builds the window; its Android jobs wait for the fakes with the tests' idle limits.
    std::unique_ptr<MainWindow> makeWindow();
    // Runs call on the next turn of the event loop and waits (the window tests' wait at most)
    // until it returned.
    void runLater(MainWindow &w, std::function<void()> call);
    // Transfers every message of the current source into the phone the picker offers first;
    // returns what the picker offered.
    QStringList transferAll(MainWindow &w);
    // The texts of the message boxes shown since the recorder was last cleared.
    QStringList boxTexts() const;
    // Connects the fake companion's phone over WiFi through the window's dialog.
    void connectWifi(MainWindow &w);

    std::unique_ptr<WindowTestEnv> m_env;
    std::unique_ptr<FakeCompanion> m_app;
    std::unique_ptr<FakeSessionSettings> m_session;
};

void TestMainWindowAndroid::initTestCase()
{
    QVERIFY(installTranslation());
    MainWindow::setUsbTipsDelay(-1);
    setBubbleInstallDir(qEnvironmentVariable("VINTELBAR_BIN_DIR"));
}

void TestMainWindowAndroid::init()
{
    m_session = std::make_unique<FakeSessionSettings>();
}

void TestMainWindowAndroid::cleanup()
{
    m_app.reset();
    m_env.reset();
    m_session.reset();
}

std::unique_ptr<MainWindow> TestMainWindowAndroid::makeWindow()
{
    auto w = std::make_unique<MainWindow>();
    w->androidLoadSetup = [](AndroidLoadKikThread &job) {
        job.sessionTimeout = kPeerIdleMs;
        job.backupProcessWait = kPeerIdleMs;
        job.backupFileWait = kPeerIdleMs;
        job.backupPollInterval = 100;
    };
    w->androidRestoreSetup = [](AndroidRestoreKikThread &job) {
        job.sessionTimeout = kPeerIdleMs;
        job.restoreProcessWait = kPeerIdleMs;
    };
    w->resize(1100, 700);
    w->show();
    return w;
}

void TestMainWindowAndroid::runLater(MainWindow &w, std::function<void()> call)
{
    auto done = std::make_shared<bool>(false);
    QTimer::singleShot(0, &w, [call, done] {
        call();
        *done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(*done, kWindowWaitMs);
}

QStringList TestMainWindowAndroid::transferAll(MainWindow &w)
{
    QStringList offered;
    whenModal<DataSourceSelForm>(&w, [&](DataSourceSelForm *form) {
        auto *box = form->findChild<QComboBox *>("cbDevice");
        for (int i = 0; i < box->count(); ++i)
            offered << box->itemText(i);
        form->accept();
    });
    runLater(w, [&] { w.miDb2aAll(); });
    return offered;
}

QStringList TestMainWindowAndroid::boxTexts() const
{
    QStringList texts;
    for (const MessageBoxCall &call : m_env->boxes->calls())
        texts << call.text;
    return texts;
}

void TestMainWindowAndroid::connectWifi(MainWindow &w)
{
    w.wifiControlPort = m_app->startControlServer();
    QVERIFY(w.wifiControlPort > 0);
    whenModal<AndroidWIFIForm>(&w, [](AndroidWIFIForm *form) {
        form->findChild<QLineEdit *>("txtWifiSocket")->setText("127.0.0.1");
        form->onBtnConnect();
    });
    runLater(w, [&] { w.miConnectWifi(); });
}

void TestMainWindowAndroid::usbPhoneArrivesThenWifiReplacesIt()
{
    m_env
        = std::make_unique<WindowTestEnv>(QList<QPair<QString, QString>> { { Serial, "device" } });
    addPhone(m_env->adb);
    m_app = std::make_unique<FakeCompanion>(m_env->adb.scenarioDir());
    m_app->set("info", FakeCompanion::deviceInfo());
    const QString phoneDb = Fixture::writePhone(m_app->phoneDir());
    QVERIFY(!phoneDb.isEmpty());

    auto w = makeWindow();
    QTRY_COMPARE_WITH_TIMEOUT(androidNodes(*w).size(), 1, kWindowWaitMs);
    _AndroidDeviceItemNode *node = androidNodes(*w).first();
    QCOMPARE(node->device.uid, Uid);
    QCOMPARE(node->device.serial, Serial);
    QVERIFY(node->children.size() > 0);
    QVERIFY(uidsOf(node->data).contains(Fixture::walOnlyUid));
    QTRY_COMPARE_WITH_TIMEOUT(w->currentTreeNode(), node, kWindowWaitMs);
    // The fixture's thumbnails "../evil", ".." and "a/b" are never asked for.
    QCOMPARE(m_env->boxes->calls().size(), 1);
    QCOMPARE(m_env->boxes->calls().first().text,
        QStringLiteral("Loaded successfully and 3 attachments skipped."));
    m_env->boxes->clear();

    // Alice's chat as bubbles, once its page has loaded with every picture in it (the smiley);
    // then a picture of the window for the documentation, on request.
    AbsTreeItemModel::_ItemNode *alice = nullptr;
    for (AbsTreeItemModel::_ItemNode *chat : node->children)
        alice = chat->text == "Alice" ? chat : alice;
    QVERIFY(alice);
    w->findChild<QTreeView *>("treeViewDS")
        ->setCurrentIndex(w->sourceModel()->indexFromNode(alice));
    QWebEnginePage *page = w->findChild<QWebEngineView *>("webViewSMS")->page();
    QTRY_COMPARE_WITH_TIMEOUT(runInPage(page,
                                  "document.readyState == 'complete'"
                                  " ? document.querySelectorAll('.bb1, .bb2').length : -1")
                                  .toInt(),
        3, kWindowWaitMs);
    QCOMPARE(missingPictures(page), QString());
    const QString shot = qEnvironmentVariable("VINTELBAR_ANDROID_SHOT");
    if (!shot.isEmpty()) {
        QTest::qWait(500);
        QVERIFY(w->grab().save(shot));
    }

    // The same phone over WiFi, with a message more: one node, holding the new data.
    {
        AndroidKikDbBuilder b(phoneDb, AndroidKikDbBuilder::Existing {});
        b.addMessage(Fixture::alice, Fixture::alice, Fixture::baseTime + 20000, "u-new", false,
            "sent since");
        b.close();
        QVERIFY(b.ok());
    }
    connectWifi(*w);
    QCOMPARE(m_env->boxes->calls().size(), 1); // the skipped thumbnails again
    QCOMPARE(androidNodes(*w).size(), 1);
    node = androidNodes(*w).first();
    QVERIFY(node->device.wifi);
    QCOMPARE(node->device.uid, Uid);
    QVERIFY(uidsOf(node->data).contains("u-new"));
    // Over WiFi adb cannot stop the messenger before the copy; root does, once.
    QCOMPARE(m_app->linesFromSystem().count("$sucmd:am force-stop kik.android"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(w->currentTreeNode(), node, kWindowWaitMs);
}

void TestMainWindowAndroid::unauthorizedPhoneWarnsThenTries()
{
    m_env = std::make_unique<WindowTestEnv>(
        QList<QPair<QString, QString>> { { Serial, "unauthorized usb:1-1 <b>x</b>" } });
    // The connect job finds the phone without the messenger and stops at once.
    m_env->adb.addRule(
        { "-s", Serial, "shell", "pm", "-l" }, { "package:com.quillmarten.tolvan\n" });
    auto w = makeWindow();
    QTRY_COMPARE_WITH_TIMEOUT(m_env->boxes->calls().size(), 2, kWindowWaitMs);
    const MessageBoxCall warning = m_env->boxes->calls().at(0);
    QCOMPARE(warning.icon, int(QMessageBox::Warning));
    QVERIFY(warning.text.startsWith("Can't connect to your Android Phone.<br/><br/>Please try"));
    QVERIFY2(warning.text.endsWith("3 Restart your Android Phone.<br/><br/>Error:" + Serial
                 + "\tunauthorized usb:1-1 &lt;b&gt;x&lt;/b&gt;"),
        qPrintable(warning.text));
    QVERIFY(m_env->boxes->calls().at(1).text.contains("Can't find Kik installed on device."));
    QVERIFY(m_env->adb.calls().contains(QStringList({ "-s", Serial, "shell", "pm", "-l" })));
    QVERIFY(androidNodes(*w).isEmpty());
}

void TestMainWindowAndroid::noStorageQuestion()
{
    m_env = std::make_unique<WindowTestEnv>();
    addPhone(m_env->adb);
    m_app = std::make_unique<FakeCompanion>(m_env->adb.scenarioDir());
    QTemporaryDir tree;
    QVERIFY(!Fixture::write(tree.path()).isEmpty());
    answerBackup(m_env->adb, tree.path());
    auto w = makeWindow();
    AndroidDevice phone = usbPhone();
    phone.storage1.clear();

    // No: nothing is loaded or added.
    runLater(*w, [&] { w->androidDeviceLoad(phone); });
    QCOMPARE(m_env->boxes->calls().size(), 1);
    QCOMPARE(m_env->boxes->calls().first().text,
        QStringLiteral("Can't read external storage in Android because your SD card is mounted.  "
                       "Click \"YES\" to continue without loading Kik attachment files or click "
                       "\"No\" to reconnect Android in Charging mode and try again."));
    QVERIFY(androidNodes(*w).isEmpty());
    QVERIFY(!m_env->adb.calls().contains(
        QStringList({ "-s", Serial, "shell", "am", "force-stop", "kik.android" })));

    // Yes: the root route cannot stage without storage, the backup route loads the phone, and
    // its archive is gone afterwards.
    m_env->boxes->clear();
    m_env->boxes->setNextAnswer(QMessageBox::Yes);
    runLater(*w, [&] { w->androidDeviceLoad(phone); });
    QCOMPARE(androidNodes(*w).size(), 1);
    QVERIFY(androidNodes(*w).first()->children.size() > 0);
    QCOMPARE(m_env->boxes->calls().size(), 3); // the question and the two instructions
    QVERIFY(m_env->boxes->calls().at(1).text.startsWith("Find no SD Card on Device. "));
    QCOMPARE(archivesLeft(), QStringList());
}

void TestMainWindowAndroid::cancelledLoadKeepsTheOldNode()
{
    m_env = std::make_unique<WindowTestEnv>();
    addPhone(m_env->adb);
    m_app = std::make_unique<FakeCompanion>(m_env->adb.scenarioDir());
    QVERIFY(!Fixture::writePhone(m_app->phoneDir()).isEmpty());
    auto w = makeWindow();
    const AndroidDevice phone = usbPhone();
    runLater(*w, [&] { w->androidDeviceLoad(phone); });
    QCOMPARE(androidNodes(*w).size(), 1);
    const KikDataPtr before = androidNodes(*w).first()->data;
    QVERIFY(!before.messages().isEmpty());
    m_env->boxes->clear(); // the note on the skipped thumbnails

    m_app->set("silent", true);
    whenModal<ProgressForm>(w.get(),
        [](ProgressForm *form) { QTimer::singleShot(500, form, [form] { form->cancel(); }); });
    runLater(*w, [&] { w->androidDeviceLoad(phone); });
    QCOMPARE(androidNodes(*w).size(), 1);
    QVERIFY(androidNodes(*w).first()->data == before);
    QCOMPARE(m_env->boxes->calls().size(), 0);
}

void TestMainWindowAndroid::unreadableCopyLeavesNodeWithoutChats()
{
    m_env = std::make_unique<WindowTestEnv>();
    addPhone(m_env->adb);
    QTemporaryDir tree;
    QVERIFY(writeTestFile(Fixture::dbPathUnder(tree.path()), QByteArray(4096, 'z')));
    answerBackup(m_env->adb, tree.path());
    auto w = makeWindow();
    AndroidDevice phone = usbPhone();
    phone.root = false;
    runLater(*w, [&] { w->androidDeviceLoad(phone); });

    QCOMPARE(androidNodes(*w).size(), 1);
    QCOMPARE(androidNodes(*w).first()->children.size(), 0);
    const QList<MessageBoxCall> calls = m_env->boxes->calls();
    QCOMPARE(calls.size(), 2); // the backup instruction, then the error
    QCOMPARE(calls.last().icon, int(QMessageBox::Critical));
    QCOMPARE(archivesLeft(), QStringList());
}

void TestMainWindowAndroid::transferFromLocalDatabase_data()
{
    QTest::addColumn<QString>("before"); // what the safety folders held before the transfer
    QTest::newRow("first transfer") << QString();
    QTest::newRow("12 archives") << "archives";
    QTest::newRow("11 copies") << "copies";
    QTest::newRow("same second") << "same second";
}

// Messages of a local database go into the connected phone, never into a kept copy; the
// safety copies are kept and trimmed; the phone's node shows the result.
void TestMainWindowAndroid::transferFromLocalDatabase()
{
    QFETCH(QString, before);
    m_env
        = std::make_unique<WindowTestEnv>(QList<QPair<QString, QString>> { { Serial, "device" } });
    addPhone(m_env->adb);
    m_app = std::make_unique<FakeCompanion>(m_env->adb.scenarioDir());
    m_app->set("info", FakeCompanion::deviceInfo());
    const QString phoneDb = Fixture::writePhone(m_app->phoneDir());
    QVERIFY(!phoneDb.isEmpty());

    KikFixture local;
    local.start = QDateTime::fromMSecsSinceEpoch(Fixture::baseTime + 1500 - 60000);
    _KikChat *chat = local.addChat(local.addUser("dave_k7@talk.kik.com", "Dave"));
    local.addMessage(chat, "lw-1", "from the local store");
    local.addMessage(chat, "lw-2", "and once more");
    writeLocalStoreThrow(QDir(localDatabasesDir().filePath("work")), local.data);
    KikFixture kept;
    kept.addMessage(kept.addChat(kept.addUser("erin@x", "Erin")), "k-1", "kept");
    const QString keptDir = dataDir().filePath("virtual_android/kept");
    writeLocalStoreThrow(QDir(keptDir), kept.data);
    const QStringList keptBefore = folderSnapshot(keptDir);

    AndroidDevice phone = usbPhone();
    const QDir cache = phone.cacheDir();
    const QDir archives(cache.filePath("abfiles-before-restore"));
    const QDir copies(cache.filePath("dbfiles-before-restore"));
    QStringList expectedArchives;
    QStringList expectedCopies;
    QStringList sameSecond;
    if (before == "archives") {
        const QDateTime t0 = QDateTime::currentDateTime().addDays(-1);
        for (int i = 0; i < 12; ++i) {
            const QString name = QStringLiteral("a%1.ab").arg(i, 2, 10, QLatin1Char('0'));
            QVERIFY(writeTestFile(archives.filePath(name), "ab"));
            QFile f(archives.filePath(name));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(t0.addSecs(i * 60), QFileDevice::FileModificationTime));
            if (i < 10)
                expectedArchives << name; // the 10 oldest stay
        }
    } else if (before == "copies") {
        for (int i = 0; i < 11; ++i) {
            const QString name = QStringLiteral("200001%1_000000.dbdir").arg(i + 10);
            QVERIFY(writeTestFile(copies.filePath(name + "/kikDatabase.db"), "old"));
            if (i > 0)
                expectedCopies << name; // the smallest name goes
        }
    } else if (before == "same second") {
        // Whichever second the transfer takes (within 10 s): its folder exists and keeps its
        // file; 10 folders are not trimmed.
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < 10; ++i) {
            const QString name = now.addSecs(i).toString("yyyyMMdd_hhmmss") + ".dbdir";
            QVERIFY(writeTestFile(copies.filePath(name + "/kikDatabase.db"), "old"));
            sameSecond << name;
        }
    }

    auto w = makeWindow();
    // The phone arrives and is loaded; the kept copy is in the tree too.
    QTRY_VERIFY_WITH_TIMEOUT(androidNodes(*w).size() == 2 && !androidNodes(*w).last()->kept
            && !androidNodes(*w).last()->children.isEmpty(),
        kWindowWaitMs);
    m_env->boxes->clear();
    ItemModelMain *model = w->sourceModel();
    auto *tree = w->findChild<QTreeView *>("treeViewDS");
    QCOMPARE(model->localDbRoot->children.size(), 1);
    AbsTreeItemModel::_ItemNode *store = model->localDbRoot->children.first();
    runLater(*w, [&] { tree->setCurrentIndex(model->indexFromNode(store)); });
    QTRY_VERIFY_WITH_TIMEOUT(!store->children.isEmpty(), kWindowWaitMs);

    QCOMPARE(transferAll(*w), QStringList({ androidNodes(*w).last()->device.displayName() }));
    const QStringList texts = boxTexts();
    QVERIFY2(texts.contains("Successfully transferred 2 Messages to Android."),
        qPrintable(texts.join(" | ")));

    // The phone holds the new messages; its node shows them; the kept copy is untouched.
    QCOMPARE(messagesWithUids(phoneDb, { "lw-1", "lw-2" }), 2);
    _AndroidDeviceItemNode *target = androidNodes(*w).last();
    QVERIFY(uidsOf(target->data).contains("lw-1"));
    QVERIFY(uidsOf(target->data).contains(Fixture::walOnlyUid));
    QTRY_COMPARE_WITH_TIMEOUT(w->currentTreeNode(), target, kWindowWaitMs);
    QCOMPARE(folderSnapshot(keptDir), keptBefore);

    // The safety copies.
    const QStringList dirs = copies.entryList({ "*.dbdir" }, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (before == "same second") {
        QCOMPARE(dirs, sameSecond);
        for (const QString &name : sameSecond)
            QCOMPARE(readTestFile(copies.filePath(name + "/kikDatabase.db")), QByteArray("old"));
    } else {
        QCOMPARE(dirs.size(), expectedCopies.size() + 1);
        QCOMPARE(dirs.mid(0, expectedCopies.size()), expectedCopies);
        // The new copy holds the database files as fetched, before the transfer.
        const QDir fresh(copies.filePath(dirs.last()));
        QVERIFY(fresh.exists("kikDatabase.db"));
        Sqlite3DB db;
        db.openThrow(fresh.filePath("kikDatabase.db"), SQLITE_OPEN_READONLY);
        Sqlite3Cursor c = db.queryThrow(
            Sqlite3Sql("select count(*) as n from messagesTable where uid='lw-1'"));
        QVERIFY(c.moveNext());
        QCOMPARE(c.getInt("n"), 0);
    }
    QCOMPARE(archives.entryList({ "*.ab" }, QDir::Files, QDir::Name), expectedArchives);
}

void TestMainWindowAndroid::selectLocalStore(MainWindow &w)
{
    ItemModelMain *model = w.sourceModel();
    QCOMPARE(model->localDbRoot->children.size(), 1);
    AbsTreeItemModel::_ItemNode *store = model->localDbRoot->children.first();
    auto *tree = w.findChild<QTreeView *>("treeViewDS");
    runLater(w, [&] { tree->setCurrentIndex(model->indexFromNode(store)); });
    QTRY_VERIFY_WITH_TIMEOUT(!store->children.isEmpty(), kWindowWaitMs);
}

// The phone refuses root: it was loaded by adb backup, so the messages go back by an adb
// restore, after the instruction box with its picture.
void TestMainWindowAndroid::transferByAdbRestore()
{
    m_env
        = std::make_unique<WindowTestEnv>(QList<QPair<QString, QString>> { { Serial, "device" } });
    addPhone(m_env->adb);
    m_app = std::make_unique<FakeCompanion>(m_env->adb.scenarioDir());
    m_app->set("info", FakeCompanion::deviceInfo());
    m_app->set("root_denied", true);
    QTemporaryDir tree;
    QVERIFY(!Fixture::write(tree.path()).isEmpty());
    QVERIFY(writeTestFile(tree.path() + "/apps/kik.android/_manifest", "manifest"));
    answerBackup(m_env->adb, tree.path());
    m_env->adb.addRawRule(QJsonObject { { "args", QJsonArray { "-s", Serial, "restore", "*" } },
        { "actions", QJsonArray { QJsonObject { { "type", "restore" }, { "unpack", true } } } } });
    writeLocalStore();

    auto w = makeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(
        androidNodes(*w).size() == 1 && !androidNodes(*w).first()->children.isEmpty(),
        kWindowWaitMs);
    const QDir cache = androidNodes(*w).first()->device.cacheDir();
    QVERIFY(QFileInfo::exists(cache.filePath("ab-extract/apps/kik.android/_manifest")));
    selectLocalStore(*w);
    m_env->boxes->clear();

    transferAll(*w);
    const QStringList texts = boxTexts();
    QVERIFY2(texts.contains("Successfully transferred 2 Messages to Android."),
        qPrintable(texts.join(" | ")));
    QString tips;
    for (const QString &text : texts) {
        if (text.contains("<img src=\":res/adb_restore.png\""))
            tips = text;
    }
    QVERIFY2(!tips.isEmpty(), qPrintable(texts.join(" | ")));
    QVERIFY(!QImage(":res/adb_restore.png").isNull());

    // The phone holds the archive's database with the new messages.
    QCOMPARE(messagesWithUids(Fixture::phoneDbPath(m_app->phoneDir()), { "lw-1", "lw-2" }), 2);
    bool restored = false;
    for (const QStringList &call : m_env->adb.calls())
        restored = restored || call.mid(0, 3) == QStringList({ "-s", Serial, "restore" });
    QVERIFY(restored);
    QCOMPARE(archivesLeft(), QStringList());

    // The instruction box as the user sees it, for the documentation, on request.
    const QString docs = qEnvironmentVariable("VINTELBAR_DOCS_DIR");
    if (!docs.isEmpty()) {
        m_env->boxes.reset();
        bool saved = false;
        whenModal<QMessageBox>(w.get(), [&](QMessageBox *box) {
            QTest::qWait(200);
            saved = box->grab().save(docs + "/android-restore-tips.png");
            box->accept();
        });
        showInformation(tips);
        QVERIFY(saved);
    }
}

// A safety copy of the fetched database that can not be made stops the transfer before the
// phone is written.
void TestMainWindowAndroid::failedSafetyCopyStopsTransfer()
{
    m_env
        = std::make_unique<WindowTestEnv>(QList<QPair<QString, QString>> { { Serial, "device" } });
    addPhone(m_env->adb);
    m_app = std::make_unique<FakeCompanion>(m_env->adb.scenarioDir());
    m_app->set("info", FakeCompanion::deviceInfo());
    const QString phoneDb = Fixture::writePhone(m_app->phoneDir());
    QVERIFY(!phoneDb.isEmpty());
    writeLocalStore();

    auto w = makeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(
        androidNodes(*w).size() == 1 && !androidNodes(*w).first()->children.isEmpty(),
        kWindowWaitMs);
    // A file where the folder of the safety copies must go.
    const QDir cache = androidNodes(*w).first()->device.cacheDir();
    QVERIFY(writeTestFile(cache.filePath("dbfiles-before-restore"), "in the way"));
    selectLocalStore(*w);
    m_env->boxes->clear();
    const QByteArray phoneBefore = readTestFile(phoneDb);
    const QByteArray walBefore = readTestFile(phoneDb + "-wal");

    transferAll(*w);
    const QList<MessageBoxCall> calls = m_env->boxes->calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().icon, int(QMessageBox::Critical));
    QVERIFY2(calls.first().text.contains("Can not copy " + cache.absolutePath()
                 + "/ab-extract/apps/kik.android/db/kikDatabase.db"),
        qPrintable(calls.first().text));
    // No restore: nothing uploaded, no database file removed, the phone's files as they were.
    for (const QString &line : m_app->linesFromSystem())
        QVERIFY2(!line.startsWith("$file:/") && !line.startsWith("$sucmd:rm -f \"/data/"),
            qPrintable(line));
    QCOMPARE(readTestFile(phoneDb), phoneBefore);
    QCOMPARE(readTestFile(phoneDb + "-wal"), walBefore);
}

// A phone reached over WiFi (it has no serial) is offered as a target and takes the messages;
// a kept copy (no serial either) is not offered.
void TestMainWindowAndroid::wifiPhoneIsATarget()
{
    m_env = std::make_unique<WindowTestEnv>();
    m_app = std::make_unique<FakeCompanion>(m_env->adb.scenarioDir());
    m_app->set("info", FakeCompanion::deviceInfo());
    const QString phoneDb = Fixture::writePhone(m_app->phoneDir());
    QVERIFY(!phoneDb.isEmpty());
    writeLocalStore();
    KikFixture kept;
    kept.addMessage(kept.addChat(kept.addUser("erin@x", "Erin")), "k-1", "kept");
    writeLocalStoreThrow(QDir(dataDir().filePath("virtual_android/kept")), kept.data);

    auto w = makeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(androidNodes(*w).size() == 1 && androidNodes(*w).first()->kept, kWindowWaitMs);
    connectWifi(*w);
    QCOMPARE(androidNodes(*w).size(), 2);
    _AndroidDeviceItemNode *phone = androidNodes(*w).last();
    QVERIFY(!phone->kept);
    QVERIFY(phone->device.wifi);
    QVERIFY(phone->device.serial.isEmpty());
    selectLocalStore(*w);
    m_env->boxes->clear();

    QCOMPARE(transferAll(*w), QStringList({ phone->device.displayName() }));
    const QStringList texts = boxTexts();
    QVERIFY2(texts.contains("Successfully transferred 2 Messages to Android."),
        qPrintable(texts.join(" | ")));
    QCOMPARE(messagesWithUids(phoneDb, { "lw-1", "lw-2", Fixture::walOnlyUid }), 3);
}

QTEST_MAIN(TestMainWindowAndroid)
#include "tst_mainwindow_android.moc"
