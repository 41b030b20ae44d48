// Photos and thumbnails of a simulated phone by asset identifier: fetching the Photos library
// copy once, copying single files through the download cache, and a cancel during the fetch.

#include "afcprotocol.h"
#include "afctestutil.h"
#include "common.h"
#include "iosassetcache.h"
#include "iosdevice.h"
#include "mobiledeviceloader.h"
#include "photosdbfixture.h"
#include "recordingreporter.h"
#include "simphone.h"
#include "sqlitefixture.h"
#include "testenv.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

namespace {

const char kUdid[] = "00008030-00000000000a55e7";
const QString kPhoto = QStringLiteral("PHOTO-1");
const QString kVideo = QStringLiteral("VIDEO-2");
const QString kCloud = QStringLiteral("CLOUD-3");
const QString kGone = QStringLiteral("GONE-4");
const QString kLate = QStringLiteral("LATE-5"); // committed into the -wal only

QList<PhotoAsset> libraryAssets()
{
    const QString dcim = QStringLiteral("DCIM/100APPLE");
    return {
        // 1500000007 seconds after 1970.
        { kPhoto, dcim, QStringLiteral("IMG_0001.JPG"), 0, QVariant(521692807.5) },
        { kVideo, dcim, QStringLiteral("IMG_0002.MOV"), 1, QVariant(521692900.0) },
        { kCloud, QStringLiteral("PhotoData/CPLAssets/group7"), QStringLiteral("IMG_0003.JPG"), 0,
            QVariant(521692807.0) },
        { kGone, dcim, QStringLiteral("IMG_0004.JPG"), 0, QVariant(521692807.0) },
    };
}

} // namespace

class TestIOSAssetCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fetchesTheLibraryOnce_data();
    void fetchesTheLibraryOnce();
    void downloads_data();
    void downloads();
    void secondCopyReadsNothing();
    void cancelDuringFetchIsSwallowed_data();
    void cancelDuringFetchIsSwallowed();
    void refusedServicePassesOutAndIsTriedAgain();

private:
    QString phonePath(const QString &path) const { return m_media + path; }
    QString cachePath(const QString &name) const
    {
        return m_device.cacheDir().absoluteFilePath(name);
    }
    int opens() const { return simphone_afc_count(m_phone, AFC_OP_FILE_OPEN); }
    int reads() const { return simphone_afc_count(m_phone, AFC_OP_FILE_READ); }

    TestDataHome *m_home = nullptr;
    QTemporaryDir *m_dir = nullptr;
    QString m_media;
    AMDeviceRef m_phone = nullptr;
    IOSDevice m_device;
};

void TestIOSAssetCache::initTestCase()
{
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
    setAfcTimeoutMsForTests(3000);
}

void TestIOSAssetCache::init()
{
    simphone_reset();
    m_home = new TestDataHome;
    // The remembered data folder is dropped after the home has changed, so the next use works it
    // out under the new one.
    resetDataDirCache();
    m_dir = new QTemporaryDir;
    m_media = m_dir->filePath(QStringLiteral("phone"));
    m_phone = simphone_attach(kUdid);
    simphone_set_media_folder(m_phone, QFile::encodeName(m_media).constData());
    m_device = IOSDevice();
    m_device.udid = QString::fromLatin1(kUdid);
    m_device.device = m_phone;
}

void TestIOSAssetCache::cleanup()
{
    delete m_dir;
    m_dir = nullptr;
    delete m_home;
    m_home = nullptr;
    // Reset again once the home is gone, or the next user would be given a path in a deleted
    // folder.
    resetDataDirCache();
}

void TestIOSAssetCache::fetchesTheLibraryOnce_data()
{
    QTest::addColumn<bool>("withWal");
    QTest::newRow("without-wal") << false;
    QTest::newRow("with-wal") << true;
}

void TestIOSAssetCache::fetchesTheLibraryOnce()
{
    QFETCH(bool, withWal);
    const QList<PhotoAsset> late
        = { { kLate, QStringLiteral("DCIM/101APPLE"), QStringLiteral("IMG_0100.JPG"), 0, 1 } };
    QCOMPARE(
        writePhotosDb(m_media, libraryAssets(), withWal ? late : QList<PhotoAsset>()), QString());
    // Checks the fixture itself: a -wal file left out, or folded into the database, would make the
    // with-wal row prove nothing.
    QCOMPARE(QFileInfo::exists(phonePath(QStringLiteral("/PhotoData/Photos.sqlite-wal"))), withWal);
    // Side files left from an earlier copy must not be read with the new database file.
    QVERIFY(writeTestFile(cachePath(QStringLiteral("Photos.sqlite-wal")), "stale"));
    QVERIFY(writeTestFile(cachePath(QStringLiteral("Photos.sqlite-shm")), "stale"));

    RecordingReporter reporter;
    IOSAssetCache cache(&m_device, &reporter);
    QCOMPARE(simphone_service_starts(m_phone, "com.apple.afc"), 0);
    cache.ensureDatabaseThrow();
    QCOMPARE(opens(), withWal ? 3 : 2);
    for (const QString &suffix : { QString(), QStringLiteral("-shm"), QStringLiteral("-wal") }) {
        const QString name = QStringLiteral("/PhotoData/Photos.sqlite") + suffix;
        const bool onPhone = QFileInfo::exists(phonePath(name));
        // mid(11) cuts "/PhotoData/", 1 + 9 + 1 characters. A side file missing on the phone must
        // be missing here too, so a stale one has to be gone.
        QCOMPARE(QFileInfo::exists(cachePath(name.mid(11))), onPhone);
        if (onPhone)
            QVERIFY(readTestFile(cachePath(name.mid(11))) == readTestFile(phonePath(name)));
    }

    QVERIFY(cache.hasAssetThrow(kPhoto));
    // kLate is found through the -wal file alone, so this shows that the copy of it is really
    // read.
    QCOMPARE(cache.hasAssetThrow(kLate), withWal);
    QVERIFY(!cache.hasAssetThrow(QStringLiteral("NONE")));
    const int readsAfterFetch = reads();
    const int opensAfterFetch = opens();
    // A second call finds the copy already there; both counts and the single service start must
    // stay.
    cache.ensureDatabaseThrow();
    QVERIFY(cache.hasAssetThrow(kVideo));
    QCOMPARE(reads(), readsAfterFetch);
    QCOMPARE(opens(), opensAfterFetch);
    QCOMPARE(simphone_service_starts(m_phone, "com.apple.afc"), 1);
}

void TestIOSAssetCache::downloads_data()
{
    QTest::addColumn<QString>("uuid");
    QTest::addColumn<bool>("thumbnail");
    QTest::addColumn<QString>("phoneFile"); // the file expected to arrive; empty: none
    QTest::newRow("photo") << kPhoto << false << QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG");
    // The name joins folder and file with three underscores and ends in the date's whole seconds;
    // 07 matches their last two digits.
    QTest::newRow("photo-thumbnail")
        << kPhoto << true << QStringLiteral("/DCIM/.THMB/07/100APPLE___IMG_0001.JPG.1500000007");
    // For a video the extension is replaced: IMG_0002.MOV becomes IMG_0002.THM below
    // PhotoData/Metadata.
    QTest::newRow("video-thumbnail")
        << kVideo << true << QStringLiteral("/PhotoData/Metadata/DCIM/100APPLE/IMG_0002.THM");
    // The picture itself is on the phone, but no thumbnail is found for a folder outside DCIM. The
    // result is false, not an error.
    QTest::newRow("not-a-dcim-folder") << kCloud << true << QString();
    QTest::newRow("missing-on-phone") << kGone << false << QString();
    QTest::newRow("unknown-identifier") << QStringLiteral("NONE") << false << QString();
}

void TestIOSAssetCache::downloads()
{
    QFETCH(QString, uuid);
    QFETCH(bool, thumbnail);
    QFETCH(QString, phoneFile);
    QCOMPARE(writePhotosDb(m_media, libraryAssets()), QString());
    const QStringList files = { QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG"),
        QStringLiteral("/DCIM/.THMB/07/100APPLE___IMG_0001.JPG.1500000007"),
        QStringLiteral("/PhotoData/Metadata/DCIM/100APPLE/IMG_0002.THM"),
        QStringLiteral("/PhotoData/CPLAssets/group7/IMG_0003.JPG") };
    // Size and content differ by index, so a copy of the wrong file cannot pass: the second file
    // has 2001 bytes, the third 2002.
    for (int i = 0; i < files.size(); ++i)
        QVERIFY(writeTestFile(phonePath(files.at(i)), pattern(2000 + i, i)));

    RecordingReporter reporter;
    IOSAssetCache cache(&m_device, &reporter);
    const QString local = m_dir->filePath(QStringLiteral("out/asset"));
    const bool copied = thumbnail ? cache.downloadThumbnailThrow(uuid, local)
                                  : cache.downloadAssetThrow(uuid, local);
    QCOMPARE(copied, !phoneFile.isEmpty());
    if (copied)
        QVERIFY(readTestFile(local) == readTestFile(phonePath(phoneFile)));
    else
        QVERIFY(!QFileInfo::exists(local));
}

void TestIOSAssetCache::secondCopyReadsNothing()
{
    QCOMPARE(writePhotosDb(m_media, libraryAssets()), QString());
    QVERIFY(writeTestFile(phonePath(QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG")), pattern(900)));
    RecordingReporter reporter;
    IOSAssetCache cache(&m_device, &reporter);
    const QString local = m_dir->filePath(QStringLiteral("IMG_0001.JPG"));
    QVERIFY(cache.downloadAssetThrow(kPhoto, local));
    QVERIFY(readTestFile(local) == pattern(900));
    // Read after the first copy, since fetching the library and the photo both count.
    const int before = reads();
    const int lines = reporter.count(RecordingReporter::Progress);
    // true means that the local file is in place, not that data was moved.
    QVERIFY(cache.downloadAssetThrow(kPhoto, local));
    QCOMPARE(reads(), before);
    QCOMPARE(reporter.count(RecordingReporter::Progress), lines);
    QVERIFY(readTestFile(local) == pattern(900));
}

void TestIOSAssetCache::cancelDuringFetchIsSwallowed_data()
{
    QTest::addColumn<bool>("cancelledBefore");
    QTest::addColumn<int>("cancelAtLine");
    QTest::newRow("cancelled-before") << true << 0;
    // The database is larger than one block: the cancel comes after its first block is written.
    QTest::newRow("cancel-inside-the-database") << false << 1;
}

void TestIOSAssetCache::cancelDuringFetchIsSwallowed()
{
    QFETCH(bool, cancelledBefore);
    QFETCH(int, cancelAtLine);
    QCOMPARE(writePhotosDb(m_media, libraryAssets()), QString());
    const QString phoneDb = phonePath(QStringLiteral("/PhotoData/Photos.sqlite"));
    // The pad row of 800000 zero bytes pushes the database over one block of 524288 bytes. The
    // checkpoint moves it from the -wal into the main file, whose size is what counts here.
    QCOMPARE(sqlRun(phoneDb,
                 QStringLiteral("CREATE TABLE pad(x); INSERT INTO pad VALUES(zeroblob(800000));"
                                "PRAGMA wal_checkpoint(TRUNCATE);")),
        QString());
    QVERIFY(QFileInfo(phoneDb).size() > 524288);

    RecordingReporter reporter;
    reporter.cancelled = cancelledBefore;
    reporter.cancelAtProgress(cancelAtLine);
    IOSAssetCache cache(&m_device, &reporter);
    // The cancel stays inside: the call returns as if it had worked, and the checks below show
    // that it left no copy.
    QCOMPARE(errorOf([&] { cache.ensureDatabaseThrow(); }), QString());
    QCOMPARE(reporter.count(RecordingReporter::Progress), cancelAtLine);
    QVERIFY(!QFileInfo::exists(cachePath(QStringLiteral("Photos.sqlite"))));
    QVERIFY(!QFileInfo::exists(cachePath(QStringLiteral("Photos.sqlite-shm"))));

    // The copy stays as it is for the life of the object: queries fail in the database, and
    // nothing is fetched again.
    reporter.cancelled = false;
    const int opensBefore = opens();
    // Text that does not begin with int is an error of the query itself and not a late report of
    // the cancel.
    const QString text = errorOf([&] { cache.hasAssetThrow(kPhoto); });
    QVERIFY2(!text.isEmpty() && !text.startsWith(QLatin1String("int")), qPrintable(text));
    QCOMPARE(opens(), opensBefore);
    // SQLite creates a missing file on open by default; an empty database left here could be taken
    // for a fetched copy.
    QVERIFY(!QFileInfo::exists(cachePath(QStringLiteral("Photos.sqlite"))));
}

void TestIOSAssetCache::refusedServicePassesOutAndIsTriedAgain()
{
    QCOMPARE(writePhotosDb(m_media, libraryAssets()), QString());
    simphone_refuse_service(m_phone, "com.apple.afc", int(0xe8000013));
    IOSAssetCache cache(&m_device, nullptr);
    const QString text = errorOf([&] { cache.hasAssetThrow(kPhoto); });
    QVERIFY2(!text.isEmpty() && !text.startsWith(QLatin1String("int")), qPrintable(text));
    // Neither flag is set after a failed start, so the next call tries again. This differs from a
    // cancelled fetch, which is final for the object.
    QVERIFY(!cache.connected);
    QVERIFY(!cache.downloaded);
    // 0 lifts the refusal, and the same object then connects and fetches.
    simphone_refuse_service(m_phone, "com.apple.afc", 0);
    QVERIFY(cache.hasAssetThrow(kPhoto));
    QVERIFY(cache.connected);
}

QTEST_GUILESS_MAIN(TestIOSAssetCache)
#include "tst_iosassetcache.moc"
