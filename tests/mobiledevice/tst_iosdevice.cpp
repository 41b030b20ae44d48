// The iPhone record: reading it from a phone, its cache folders and the backup-settings check.

#include "common.h"
#include "iosdevice.h"
#include "messageboxrecorder.h"
#include "mobiledeviceloader.h"
#include "simphone.h"
#include "testenv.h"

#include <QImage>
#include <QMessageBox>
#include <QTest>

namespace {

// Wraps ready-made key and value elements into a complete property list. The entries are inserted
// unescaped, so callers must pass valid XML.
QByteArray xmlDict(const QByteArray &entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries
        + "</dict></plist>";
}

// Gives the simulated phone the values of one domain; a null domain stands for the general device
// values. A failing QVERIFY returns from this helper alone, so the calling test runs on although
// it is already marked as failed.
void setDomain(AMDeviceRef phone, const char *domain, const QByteArray &entries)
{
    const QByteArray xml = xmlDict(entries);
    QVERIFY(simphone_set_domain(phone, domain, xml.constData(), size_t(xml.size())) == 0);
}

// Both texts are compared whole, markup included, so a change of wording or picture name in the
// check has to be made here too.
const QString kICloudBox = QStringLiteral(
    "Failed to transfer data to device. Please turn off iCloud backup on your iPhone to try "
    "again.<br/><br/><img src=\":res/close_icloudbk.jpg\"/>");
const QString kEncryptionBox = QStringLiteral(
    "Failed to transfer data to device. Your iTunes backup is encrypted. Please run iTunes on "
    "computer and then uncheck \"Encrypt iPhone backup\" option to try again.<br/><br/><img "
    "src=\":res/close_itunesbkenc.jpg\"/>");

} // namespace

class TestIOSDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fromDeviceReadsFiveValues();
    void illegalUdidIsRefused_data();
    void illegalUdidIsRefused();
    void udidRule_data();
    void udidRule();
    void cacheFoldersPerPhone();
    void checkBackupSettings_data();
    void checkBackupSettings();
    void warningPicturesAreResources();
    void versionNumbers_data();
    void versionNumbers();

private:
    // Owned by the test: created in init and deleted in cleanup, so no case sees the folders of
    // another.
    TestDataHome *m_home = nullptr;
};

void TestIOSDevice::initTestCase()
{
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
}

// The data folder cache is reset after the new home exists, so that the next dataDir call works
// the path out again instead of returning the previous case's folder.
void TestIOSDevice::init()
{
    simphone_reset();
    m_home = new TestDataHome;
    resetDataDirCache();
}

void TestIOSDevice::cleanup()
{
    delete m_home;
    m_home = nullptr;
    // Forgets the path below the home that has just been deleted.
    resetDataDirCache();
}

// Four of the five values are set on the phone. The country code is left out on purpose to show
// that a missing value does not make the read fail.
void TestIOSDevice::fromDeviceReadsFiveValues()
{
    AMDeviceRef phone = simphone_attach("00008030-001A2B3C4D5E6F70");
    setDomain(phone, nullptr,
        "<key>UniqueDeviceID</key><string>00008030-001A2B3C4D5E6F70</string>"
        "<key>DeviceName</key><string>Ann</string>"
        "<key>ProductVersion</key><string>9.3.1</string>"
        "<key>ProductType</key><string>iPhone8,1</string>");
    const IOSDevice d = IOSDevice::fromDeviceThrow(phone);
    QCOMPARE(d.device, phone);
    QCOMPARE(d.udid, QStringLiteral("00008030-001A2B3C4D5E6F70"));
    QCOMPARE(d.deviceName, QStringLiteral("Ann"));
    QCOMPARE(d.productVersion, QStringLiteral("9.3.1"));
    QCOMPARE(d.productType, QStringLiteral("iPhone8,1"));
    // A value the phone does not report is an empty field.
    QVERIFY(d.countryCode.isEmpty());
    // The read must close each connection it opens, or the phone would stay in use.
    QCOMPARE(simphone_open_connections(phone), 0);
}

// The virtual_ prefix is legal for backup records, as udidRule shows, but a connected phone may
// not report it. The null array in the last row means that the phone reports no identifier.
void TestIOSDevice::illegalUdidIsRefused_data()
{
    QTest::addColumn<QByteArray>("udid");
    QTest::newRow("parent") << QByteArray("../../evil");
    QTest::newRow("separator") << QByteArray("abc/def");
    QTest::newRow("virtual-prefix") << QByteArray("virtual_0123abcd");
    QTest::newRow("missing") << QByteArray();
}

void TestIOSDevice::illegalUdidIsRefused()
{
    QFETCH(QByteArray, udid);
    AMDeviceRef phone = simphone_attach("00008030-00000000000000BB");
    // A null udid leaves the UniqueDeviceID key out entirely and sends just a name, which differs
    // from sending an empty string.
    setDomain(phone, nullptr,
        udid.isNull() ? QByteArray("<key>DeviceName</key><string>Ann</string>")
                      : "<key>UniqueDeviceID</key><string>" + udid + "</string>");
    QString text;
    try {
        IOSDevice::fromDeviceThrow(phone);
    } catch (const std::runtime_error &e) {
        text = QString::fromUtf8(e.what());
    }
    QCOMPARE(text, QStringLiteral("The iPhone reported an invalid device identifier."));
    // The refusal must come before any folder is made. Joined to a folder below ios_cache's
    // parent, ../../evil would climb out of the data folder, so the test home is searched for it
    // too.
    QVERIFY(!QFileInfo::exists(dataDir().absoluteFilePath(QStringLiteral("ios_cache"))));
    QVERIFY(!QFileInfo::exists(QDir(m_home->path()).absoluteFilePath(QStringLiteral("evil"))));
}

// A valid identifier has 1 to 64 characters, hex digits in either case with dashes allowed, or the
// virtual_ prefix followed by at least one digit. The value becomes a folder name, so separators
// and dots are refused.
void TestIOSDevice::udidRule_data()
{
    QTest::addColumn<QString>("udid");
    QTest::addColumn<bool>("valid");
    QTest::newRow("classic-40") << QStringLiteral("0123456789abcdef0123456789ABCDEF01234567")
                                << true;
    QTest::newRow("dashed-25") << QStringLiteral("00008030-001A2B3C4D5E6F70") << true;
    QTest::newRow("backup-record") << QStringLiteral("virtual_0123456789abcdef") << true;
    QTest::newRow("one-digit") << QStringLiteral("a") << true;
    QTest::newRow("sixty-four") << QString(64, QLatin1Char('f')) << true;
    QTest::newRow("sixty-five") << QString(65, QLatin1Char('f')) << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("virtual-only") << QStringLiteral("virtual_") << false;
    QTest::newRow("dot-dot") << QStringLiteral("..") << false;
    QTest::newRow("non-hex") << QStringLiteral("00008030-XYZ") << false;
    // In many regular expressions $ also matches before a final line break, so a pattern anchored
    // that way would let this value through.
    QTest::newRow("newline") << QStringLiteral("abcd\n") << false;
    QTest::newRow("backslash") << QStringLiteral("ab\\cd") << false;
}

void TestIOSDevice::udidRule()
{
    QFETCH(QString, udid);
    QFETCH(bool, valid);
    QCOMPARE(IOSDevice::isValidUdid(udid), valid);
    IOSDevice d;
    d.udid = udid;
    bool threw = false;
    try {
        d.cacheDir();
    } catch (const std::runtime_error &) {
        threw = true;
    }
    // cacheDir must apply the same rule as isValidUdid: it throws for exactly those values that
    // the rule refuses.
    QCOMPARE(threw, !valid);
}

void TestIOSDevice::cacheFoldersPerPhone()
{
    IOSDevice first;
    first.udid = QStringLiteral("00008030-0000000000000001");
    IOSDevice second;
    second.udid = QStringLiteral("00008030-0000000000000002");
    const QString root = dataDir().absoluteFilePath(QStringLiteral("ios_cache"));
    QCOMPARE(first.cacheDir().absolutePath(), root + QStringLiteral("/") + first.udid);
    // Asking for the cache folder also creates it, unlike kikCacheDir further down.
    QVERIFY(first.cacheDir().exists());
    QVERIFY(second.cacheDir().exists());
    QVERIFY(first.cacheDir() != second.cacheDir());

    // The mirror folder is named, not made; a file left in the cache is found again.
    const QDir mirror = first.kikCacheDir();
    QCOMPARE(
        mirror.absolutePath(), first.cacheDir().absoluteFilePath(QStringLiteral("com.kik.chat")));
    QVERIFY(!mirror.exists());
    QVERIFY(writeTestFile(first.cacheDir().absoluteFilePath(QStringLiteral("marker")), "x"));
    // A second record with the same identifier must lead to the same folder, since the path
    // depends on the identifier and not on the object.
    IOSDevice again;
    again.udid = first.udid;
    QVERIFY(QFileInfo::exists(again.cacheDir().absoluteFilePath(QStringLiteral("marker"))));
}

// The check returns false and shows one box when a setting it was asked about is on. iCloud backup
// is looked at first, so with both on and both checked just the iCloud box appears.
void TestIOSDevice::checkBackupSettings_data()
{
    QTest::addColumn<QByteArray>("backupDomain"); // entries; null: the phone has no such domain
    QTest::addColumn<bool>("refuseSession");
    QTest::addColumn<bool>("checkICloud");
    QTest::addColumn<bool>("checkEncryption");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("box"); // empty: no box

    const QByteArray both = "<key>CloudBackupEnabled</key><true/><key>WillEncrypt</key><true/>";
    const QByteArray encryptOnly
        = "<key>CloudBackupEnabled</key><false/><key>WillEncrypt</key><true/>";
    QTest::newRow("both-on-checked-both") << both << false << true << true << false << kICloudBox;
    QTest::newRow("both-on-checked-encryption-only")
        << both << false << false << true << false << kEncryptionBox;
    // The encryption setting is on but was not asked about, so the result is true and no box
    // appears.
    QTest::newRow("encryption-on-checked-icloud-only")
        << encryptOnly << false << true << false << true << QString();
    QTest::newRow("encryption-on-checked-both")
        << encryptOnly << false << true << true << false << kEncryptionBox;
    // The setting counts as on only when it is a real boolean; the integer 1 is not taken as true.
    QTest::newRow("icloud-as-number")
        << QByteArray("<key>CloudBackupEnabled</key><integer>1</integer>") << false << true << true
        << true << QString();
    QTest::newRow("both-off") << QByteArray("<key>CloudBackupEnabled</key><false/>") << false
                              << true << true << true << QString();
    // A phone that cannot answer is not held back: a missing domain and a refused session both
    // give true without a box.
    QTest::newRow("no-backup-domain") << QByteArray() << false << true << true << true << QString();
    QTest::newRow("session-refused") << both << true << true << true << true << QString();
}

void TestIOSDevice::checkBackupSettings()
{
    QFETCH(QByteArray, backupDomain);
    QFETCH(bool, refuseSession);
    QFETCH(bool, checkICloud);
    QFETCH(bool, checkEncryption);
    QFETCH(bool, result);
    QFETCH(QString, box);

    IOSDevice d;
    d.udid = QStringLiteral("00008030-0000000000000003");
    d.device = simphone_attach(qPrintable(d.udid));
    // A null array leaves the domain unset, which is a different case from a domain without
    // entries.
    if (!backupDomain.isNull())
        setDomain(d.device, "com.apple.mobile.backup", backupDomain);
    // Makes the next AMDeviceConnect on this phone fail, so the check cannot read the settings at
    // all.
    if (refuseSession)
        simphone_fail_next(d.device, "AMDeviceConnect", int(0xE8000084u));

    // The recorder has to exist before the check runs, so that it catches the box and the test
    // does not wait for a click.
    MessageBoxRecorder boxes;
    QCOMPARE(d.checkBackupSettings(checkICloud, checkEncryption), result);
    if (box.isEmpty()) {
        QVERIFY(boxes.calls().isEmpty());
    } else {
        QCOMPARE(boxes.calls().size(), 1);
        QCOMPARE(boxes.calls().first().icon, int(QMessageBox::Warning));
        QCOMPARE(boxes.calls().first().text, box);
        QCOMPARE(boxes.calls().first().buttons, int(QMessageBox::Ok));
    }
    // The connection must be closed on each path, including the ones that show a box.
    QCOMPARE(simphone_open_connections(d.device), 0);
}

void TestIOSDevice::warningPicturesAreResources()
{
    // The check registers its pictures; the boxes show them by these names.
    IOSDevice d;
    d.udid = QStringLiteral("00008030-0000000000000004");
    d.device = simphone_attach(qPrintable(d.udid));
    MessageBoxRecorder boxes;
    // This phone has no backup domain, so no box is shown, yet the pictures must be registered all
    // the same.
    d.checkBackupSettings(true, true);
    for (const char *name : { ":res/close_icloudbk.jpg", ":res/close_itunesbkenc.jpg" }) {
        QImage picture(QString::fromLatin1(name));
        QVERIFY2(!picture.isNull(), name);
        QVERIFY(picture.width() > 100);
    }
}

// Each run of digits becomes one number and all other characters separate them, so 12.4b2 gives
// 12, 4 and 2. An empty version gives an empty list, so callers must check the size before they
// take a part.
void TestIOSDevice::versionNumbers_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QList<int>>("numbers");
    QTest::newRow("three") << QStringLiteral("9.3.1") << QList<int> { 9, 3, 1 };
    QTest::newRow("two") << QStringLiteral("10.0") << QList<int> { 10, 0 };
    QTest::newRow("empty") << QString() << QList<int> {};
    QTest::newRow("suffix") << QStringLiteral("12.4b2") << QList<int> { 12, 4, 2 };
}

void TestIOSDevice::versionNumbers()
{
    QFETCH(QString, version);
    QFETCH(QList<int>, numbers);
    IOSDevice d;
    d.productVersion = version;
    QCOMPARE(d.versionNumbers(), numbers);
}

// Message boxes need a full application object, so this test does not use the GUI-less main.
QTEST_MAIN(TestIOSDevice)
#include "tst_iosdevice.moc"
