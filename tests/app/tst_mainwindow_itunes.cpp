// Loading an iTunes backup on this computer into a local database: the chooser, the password
// dialog, the load job and the backup into a local database, driven through the window.

#include "backupfixture.h"
#include "backupmanifest.h"
#include "common.h"
#include "ioskikdb.h"
#include "ioskikfixture.h"
#include "itemmodelmain.h"
#include "kikfixture.h"
#include "loaditunesbackupdlg.h"
#include "localdbanswer.h"
#include "mainwindow.h"
#include "mobiledeviceloader.h"
#include "passcodedlg.h"
#include "progressform.h"
#include "translation.h"
#include "whenmodal.h"
#include "windowtestenv.h"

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
    KikMessageList expected;
    KikDataPtr container;
    {
        IOSKikDb db { QDir(m_container) };
        db.loadThrow(container);
        db.close();
    }
    for (_KikMessage *m : container.messages()) {
        if (m->chat)
            expected << m;
    }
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
    QCOMPARE(sortedUids(node->data), sortedUids(expected));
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

QTEST_MAIN(TestMainWindowItunes)
#include "tst_mainwindow_itunes.moc"
