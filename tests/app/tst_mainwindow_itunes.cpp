// iTunes backups on this computer through the window. Loading one into a local database: the
// chooser, the password dialog, the load job and the backup into a local database. Writing
// messages of a local database into one: the chooser, the extraction into a temporary mirror,
// the restore job and the merge into the backup.

#include "backupfixture.h"
#include "backupmanifest.h"
#include "common.h"
#include "foldersnapshot.h"
#include "ioskikdb.h"
#include "ioskikfixture.h"
#include "itemmodelmain.h"
#include "kikfixture.h"
#include "loaditunesbackupdlg.h"
#include "localdbanswer.h"
#include "localstorefixture.h"
#include "mainwindow.h"
#include "mbdb.h"
#include "mobiledeviceloader.h"
#include "passcodedlg.h"
#include "progressform.h"
#include "translation.h"
#include "whenmodal.h"
#include "windowtestenv.h"

#include <QCryptographicHash>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

namespace {

const QString kApp = QStringLiteral("AppDomain-com.kik.chat");
const QString kPassword = QStringLiteral("s3cret pass");
const QString kUdid = QStringLiteral("f1e2d3c4b5a6978800112233445566778899aabb");

// Picks the first listed backup in the next chooser.
void chooseFirstBackup(QObject *context, bool *shown)
{
    whenModal<LoadItunesBackupDlg>(context, [shown](LoadItunesBackupDlg *dlg) {
        *shown = true;
        auto *list = dlg->findChild<QTreeView *>("listBackups");
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::mousePress(dlg->findChild<QPushButton *>("btnLoad"), Qt::LeftButton);
    });
}

// Types password into the next password dialog and presses OK.
void typePassword(QObject *context, const QString &password, bool *shown)
{
    whenModal<PasscodeDlg>(context, [password, shown](PasscodeDlg *dlg) {
        *shown = true;
        dlg->findChild<QLineEdit *>("txtPasscode")->setText(password);
        QTest::mousePress(dlg->findChild<QPushButton *>("btnOK"), Qt::LeftButton);
    });
}

_AbsDBItemNode *localDbNode(MainWindow &w, const QString &name)
{
    for (AbsTreeItemModel::_ItemNode *child : w.sourceModel()->localDbRoot->children) {
        if (child->text == name)
            return static_cast<_AbsDBItemNode *>(child);
    }
    return nullptr;
}

// Where the load job copies the messenger's files of the backup in folder.
QString cacheOf(const QString &folder)
{
    return QDir(privateTempDir())
        .filePath(QStringLiteral("quillmarten-itunes_cache/") + BackupManifest(folder).backupId());
}

// The mirror a transfer into the backup in folder works in.
QString mirrorOf(const QString &folder)
{
    return dataDir().filePath(
        QStringLiteral("ios_cache/virtual_") + BackupManifest(folder).backupId());
}

// The uids of the messages of the container that belong to a chat: those a load keeps.
QStringList chatMessageUids(const QString &container)
{
    KikDataPtr data;
    IOSKikDb db { QDir(container) };
    db.loadThrow(data);
    db.close();
    KikMessageList inChats;
    for (_KikMessage *m : data.messages()) {
        if (m->chat)
            inChats << m;
    }
    return sortedUids(inChats);
}

// Counts the progress dialogs shown while it lives.
class ProgressDialogCounter : public QObject
{
public:
    ProgressDialogCounter() { qApp->installEventFilter(this); }
    int shown = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<ProgressForm *>(watched))
            ++shown;
        return false;
    }
};

// Makes the local database "work" the current node and, once its chats are loaded, runs
// "Export Messages to iTunes Backup" on it, picking the first listed backup. Returns how many
// progress dialogs came up; -1 when the database did not load or no chooser came.
int transferWorkIntoFirstBackup(MainWindow &w)
{
    _AbsDBItemNode *node = localDbNode(w, "work");
    if (!node)
        return -1;
    w.findChild<QTreeView *>("treeViewDS")->setCurrentIndex(w.sourceModel()->indexFromNode(node));
    if (!QTest::qWaitFor([node] { return !node->children.isEmpty(); }, kWindowWaitMs))
        return -1;
    bool chooser = false;
    chooseFirstBackup(&w, &chooser);
    ProgressDialogCounter progress;
    w.miExport2ITunesBKAll();
    return chooser ? progress.shown : -1;
}

} // namespace

class TestMainWindowItunes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void encryptedBackupIntoLocalDb();
    void backupWithoutMessenger();
    void cancelledLoad();
    void damagedKeybag_data();
    void damagedKeybag();

    void transferIntoBackup();
    void transferRefused_data();
    void transferRefused();

private:
    // Writes the messenger's container as the app's domain of a backup under the default
    // backup root.
    void writeBackup(const BackupFixtureOptions &options);

    std::unique_ptr<WindowTestEnv> m_env;
    std::unique_ptr<TestHomeDir> m_home;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_container;
};

void TestMainWindowItunes::initTestCase()
{
    QVERIFY(installTranslation());
    MainWindow::setUsbTipsDelay(-1);
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
}

void TestMainWindowItunes::init()
{
    m_env = std::make_unique<WindowTestEnv>();
    m_home = std::make_unique<TestHomeDir>();
    m_dir = std::make_unique<QTemporaryDir>();
    m_container = m_dir->filePath("container");
    QVERIFY(!IosKikFixture::write(m_container).isEmpty());
}

void TestMainWindowItunes::cleanup()
{
    // Whatever the outcome, no decrypted copy of a backup stays behind.
    QVERIFY(!QFileInfo::exists(cacheOf(defaultBackupRoot().filePath(kUdid))));
    m_dir.reset();
    m_home.reset();
    m_env.reset();
}

void TestMainWindowItunes::writeBackup(const BackupFixtureOptions &options)
{
    const QString folder = defaultBackupRoot().filePath(options.udid);
    QVERIFY(writeBackupFixture(folder, backupFixtureEntriesOf(kApp, m_container), options));
}

void TestMainWindowItunes::encryptedBackupIntoLocalDb()
{
    BackupFixtureOptions options;
    options.password = kPassword;
    options.deviceName = "Pocket";
    writeBackup(options);
    // Every message of a chat goes into the local database (one without a chat has no place).
    const QStringList expected = chatMessageUids(m_container);
    QVERIFY(expected.size() > 5);

    MainWindow w;
    bool chooser = false;
    bool password = false;
    QString proposed;
    chooseFirstBackup(&w, &chooser);
    typePassword(&w, kPassword, &password);
    answerName(&w, "Pocket_Backup", &proposed);
    w.miImportiTunes();

    QVERIFY(chooser);
    QVERIFY(password);
    QCOMPARE(proposed, QString("Pocket_Backup"));
    _AbsDBItemNode *node = localDbNode(w, "Pocket_Backup");
    QVERIFY(node);
    QCOMPARE(sortedUids(node->data), expected);
    QVERIFY(localDatabasesDir().exists("Pocket_Backup/quillmarten-kik.db"));
    QCOMPARE(m_env->boxes->calls().size(), 1); // the backup job's own word, nothing else
    QVERIFY2(m_env->boxes->calls().first().text.startsWith("Successfully backed up"),
        qPrintable(m_env->boxes->calls().first().text));

    // Into the current local database: its name is proposed; cancelling the name writes nothing.
    auto *tree = w.findChild<QTreeView *>("treeViewDS");
    tree->setCurrentIndex(w.sourceModel()->indexFromNode(w.sourceModel()->addLocalDb("Kept")));
    chooser = password = false;
    chooseFirstBackup(&w, &chooser);
    typePassword(&w, kPassword, &password);
    answerName(&w, QString(), &proposed);
    w.miImportiTunesToLocalDb();
    QVERIFY(chooser);
    QVERIFY(password);
    QCOMPARE(proposed, QString("Kept"));
    QVERIFY(localDbNode(w, "Kept")->children.isEmpty());
    QCOMPARE(m_env->boxes->calls().size(), 1); // no second backup ran
}

void TestMainWindowItunes::backupWithoutMessenger()
{
    // A backup of a phone without the messenger: the job says so; no second box follows.
    QVERIFY(writeBackupFixture(defaultBackupRoot().filePath(kUdid),
        { BackupFixtureEntry::file("HomeDomain", "Library/Preferences/a.plist", "x") }));
    MainWindow w;
    bool chooser = false;
    chooseFirstBackup(&w, &chooser);
    w.miImportiTunes();
    QVERIFY(chooser);
    QCOMPARE(m_env->boxes->calls().size(), 1);
    QVERIFY(m_env->boxes->calls().first().text.contains("Please check if you have installed"));
    QVERIFY(w.sourceModel()->localDbRoot->children.isEmpty());
}

void TestMainWindowItunes::cancelledLoad()
{
    // Enough files that the copy is still running when Cancel is pressed.
    for (int i = 0; i < 1500; ++i) {
        QVERIFY(writeTestFile(m_container + QString("/Documents/attachments/bulk-%1").arg(i),
            QByteArray(512, char(i))));
    }
    BackupFixtureOptions options;
    writeBackup(options);
    MainWindow w;
    bool chooser = false;
    bool cancelled = false;
    chooseFirstBackup(&w, &chooser);
    whenModal<ProgressForm>(&w, [&cancelled](ProgressForm *form) {
        cancelled = true;
        form->cancel();
    });
    w.miImportiTunes();
    QVERIFY(chooser);
    QVERIFY(cancelled);
    QVERIFY2(m_env->boxes->calls().isEmpty(), qPrintable(m_env->boxes->calls().value(0).text));
    QVERIFY(w.sourceModel()->localDbRoot->children.isEmpty());
}

void TestMainWindowItunes::damagedKeybag_data()
{
    QTest::addColumn<int>("kept"); // bytes of the keybag left in Manifest.plist
    QTest::newRow("emptied") << 0;
    QTest::newRow("cut-in-first-wrapped-key") << -2;
}

void TestMainWindowItunes::damagedKeybag()
{
    QFETCH(int, kept);
    BackupFixtureOptions options;
    options.password = kPassword;
    if (kept == -2) {
        QByteArray keybag;
        QVERIFY(writeBackupFixture(m_dir->filePath("whole"), {}, options, &keybag));
        QVERIFY(keybag.indexOf("WPKY") > 0);
        kept = int(keybag.indexOf("WPKY")) + 20;
    }
    options.keybagBytesKept = kept;
    writeBackup(options);

    MainWindow w;
    bool chooser = false;
    bool password = false;
    chooseFirstBackup(&w, &chooser);
    typePassword(&w, kPassword, &password); // the right password
    w.miImportiTunes();
    QVERIFY(chooser);
    QVERIFY(password);
    QCOMPARE(m_env->boxes->calls().size(), 1);
    QVERIFY(m_env->boxes->calls().first().text.contains("keybag cannot be read"));
    QVERIFY(w.sourceModel()->localDbRoot->children.isEmpty());
    QVERIFY(localDatabasesDir().entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}

void TestMainWindowItunes::transferIntoBackup()
{
    BackupFixtureOptions options;
    options.deviceName = "Pocket";
    writeBackup(options);
    const QString backup = defaultBackupRoot().filePath(kUdid);
    const QString manifestPath = backup + "/Manifest.mbdb";
    const QString dbName = hashName(kApp, "Documents/kik.sqlite");
    const QByteArray oldHash = readMbdbThrow(manifestPath).value(dbName).dataHash.bytes;
    QVERIFY(!oldHash.isEmpty());

    // A local database: two messages to alice, whom the phone knows (one a picture with its
    // content file), and one to dana, who is new to it.
    KikFixture local;
    _KikChat *alice = local.addChat(local.addUser(IosKikFixture::alice, "Alice A"));
    local.addMessage(alice, "t1", "from the local store");
    _KikMessage *picture = local.addMessage(alice, "t2", QString(), true);
    picture->content_id = "c-new";
    picture->app_id = "com.kik.ext.gallery";
    picture->attachment.insert("string:file-url", "http://content.example/t2");
    picture->attachment.insert("string:file-name", "IMG_t2.jpg");
    local.addMessage(local.addChat(local.addUser("dana_k7@talk.kik.com", "Dana")), "t3", "hi dana");
    const QDir store(localDatabasesDir().filePath("work"));
    writeLocalStoreThrow(store, local.data);
    const QByteArray content = "the picture's bytes";
    QVERIFY(writeTestFile(store.filePath("files/c-new"), content));

    MainWindow w;
    QCOMPARE(transferWorkIntoFirstBackup(w), 3); // extraction, restore, merge
    QCOMPARE(m_env->boxes->calls().size(), 1);
    QCOMPARE(m_env->boxes->calls().first().text,
        QString("Successfully transferred 3 messages to iPhone."));
    QVERIFY2(!QFileInfo::exists(mirrorOf(backup)), "the temporary mirror is still there");

    // Manifest.mbdb, read afresh: sorted, and every changed file recorded with the hash and size
    // of what the backup now holds under its name.
    QVERIFY2(isSortedManifest(manifestPath), "Manifest.mbdb is not sorted");
    const QHash<QString, MbdbRecord> records = readMbdbThrow(manifestPath);
    for (const QString path :
        { "Documents/kik.sqlite", "Documents/kik.sqlite-shm", "Documents/kik.sqlite-wal",
            "Documents/attachments/c-new", "Documents/content_manager/data_cache/c-new",
            "Documents/content_manager/metadata_cache/c-new" }) {
        const QString name = hashName(kApp, path);
        QVERIFY2(records.contains(name), qPrintable(path + " is not listed"));
        const QByteArray bytes = readTestFile(backup + "/" + name);
        QCOMPARE(records.value(name).dataHash.bytes,
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha1));
        QCOMPARE(records.value(name).size, quint64(bytes.size()));
    }
    QVERIFY(records.value(dbName).dataHash.bytes != oldHash);
    QCOMPARE(
        readTestFile(backup + "/" + hashName(kApp, "Documents/content_manager/data_cache/c-new")),
        content);

    // Loaded back, the backup holds its own messages and the three new ones.
    m_env->boxes->clear();
    bool chooser = false;
    chooseFirstBackup(&w, &chooser);
    answerName(&w, "Again");
    w.miImportiTunes();
    QVERIFY(chooser);
    _AbsDBItemNode *again = localDbNode(w, "Again");
    QVERIFY2(again, qPrintable(m_env->boxes->calls().value(0).text));
    QStringList expected = chatMessageUids(m_container) + QStringList { "t1", "t2", "t3" };
    expected.sort();
    QCOMPARE(sortedUids(again->data), expected);
    for (const _KikMessage *m : again->data.messages()) {
        if (m->uid == "t2") {
            QVERIFY(m->was_me);
            QCOMPARE(m->content_id, QString("c-new"));
            QCOMPARE(m->chat->user->jid, IosKikFixture::alice);
            QCOMPARE(readTestFile(m->contentPath), content);
        } else if (m->uid == "t3") {
            QCOMPARE(m->body, QString("hi dana"));
            QCOMPARE(m->chat->user->jid, QString("dana_k7@talk.kik.com"));
        }
    }
}

void TestMainWindowItunes::transferRefused_data()
{
    QTest::addColumn<QString>("backup");
    QTest::addColumn<int>("icon"); // of the one box
    QTest::addColumn<QString>("text"); // what it starts with
    QTest::addColumn<int>("progressDialogs");
    const QString noKik = "An Error Occurred. <br/><br/>Found no Kik data in your iTunes Backup. "
                          "Please check if you have installed and verified Kik Messenger";
    // Refused before anything is read: the warning, no job.
    QTest::newRow("encrypted") << "encrypted" << int(QMessageBox::Warning)
                               << "Failed to export messages to iTunes backup because your "
                                  "current iTunes backup is encrypted."
                               << 0;
    // The extraction job finds no app and says so itself; the launcher adds nothing.
    QTest::newRow("without-messenger")
        << "without-messenger" << int(QMessageBox::Critical) << noKik << 1;
    // The app's files without its database: the launcher's box.
    QTest::newRow("without-database")
        << "without-database" << int(QMessageBox::Critical) << noKik << 1;
}

void TestMainWindowItunes::transferRefused()
{
    QFETCH(QString, backup);
    QFETCH(int, icon);
    QFETCH(QString, text);
    QFETCH(int, progressDialogs);
    const QString folder = defaultBackupRoot().filePath(kUdid);
    if (backup == "encrypted") {
        BackupFixtureOptions options;
        options.password = kPassword;
        writeBackup(options);
    } else if (backup == "without-messenger") {
        QVERIFY(writeBackupFixture(folder,
            { BackupFixtureEntry::file("HomeDomain", "Library/Preferences/a.plist", "x") }));
    } else {
        QVERIFY(writeBackupFixture(folder,
            { BackupFixtureEntry::dir(kApp, QString()), BackupFixtureEntry::dir(kApp, "Documents"),
                BackupFixtureEntry::file(kApp, "Documents/attachments/c-1", "plist") }));
    }
    QVERIFY(backdateFolder(folder));
    const QStringList before = folderSnapshot(folder);

    KikFixture local;
    local.addMessage(local.addChat(local.addUser(IosKikFixture::alice, "Alice A")), "t1", "hello");
    writeLocalStoreThrow(QDir(localDatabasesDir().filePath("work")), local.data);
    MainWindow w;
    QCOMPARE(transferWorkIntoFirstBackup(w), progressDialogs);
    QCOMPARE(m_env->boxes->calls().size(), 1);
    QCOMPARE(m_env->boxes->calls().first().icon, icon);
    QVERIFY2(m_env->boxes->calls().first().text.startsWith(text),
        qPrintable(m_env->boxes->calls().first().text));
    QCOMPARE(folderSnapshot(folder), before);
    QVERIFY2(!QFileInfo::exists(mirrorOf(folder)), "the temporary mirror is still there");
}

QTEST_MAIN(TestMainWindowItunes)
#include "tst_mainwindow_itunes.moc"
