/*
 * Checks LoadItunesBackupDlg against backups written to disk: which folders it lists and in what
 * order, how a folder picked by hand joins the list, how the chosen backup is handed back, and how
 * names appear in tooltips. init gives each test a new TestHomeDir, a new MessageBoxRecorder and
 * the matching backup root, which the tests share through members. A test writes its backups first
 * and constructs the dialog afterwards, because the rows are expected to be there as soon as the
 * constructor returns. Results are read from the view's model, the recorded boxes and the dialog's
 * result code.
 */
#include "backupfixture.h"
#include "backupmanifest.h"
#include "filedialogrecorder.h"
#include "itemmodelloadbk.h"
#include "loaditunesbackupdlg.h"
#include "messageboxrecorder.h"
#include "plistlibrary.h"
#include "showntext.h"
#include "testenv.h"
#include "translation.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>
#include <sys/time.h>

namespace {

// The gap of two years fixes the expected row order: backups dated kNewer come above those dated
// kOlder in the list.
const QDateTime kOlder(QDate(2014, 3, 2), QTime(8, 0), Qt::UTC);
const QDateTime kNewer(QDate(2016, 9, 20), QTime(18, 45), Qt::UTC);

// A backup of one file whose Manifest.plist carries udid, deviceName and date.
bool writeBackup(
    const QString &folder, const QString &udid, const QString &deviceName, const QDateTime &date)
{
    // Options not set here keep their defaults. No password is set, unlike in the fixtures of the
    // password dialog's test.
    BackupFixtureOptions options;
    options.udid = udid;
    options.deviceName = deviceName;
    options.date = date;
    return writeBackupFixture(
        folder, { BackupFixtureEntry::file("HomeDomain", "a", "b") }, options);
}

// Sets a folder's modification time, which orders the scan of the backup root.
bool setFolderTime(const QString &folder, qint64 secs)
{
    // utimes takes the access time first and the modification time second, both in whole seconds
    // here. Call this after the last file is written into the folder, since creating an entry
    // there sets the modification time again.
    const timeval times[2] = { { time_t(secs), 0 }, { time_t(secs), 0 } };
    return utimes(QFile::encodeName(folder).constData(), times) == 0;
}

QStringList column(const QAbstractItemModel *model, int col)
{
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row)
        out << model->index(row, col).data().toString();
    return out;
}

QTreeView *list(LoadItunesBackupDlg &dlg)
{
    // findChild matches both the type and the object name, so the view has to keep the name
    // "listBackups".
    return dlg.findChild<QTreeView *>("listBackups");
}

void clickAddOther(LoadItunesBackupDlg &dlg)
{
    // The slot is looked up by name at run time, so renaming it or changing its parameter still
    // compiles. Dialog and caller share a thread, which makes the call direct: the slot has
    // finished when this returns.
    QMetaObject::invokeMethod(&dlg, "btnAddOtherClicked", Q_ARG(QString, "#"));
}

} // namespace

class TestLoadItunesBackupDlg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void scanOfTheBackupRoot();
    void addOther_data();
    void addOther();
    void loadTakesTheCurrentRow();
    void namesInToolTipsAreText();

private:
    std::unique_ptr<TestHomeDir> m_home;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    QString m_root;
};

void TestLoadItunesBackupDlg::initTestCase()
{
    QVERIFY(installTranslation());
    QVERIFY(loadPlistLibrary());
}

void TestLoadItunesBackupDlg::init()
{
    m_home = std::make_unique<TestHomeDir>();
    m_boxes = std::make_unique<MessageBoxRecorder>();
    // Asked for again in each test, after the new home exists. The tests rely on an empty root:
    // namesInToolTipsAreText, for one, expects exactly one row.
    m_root = defaultBackupRoot().absolutePath();
}

void TestLoadItunesBackupDlg::cleanup()
{
    // Torn down in the reverse order of init.
    m_boxes.reset();
    m_home.reset();
}

void TestLoadItunesBackupDlg::scanOfTheBackupRoot()
{
    // Folders are scanned oldest first; names run the other way, so name order would differ.
    const QString udidX = "aaaa000000000000000000000000000000000001";
    const QString udidY = "cccc000000000000000000000000000000000002";
    const QString udidZ = "bbbb000000000000000000000000000000000003";
    QVERIFY(writeBackup(m_root + "/" + udidX, udidX, "Xenia", kOlder));
    QVERIFY(writeBackup(m_root + "/" + udidY, udidY, "Yusuf", kNewer));
    QVERIFY(writeBackup(m_root + "/" + udidZ, udidZ, "Zoe", kNewer));
    // Only Manifest.plist: not a backup this program lists, and nothing to report.
    QVERIFY(writeTestFile(m_root + "/plist-only/Manifest.plist",
        readTestFile(m_root + "/" + udidX + "/Manifest.plist")));
    // Both names present, but Manifest.plist cannot be read.
    QVERIFY(writeTestFile(
        m_root + "/broken/Manifest.mbdb", readTestFile(m_root + "/" + udidX + "/Manifest.mbdb")));
    // A folder takes the place of the file: the name Manifest.plist exists, yet opening it for
    // reading as a file fails.
    QVERIFY(QDir().mkpath(m_root + "/broken/Manifest.plist"));
    // Scan order becomes X, Y, Z at t0, t0 + 10 and t0 + 20, while name order would be X, Z, Y
    // (aaaa, bbbb, cccc). The times are set last, because writing into the folders would have
    // changed them.
    const qint64 t0 = 1600000000;
    QVERIFY(setFolderTime(m_root + "/" + udidX, t0));
    QVERIFY(setFolderTime(m_root + "/" + udidY, t0 + 10));
    QVERIFY(setFolderTime(m_root + "/" + udidZ, t0 + 20));

    LoadItunesBackupDlg dlg;
    const QAbstractItemModel *model = list(dlg)->model();
    QCOMPARE(model->columnCount(), 3);
    // Newest backup first, with equal dates left in scan order. Yusuf and Zoe share kNewer and
    // keep their places, and Xenia, scanned first but dated kOlder, drops to the end. Sorting ties
    // by folder name would put Zoe before Yusuf.
    QCOMPARE(column(model, 0), QStringList({ "Yusuf", "Zoe", "Xenia" }));
    QCOMPARE(column(model, 2),
        QStringList({ m_root + "/" + udidY, m_root + "/" + udidZ, m_root + "/" + udidX }));
    QCOMPARE(model->index(0, 1).data().toString(),
        QLocale::system().toString(kNewer, QLocale::ShortFormat));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QString("Backup Date"));
    QVERIFY(dlg.styleSheet().contains("#LoadItunesBackupDlg"));
    QCOMPARE(dlg.styleSheet(), styleSheet());
    // No row is preselected after a scan, so loading without a choice can be told apart from
    // loading the first row.
    QVERIFY(!list(dlg)->currentIndex().isValid());

    // Exactly one box, for the "broken" folder, which also proves that "plist-only" was passed
    // over without a message.
    QCOMPARE(m_boxes->calls().size(), 1);
    QCOMPARE(m_boxes->calls().first().icon, int(QMessageBox::Critical));
    QVERIFY2(m_boxes->calls().first().text.contains("load " + m_root + "/broken error. "),
        qPrintable(m_boxes->calls().first().text));

    // The columns share the width as the header asks: 40, 25 and 35 per cent of width - 80.
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    dlg.resize(680, 400);
    // 680 - 80 leaves 600, of which 40 per cent is 240 and 25 per cent is 150. The resize may need
    // some turns of the event loop, hence the polling for up to two seconds.
    QTRY_COMPARE_WITH_TIMEOUT(list(dlg)->header()->sectionSize(0), 240, 2000);
    QCOMPARE(list(dlg)->header()->sectionSize(1), 150);
}

void TestLoadItunesBackupDlg::addOther_data()
{
    // Folders picked one after another ("" = cancelled); "listed" is the backup in the root.
    QTest::addColumn<QStringList>("picks");
    QTest::addColumn<QStringList>("rows"); // names listed at the end
    QTest::addColumn<QString>("box"); // the one box shown, "" for none
    QTest::newRow("cancelled") << QStringList { "" } << QStringList { "Listed" } << QString();
    // The row reads "Other-other" because the folder name "other" differs from the udid and is
    // added to the device name. "Listed" lies in a folder named after its udid and stands alone.
    QTest::newRow("other-folder-by-date")
        << QStringList { "other" } << QStringList { "Other-other", "Listed" } << QString();
    QTest::newRow("other-folder-twice")
        << QStringList { "other", "other" } << QStringList { "Other-other", "Listed" }
        << "This iTunes Backup has been listed on the left.";
    QTest::newRow("listed-folder-again") << QStringList { "listed" } << QStringList { "Listed" }
                                         << "This iTunes Backup has been listed on the left.";
    QTest::newRow("no-manifest") << QStringList { "empty" } << QStringList { "Listed" }
                                 << "error. Cannot find ";
}

void TestLoadItunesBackupDlg::addOther()
{
    QFETCH(QStringList, picks);
    QFETCH(QStringList, rows);
    QFETCH(QString, box);
    QTemporaryDir elsewhere;
    const QString udid = "dddd000000000000000000000000000000000004";
    QVERIFY(writeBackup(m_root + "/" + udid, udid, "Listed", kOlder));
    // Same udid as the backup in the root, but another folder. Both must be listed, so a repeat is
    // recognised by something other than the udid.
    QVERIFY(writeBackup(elsewhere.filePath("other"), udid, "Other", kNewer));
    QVERIFY(QDir().mkpath(elsewhere.filePath("empty")));

    FileDialogRecorder dialogs;
    LoadItunesBackupDlg dlg;
    for (const QString &pick : picks) {
        if (pick == "listed")
            dialogs.setNextAnswer(m_root + "/" + udid);
        else
            dialogs.setNextAnswer(pick.isEmpty() ? QString() : elsewhere.filePath(pick));
        // The answer has to be set before the click, because the slot opens its folder dialog
        // during this call.
        clickAddOther(dlg);
    }
    QCOMPARE(column(list(dlg)->model(), 0), rows);
    // One dialog per pick, including the cancelled one and the repeats.
    QCOMPARE(dialogs.calls().size(), picks.size());
    QCOMPARE(dialogs.calls().first().kind, FileDialogCall::Directory);
    QCOMPARE(dialogs.calls().first().dir, m_home->path());
    if (box.isEmpty()) {
        QCOMPARE(m_boxes->calls().size(), 0);
    } else {
        QCOMPARE(m_boxes->calls().size(), 1);
        QVERIFY2(
            m_boxes->calls().first().text.contains(box), qPrintable(m_boxes->calls().first().text));
    }
    // A row added by hand becomes the current one.
    const int added = int(rows.indexOf("Other-other"));
    // Where nothing was added, indexOf gives -1, which is also the row of an invalid index. The
    // same comparison therefore checks that cancelled and refused picks leave no current row.
    QCOMPARE(list(dlg)->currentIndex().row(), added);
}

void TestLoadItunesBackupDlg::loadTakesTheCurrentRow()
{
    const QString udidA = "eeee000000000000000000000000000000000005";
    const QString udidB = "ffff000000000000000000000000000000000006";
    QVERIFY(writeBackup(m_root + "/" + udidA, udidA, "Anna", kOlder));
    QVERIFY(writeBackup(m_root + "/" + udidB, udidB, "Ben", kNewer));

    // Declared outside the block so that it is still there once the dialog has been destroyed.
    QSharedPointer<BackupManifest> chosen;
    {
        LoadItunesBackupDlg dlg;
        // Nothing current: a warning, and the dialog stays.
        QTest::mousePress(dlg.findChild<QPushButton *>("btnLoad"), Qt::LeftButton);
        QCOMPARE(m_boxes->calls().size(), 1);
        QCOMPARE(
            m_boxes->calls().first().text, QString("Need to select an iTunes Backup to continue."));
        // Rejected is also the result a QDialog starts with, so this shows that the dialog was not
        // accepted, not that it was closed.
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY(!dlg.selected);

        // A double click loads the row at once.
        const QModelIndex second = list(dlg)->model()->index(1, 0);
        // Row 1 is Anna, the older backup. Taking the second row catches code that would load the
        // first one regardless. The row is made current by hand because emitting doubleClicked
        // does not move the selection as a real click would.
        list(dlg)->setCurrentIndex(second);
        emit list(dlg)->doubleClicked(second);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        chosen = dlg.selected;
    }
    // The copy outlives the dialog, with its Manifest.plist read.
    QVERIFY(chosen);
    QCOMPARE(chosen->info.DeviceName, QString("Anna"));
    QCOMPARE(chosen->folder.absolutePath(), m_root + "/" + udidA);
}

// The device name of a backup's Info.plist and its folder's name are shown as their characters.
void TestLoadItunesBackupDlg::namesInToolTipsAreText()
{
    const QString udid = "abab000000000000000000000000000000000007";
    // Inserted into rich text unescaped, these tags would act as markup and vanish from the text
    // shown.
    const QString name = "<font size=7 color=red>Big</font><img src=\"/dev/zero\">";
    // The "&amp;" catches a missing escape as well: read as HTML it would shrink to a single "&".
    const QString folder = m_root + "/<img src=x>" + udid + "&amp;";
    QVERIFY(writeBackup(folder, udid, name, kOlder));

    LoadItunesBackupDlg dlg;
    const QAbstractItemModel *model = list(dlg)->model();
    QCOMPARE(model->rowCount(), 1);
    // Tested with contains, since the folder name is not the bare udid and the row text may hold
    // more than the device name.
    QVERIFY2(model->index(0, 0).data().toString().contains(name),
        qPrintable(model->index(0, 0).data().toString()));
    QCOMPARE(model->index(0, 2).data().toString(), folder);
    for (int col = 0; col < model->columnCount(); ++col) {
        const QModelIndex index = model->index(0, col);
        // The tooltip reduced to what a reader sees must equal the plain cell text, in all the
        // columns.
        QCOMPARE(shownText(index.data(Qt::ToolTipRole).toString()), index.data().toString());
    }
}

QTEST_MAIN(TestLoadItunesBackupDlg)
#include "tst_loaditunesbackupdlg.moc"
