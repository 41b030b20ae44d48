/*
 * Checks how a BackupManifest fills its info and display name from a folder's Manifest.plist, how
 * display names and backup ids are derived, and which folder is taken as the default backup root.
 * initTestCase runs once before the tests and loads the stub libraries, so a failed load ends the
 * run before any of them starts. Tests with a matching _data method run once for each of its rows.
 * Each test that touches the disk builds its own temporary folder, so the order of the tests does
 * not matter.
 */
#include "backupfixture.h"
#include "backupmanifest.h"
#include "mobiledeviceloader.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

class TestBackupManifest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsManifestPlist_data();
    void readsManifestPlist();
    void oddManifestPlists_data();
    void oddManifestPlists();
    void missingManifestPlist();
    void displayName_data();
    void displayName();
    void backupId();
    void defaultBackupRoot_data();
    void defaultBackupRoot();
};

void TestBackupManifest::initTestCase()
{
    // Both variables have to be in the environment before mobiledevice_load is called, because the
    // load happens once, here, for the whole process.
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", VINTELBAR_TEST_MD_STUB_DIR);
    qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_TEST_CF_DIR);
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
}

void TestBackupManifest::readsManifestPlist_data()
{
    QTest::addColumn<bool>("xml");
    QTest::addColumn<QString>("password");
    // The two rows change the plist format and the encryption together, so each format is tried
    // with one kind of backup only.
    QTest::newRow("binary-plain") << false << QString();
    QTest::newRow("xml-encrypted") << true << QString("pw");
}

void TestBackupManifest::readsManifestPlist()
{
    QFETCH(bool, xml);
    QFETCH(QString, password);
    QTemporaryDir dir;
    BackupFixtureOptions options;
    options.xmlPlists = xml;
    options.password = password;
    const QString folder = dir.filePath(options.udid);
    QByteArray keybag;
    // The fixture hands back the key bag it wrote, which the encrypted row compares with the one
    // the manifest reads.
    QVERIFY(writeBackupFixture(
        folder, { BackupFixtureEntry::file("HomeDomain", "a", "b") }, options, &keybag));
    BackupManifest m(folder);
    m.loadManifestPlistThrow();
    QCOMPARE(m.info.UniqueDeviceID, options.udid);
    QCOMPARE(m.info.DeviceName, options.deviceName);
    QCOMPARE(m.info.ProductType, QString("iPhone7,2"));
    QCOMPARE(m.info.ProductVersion, QString("9.3.5"));
    QCOMPARE(m.info.SerialNumber, QString("F17QX0XXXXXX"));
    QCOMPARE(m.info.Date.date(), QDate(2015, 6, 1));
    QCOMPARE(m.info.Date.time(), QTime(12, 30, 15));
    QCOMPARE(m.info.IsEncrypted, !password.isEmpty());
    // QCOMPARE treats a null and an empty byte array as equal, so the plain row accepts either.
    QCOMPARE(m.info.BackupKeyBag, password.isEmpty() ? QByteArray() : keybag);
    QCOMPARE(m.displayName, options.deviceName); // the folder is named after the UDID
}

void TestBackupManifest::oddManifestPlists_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("udid");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QString>("display");
    // Contents that cannot be parsed are no error: the load returns normally, the info stays empty
    // and the display name is the bare folder name.
    QTest::newRow("not-a-plist") << QByteArray("this is no property list") << "" << false
                                 << "backup-folder";
    // IsEncrypted counts only as a boolean, so the integer 1 leaves the backup unencrypted. The
    // device name is still read, and as there is no UDID to replace it goes in front of the folder
    // name: "Anna" and "backup-folder" give "Anna-backup-folder".
    QTest::newRow("encrypted-as-number")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                      "<key>IsEncrypted</key><integer>1</integer><key>Lockdown</key><dict>"
                      "<key>DeviceName</key><string>Anna</string></dict></dict></plist>\n")
        << "" << false << "Anna-backup-folder";
    // A Lockdown value of the wrong type costs only the fields inside it; IsEncrypted beside it is
    // still read.
    QTest::newRow("lockdown-not-a-dictionary") << QByteArray(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>IsEncrypted</key><true/><key>Lockdown</key><string>x</string></dict></plist>\n")
                                               << "" << true << "backup-folder";
    // The declaration ends at its own '>': the bracket in the name opens no internal subset.
    QTest::newRow("standard-doctype-bracket-in-name")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
                      "\"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
                      "version=\"1.0\"><dict><key>IsEncrypted</key><false/><key>Lockdown</key>"
                      "<dict><key>UniqueDeviceID</key><string>f1e2d3c4</string>"
                      "<key>DeviceName</key><string>my phone :-[</string></dict></dict></plist>\n")
        << "f1e2d3c4" << false << "my phone :-[-backup-folder";
}

void TestBackupManifest::oddManifestPlists()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, udid);
    QFETCH(bool, encrypted);
    QFETCH(QString, display);
    QTemporaryDir dir;
    // The path has a folder that does not exist yet, so writeTestFile has to create it along with
    // the file.
    QVERIFY(writeTestFile(dir.filePath("backup-folder/Manifest.plist"), contents));
    BackupManifest m(dir.filePath("backup-folder"));
    m.loadManifestPlistThrow();
    QCOMPARE(m.info.UniqueDeviceID, udid);
    QCOMPARE(m.info.IsEncrypted, encrypted);
    // No row's plist holds a date or a key bag, so both must stay unset, even in the row that is
    // marked as encrypted.
    QVERIFY(!m.info.Date.isValid());
    QVERIFY(m.info.BackupKeyBag.isNull());
    QCOMPARE(m.displayName, display);
}

void TestBackupManifest::missingManifestPlist()
{
    QTemporaryDir dir;
    BackupManifest m(dir.path());
    // Values set in advance show that a failed load leaves the object as it was instead of
    // clearing it first.
    m.info.DeviceName = "kept";
    m.displayName = "kept too";
    try {
        m.loadManifestPlistThrow();
        QFAIL("no error");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), "Cannot find " + dir.filePath("Manifest.plist"));
    }
    QCOMPARE(m.info.DeviceName, QString("kept"));
    QCOMPARE(m.displayName, QString("kept too"));

    QVERIFY(QDir(dir.path()).mkdir("Manifest.plist")); // there, but no file to open
    // Here the name exists but is a folder, so a check for existence alone would let it pass;
    // opening it has to fail with the same exception type.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, m.loadManifestPlistThrow());
    QCOMPARE(m.info.DeviceName, QString("kept"));
}

void TestBackupManifest::displayName_data()
{
    QTest::addColumn<QString>("dirName");
    QTest::addColumn<QString>("udid");
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<QString>("expected");
    const QString udid = "f1e2d3c4b5a6978800112233445566778899aabb";
    // The rule behind the rows: each occurrence of the UDID in the folder name is replaced by the
    // device name. If there is none, the device name and a dash go in front of the folder name,
    // and without a device name the folder name stands alone.
    QTest::newRow("folder-is-udid") << udid << udid << "Anna's phone"
                                    << "Anna's phone";
    QTest::newRow("udid-with-date-suffix") << udid + "-20150601-123015" << udid << "Anna's phone"
                                           << "Anna's phone-20150601-123015";
    // Both occurrences are replaced, not just the first: udid_udid becomes "A_A".
    QTest::newRow("udid-twice") << udid + "_" + udid << udid << "A"
                                << "A_A";
    // The search is case-sensitive, so an upper-case folder name counts as unrelated and is kept
    // whole after the dash.
    QTest::newRow("udid-in-other-case") << udid.toUpper() << udid << "A"
                                        << "A-" + udid.toUpper();
    QTest::newRow("unrelated-folder") << "old" << udid << "Anna's phone"
                                      << "Anna's phone-old";
    // An empty device name must not leave a leading dash.
    QTest::newRow("no-udid-no-name") << "old"
                                     << ""
                                     << ""
                                     << "old";
    // An empty UDID needs its own case: QString finds an empty text in every string, and replacing
    // it would put the device name around each letter of "old".
    QTest::newRow("no-udid-with-name") << "old"
                                       << ""
                                       << "Anna's phone"
                                       << "Anna's phone-old";
}

void TestBackupManifest::displayName()
{
    QFETCH(QString, dirName);
    QFETCH(QString, udid);
    QFETCH(QString, deviceName);
    QFETCH(QString, expected);
    QCOMPARE(BackupManifest::makeDisplayName(dirName, udid, deviceName), expected);
}

void TestBackupManifest::backupId()
{
    QTemporaryDir dir;
    const BackupManifest a(dir.path());
    QVERIFY(QDir(dir.path()).mkdir("real"));
    // The link and its target are one folder on disk, which gives two paths to compare below.
    QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("link")));
    const BackupManifest real(dir.filePath("real"));
    const BackupManifest b(dir.filePath("link"));
    const BackupManifest c(dir.path() + "/");
    // The expected id is worked out independently: the MD5 of the absolute path in UTF-8, whose 16
    // bytes make 32 hex digits.
    const QString expected = QCryptographicHash::hash(
        QDir(dir.path()).absolutePath().toUtf8(), QCryptographicHash::Md5)
                                 .toHex();
    QCOMPARE(a.backupId(), expected);
    QCOMPARE(a.backupId().size(), 32);
    QCOMPARE(BackupManifest(dir.path()).backupId(), a.backupId()); // the same path, the same id
    QCOMPARE(c.backupId(), expected); // Qt drops the trailing slash
    QVERIFY(b.backupId() != real.backupId()); // the same folder reached through another path
}

void TestBackupManifest::defaultBackupRoot_data()
{
    QTest::addColumn<bool>("hasRoaming");
    QTest::addColumn<QString>("base");
    QTest::newRow("roaming-folder-exists") << true << "AppData/Roaming";
    // Neither folder exists in this row, yet a path is still expected, so the result is a fallback
    // name and no promise that the folder is there.
    QTest::newRow("no-roaming-folder") << false << "Application Data";
}

void TestBackupManifest::defaultBackupRoot()
{
    QFETCH(bool, hasRoaming);
    QFETCH(QString, base);
    QTemporaryDir home;
    if (hasRoaming)
        QVERIFY(QDir(home.path()).mkpath("AppData/Roaming"));
    // HOME is process-wide, so the old value is kept here and put back before the comparison,
    // which would leave the function early on a mismatch.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    // The leading :: is needed because the test method of the same name hides the free function
    // inside this class.
    const QString root = ::defaultBackupRoot().path();
    qputenv("HOME", oldHome);
    QCOMPARE(root, home.path() + "/" + base + "/Apple Computer/MobileSync/Backup");
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included after the
// class because a Q_OBJECT class defined in a .cpp file has no header for moc to handle.
QTEST_GUILESS_MAIN(TestBackupManifest)
#include "tst_backupmanifest.moc"
