/*
 * Exercises a SQLite-backed store that maps a file name to the last date recorded for it. init()
 * picks a new path for each run; a test then builds a CacheManifestDb there and goes through
 * setLastDate, lastDate and remove. Where the file itself matters, the object is closed first and
 * the table is read separately with sqlValue, so the check sees what reached the disk and not what
 * the object remembers.
 */
#include "cachemanifestdb.h"
#include "sqlitefixture.h"
#include "testenv.h"

#include <QTemporaryDir>
#include <QtTest>

class TestCacheManifestDb : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void firstLookupCreatesFile();
    void storesAndUpdates();
    void valuesSurviveTheObject();
    void namesMatchExactly_data();
    void namesMatchExactly();
    void removeForgets();
    void damagedFileFailsSoft();

private:
    QTemporaryDir m_tmp;
    QString m_path;
};

void TestCacheManifestDb::init()
{
    // QTest calls init() before each test function and each data row, so the counter gives every
    // run its own folder (c1, c2, ...). Only the folder is made here: firstLookupCreatesFile needs
    // the database file itself to be absent.
    static int n = 0;
    m_path = m_tmp.filePath(QStringLiteral("c%1/com.kik.manifest.db").arg(++n));
    QVERIFY(QDir().mkpath(QFileInfo(m_path).absolutePath()));
}

void TestCacheManifestDb::firstLookupCreatesFile()
{
    {
        CacheManifestDb cache(m_path);
        // Construction leaves the disk alone. The first lookup creates the file, although it finds
        // no row and returns 0.
        QVERIFY(!QFileInfo::exists(m_path));
        QCOMPARE(cache.lastDate(QStringLiteral("Documents/kik.sqlite")), 0);
        QVERIFY(QFileInfo::exists(m_path));
    }
    QCOMPARE(sqlValue(m_path, "select sql from sqlite_master where name='manifest'").toString(),
        QStringLiteral("CREATE TABLE manifest (\n\tfile_name VARCHAR PRIMARY KEY,\n\tlast_date "
                       "INTEGER NOT NULL\n)"));
}

void TestCacheManifestDb::storesAndUpdates()
{
    CacheManifestDb cache(m_path);
    cache.setLastDate(QStringLiteral("f"), 100);
    QCOMPARE(cache.lastDate(QStringLiteral("f")), 100);
    cache.setLastDate(QStringLiteral("f"), 100);
    cache.setLastDate(QStringLiteral("f"), 200);
    QCOMPARE(cache.lastDate(QStringLiteral("f")), 200);
    // A stored 0 and a name that was never stored read the same, so a caller cannot use lastDate
    // to learn whether a row exists.
    cache.setLastDate(QStringLiteral("zero"), 0);
    QCOMPARE(cache.lastDate(QStringLiteral("zero")), 0);
    QCOMPARE(cache.lastDate(QStringLiteral("never")), 0);
}

void TestCacheManifestDb::valuesSurviveTheObject()
{
    {
        CacheManifestDb cache(m_path);
        cache.setLastDate(QStringLiteral("f"), 100);
        cache.setLastDate(QStringLiteral("f"), 200);
        cache.setLastDate(QStringLiteral("g"), 7);
    }
    // Two writes under f must end as one updated row, not two.
    QCOMPARE(sqlValue(m_path, "select count(*) from manifest where file_name='f'").toInt(), 1);
    CacheManifestDb again(m_path);
    QCOMPARE(again.lastDate(QStringLiteral("f")), 200);
    QCOMPARE(again.lastDate(QStringLiteral("g")), 7);
}

void TestCacheManifestDb::namesMatchExactly_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("asked");
    // These two rows would be found by a LIKE lookup, where _ matches one character and % a run of
    // them.
    QTest::newRow("underscore-wildcard") << "a_b"
                                         << "axb";
    QTest::newRow("percent-wildcard") << "a%"
                                      << "abc";
    QTest::newRow("letter-case") << "Documents/A.jpg"
                                 << "documents/a.jpg";
}

void TestCacheManifestDb::namesMatchExactly()
{
    QFETCH(QString, stored);
    QFETCH(QString, asked);
    CacheManifestDb cache(m_path);
    cache.setLastDate(stored, 5);
    QCOMPARE(cache.lastDate(asked), 0);
    QCOMPARE(cache.lastDate(stored), 5);
    // Storing under the other name adds its own row and leaves the first alone.
    cache.setLastDate(asked, 9);
    QCOMPARE(cache.lastDate(stored), 5);
    QCOMPARE(cache.lastDate(asked), 9);
}

void TestCacheManifestDb::removeForgets()
{
    CacheManifestDb cache(m_path);
    cache.setLastDate(QStringLiteral("f"), 3);
    cache.setLastDate(QStringLiteral("g"), 4);
    cache.remove(QStringLiteral("f"));
    QCOMPARE(cache.lastDate(QStringLiteral("f")), 0);
    QCOMPARE(cache.lastDate(QStringLiteral("g")), 4);
}

void TestCacheManifestDb::damagedFileFailsSoft()
{
    // 2048 bytes of z carry no SQLite header. The calls must still return normally: the write is
    // lost, the lookup gives 0 and remove does nothing visible.
    QVERIFY(writeTestFile(m_path, QByteArray(2048, 'z')));
    CacheManifestDb cache(m_path);
    cache.setLastDate(QStringLiteral("f"), 3);
    QCOMPARE(cache.lastDate(QStringLiteral("f")), 0);
    cache.remove(QStringLiteral("f"));
}

QTEST_GUILESS_MAIN(TestCacheManifestDb)
#include "tst_cachemanifestdb.moc"
