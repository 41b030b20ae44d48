/*
 * Checks addNewFileRecords, which puts the record of one local file, and those of its unrecorded
 * parent folders, into a hash of manifest records keyed by backup file name. initTestCase writes
 * one file with known contents and a fixed modification time; the tests after it only read that
 * file, so size, hash and times can be compared with constants. The helpers build the records that
 * are there before the call, and the tests then look at what was added, refreshed or kept.
 */
#include "backuprecords.h"
#include "iosmergewafiles2itunesbkthread.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kDomain = "AppDomain-com.kik.chat";

// Builds a folder record: the octal mode 040755 has the directory type bits. Its permissions
// differ from the 040700 of folders the call adds, which lets missingFolders tell the two kinds
// apart.
MbdbRecord existing(const QString &path, quint32 inode)
{
    MbdbRecord r;
    r.domain = MbdbString::fromText(kDomain);
    r.path = MbdbString::fromText(path);
    r.inodeLow = inode;
    r.mode = 040755;
    return r;
}

// Keys the records by backupFileName(), the same key the tests later look up through
// hashName(domain, path).
QHash<QString, MbdbRecord> records(const QList<MbdbRecord> &list)
{
    QHash<QString, MbdbRecord> h;
    for (const MbdbRecord &r : list)
        h.insert(r.backupFileName(), r);
    return h;
}

} // namespace

class TestBackupRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void missingFolders_data();
    void missingFolders();
    void existingFileIsRefreshed();
    void unreadableFile();
    void fileItemKeepsItsValues();

private:
    QTemporaryDir m_dir;
    QString m_file;
    QByteArray m_bytes = "the messenger's database";
};

void TestBackupRecords::initTestCase()
{
    m_file = m_dir.filePath("copy");
    QVERIFY(writeTestFile(m_file, m_bytes));
    QFile f(m_file);
    // QFile sets file times only on an open file. It is done after the contents are written, since
    // a later write would move the modification time again.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(
        QDateTime::fromSecsSinceEpoch(1450000000, Qt::UTC), QFileDevice::FileModificationTime));
}

void TestBackupRecords::missingFolders_data()
{
    QTest::addColumn<QList<MbdbRecord>>("before");
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QStringList>("added"); // path:inode of every new record
    // A new record gets the highest inode in the hash plus one: 7 and 40 are there, so the file
    // gets 41. Documents is recorded and gets no second record.
    QTest::newRow("folder-recorded")
        << QList<MbdbRecord> { existing("Documents", 7), existing("Library", 40) }
        << "Documents/kik.sqlite" << QStringList { "Documents/kik.sqlite:41" };
    // Folders are numbered from the deepest upwards and the file comes last: after 9, a/b gets 10,
    // a gets 11 and the file 12.
    QTest::newRow("two-folders-missing") << QList<MbdbRecord> { existing("x", 9) } << "a/b/c.txt"
                                         << QStringList { "a/b:10", "a:11", "a/b/c.txt:12" };
    // The walk up ends at the first recorded folder, so "a" gets no record although it has none
    // either.
    QTest::newRow("walk-stops-at-recorded-folder")
        << QList<MbdbRecord> { existing("a/b", 3) } << "a/b/c.txt" << QStringList { "a/b/c.txt:4" };
    // With no records at all, numbering starts at 1.
    QTest::newRow("no-slash") << QList<MbdbRecord> {} << "c.txt" << QStringList { "c.txt:1" };
    // The part before the leading slash is empty and must not become a folder record with an empty
    // path.
    QTest::newRow("leading-slash-only")
        << QList<MbdbRecord> {} << "/c.txt" << QStringList { "/c.txt:1" };
    // 0x80000005 is 2147483653, above 2^31 = 2147483648, so it does not count towards the highest
    // inode. The next one follows from 20 and is 21.
    QTest::newRow("inode-above-2^31-ignored") << QList<MbdbRecord> { existing("x", 0x80000005u),
        existing("y", 20) } << "c.txt" << QStringList { "c.txt:21" };
}

void TestBackupRecords::missingFolders()
{
    QFETCH(QList<MbdbRecord>, before);
    QFETCH(QString, relativePath);
    QFETCH(QStringList, added);
    QHash<QString, MbdbRecord> h = records(before);
    // The keys are taken first because the call changes the hash in place; what is new can be told
    // only by comparing with them.
    const QList<QString> keysBefore = h.keys();
    addNewFileRecords(h, m_file, kDomain, relativePath);
    QStringList got;
    for (auto it = h.cbegin(); it != h.cend(); ++it)
        if (!keysBefore.contains(it.key()))
            got << it->path.toString() + ":" + QString::number(it->inodeLow);
    // QHash has no fixed order, so both lists are sorted before they are compared.
    got.sort();
    added.sort();
    QCOMPARE(got, added);

    const MbdbRecord file = h.value(hashName(kDomain, relativePath));
    // The type bits 0100000 mark a regular file; the rest is rw-r--r--.
    QCOMPARE(file.mode, quint16(0100644));
    QCOMPARE(file.size, quint64(m_bytes.size()));
    QCOMPARE(file.dataHash.bytes, QCryptographicHash::hash(m_bytes, QCryptographicHash::Sha1));
    QCOMPARE(file.dataHash.length, quint16(20));
    QCOMPARE(file.mtime, 1450000000u);
    QCOMPARE(file.atime, 1450000000u);
    QCOMPARE(file.uid, 501u);
    QCOMPARE(file.protectionClass, quint8(4));
    // A length of 0xFFFF stands for a string that is not there, unlike 0 for an empty one. A new
    // plain file has neither a link target nor a key.
    QCOMPARE(file.linkTarget.length, quint16(0xFFFF));
    QCOMPARE(file.encryptionKey.length, quint16(0xFFFF));
    // std::as_const keeps the loop from detaching the hash, which a range-for over a non-const Qt
    // container may do.
    for (const MbdbRecord &r : std::as_const(h)) {
        if (r.mode == 040700) { // a new folder: times of the file, no size
            QCOMPARE(r.mtime, 1450000000u);
            QCOMPARE(r.size, quint64(0));
            QCOMPARE(r.dataHash.length, quint16(0xFFFF));
            QVERIFY(r.isDir());
        }
    }
}

void TestBackupRecords::existingFileIsRefreshed()
{
    // Mode, uid and protection class are set to values other than those a new record gets
    // (0100644, 501 and 4), so a record that was replaced instead of refreshed would show.
    MbdbRecord old = existing("Documents/kik.sqlite", 33);
    old.mode = 0100600;
    old.uid = 7;
    old.protectionClass = 2;
    old.size = 5;
    old.encryptionKey = MbdbString::fromBytes("key");
    old.properties.append({ MbdbString::fromText("n"), MbdbString::fromText("v") });
    QHash<QString, MbdbRecord> h = records({ existing("Documents", 1), old });
    addNewFileRecords(h, m_file, kDomain, "Documents/kik.sqlite");
    QCOMPARE(h.size(), 2);
    const MbdbRecord r = h.value(hashName(kDomain, "Documents/kik.sqlite"));
    // The inode stays 33; a new record would have been given 34.
    QCOMPARE(r.inodeLow, 33u);
    QCOMPARE(r.mode, quint16(0100600));
    QCOMPARE(r.uid, 7u);
    QCOMPARE(r.protectionClass, quint8(2));
    QCOMPARE(r.encryptionKey.bytes, QByteArray("key"));
    QCOMPARE(r.properties.size(), 1);
    // Size, time and hash follow the local file: the size goes from 5 to the 24 bytes of m_bytes.
    QCOMPARE(r.size, quint64(m_bytes.size()));
    QCOMPARE(r.mtime, 1450000000u);
    QCOMPARE(r.dataHash.bytes.size(), 20);
}

void TestBackupRecords::unreadableFile()
{
    QVERIFY(fileSha1(m_dir.filePath("missing")).isNull());
    QCOMPARE(fileSha1(m_file), QCryptographicHash::hash(m_bytes, QCryptographicHash::Sha1));
    QHash<QString, MbdbRecord> h;
    addNewFileRecords(h, m_dir.filePath("missing"), kDomain, "Documents/gone");
    const MbdbRecord r = h.value(hashName(kDomain, "Documents/gone"));
    // A file that cannot be read is still recorded, with an empty hash of length 0 instead of the
    // 0xFFFF of an absent one.
    QCOMPARE(r.dataHash.length, quint16(0));
    // The second record is the Documents folder, added as for any other file.
    QCOMPARE(h.size(), 2);
}

void TestBackupRecords::fileItemKeepsItsValues()
{
    // Domain, local path and relative path are all strings, so swapped arguments would compile;
    // three different values make a mix-up visible.
    const IOSMergeWAFiles2iTunesBKThread::_FileItem item(
        kDomain, "/tmp/local", "Documents/kik.sqlite", true);
    QCOMPARE(item.domain, kDomain);
    QCOMPARE(item.localPath, QString("/tmp/local"));
    QCOMPARE(item.relativePath, QString("Documents/kik.sqlite"));
    QVERIFY(item.overwrite);
}

QTEST_GUILESS_MAIN(TestBackupRecords)
#include "tst_backuprecords.moc"
