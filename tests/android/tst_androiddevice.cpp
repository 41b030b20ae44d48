/*
 * Checks how a device record is filled from the phone's "key=value;" text and how names, ids,
 * cache folders and storage addresses are derived from its fields. Most tests set a few fields on
 * a fresh AndroidDevice and compare one derived value, with the cases held in data tables. The
 * cache folder test also needs a temporary data home, and resets the cached data folder before and
 * after using it.
 */
#include "androiddevice.h"
#include "common.h"
#include "testenv.h"

#include <QtTest>

class TestAndroidDevice : public QObject
{
    Q_OBJECT

private slots:
    void parseDeviceInfo_data();
    void parseDeviceInfo();
    void displayName_data();
    void displayName();
    void id();
    void cacheFolderName_data();
    void cacheFolderName();
    void cacheDirIsMadeUnderDataFolder();
    void storagePath();
};

void TestAndroidDevice::parseDeviceInfo_data()
{
    QTest::addColumn<QString>("info");
    QTest::addColumn<QStringList>("expected"); // version, sdk_id, root, model, manufacturer,
                                               // imei, uid, sdk, storage1

    QTest::newRow("all-nine-keys")
        << "version=3;model=Nexus 5;manufacturer=LGE;imei=358240051111110;uid=u-42;sdk=4.4.2;"
           "sdk_id=19;root=1;storage1=/storage/sdcard0;"
        << QStringList { "3", "19", "1", "Nexus 5", "LGE", "358240051111110", "u-42", "4.4.2",
               "/storage/sdcard0" };
    // An unknown key is skipped without disturbing its neighbours, and the last pair counts even
    // without a semicolon. Fields that are not mentioned keep their earlier value, hence
    // "pre-imei".
    QTest::newRow("no-trailing-semicolon-unknown-key")
        << "colour=red;model=X1;root=0"
        << QStringList { "0", "0", "0", "X1", "", "pre-imei", "", "", "" };
    // Text that is no number gives 0 instead of an error.
    QTest::newRow("version-not-a-number")
        << "version=beta;sdk_id=x" << QStringList { "0", "0", "0", "", "", "pre-imei", "", "", "" };
    // Keys are not trimmed: " model" with its leading blank does not match, so the model stays
    // empty while the next pair is still read.
    QTest::newRow("blank-before-key")
        << "version=2; model=Ignored;manufacturer=Acme"
        << QStringList { "2", "0", "0", "", "Acme", "pre-imei", "", "", "" };
    // An empty value does not clear a field, and keys are case-sensitive, so "Model" does not
    // overwrite "M".
    QTest::newRow("empty-value-leaves-field")
        << "imei=;model=M;Model=Other"
        << QStringList { "0", "0", "0", "M", "", "pre-imei", "", "", "" };
    // The last of two equal keys wins. Any non-zero root, here 7, reads as true and is printed as
    // 1.
    QTest::newRow("repeated-key-overwrites")
        << "uid=first;uid=second;root=7"
        << QStringList { "0", "0", "1", "", "", "pre-imei", "second", "", "" };
}

void TestAndroidDevice::parseDeviceInfo()
{
    QFETCH(QString, info);
    QFETCH(QStringList, expected);
    AndroidDevice d;
    // A preset value tells a field that was left alone from one that was set to empty.
    d.imei = "pre-imei";
    d.parseDeviceInfo(info);
    // The order must match the expected lists in the data table; the numbers and the flag become
    // text so that one list comparison covers everything.
    const QStringList got { QString::number(d.version), QString::number(d.sdk_id),
        QString::number(int(d.root)), d.model, d.manufacturer, d.imei, d.uid, d.sdk, d.storage1 };
    QCOMPARE(got, expected);
}

// The blank between the two parts may appear only when both are there.
void TestAndroidDevice::displayName_data()
{
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("expected");
    QTest::newRow("both") << "samsung"
                          << "SM-G900F"
                          << "samsung SM-G900F";
    QTest::newRow("no-model") << "samsung"
                              << ""
                              << "samsung";
    QTest::newRow("only-model") << ""
                                << "Nexus 5"
                                << "Nexus 5";
    QTest::newRow("neither") << ""
                             << ""
                             << "";
}

void TestAndroidDevice::displayName()
{
    QFETCH(QString, manufacturer);
    QFETCH(QString, model);
    QFETCH(QString, expected);
    AndroidDevice d;
    d.manufacturer = manufacturer;
    d.model = model;
    QCOMPARE(d.displayName(), expected);
}

// The same object is asked twice: adb knows a USB phone by its serial, while over WiFi the uid
// takes over once the flag is set.
void TestAndroidDevice::id()
{
    AndroidDevice d;
    d.serial = "SER";
    d.uid = "UID";
    QCOMPARE(d.id(), QString("SER"));
    d.wifi = true;
    QCOMPARE(d.id(), QString("UID"));
}

// An IMEI of harmless characters is used as the folder name unchanged; other values are replaced
// by their MD5 in hex, so the name cannot lead out of the cache folder.
void TestAndroidDevice::cacheFolderName_data()
{
    QTest::addColumn<QString>("imei");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain-imei") << "358240051111110"
                                << "u"
                                << "s"
                                << "358240051111110";
    QTest::newRow("imei-with-dot-dash") << "a.b_c-1"
                                        << "u"
                                        << "s"
                                        << "a.b_c-1";
    QTest::newRow("imei-with-slash") << "../../x"
                                     << "u"
                                     << "s" << md5Hex("../../x");
    // Dots are allowed inside a name, as in "a.b_c-1", but ".." alone would mean the parent folder
    // and is hashed.
    QTest::newRow("imei-dot-dot") << ".."
                                  << "u"
                                  << "s" << md5Hex("..");
    QTest::newRow("imei-with-blank") << "35 82"
                                     << "u"
                                     << "s" << md5Hex("35 82");
    // The fallbacks are hashed in any case: "uid-1" has no forbidden character and is still not
    // used as it is.
    QTest::newRow("no-imei-uses-uid") << ""
                                      << "uid-1"
                                      << "s" << md5Hex("uid-1");
    // With IMEI and uid both empty, the serial is the last resort.
    QTest::newRow("no-imei-no-uid") << ""
                                    << ""
                                    << "SER1" << md5Hex("SER1");
}

void TestAndroidDevice::cacheFolderName()
{
    QFETCH(QString, imei);
    QFETCH(QString, uid);
    QFETCH(QString, serial);
    QFETCH(QString, expected);
    AndroidDevice d;
    d.imei = imei;
    d.uid = uid;
    d.serial = serial;
    QCOMPARE(d.cacheFolderName(), expected);
}

// Asking for the cache folder also creates it. Neither phone has an IMEI, so the folder name comes
// from the hashed uid, and two uids must give two folders.
void TestAndroidDevice::cacheDirIsMadeUnderDataFolder()
{
    TestDataHome home;
    // Without this, dataDir() could still answer with a folder found before the temporary home was
    // set up.
    resetDataDirCache();
    AndroidDevice a, b;
    a.uid = "phone-a";
    b.uid = "phone-b";
    const QDir dirA = a.cacheDir();
    QVERIFY(dirA.exists());
    QCOMPARE(dirA.absolutePath(), dataDir().absoluteFilePath("android_cache/" + md5Hex("phone-a")));
    QVERIFY(isPathInside(home.path(), dirA.absolutePath()));
    // Two phones without an IMEI keep apart.
    QVERIFY(b.cacheDir().absolutePath() != dirA.absolutePath());
    resetDataDirCache();
}

// While storage1 is empty the path starts at /storage/emulated/0; a value reported by the phone
// replaces that root.
void TestAndroidDevice::storagePath()
{
    AndroidDevice d;
    QCOMPARE(d.storagePath("Kik/su"), QUrl("file:///storage/emulated/0/Kik/su"));
    d.storage1 = "/mnt/sdcard";
    QCOMPARE(d.storagePath("Kik/su"), QUrl("file:///mnt/sdcard/Kik/su"));
}

QTEST_GUILESS_MAIN(TestAndroidDevice)
#include "tst_androiddevice.moc"
