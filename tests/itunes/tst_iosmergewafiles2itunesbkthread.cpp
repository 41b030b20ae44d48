/*
 * Runs the merge thread over small backup folders and checks the copied files, the rewritten
 * Manifest.mbdb and the reports it posts. initTestCase writes the source files once, and init
 * builds a fresh backup before every test function and data row. merge covers runs that succeed,
 * comparing the records before and after. stopLeavesBackupUnchanged covers cancelled and failing
 * runs, after which the backup must be as it was. A rename() defined here makes the last step of a
 * run fail on demand.
 */
#include "backupfixture.h"
#include "backupmanifest.h"
#include "common.h"
#include "foldersnapshot.h"
#include "iosmergewafiles2itunesbkthread.h"
#include "plistlibrary.h"
#include "recordingreporter.h"
#include "testenv.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>

namespace {

using E = BackupFixtureEntry;
using Item = IOSMergeWAFiles2iTunesBKThread::_FileItem;
using Contents = QMap<QString, QByteArray>;
const QString kDomain = "AppDomain-com.kik.chat";
const QByteArray kOldDb = "the backup's old database";
const QByteArray kOldPicture = "an attachment the backup already holds";

// The source files every row may name (by these names, in the sources folder).
const QMap<QString, QByteArray> kSources {
    { "db", "the mirror's new database, longer than the old one" },
    { "att", QByteArray(20000, 'a') },
    { "data", "data cache" },
    { "meta", "metadata" },
};

// The HomeDomain entries belong to nobody the merge writes for; their records must come through
// the rewrite byte for byte.
QList<BackupFixtureEntry> fixtureEntries()
{
    return { E::dir(kDomain, ""), E::dir(kDomain, "Documents"),
        E::file(kDomain, "Documents/kik.sqlite", kOldDb),
        E::dir(kDomain, "Documents/attachments"),
        E::file(kDomain, "Documents/attachments/old", kOldPicture),
        E::dir("HomeDomain", "Library"), E::file("HomeDomain", "Library/x.plist", "other app") };
}

// Whether the row's expected contents of a file differ from what the fixture holds there.
bool changed(const Contents &files, const QString &path)
{
    const Contents fixture { { "Documents/kik.sqlite", kOldDb },
        { "Documents/attachments/old", kOldPicture } };
    // Tells merge which existing records may differ. A row that lists kik.sqlite with its old
    // contents gives false, so that record must then stay identical.
    return files.contains(path) && files.value(path) != fixture.value(path);
}

// Comparing the written form covers every field that reaches the file, with no list of fields to
// keep up to date here.
QByteArray recordBytes(const MbdbRecord &r)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    writeMbdbThrow(QList<MbdbRecord> { r }, buffer);
    return buffer.data();
}

QMap<QString, QByteArray> recordsByPath(const QString &backup)
{
    QMap<QString, QByteArray> out;
    // The key joins domain and path because the same path may occur in two domains, and it reads
    // well in failure messages.
    for (const MbdbRecord &r : readMbdbThrow(backup + "/Manifest.mbdb"))
        out.insert(r.domain.toString() + "|" + r.path.toString(), recordBytes(r));
    return out;
}

// folderSnapshot without the line of the backup folder itself: the staged copies are made and
// removed beside their targets, which moves the folder's own modification time, while every
// entry in it (hidden ones included) must stay as it was.
QStringList filesSnapshot(const QString &backup)
{
    QStringList lines = folderSnapshot(backup);
    lines.removeIf([](const QString &line) { return line.startsWith(". dir "); });
    return lines;
}

// While one of these is armed, every rename onto a file named Manifest.mbdb fails as it would
// onto a folder. The test's rename() stands before the C library's for the whole process (the
// save file that writes Manifest.mbdb calls it too) and passes every other call on.
std::atomic<bool> g_failManifestRename { false };

// Ties the flag to a scope: the destructor clears it even when a failed check returns early, so
// the fault cannot reach later rows. The flag is atomic because the job's thread reads it while
// the test's thread sets it.
class FailingManifestRename
{
public:
    // Passing false leaves renames alone, so one declaration serves every row.
    explicit FailingManifestRename(bool armed) { g_failManifestRename = armed; }
    ~FailingManifestRename() { g_failManifestRename = false; }
    // A copy would clear the flag when it is destroyed, while the first object is still meant to
    // hold it.
    FailingManifestRename(const FailingManifestRename &) = delete;
    FailingManifestRename &operator=(const FailingManifestRename &) = delete;
};

} // namespace

// C linkage gives this function the plain symbol name that calls to the library's rename() are
// bound to.
extern "C" int rename(const char *from, const char *to) noexcept
{
    using Rename = int (*)(const char *, const char *);
    // RTLD_NEXT looks past this definition to the next one; calling rename() by name here would
    // only call itself. The static is set up once, and C++ makes that safe when two threads arrive
    // together.
    static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    // The slash in the comparison limits the fault to a file with exactly that name, whatever
    // folder it is in.
    if (g_failManifestRename && QByteArray(to).endsWith("/Manifest.mbdb")) {
        // A caller reads errno after -1, so it must be set to give the failure its reason.
        errno = EISDIR;
        return -1;
    }
    return next(from, to);
}

class TestIosMergeWaFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void merge_data();
    void merge();
    void progressNamesEachFile();
    void stopLeavesBackupUnchanged_data();
    void stopLeavesBackupUnchanged();

private:
    // Runs the job over the backup (Manifest.plist read first when readPlist) and waits for it.
    void runJob(const QList<Item> &items, RecordingReporter &reporter, bool readPlist = true);
    QList<Item> resolved(QList<Item> items) const;

    QTemporaryDir m_dir;
    QString m_sources;
    QString m_backup;
};

void TestIosMergeWaFiles::initTestCase()
{
    // Loaded once, before the first init builds a backup and before any job reads a
    // Manifest.plist.
    QVERIFY(loadPlistLibrary());
    m_sources = m_dir.filePath("sources");
    for (auto it = kSources.cbegin(); it != kSources.cend(); ++it)
        QVERIFY(writeTestFile(m_sources + "/" + it.key(), it.value()));
}

void TestIosMergeWaFiles::init()
{
    // The folder name joins the test function and the row, so rows do not share a backup. In a
    // test without rows the tag is null and adds nothing.
    m_backup = m_dir.filePath(QString("backup-%1").arg(QTest::currentTestFunction())
        + QTest::currentDataTag());
    removeDir(m_backup);
    QVERIFY(writeBackupFixture(m_backup, fixtureEntries()));
    // Leave the fixture's Manifest.mbdb in reverse order, so that a rewrite shows its sorting.
    QList<MbdbRecord> records = readMbdbThrow(m_backup + "/Manifest.mbdb").values();
    // The records come out of a hash in no fixed order, so they are sorted first; only then does
    // reversing them give an order that is surely wrong.
    sortMbdbRecords(records);
    std::reverse(records.begin(), records.end());
    QFile file(m_backup + "/Manifest.mbdb");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    writeMbdbThrow(static_cast<const QList<MbdbRecord> &>(records), file);
}

// Works on its own copy of the list, so the rows can name their sources before the temporary
// folder is known.
QList<Item> TestIosMergeWaFiles::resolved(QList<Item> items) const
{
    for (Item &item : items) {
        // An empty path stays empty, because a row tests just that, and an absolute one such as
        // /proc/self/mem is kept. "db" becomes the sources folder plus "/db".
        if (!item.localPath.isEmpty() && QFileInfo(item.localPath).isRelative())
            item.localPath = m_sources + "/" + item.localPath;
    }
    return items;
}

void TestIosMergeWaFiles::runJob(const QList<Item> &items, RecordingReporter &reporter, bool readPlist)
{
    // Declared before the job, and so destroyed after it, because the job is given a pointer to
    // it.
    BackupManifest manifest(m_backup);
    if (readPlist)
        manifest.loadManifestPlistThrow();
    IOSMergeWAFiles2iTunesBKThread job(&manifest, resolved(items), &reporter);
    job.start();
    // Callers read the reporter and the backup right after this, which is sound only once the
    // thread has ended. The limit keeps a hanging job from blocking the run for ever.
    QVERIFY2(job.wait(QDeadlineTimer(60000)), "the merge job did not end within 60 s");
}

void TestIosMergeWaFiles::merge_data()
{
    QTest::addColumn<QList<Item>>("items");
    // Files the backup must hold afterwards (relative path in kDomain: contents); their records
    // must carry the contents' hash and size.
    QTest::addColumn<Contents>("files");
    // Records the merge adds (paths in kDomain); every other record stays as it was, except
    // those of the changed files.
    QTest::addColumn<QStringList>("added");

    // Documents/attachments is already recorded, so only the two folders below it and the file are
    // new: three records. The second expected file shows that the database is left alone.
    QTest::newRow("new-file-in-new-folder")
        << QList<Item> { Item(kDomain, "att", "Documents/attachments/new/deep/pic.jpg", false) }
        << QMap<QString, QByteArray> { { "Documents/attachments/new/deep/pic.jpg", kSources["att"] },
               { "Documents/kik.sqlite", kOldDb } }
        << QStringList { "Documents/attachments/new", "Documents/attachments/new/deep",
               "Documents/attachments/new/deep/pic.jpg" };
    QTest::newRow("overwrite-refreshes-hash-and-size")
        << QList<Item> { Item(kDomain, "db", "Documents/kik.sqlite", true) }
        << QMap<QString, QByteArray> { { "Documents/kik.sqlite", kSources["db"] } } << QStringList();
    // The target exists and overwriting is off, so neither the file nor its record may change, and
    // the job still succeeds.
    QTest::newRow("no-overwrite-leaves-file")
        << QList<Item> { Item(kDomain, "att", "Documents/attachments/old", false) }
        << QMap<QString, QByteArray> { { "Documents/attachments/old", kOldPicture } } << QStringList();
    // Items without a usable source or target are passed over without an error, and they leave no
    // record behind.
    QTest::newRow("empty-paths-and-missing-files-skipped")
        << QList<Item> { Item(kDomain, "att", "", true), Item(kDomain, "", "Documents/a", true),
               Item(kDomain, "no-such-file", "Documents/b", true),
               Item(kDomain, ".", "Documents/c", true) } // a folder is no file
        << QMap<QString, QByteArray> { { "Documents/kik.sqlite", kOldDb } } << QStringList();
    // These paths would lead to another place or to an odd name. Each is dropped on its own and
    // the run still succeeds.
    QTest::newRow("dot-and-empty-components-refused")
        << QList<Item> { Item(kDomain, "att", "Documents/../x", true),
               Item(kDomain, "att", "Documents//y", true), Item(kDomain, "att", "./z", true),
               Item(kDomain, "att", "/Documents/w", true), Item(kDomain, "att", "Documents/v/", true) }
        << QMap<QString, QByteArray> { { "Documents/kik.sqlite", kOldDb } } << QStringList();
    // With nothing to copy, the manifest is still rewritten: init left it in reverse order, and
    // merge requires it to be sorted.
    QTest::newRow("empty-list-rewrites-sorted")
        << QList<Item> {} << QMap<QString, QByteArray> { { "Documents/kik.sqlite", kOldDb } }
        << QStringList();
    // Files staged earlier in the run count as existing. The first item creates n.txt with "data
    // cache", the second replaces it with "metadata", and the third may not overwrite. One record
    // is added, with the hash of "metadata".
    QTest::newRow("same-path-twice-last-overwrite-wins")
        << QList<Item> { Item(kDomain, "data", "Documents/n.txt", false),
               Item(kDomain, "meta", "Documents/n.txt", true),
               Item(kDomain, "data", "Documents/n.txt", false) }
        << QMap<QString, QByteArray> { { "Documents/n.txt", kSources["meta"] } }
        << QStringList { "Documents/n.txt" };
}

void TestIosMergeWaFiles::merge()
{
    QFETCH(QList<Item>, items);
    QFETCH(Contents, files);
    QFETCH(QStringList, added);

    const QMap<QString, QByteArray> before = recordsByPath(m_backup);
    // Hidden files are listed too, so a temporary copy left behind under a dotted name would be
    // noticed.
    const QStringList entriesBefore = QDir(m_backup).entryList(QDir::Files | QDir::Hidden);
    RecordingReporter reporter;
    runJob(items, reporter);
    QCOMPARE(reporter.texts(RecordingReporter::Error), QStringList());
    // Exactly one success is expected, and its text is empty.
    QCOMPARE(reporter.texts(RecordingReporter::Succeed), QStringList { QString() });

    QVERIFY2(isSortedManifest(m_backup + "/Manifest.mbdb"), "Manifest.mbdb is not sorted");
    const QHash<QString, MbdbRecord> after = readMbdbThrow(m_backup + "/Manifest.mbdb");
    QStringList newPaths;
    for (const MbdbRecord &r : after) {
        const QString key = r.domain.toString() + "|" + r.path.toString();
        if (!before.contains(key))
            newPaths << r.path.toString();
        else if (r.domain.toString() != kDomain || !changed(files, r.path.toString()))
            QVERIFY2(before[key] == recordBytes(r), qPrintable(key + " changed"));
    }
    // Together with the list of new paths this shows that no old record was lost: the total fits
    // only if all earlier ones are still there.
    QCOMPARE(after.size(), before.size() + added.size());
    newPaths.sort();
    added.sort();
    QCOMPARE(newPaths, added);

    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // A backup keeps its files flat in one folder, each under the hash of its domain and path.
        const QString name = hashName(kDomain, it.key());
        QCOMPARE(readTestFile(m_backup + "/" + name), it.value());
        const MbdbRecord r = after.value(name);
        QCOMPARE(r.path.toString(), it.key());
        QCOMPARE(r.size, quint64(it.value().size()));
        QCOMPARE(r.dataHash.bytes, QCryptographicHash::hash(it.value(), QCryptographicHash::Sha1));
        QCOMPARE(r.isDir(), false);
    }
    for (const MbdbRecord &r : after) {
        // Added paths without expected contents are parent folders. The mask 0170000 leaves only
        // the type bits of the mode, and 040000 is a directory.
        if (added.contains(r.path.toString()) && !files.contains(r.path.toString()))
            QCOMPARE(r.mode & 0170000, 040000); // a folder record
    }

    // Nothing is left but the backup's own files and the new copies.
    QStringList entriesAfter = QDir(m_backup).entryList(QDir::Files | QDir::Hidden);
    // Each new copy's name is taken out once. Folder records have no file in the backup, so their
    // names are not removed and a file made for one would show up as a difference.
    for (const QString &path : added) {
        if (files.contains(path))
            entriesAfter.removeOne(hashName(kDomain, path));
    }
    QCOMPARE(entriesAfter, entriesBefore);
}

void TestIosMergeWaFiles::progressNamesEachFile()
{
    RecordingReporter reporter;
    // Three items share or nearly share the name a1 in different folders, since the progress text
    // shows only the last part of the path.
    runJob({ Item(kDomain, "att", "Documents/attachments/a1", false),
               Item(kDomain, "data", "Documents/data_cache/a1", false),
               Item(kDomain, "meta", "Documents/metadata_cache/a1.plist", false),
               Item(kDomain, "db", "Documents/kik.sqlite", true) },
        reporter);
    QCOMPARE(reporter.texts(RecordingReporter::Succeed), QStringList { QString() });
    // Four items give five reports: 0 at the start, then one per item in steps of 100 / 4 = 25.
    QCOMPARE(reporter.percents(), (QList<int> { 0, 25, 50, 75, 100 }));
    QCOMPARE(reporter.texts(RecordingReporter::Progress),
        (QStringList { QString(), "File: a1", "File: a1", "File: a1.plist", "File: kik.sqlite" }));
    QCOMPARE(reporter.events().first().status, QString("Transferring files..."));
    QCOMPARE(readTestFile(m_backup + "/" + hashName(kDomain, "Documents/kik.sqlite")), kSources["db"]);
}

// Each row names a fault that stopLeavesBackupUnchanged sets up by hand. The error text is only
// the expected beginning, so a row can leave out a reason that follows it.
void TestIosMergeWaFiles::stopLeavesBackupUnchanged_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error"); // the message posted, %1 the backup folder; empty: none

    const QString encrypted = "Failed to export messages to iTunes backup because your current "
                              "iTunes backup is encrypted.";
    QTest::newRow("cancel-midway") << "cancel" << QString();
    QTest::newRow("cancel-after-last-item") << "cancel-late" << QString();
    QTest::newRow("target-cannot-be-replaced")
        << "target-folder" << "can not overwrite %1/" + hashName(kDomain, "Documents/kik.sqlite");
    QTest::newRow("unreadable-source")
        << "unreadable" << "can not write %1/" + hashName(kDomain, "Documents/attachments/b");
    QTest::newRow("damaged-manifest") << "damaged" << "can not read %1/Manifest.mbdb. ";
    QTest::newRow("missing-manifest") << "missing" << "can not read %1/Manifest.mbdb. ";
    // The three encrypted rows separate the two signs of encryption: the flag in Manifest.plist
    // and the keys in the file records. The first row has both, the second only the records,
    // because the plist is not read, and the third only the flag.
    QTest::newRow("encrypted-manifest") << "encrypted" << encrypted;
    QTest::newRow("encrypted-records-only") << "encrypted-records" << encrypted;
    QTest::newRow("encrypted-manifest-over-folder-records")
        << "encrypted-folders" << encrypted; // no record carries a key
    // The backup's files were already replaced when Manifest.mbdb cannot take its place.
    QTest::newRow("manifest-cannot-be-replaced") << "manifest-rename"
                                                 << "can not write %1/Manifest.mbdb. ";
}

void TestIosMergeWaFiles::stopLeavesBackupUnchanged()
{
    QFETCH(QString, fault);
    QFETCH(QString, error);

    // The items cover a new file, a new file with overwriting allowed, a replaced file and a file
    // in a new folder, so there is something of each kind to undo.
    QList<Item> items { Item(kDomain, "att", "Documents/attachments/a", false),
        Item(kDomain, "data", "Documents/attachments/b", true),
        Item(kDomain, "db", "Documents/kik.sqlite", true),
        Item(kDomain, "meta", "Documents/new/c", false) };
    RecordingReporter reporter;
    bool readPlist = true;
    if (fault == "cancel") {
        reporter.cancelAtProgress(3); // as the second item is reported: one copy is staged
    } else if (fault == "cancel-late") {
        // The fifth report is the last item's, after the one at the start and three others.
        // Cancelling there must still stop the job before it changes the backup.
        reporter.cancelAtProgress(5);
    } else if (fault == "target-folder") {
        // A file cannot be renamed onto a folder, so the staged copy cannot take its place. The
        // file inside shows that the folder is not emptied to make room.
        const QString target = m_backup + "/" + hashName(kDomain, "Documents/kik.sqlite");
        QVERIFY(QFile::remove(target));
        QVERIFY(QDir().mkdir(target));
        QVERIFY(writeTestFile(target + "/inside", "kept"));
    } else if (fault == "unreadable") {
        // Readable by name, yet every read fails (even for root, who may read any file).
        if (!QFileInfo("/proc/self/mem").isFile())
            QSKIP("no file here whose reads fail");
        // This is the second item, so one copy is already staged when the read fails and has to be
        // removed again.
        items[1].localPath = "/proc/self/mem";
    } else if (fault == "damaged") {
        QFile file(m_backup + "/Manifest.mbdb");
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Cutting three bytes leaves the last record incomplete while the start of the file still
        // looks right.
        QVERIFY(file.resize(file.size() - 3));
    } else if (fault == "missing") {
        QVERIFY(QFile::remove(m_backup + "/Manifest.mbdb"));
    } else if (fault.startsWith("encrypted")) {
        // The fixture from init is not encrypted, so the backup is built again with a password.
        removeDir(m_backup);
        BackupFixtureOptions options;
        options.password = "pw";
        QList<BackupFixtureEntry> entries = fixtureEntries();
        // Only folder entries stay, so Manifest.plist alone can tell that the backup is encrypted.
        if (fault == "encrypted-folders")
            entries.removeIf([](const BackupFixtureEntry &e) { return !e.folder; });
        QVERIFY(writeBackupFixture(m_backup, entries, options));
        // Without the plist the manifest's info does not know about the encryption, so the job has
        // to find it in the records.
        readPlist = fault != "encrypted-records";
    }
    items = resolved(items);

    QVERIFY(backdateFolder(m_backup));
    // Taken after the fault is in place, so that a missing or damaged file counts as the state to
    // be kept.
    const QStringList before = filesSnapshot(m_backup);
    BackupManifest manifest(m_backup);
    if (readPlist)
        manifest.loadManifestPlistThrow();
    IOSMergeWAFiles2iTunesBKThread job(&manifest, items, &reporter);
    {
        // Armed only while the job runs; the checks below work with the ordinary rename() again.
        const FailingManifestRename failing(fault == "manifest-rename");
        job.start();
        QVERIFY2(job.wait(QDeadlineTimer(60000)), "the merge job did not end within 60 s");
    }

    // In the manifest-rename row the files had already been replaced, so an equal listing means
    // that the old ones were put back.
    QCOMPARE(filesSnapshot(m_backup), before);
    QCOMPARE(reporter.count(RecordingReporter::Succeed), 0);
    const QStringList errors = reporter.texts(RecordingReporter::Error);
    // Cancelling is no error: neither a success nor an error may be posted.
    if (error.isEmpty()) {
        QCOMPARE(errors, QStringList());
    } else {
        // This check also guards the next line, which reads the first error.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors[0].startsWith(QString(error).replace("%1", m_backup)), qPrintable(errors[0]));
    }
}

QTEST_GUILESS_MAIN(TestIosMergeWaFiles)
#include "tst_iosmergewafiles2itunesbkthread.moc"
