// The Photos library reader on a local copy: the phone paths of assets and thumbnails.

#include "afctestutil.h"
#include "iosassetdb.h"
#include "photosdbfixture.h"
#include "testenv.h"

#include <QTemporaryDir>
#include <QTest>

// Each case writes a small library into a temporary folder with writePhotosDb, opens it with
// IOSAssetDb and asks for paths by identifier. No phone takes part, because both paths are worked
// out from the stored row alone.
class TestIOSAssetDb : public QObject
{
    Q_OBJECT

private slots:
    void paths_data();
    void paths();
    void unknownIdentifier();
    void missingOrDamagedCopyThrows();
};

// Kind 0 gives a thumbnail under DCIM/.THMB: the folder, three underscores, the file name, a dot
// and the seconds since 1970, inside a subfolder named by those seconds modulo 100 in two digits.
// Kind 1 gives a THM file under PhotoData/Metadata. Kind 2 has no thumbnail path.
void TestIOSAssetDb::paths_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariant>("date"); // seconds since 2001 as stored
    QTest::addColumn<QString>("assetPath");
    QTest::addColumn<QString>("thumbnailPath");

    // The photo row stores 521692807.75. The fraction is cut off, not rounded, so its path ends in
    // 07 and not in 08.
    const QString dcim = QStringLiteral("DCIM/100APPLE");
    // 521692807 seconds after 2001 are 1500000007 seconds after 1970.
    QTest::newRow("photo") << dcim << QStringLiteral("IMG_0001.JPG") << 0 << QVariant(521692807.75)
                           << QStringLiteral("/DCIM/100APPLE/IMG_0001.JPG")
                           << QStringLiteral("/DCIM/.THMB/07/100APPLE___IMG_0001.JPG.1500000007");
    // A video's thumbnail path has no place for the date; just the suffix is swapped for THM.
    QTest::newRow("video") << dcim << QStringLiteral("IMG_0002.MOV") << 1 << QVariant(521692807.0)
                           << QStringLiteral("/DCIM/100APPLE/IMG_0002.MOV")
                           << QStringLiteral("/PhotoData/Metadata/DCIM/100APPLE/IMG_0002.THM");
    // The name is cut at its first dot, not its last: IMG_0004.trim.MOV gives IMG_0004.THM.
    QTest::newRow("video-two-dots")
        << dcim << QStringLiteral("IMG_0004.trim.MOV") << 1 << QVariant(0)
        << QStringLiteral("/DCIM/100APPLE/IMG_0004.trim.MOV")
        << QStringLiteral("/PhotoData/Metadata/DCIM/100APPLE/IMG_0004.THM");
    // APPLE is matched in lower case too, but the path keeps the folder's own spelling.
    QTest::newRow("lower-case-folder")
        << QStringLiteral("DCIM/102apple") << QStringLiteral("IMG_0005.JPG") << 0
        << QVariant(521692807) << QStringLiteral("/DCIM/102apple/IMG_0005.JPG")
        << QStringLiteral("/DCIM/.THMB/07/102apple___IMG_0005.JPG.1500000007");
    // A directory that is not DCIM plus digits and APPLE still gives an asset path, while the
    // thumbnail path stays empty.
    QTest::newRow("not-a-dcim-folder")
        << QStringLiteral("PhotoData/CPLAssets/group12") << QStringLiteral("IMG_0006.JPG") << 0
        << QVariant(521692807) << QStringLiteral("/PhotoData/CPLAssets/group12/IMG_0006.JPG")
        << QString();
    // The APPLE folder must end the directory; a subfolder below it rules the thumbnail out.
    QTest::newRow("apple-not-last")
        << QStringLiteral("DCIM/100APPLE/sub") << QStringLiteral("IMG_0007.JPG") << 0 << QVariant(0)
        << QStringLiteral("/DCIM/100APPLE/sub/IMG_0007.JPG") << QString();
    // Without digits before APPLE the folder does not count, and kind 1 shows that videos follow
    // the same folder rule.
    QTest::newRow("no-digits") << QStringLiteral("DCIM/APPLE") << QStringLiteral("IMG_0008.JPG")
                               << 1 << QVariant(0) << QStringLiteral("/DCIM/APPLE/IMG_0008.JPG")
                               << QString();
    // 2147483000 + 978307200 does not fit 32 bits: the time wraps to -1169177096 and its
    // folder is the non-negative remainder 04.
    QTest::newRow("overflowing-date")
        << dcim << QStringLiteral("IMG_0009.JPG") << 0 << QVariant(2147483000)
        << QStringLiteral("/DCIM/100APPLE/IMG_0009.JPG")
        << QStringLiteral("/DCIM/.THMB/04/100APPLE___IMG_0009.JPG.-1169177096");
    // -978307201 + 978307200 is -1. C++ leaves a remainder of -1 for it, so 100 has to be added to
    // reach folder 99.
    QTest::newRow("before-1970") << dcim << QStringLiteral("IMG_0010.JPG") << 0
                                 << QVariant(-978307201)
                                 << QStringLiteral("/DCIM/100APPLE/IMG_0010.JPG")
                                 << QStringLiteral("/DCIM/.THMB/99/100APPLE___IMG_0010.JPG.-1");
    // A null date counts as 0, the start of 2001, which gives the suffix 978307200 and folder 00.
    QTest::newRow("no-date") << dcim << QStringLiteral("IMG_0011.JPG") << 0 << QVariant()
                             << QStringLiteral("/DCIM/100APPLE/IMG_0011.JPG")
                             << QStringLiteral("/DCIM/.THMB/00/100APPLE___IMG_0011.JPG.978307200");
    // Chained QString::arg calls would take %1 or %4 inside an inserted name for placeholders, so
    // this name must come through unchanged.
    QTest::newRow("percent-in-name")
        << dcim << QStringLiteral("%1%4.JPG") << 0 << QVariant(521692807)
        << QStringLiteral("/DCIM/100APPLE/%1%4.JPG")
        << QStringLiteral("/DCIM/.THMB/07/100APPLE___%1%4.JPG.1500000007");
    QTest::newRow("other-kind") << dcim << QStringLiteral("IMG_0012.JPG") << 2 << QVariant(0)
                                << QStringLiteral("/DCIM/100APPLE/IMG_0012.JPG") << QString();
}

void TestIOSAssetDb::paths()
{
    QFETCH(QString, directory);
    QFETCH(QString, fileName);
    QFETCH(int, kind);
    QFETCH(QVariant, date);
    QFETCH(QString, assetPath);
    QFETCH(QString, thumbnailPath);
    QTemporaryDir dir;
    const QString uuid = QStringLiteral("6F1C7D2E-0B7A-4C55-9A51-2D1E8A3C0F%1").arg(kind);
    // A neighbour row makes sure the identifier picks its own row.
    const QList<PhotoAsset> assets = {
        { QStringLiteral("OTHER"), QStringLiteral("DCIM/101APPLE"), QStringLiteral("X.MOV"), 1,
            QVariant(1) },
        { uuid, directory, fileName, kind, date },
    };
    // An empty result means the library was written, at PhotoData/Photos.sqlite below the given
    // folder.
    QCOMPARE(writePhotosDb(dir.path(), assets), QString());
    IOSAssetDb db(dir.filePath(QStringLiteral("PhotoData/Photos.sqlite")));
    QVERIFY(db.hasAssetThrow(uuid));
    QCOMPARE(db.assetPathThrow(uuid), assetPath);
    QCOMPARE(db.thumbnailPathThrow(uuid), thumbnailPath);
}

void TestIOSAssetDb::unknownIdentifier()
{
    QTemporaryDir dir;
    QCOMPARE(writePhotosDb(dir.path(),
                 { { QStringLiteral("A"), QStringLiteral("DCIM/100APPLE"),
                     QStringLiteral("IMG_0001.JPG"), 0, QVariant(5) } }),
        QString());
    IOSAssetDb db(dir.filePath(QStringLiteral("PhotoData/Photos.sqlite")));
    // Identifiers are compared with case: the row is A, so a does not find it.
    QVERIFY(!db.hasAssetThrow(QStringLiteral("a")));
    QVERIFY(!db.hasAssetThrow(QString()));
    // An unknown identifier is no error: both path calls return an empty string and do not throw.
    QCOMPARE(db.assetPathThrow(QStringLiteral("B")), QString());
    QCOMPARE(db.thumbnailPathThrow(QStringLiteral("B")), QString());
}

void TestIOSAssetDb::missingOrDamagedCopyThrows()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("Photos.sqlite"));
    // The constructor runs outside errorOf, so it must not throw even for a missing file. The
    // failure belongs to the first query.
    IOSAssetDb none(missing);
    QVERIFY(!errorOf([&] { none.hasAssetThrow(QStringLiteral("A")); }).isEmpty());
    QVERIFY(!QFileInfo::exists(missing)); // never created
    // A failed open must not leave a database handle behind.
    QVERIFY(!none.handle());

    const QString damaged = dir.filePath(QStringLiteral("damaged.sqlite"));
    // SQLite looks at the file header when it first reads, so a file full of x can seem to open
    // and fail only once it is queried.
    QVERIFY(writeTestFile(damaged, QByteArray(4096, 'x')));
    IOSAssetDb bad(damaged);
    const QString text = errorOf([&] { bad.thumbnailPathThrow(QStringLiteral("A")); });
    QVERIFY2(!text.isEmpty() && !text.startsWith(QLatin1String("int")), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestIOSAssetDb)
#include "tst_iosassetdb.moc"
