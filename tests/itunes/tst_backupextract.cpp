/*
 * Writes small backups with known contents, opens them through BackupManifest and checks what
 * extraction puts on disk, for encrypted and plain backups and for damaged or missing stored
 * files. The tests share one encrypted and one plain backup made at the start and only read them;
 * those that damage files make their own. The order is fixed: load the manifest, then the file
 * tree, unlock if encrypted, look up a node and extract it. After each failure the tests also
 * check that no partial file is left behind.
 */
#include "backupfixture.h"
#include "backupmanifest.h"
#include "plistlibrary.h"
#include "testenv.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <signal.h>
#include <stdexcept>
#include <sys/resource.h>

namespace {

using E = BackupFixtureEntry;
const QString kDomain = "AppDomain-com.kik.chat";
// Has characters outside ASCII, and some outside Latin-1 too, so unlocking works only if the
// password is turned into bytes as the fixture did it.
const QString kPassword = QString::fromUtf8("Grüße, Ωμέγα ✓");

// Byte i is (i * 131 + size) mod 256: for size 16 the bytes start 16, 147, 22. As 131 is odd, the
// values repeat only after 256 bytes, so lost, swapped or shifted cipher blocks nearby change the
// result.
QByteArray pattern(int size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 131 + size) & 0xFF);
    return b;
}

// Chosen around the 16-byte cipher block and the 8192-byte read step: empty, exactly one block, a
// broken block, exactly one step, and two steps plus 100 bytes.
const QList<int> kSizes { 0, 16, 100, 8192, 16484 };

// Each file gets its own modification time, 1400000000 plus its size, so a time taken from the
// wrong record would be noticed.
QList<BackupFixtureEntry> entries()
{
    QList<BackupFixtureEntry> list { E::dir(kDomain, ""), E::dir(kDomain, "Documents") };
    for (int size : kSizes)
        list << E::file(kDomain, QString("Documents/f%1.bin").arg(size), pattern(size),
            1400000000 + quint32(size));
    return list;
}

// Opens a fixture backup as the program does: Manifest.plist, then the file tree.
void open(BackupManifest &m, const QByteArray &keybag, bool encrypted)
{
    m.loadManifestPlistThrow();
    QCOMPARE(m.info.IsEncrypted, encrypted);
    QCOMPARE(m.info.BackupKeyBag, keybag);
    m.loadManifestMbdbThrow();
}

// Walks down from the root by name, since the domain AppDomain-com.kik.chat appears in the tree as
// Applications/com.kik.chat. Gives null as soon as a part is missing. The node belongs to the
// manifest and must not be used after it.
const BackupManifest::_FileNode *find(const BackupManifest &m, const QString &path)
{
    const BackupManifest::_FileNode *node = &m.root;
    for (const QString &part : ("Applications/com.kik.chat/" + path).split('/')) {
        const BackupManifest::_FileNode *next = nullptr;
        for (const auto *child : node->children)
            if (child->name == part)
                next = child;
        if (!next)
            return nullptr;
        node = next;
    }
    return node;
}

// A file that can not be opened reads as empty, the same as an empty file; where the difference
// matters, check existence or times as well.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The callback is a plain function and can not capture anything, so its calls are collected here.
// Clear the list before each extraction that is to be checked.
QList<QPair<qint64, qint64>> g_progress;
void recordProgress(qint64 total, qint64 done, int userData)
{
    QCOMPARE(userData, 7);
    g_progress.append({ total, done });
}

// Gives the exception's text, or an empty string when the extraction succeeded.
QString errorOf(BackupManifest &m, const BackupManifest::_FileNode *node, const QString &dest)
{
    try {
        m.extractFileThrow(node, dest);
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

class TestBackupExtract : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void encryptedFilesDecrypt_data();
    void encryptedFilesDecrypt();
    void progressReportsStoredBytes();
    void plainBackupCopiesExactly();
    void lockedBackupCopiesAsStored();
    void damagedStoredFiles();
    void missingStoredFile();
    void plainStoredFileCutShort();
    void fullDiskIsAnError();

private:
    QTemporaryDir m_dir;
    QString m_encrypted;
    QString m_plain;
    QByteArray m_keybag;
};

// The plist library is loaded before the fixtures are written and any manifest is read. The keybag
// comes back from the writer so that each test can compare it with the one the manifest holds.
void TestBackupExtract::initTestCase()
{
    QVERIFY(loadPlistLibrary());
    m_encrypted = m_dir.filePath("enc");
    m_plain = m_dir.filePath("plain");
    BackupFixtureOptions options;
    options.password = kPassword;
    QVERIFY(writeBackupFixture(m_encrypted, entries(), options, &m_keybag));
    QVERIFY(writeBackupFixture(m_plain, entries()));
}

void TestBackupExtract::encryptedFilesDecrypt_data()
{
    QTest::addColumn<int>("size");
    for (int size : kSizes)
        QTest::newRow(qPrintable(QString("%1-bytes").arg(size))) << size;
}

// The two refused passwords come first on purpose: a failed unlock must leave the manifest in a
// state where the right one still works.
void TestBackupExtract::encryptedFilesDecrypt()
{
    QFETCH(int, size);
    BackupManifest m(m_encrypted);
    open(m, m_keybag, true);
    QVERIFY(!m.unlock("wrong password"));
    QVERIFY(!m.unlock(QString::fromUtf8(kPassword.toLatin1()))); // the same text, other bytes
    QVERIFY(m.unlock(kPassword));

    const auto *node = find(m, QString("Documents/f%1.bin").arg(size));
    QVERIFY(node);
    const QString stored = m_encrypted + "/" + node->record.backupFileName();
    // Padding always adds 1 to 16 bytes, so a full block gains another one: 0 becomes 16, 16
    // becomes 32 and 100 becomes 112. Extraction has to take the padding off again.
    QCOMPARE(QFileInfo(stored).size(), qint64(size / 16 * 16 + 16)); // padded
    // None of these folders below out-enc need exist yet; extraction creates them.
    const QString dest = m_dir.filePath(QString("out-enc/new/folder/f%1").arg(size));
    m.extractFileThrow(node, dest);
    const QFileInfo info(dest); // before reading it, which may move its access time
    QCOMPARE(info.lastModified().toSecsSinceEpoch(), qint64(1400000000 + size));
    QCOMPARE(info.lastRead().toSecsSinceEpoch(), qint64(1400000000 + size));
    QCOMPARE(readAll(dest), pattern(size));
}

// The counts are bytes of the stored file with its padding, not of the result. For 100 bytes there
// is one call with 112 of 112. For 16484 bytes, stored as 16496, the calls come after 8192, 16384
// and 16496, the last step being 112 bytes. The 7 only has to reach the callback unchanged.
void TestBackupExtract::progressReportsStoredBytes()
{
    BackupManifest m(m_encrypted);
    open(m, m_keybag, true);
    QVERIFY(m.unlock(kPassword));
    g_progress.clear();
    m.extractFileThrow(find(m, "Documents/f100.bin"), m_dir.filePath("p100"), 7, recordProgress);
    QCOMPARE(g_progress, (QList<QPair<qint64, qint64>> { { 112, 112 } }));
    g_progress.clear();
    m.extractFileThrow(
        find(m, "Documents/f16484.bin"), m_dir.filePath("p16484"), 7, recordProgress);
    QCOMPARE(g_progress,
        (QList<QPair<qint64, qint64>> { { 16496, 8192 }, { 16496, 16384 }, { 16496, 16496 } }));
    QCOMPARE(readAll(m_dir.filePath("p16484")), pattern(16484));
}

void TestBackupExtract::plainBackupCopiesExactly()
{
    BackupManifest m(m_plain);
    open(m, QByteArray(), false);
    for (int size : kSizes) {
        const auto *node = find(m, QString("Documents/f%1.bin").arg(size));
        QVERIFY(node);
        const QString dest = m_dir.filePath(QString("out-plain/f%1").arg(size));
        m.extractFileThrow(node, dest);
        QCOMPARE(readAll(dest), pattern(size));
        QCOMPARE(QFileInfo(dest).lastModified().toSecsSinceEpoch(), qint64(1400000000 + size));
    }
}

void TestBackupExtract::lockedBackupCopiesAsStored()
{
    // Never unlocked: no file key unwraps, so nothing is extracted (never the ciphertext).
    BackupManifest m(m_encrypted);
    open(m, m_keybag, true);
    const auto *node = find(m, "Documents/f100.bin");
    const QString dest = m_dir.filePath("locked100");
    QCOMPARE(errorOf(m, node, dest), dest + " can not be decrypted.");
    QVERIFY(!QFileInfo::exists(dest));
    // A name with a leading dot is what a partial file next to the destination would have, hence
    // the hidden filter.
    QCOMPARE(QDir(m_dir.path()).entryList({ ".locked100*" }, QDir::Files | QDir::Hidden), QStringList());
}

void TestBackupExtract::damagedStoredFiles()
{
    QTemporaryDir dir;
    QByteArray keybag;
    BackupFixtureOptions options;
    options.password = kPassword;
    QVERIFY(writeBackupFixture(dir.path(), entries(), options, &keybag));
    BackupManifest m(dir.path());
    open(m, keybag, true);
    QVERIFY(m.unlock(kPassword));

    // A stored file that is no whole number of cipher blocks.
    const auto *node100 = find(m, "Documents/f100.bin");
    const QString name100 = node100->record.backupFileName();
    QFile stored(dir.filePath(name100));
    // Cuts 112 bytes to 100, which is 6 blocks and 4 bytes, so the length alone shows the damage.
    QVERIFY(stored.resize(100));
    const QString dest = dir.filePath("out/f100");
    QVERIFY(writeTestFile(dest, "old contents"));
    QCOMPARE(errorOf(m, node100, dest), name100 + ", POLARSSL_ERR_AES_INVALID_INPUT_LENGTH.");
    QCOMPARE(readAll(dest), QByteArray("old contents")); // the former file stays
    QCOMPARE(
        QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden), QStringList { "f100" });

    // Cut at a block boundary: shorter than the record says.
    const auto *node8192 = find(m, "Documents/f8192.bin");
    QFile cut(dir.filePath(node8192->record.backupFileName()));
    // 4096 bytes are 256 whole blocks, so the block check passes and only comparing with the
    // recorded 8192 finds the loss.
    QVERIFY(cut.resize(4096));
    QCOMPARE(errorOf(m, node8192, dir.filePath("out/f8192")),
        node8192->record.backupFileName() + " is shorter than its recorded size.");
    QVERIFY(!QFile::exists(dir.filePath("out/f8192")));

    // Longer than the record says: nothing beyond the recorded size is written.
    const auto *node16 = find(m, "Documents/f16.bin");
    QFile longer(dir.filePath(node16->record.backupFileName()));
    QVERIFY(longer.open(QIODevice::Append));
    // 32 stored bytes become 96, again whole blocks, so decryption goes on past the real end. The
    // result must stop at the recorded 16 bytes, and nothing of the longer older copy may remain
    // behind them.
    longer.write(QByteArray(64, 'z'));
    longer.close();
    QVERIFY(writeTestFile(dir.filePath("out/f16"), "an older copy, longer than the new one"));
    m.extractFileThrow(node16, dir.filePath("out/f16"));
    QCOMPARE(readAll(dir.filePath("out/f16")), pattern(16));
    QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden),
        QStringList({ "f100", "f16" }));
}

// The message names the stored file, not the destination, and goes on with a reason that varies by
// system, so only its start is compared.
void TestBackupExtract::missingStoredFile()
{
    QTemporaryDir dir;
    QVERIFY(writeBackupFixture(dir.path(), entries()));
    BackupManifest m(dir.path());
    open(m, QByteArray(), false);
    const auto *node = find(m, "Documents/f16.bin");
    const QString source = dir.filePath(node->record.backupFileName());
    QVERIFY(QFile::remove(source));
    const QString dest = dir.filePath("out/f16");
    const QString error = errorOf(m, node, dest);
    QVERIFY2(error.startsWith("can not open " + source + ". "), qPrintable(error));
    QVERIFY(!QFile::exists(dest));
}

// A plain file has no block length to check, so the recorded size is the only sign that 7192 of
// the 8192 bytes are missing.
void TestBackupExtract::plainStoredFileCutShort()
{
    QTemporaryDir dir;
    QVERIFY(writeBackupFixture(dir.path(), entries()));
    BackupManifest m(dir.path());
    open(m, QByteArray(), false);
    const auto *node = find(m, "Documents/f8192.bin");
    QFile stored(dir.filePath(node->record.backupFileName()));
    QVERIFY(stored.resize(1000));
    const QString dest = dir.filePath("out/f8192");
    QCOMPARE(errorOf(m, node, dest),
        node->record.backupFileName() + " is shorter than its recorded size.");
    QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestBackupExtract::fullDiskIsAnError()
{
    // A file size limit makes writes fail as a full disk would.
    BackupManifest m(m_encrypted);
    open(m, m_keybag, true);
    QVERIFY(m.unlock(kPassword));
    const QString dest = m_dir.filePath("full/f16484");
    struct rlimit old;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // The first 8192 bytes still fit and the second step crosses the limit, so the failure comes
    // when part of the file is already written. Only the soft limit is lowered, so it can be
    // raised again.
    small.rlim_cur = 10000;
    // By default this signal would end the test program; ignored, it lets the write return an
    // error instead.
    signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QString error = errorOf(m, find(m, "Documents/f16484.bin"), dest);
    // The limit holds for the whole process, so it is put back before any check, because a failed
    // check leaves the function at once.
    setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY2(error.startsWith("can not write " + dest + ". "), qPrintable(error));
    QCOMPARE(QDir(m_dir.filePath("full")).entryList(QDir::Files | QDir::Hidden), QStringList());
}

QTEST_GUILESS_MAIN(TestBackupExtract)
#include "tst_backupextract.moc"
