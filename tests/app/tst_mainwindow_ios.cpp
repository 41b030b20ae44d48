// iPhones arriving in the window: loaded straight from the simulated phone's container, or,
// when the phone refuses house_arrest, through a fresh backup made by the stand-in backup tool
// over the fake idevicebackup2.

#include "afcprotocol.h"
#include "backupfixture.h"
#include "fakebackuptool.h"
#include "ioskikdb.h"
#include "ioskikfixture.h"
#include "itemmodelmain.h"
#include "kikfixture.h"
#include "mainwindow.h"
#include "mobiledeviceloader.h"
#include "passcodedlg.h"
#include "simphone.h"
#include "simulatediphone.h"
#include "whenmodal.h"
#include "windowtestenv.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A new phone for every test: nothing of an earlier test's phone can come back.
char kUdid[] = "00008030-0000000000000b00";
// Counts the phones made so far; init prints it as two hex digits into the end of kUdid, which
// leaves room for 255 different phones.
int g_phoneCount = 0;
const QString kApp = QStringLiteral("AppDomain-com.kik.chat");
const QString kPassword = QStringLiteral("s3cret pass");

// Returns the first iPhone under the device root, or null when there is none. A node goes away
// when its phone is detached, so look it up again after a reattach and do not keep the pointer.
_IOSDeviceItemNode *iPhoneNode(MainWindow &w)
{
    for (AbsTreeItemModel::_ItemNode *child : w.sourceModel()->deviceRoot->children) {
        if (child->type == NodeIOSDevice)
            return static_cast<_IOSDeviceItemNode *>(child);
    }
    return nullptr;
}

} // namespace

// All tests share one window and its recorded boxes, while the phone, its container and the
// temporary folder are new for each. Tests arrange the phone's files and services first, then call
// attach, then wait for a node in the tree or a box. The notes box comes first, so an error is
// looked for at index 1.
class TestMainWindowIos : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void directRoute();
    void emptyDatabaseAddsNoNode();
    void iCloudBackupOnStopsTheBackupRoute();
    void backupRoute_data();
    void backupRoute();
    void failingBackupTool_data();
    void failingBackupTool();
    void backupErrorShowsPathAsText();

private:
    void attach();
    void prepareBackup(const QString &password);
    QStringList expectedUids();

    std::unique_ptr<WindowTestEnv> m_env;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_container;
    AMDeviceRef m_phone = nullptr;
};

void TestMainWindowIos::initTestCase()
{
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
    setAfcTimeoutMsForTests(kPeerIdleMs);
    // No tip box in the middle of a test: the shared window would show it 10 s after it opened,
    // a box too many for a slow run.
    MainWindow::setUsbTipsDelay(-1);
    // One window for all: every window subscribes to the phones' notifications anew.
    m_env = std::make_unique<WindowTestEnv>();
    m_window = std::make_unique<MainWindow>();
}

void TestMainWindowIos::cleanupTestCase()
{
    m_window.reset();
    m_env.reset();
}

void TestMainWindowIos::init()
{
    simphone_reset();
    ++g_phoneCount;
    // Overwrites the last two characters and the terminator: the first phone ends in b01, the
    // tenth in b0a.
    qsnprintf(kUdid + sizeof(kUdid) - 3, 3, "%02x", g_phoneCount);
    // The boxes outlive a test because m_env is shared; without this the size checks would count
    // earlier ones.
    m_env->boxes->clear();
    m_dir = std::make_unique<QTemporaryDir>();
    m_container = m_dir->filePath("container");
    // The backup work folder lies in the test's folder.
    m_phone = prepareSimulatedIPhone(kUdid, m_container, m_dir->path());
    QVERIFY(m_phone);
}

void TestMainWindowIos::cleanup()
{
    // A phone left attached would arrive again at the next window's subscription.
    if (m_phone)
        simphone_detach(m_phone);
    simphone_drain();
    // The window is shared, so the node has to be gone before the next test begins, or iPhoneNode
    // would find the old phone. Only then may the folder holding the container be removed.
    QTRY_VERIFY_WITH_TIMEOUT(!iPhoneNode(*m_window), kWindowWaitMs);
    simphone_reset();
    m_dir.reset();
}

// Announces the phone and delivers the notification, but does not wait for loading. Callers poll
// for the node or the box with the QTRY macros.
void TestMainWindowIos::attach()
{
    simphone_attach(kUdid);
    simphone_drain();
}

QStringList TestMainWindowIos::expectedUids()
{
    // Read from a copy: opening the container's database would fold its -wal in.
    const QString copy = m_dir->filePath("expected");
    // The -wal must come along, since it holds messages not yet in the main file. The -shm is left
    // out: SQLite rebuilds it from the -wal.
    for (const char *name : { "kik.sqlite", "kik.sqlite-wal" })
        writeTestFile(copy + "/Documents/" + name, readTestFile(m_container + "/Documents/" + name));
    IOSKikDb db{ QDir(copy) };
    KikDataPtr data;
    db.loadThrow(data);
    db.close();
    return sortedUids(data);
}

// The backup the fake idevicebackup2 hands over: the container as the app's domain.
void TestMainWindowIos::prepareBackup(const QString &password)
{
    BackupFixtureOptions options;
    options.udid = kUdid;
    options.password = password;
    QVERIFY(writeBackupFixture(
        m_dir->filePath("prepared"), backupFixtureEntriesOf(kApp, m_container), options));
}

void TestMainWindowIos::directRoute()
{
    // Present only to show that it stays unused: the direct route must not start a backup.
    FakeBackupTool tool;
    MainWindow &w = *m_window;
    attach();
    QTRY_VERIFY_WITH_TIMEOUT(iPhoneNode(w) && !iPhoneNode(w)->children.isEmpty(), kWindowWaitMs);
    _IOSDeviceItemNode *node = iPhoneNode(w);
    QCOMPARE(node->device.deviceName, QString("Pocket"));
    QCOMPARE(sortedUids(node->data), expectedUids());
    QVERIFY(sortedUids(node->data).contains("u4")); // a message only in the -wal
    QVERIFY(!m_env->boxes->calls().isEmpty());
    QVERIFY(m_env->boxes->calls().first().text.contains("<b>Notes:</b>"));
    QCOMPARE(m_env->boxes->calls().size(), 1);
    QVERIFY(tool.calls().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(
        AbsTreeItemModel::nodeFromIndex(w.findChild<QTreeView *>("treeViewDS")->currentIndex()),
        node, kWindowWaitMs);

    // Away and back: the database files come again, the unchanged media do not.
    simphone_detach(m_phone);
    simphone_drain();
    QTRY_VERIFY_WITH_TIMEOUT(!iPhoneNode(w), kWindowWaitMs);
    // Counts file opens from here on. After the second attach the difference has to equal the
    // database files present, for example 2 if there is no -shm, so one more would mean that a
    // media file was fetched again.
    const int opens = simphone_afc_count(m_phone, AFC_OP_FILE_OPEN);
    int dbFiles = 0;
    for (const char *name : { "kik.sqlite", "kik.sqlite-shm", "kik.sqlite-wal" })
        dbFiles += QFileInfo::exists(m_container + "/Documents/" + name) ? 1 : 0;
    attach();
    QTRY_VERIFY_WITH_TIMEOUT(iPhoneNode(w) && !iPhoneNode(w)->children.isEmpty(), kWindowWaitMs);
    QCOMPARE(simphone_afc_count(m_phone, AFC_OP_FILE_OPEN) - opens, dbFiles);
    QCOMPARE(sortedUids(iPhoneNode(w)->data), expectedUids());
}

void TestMainWindowIos::emptyDatabaseAddsNoNode()
{
    QVERIFY(writeTestFile(m_container + "/Documents/kik.sqlite", ""));
    QFile::remove(m_container + "/Documents/kik.sqlite-wal");
    MainWindow &w = *m_window;
    attach();
    QTRY_VERIFY_WITH_TIMEOUT(m_env->boxes->calls().size() == 2, kWindowWaitMs);
    QVERIFY(m_env->boxes->calls().at(1).text.contains(
        "Failded to load messages, please reinstall and verify Kik on your iPhone to try again."));
    QVERIFY(!iPhoneNode(w));
    // Loading has to stop at the database: no attachments folder in the cache means no media were
    // fetched for it.
    QVERIFY(!QFileInfo::exists(dataDir().filePath(QString("ios_cache/%1/com.kik.chat/Documents/attachments").arg(kUdid))));
}

void TestMainWindowIos::iCloudBackupOnStopsTheBackupRoute()
{
    FakeBackupTool tool;
    // Refusing this service closes the direct route, which makes the window turn to a backup.
    simphone_refuse_service(m_phone, "com.apple.mobile.house_arrest", 0xe800001a);
    const QByteArray backup = lockdownPlist({}, { { "CloudBackupEnabled", true } });
    QCOMPARE(simphone_set_domain(m_phone, "com.apple.mobile.backup", backup.constData(), size_t(backup.size())), 0);
    MainWindow &w = *m_window;
    attach();
    QTRY_VERIFY_WITH_TIMEOUT(m_env->boxes->calls().size() == 2, kWindowWaitMs);
    QVERIFY(m_env->boxes->calls().at(1).text.contains("turn off iCloud backup"));
    // Nothing signals that something did not happen, so a short wait gives a wrongly started
    // backup or a late node time to show.
    QTest::qWait(50);
    QVERIFY(!iPhoneNode(w));
    QVERIFY(tool.calls().isEmpty());
}

void TestMainWindowIos::backupRoute_data()
{
    QTest::addColumn<QString>("password"); // empty: not encrypted
    QTest::addColumn<QString>("typed"); // empty: Cancel in the password dialog
    QTest::newRow("plain") << QString() << QString();
    QTest::newRow("encrypted-right-password") << kPassword << kPassword;
    QTest::newRow("encrypted-cancel") << kPassword << QString();
}

void TestMainWindowIos::backupRoute()
{
    QFETCH(QString, password);
    QFETCH(QString, typed);
    FakeBackupTool tool;
    prepareBackup(password);
    FakeBackupTool::Reply reply;
    reply.out = "Backup Successful.\n";
    reply.sourceFolder = m_dir->filePath("prepared");
    tool.setReply(kUdid, reply);
    simphone_refuse_service(m_phone, "com.apple.mobile.house_arrest", 0xe800001a);

    MainWindow &w = *m_window;
    bool asked = false;
    // Set up before attach, since the dialog comes up while the test is waiting. The plain row
    // sets no watcher because no dialog is expected there.
    if (!password.isEmpty()) {
        whenModal<PasscodeDlg>(&w, [&](PasscodeDlg *dlg) {
            asked = true;
            if (typed.isEmpty()) {
                QTest::mousePress(dlg->findChild<QPushButton *>("btnCancel"), Qt::LeftButton);
                return;
            }
            dlg->findChild<QLineEdit *>("txtPasscode")->setText(typed);
            QTest::mousePress(dlg->findChild<QPushButton *>("btnOK"), Qt::LeftButton);
        });
    }
    attach();
    const QString workDir = m_dir->filePath("__quillmarten_iosbk_temp");
    QTRY_COMPARE_WITH_TIMEOUT(tool.calls().size(), 1, kWindowWaitMs);
    // The window must call the tool once, with exactly these arguments. The folder passed is the
    // work folder itself; the backup then lies in a subfolder named after the udid.
    QCOMPARE(tool.calls().first(), QStringList({ "-u", kUdid, "backup", workDir }));
    // Cancelling ends the import quietly: no node and no error box. The extra 200 ms let a late
    // node or box show up before the check.
    if (!password.isEmpty() && typed.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(asked, kWindowWaitMs);
        QTest::qWait(200);
        QVERIFY(!iPhoneNode(w));
        QCOMPARE(m_env->boxes->calls().size(), 1); // the notes only
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(iPhoneNode(w) && !iPhoneNode(w)->children.isEmpty(), kWindowWaitMs);
    QCOMPARE(asked, !password.isEmpty());
    QCOMPARE(sortedUids(iPhoneNode(w)->data), expectedUids());
    QCOMPARE(m_env->boxes->calls().size(), 1);
    QVERIFY(QFileInfo::exists(workDir + "/" + kUdid + "/Manifest.mbdb"));
}

void TestMainWindowIos::failingBackupTool_data()
{
    QTest::addColumn<QString>("err");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("box");
    // An error line the window knows gets advice of its own. With no error text, as in the next
    // row, the box falls back to the exit code.
    QTest::newRow("connection-lost") << "ERROR: connection to device LOST\n" << 1
                                     << "Connection to device lost. Please try the following solutions";
    QTest::newRow("silent-exit-1") << QString() << 1 << "idevicebackup2 exited with code 1";
}

void TestMainWindowIos::failingBackupTool()
{
    QFETCH(QString, err);
    QFETCH(int, exitCode);
    QFETCH(QString, box);
    FakeBackupTool tool;
    prepareBackup(QString());
    FakeBackupTool::Reply reply;
    reply.err = err;
    reply.exitCode = exitCode;
    // A complete backup is offered even though the tool exits with 1. The exit code has to win: no
    // node appears, and the udid's folder is gone from the work folder.
    reply.sourceFolder = m_dir->filePath("prepared");
    tool.setReply(kUdid, reply);
    simphone_refuse_service(m_phone, "com.apple.mobile.house_arrest", 0xe800001a);
    MainWindow &w = *m_window;
    attach();
    QTRY_VERIFY_WITH_TIMEOUT(m_env->boxes->calls().size() == 2, kWindowWaitMs);
    QVERIFY2(m_env->boxes->calls().at(1).text.contains(box), qPrintable(m_env->boxes->calls().at(1).text));
    QVERIFY(!iPhoneNode(w));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("__quillmarten_iosbk_temp/") + kUdid));
}

// A backup that did not arrive: the error box names its folder, whose characters are shown as
// they are.
void TestMainWindowIos::backupErrorShowsPathAsText()
{
    FakeBackupTool tool;
    const QString workRoot = m_dir->filePath("<b>work</b>");
    QVERIFY(QDir().mkpath(workRoot));
    // This file names the folder in which the work folder is made. It has to be written before
    // attach, and it moves the work folder from m_dir into the oddly named subfolder.
    QVERIFY(writeTestFile(dataDir().filePath("__quillmarten_iosbk_temp.path"), workRoot.toUtf8()));
    FakeBackupTool::Reply reply;
    reply.out = "Backup Successful.\n"; // and no backup in the folder
    tool.setReply(kUdid, reply);
    simphone_refuse_service(m_phone, "com.apple.mobile.house_arrest", 0xe800001a);
    MainWindow &w = *m_window;
    attach();
    QTRY_VERIFY_WITH_TIMEOUT(m_env->boxes->calls().size() == 2, kWindowWaitMs);
    const QString text = m_env->boxes->calls().at(1).text;
    const QString missing = workRoot + "/__quillmarten_iosbk_temp/" + kUdid + "/Manifest.plist";
    // The box text is read as HTML, as the bold notes heading shows, so each < of the path has to
    // arrive as an entity; a raw tag would vanish from the path shown. The next check looks for
    // the raw form anywhere in the text.
    QVERIFY2(text.contains("Cannot find " + htmlEscape(missing)), qPrintable(text));
    QVERIFY2(!text.contains("<b>work"), qPrintable(text));
    QVERIFY(!iPhoneNode(w));
}

QTEST_MAIN(TestMainWindowIos)
#include "tst_mainwindow_ios.moc"
