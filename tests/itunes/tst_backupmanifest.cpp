#include "backupfixture.h"
#include "backupmanifest.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

class TestBackupManifest : public QObject
{
    Q_OBJECT

private slots:
    void displayName_data();
    void displayName();
    void backupId();
    void defaultBackupRoot_data();
    void defaultBackupRoot();
};

void TestBackupManifest::displayName_data()
{
    QTest::addColumn<QString>("dirName");
    QTest::addColumn<QString>("udid");
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<QString>("expected");
    const QString udid = "f1e2d3c4b5a6978800112233445566778899aabb";
    QTest::newRow("folder-is-udid") << udid << udid << "Anna's phone"
                                    << "Anna's phone";
    QTest::newRow("udid-with-date-suffix") << udid + "-20150601-123015" << udid << "Anna's phone"
                                           << "Anna's phone-20150601-123015";
    QTest::newRow("udid-twice") << udid + "_" + udid << udid << "A"
                                << "A_A";
    QTest::newRow("udid-in-other-case") << udid.toUpper() << udid << "A"
                                        << "A-" + udid.toUpper();
    QTest::newRow("unrelated-folder") << "old" << udid << "Anna's phone"
                                      << "Anna's phone-old";
    QTest::newRow("no-udid-no-name") << "old"
                                     << ""
                                     << ""
                                     << "old";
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
    QVERIFY(QFile::link(dir.filePath("real"), dir.filePath("link")));
    const BackupManifest real(dir.filePath("real"));
    const BackupManifest b(dir.filePath("link"));
    const BackupManifest c(dir.path() + "/");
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
    QTest::newRow("no-roaming-folder") << false << "Application Data";
}

void TestBackupManifest::defaultBackupRoot()
{
    QFETCH(bool, hasRoaming);
    QFETCH(QString, base);
    QTemporaryDir home;
    if (hasRoaming)
        QVERIFY(QDir(home.path()).mkpath("AppData/Roaming"));
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    const QString root = ::defaultBackupRoot().path();
    qputenv("HOME", oldHome);
    QCOMPARE(root, home.path() + "/" + base + "/Apple Computer/MobileSync/Backup");
}

QTEST_GUILESS_MAIN(TestBackupManifest)
#include "tst_backupmanifest.moc"
