// The job that writes messages into the iPhone messenger's database: into the container mirror
// and then straight into the simulated phone's container, or queued for a backup merge.

#include "afcprotocol.h"
#include "common.h"
#include "foldersnapshot.h"
#include "iosattachment.h"
#include "ioskikdb.h"
#include "ioskikfixture.h"
#include "iosloadkikmessagesthread.h"
#include "iosrestorekikmsgthread.h"
#include "kikfixture.h"
#include "mobiledeviceloader.h"
#include "recordingreporter.h"
#include "simphone.h"
#include "testenv.h"
#include "translation.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const char kUdid[] = "00008030-00000000000000bf";
const QString kApp = QStringLiteral("AppDomain-com.kik.chat");
const QString kDana = QStringLiteral("dana_k7@talk.kik.com");

// Whether an entry named "x" lies anywhere below root (where a content id "../x" would land).
bool holdsEntryX(const QString &root)
{
    static const QRegularExpression named(QStringLiteral("(^|/)x "));
    return !folderSnapshot(root).filter(named).isEmpty();
}

void runJob(QThread &job)
{
    job.start();
    QVERIFY2(job.wait(20000), "the job did not end");
}

// Queues a fault for the nth request (from 1) of one operation on the phone's file service:
// kRefused answers it with a failure status, SIMPHONE_AFC_CLOSE closes the connection instead of
// carrying it out, SIMPHONE_AFC_CLOSE_AFTER carries it out and closes before answering.
constexpr int kRefused = -1;
void queueFault(AMDeviceRef phone, quint64 operation, int nth, int fault)
{
    for (int i = 1; i < nth; ++i)
        simphone_afc_next_reply(phone, operation, nullptr, SIMPHONE_AFC_NORMAL);
    if (fault == kRefused) {
        simphone_afc_next_status(phone, operation, 7);
    } else {
        simphone_afc_next_reply(phone, operation, nullptr, size_t(fault));
    }
}

// Every file below root by its relative path, with its bytes.
QMap<QString, QByteArray> filesBelow(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), readTestFile(path));
    }
    return files;
}

QString itemText(const IOSMergeWAFiles2iTunesBKThread::_FileItem &f)
{
    return QStringLiteral("%1|%2|%3|%4")
        .arg(f.relativePath, f.localPath)
        .arg(f.overwrite)
        .arg(f.domain);
}

// What must arrive on the phone per message.
QString summary(const _KikMessage *m)
{
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(m->body)
        .arg(m->was_me)
        .arg(m->ts.toSecsSinceEpoch())
        .arg(m->chat && m->chat->user ? m->chat->user->jid : QStringLiteral("-"))
        .arg(m->content_id);
}

QHash<QString, const _KikMessage *> byUid(const KikDataPtr &data)
{
    QHash<QString, const _KikMessage *> out;
    for (const _KikMessage *m : data.messages())
        out.insert(m->uid, m);
    return out;
}

_KikMessage *addContent(KikFixture &f, _KikChat *chat, const QString &uid, const QString &contentId,
    const QString &contentPath)
{
    _KikMessage *m = f.addMessage(chat, uid, QString());
    m->content_id = contentId;
    m->app_id = QStringLiteral("com.kik.ext.gallery");
    m->attachment.insert(
        QStringLiteral("string:file-url"), QStringLiteral("http://content.example/") + uid);
    m->attachment.insert(QStringLiteral("string:file-name"), QStringLiteral("IMG_%1.jpg").arg(uid));
    m->contentPath = contentPath;
    return m;
}

} // namespace

class TestIosRestoreJob : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void backupModeQueuesTheChangedFiles_data();
    void backupModeQueuesTheChangedFiles();
    void cancelInBackupModeKeepsTheDatabase_data();
    void cancelInBackupModeKeepsTheDatabase();
    void directModeFailureLeavesOldFiles_data();
    void directModeFailureLeavesOldFiles();
    void directModeReplacesDatabaseAndOldSideFile_data();
    void directModeReplacesDatabaseAndOldSideFile();
    void directModeWithoutContainerWritesNothing();

private:
    // The transfer's messages: "u9" (the phone has it, in no chat) and "n1" (gallery picture with
    // its content file) to alice; to dana, who is new, "n2" (content file missing) and "n3"
    // (content id "../x"); "n4" without a chat. The list is in that order.
    KikMessageList messages(KikFixture &f) const;
    IOSDevice device() const;

    QTemporaryDir *m_dir = nullptr;
    TestDataHome *m_home = nullptr;
    AMDeviceRef m_phone = nullptr;
    QString m_container;
    QString m_content;
};

void TestIosRestoreJob::initTestCase()
{
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
    setAfcTimeoutMsForTests(3000);
    QVERIFY(installTranslation());
}

void TestIosRestoreJob::init()
{
    simphone_reset();
    m_dir = new QTemporaryDir;
    m_home = new TestDataHome;
    resetDataDirCache();
    m_container = m_dir->filePath("container");
    QVERIFY(QDir().mkpath(m_container));
    m_content = m_dir->filePath("source/content-n1");
    QVERIFY(writeTestFile(m_content, QByteArray(20000, 'c')));
    m_phone = simphone_attach(kUdid);
    simphone_set_app_container(m_phone, "com.kik.chat", QFile::encodeName(m_container).constData());
}

void TestIosRestoreJob::cleanup()
{
    simphone_reset();
    delete m_home;
    m_home = nullptr;
    resetDataDirCache();
    delete m_dir;
    m_dir = nullptr;
}

IOSDevice TestIosRestoreJob::device() const
{
    IOSDevice d;
    d.udid = QString::fromLatin1(kUdid);
    d.productVersion = QStringLiteral("9.3.5");
    d.device = m_phone;
    return d;
}

KikMessageList TestIosRestoreJob::messages(KikFixture &f) const
{
    _KikUser *alice = f.addUser(IosKikFixture::alice, "Alice A");
    _KikUser *dana = f.addUser(kDana, "Dana");
    _KikChat *aliceChat = f.addChat(alice);
    _KikChat *danaChat = f.addChat(dana);
    KikMessageList list;
    list << f.addMessage(aliceChat, "u9", "orphan"); // the phone has it, in no chat
    list << addContent(f, aliceChat, "n1", "c-new1", m_content);
    list << addContent(f, danaChat, "n2", "c-new2", m_dir->filePath("source/missing"));
    list << addContent(f, danaChat, "n3", "../x", m_content);
    list << f.addMessage(nullptr, "n4", "no chat");
    return list;
}

void TestIosRestoreJob::backupModeQueuesTheChangedFiles_data()
{
    QTest::addColumn<bool>("hotJournal");
    QTest::newRow("plain") << false;
    // The backup was made while the messenger was in the middle of a change: its -journal holds
    // the old pages, and must not stay beside the new database.
    QTest::newRow("hot-journal") << true;
}

void TestIosRestoreJob::backupModeQueuesTheChangedFiles()
{
    QFETCH(bool, hotJournal);
    const IOSDevice phone = device();
    const QString mirror = phone.kikCacheDir().absolutePath();
    QVERIFY(!IosKikFixture::write(mirror).isEmpty());
    const QString docs = mirror + "/Documents/";
    if (hotJournal) {
        const QString error = IosKikFixture::leaveHotJournal(mirror, false);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    KikFixture f;
    RecordingReporter reporter;
    IOSRestoreKikMsgThread job(phone, messages(f), &reporter);
    job.directMode = false;
    runJob(job);

    QCOMPARE(reporter.texts(RecordingReporter::Error), QStringList());
    QCOMPARE(reporter.texts(RecordingReporter::Succeed), QStringList({ QString() }));
    QCOMPARE(job.writtenCount, 4); // u9 counted although the phone has it; n4 not
    QCOMPARE(
        reporter.events().first().status, QStringLiteral("Transferring messages to iPhone..."));
    QStringList details = reporter.texts(RecordingReporter::Progress).filter("Messages:");
    QCOMPARE(details.size(), 5);
    QCOMPARE(details.last(), QStringLiteral("Messages: 5/5"));
    QVERIFY(reporter.percents().contains(60));

    QStringList queued;
    for (const auto &item : job.files)
        queued << itemText(item);
    const QString cached = docs + "content_manager/";
    QCOMPARE(queued,
        QStringList({
            "Documents/attachments/c-new1|" + docs + "attachments/c-new1|0|" + kApp,
            "Documents/content_manager/data_cache/c-new1|" + m_content + "|0|" + kApp,
            "Documents/content_manager/metadata_cache/c-new1|" + cached + "metadata_cache/c-new1|0|"
                + kApp,
            "Documents/attachments/c-new2|" + docs + "attachments/c-new2|0|" + kApp,
            "Documents/kik.sqlite|" + docs + "kik.sqlite|1|" + kApp,
            "Documents/kik.sqlite-shm|" + docs + "kik.sqlite-shm|1|" + kApp,
            "Documents/kik.sqlite-wal|" + docs + "kik.sqlite-wal|1|" + kApp,
            "Documents/kik.sqlite-journal|" + docs + "kik.sqlite-journal|1|" + kApp,
        }));
    // The side files go empty: a backup's old -wal or -journal is replaced, not played back.
    for (const char *side : { "kik.sqlite-shm", "kik.sqlite-wal", "kik.sqlite-journal" }) {
        QVERIFY2(QFileInfo::exists(docs + side), side);
        QCOMPARE(QFileInfo(docs + side).size(), 0);
    }
    QCOMPARE(simphone_service_starts(m_phone, "com.apple.mobile.house_arrest"), 0);

    // "../x" named no file anywhere: the mirror, its cache folder and the source stay clean.
    QVERIFY(!holdsEntryX(m_home->path()));
    QVERIFY(!holdsEntryX(m_dir->path()));

    // The mirror's database: u9 linked to alice's chat, not inserted again; the new ones in.
    const QString dbPath = docs + "kik.sqlite";
    QCOMPARE(
        sqlValue(dbPath, "select count(*) from ZKIKMESSAGE where ZSTANZAID = 'u9'").toInt(), 1);
    QCOMPARE(sqlValue(dbPath, "PRAGMA integrity_check").toString(), QStringLiteral("ok"));
    IOSKikDb db { QDir(mirror) };
    KikDataPtr loaded;
    db.loadThrow(loaded);
    const auto got = byUid(loaded);
    for (const char *uid : { "u9", "n1", "n2", "n3" })
        QVERIFY2(got.contains(uid), uid);
    QVERIFY(got["u9"]->chat);
    QCOMPARE(got["u9"]->chat->user->jid, IosKikFixture::alice);
    QVERIFY(!got.contains("n4"));
    for (const _KikMessage *m : loaded.messages())
        QVERIFY2(m->body != IosKikFixture::halfWritten, qPrintable(m->uid));
    QCOMPARE(got["n2"]->chat->user->jid, kDana);
    QCOMPARE(got["n1"]->fileUrl(), QStringLiteral("http://content.example/n1"));
    QCOMPARE(
        got["n1"]->attachment.value("string:file-name").toString(), QStringLiteral("IMG_n1.jpg"));
    const QHash<QString, QString> meta = keyedArchiveToHash(cached + "metadata_cache/c-new1");
    QCOMPARE(meta.value("contentID"), QStringLiteral("c-new1"));
    QCOMPARE(meta.value("fileURL"), QStringLiteral("http://content.example/n1"));
}

void TestIosRestoreJob::cancelInBackupModeKeepsTheDatabase_data()
{
    QTest::addColumn<int>("cancelAt");
    // Progress 1 is the status line, 2..6 the five messages.
    QTest::newRow("first-message") << 2;
    QTest::newRow("last-message") << 6;
}

void TestIosRestoreJob::cancelInBackupModeKeepsTheDatabase()
{
    QFETCH(int, cancelAt);
    const IOSDevice phone = device();
    const QString mirror = phone.kikCacheDir().absolutePath();
    QVERIFY(!IosKikFixture::write(mirror).isEmpty());
    const QByteArray before = readTestFile(mirror + "/Documents/kik.sqlite");
    KikFixture f;
    RecordingReporter reporter;
    reporter.cancelAtProgress(cancelAt);
    IOSRestoreKikMsgThread job(phone, messages(f), &reporter);
    job.directMode = false;
    runJob(job);
    QCOMPARE(reporter.count(RecordingReporter::Succeed), 0);
    QCOMPARE(reporter.count(RecordingReporter::Error), 0);
    QVERIFY(readTestFile(mirror + "/Documents/kik.sqlite") == before);
    QVERIFY(!QFileInfo::exists(mirror + "/Documents/kik.sqlite-journal"));
}

void TestIosRestoreJob::directModeFailureLeavesOldFiles_data()
{
    QTest::addColumn<bool>("journal"); // the phone has a -journal besides its -shm and -wal
    QTest::addColumn<quint64>("operation"); // of the request that fails
    QTest::addColumn<int>("nth"); // which of its requests
    QTest::addColumn<int>("fault"); // kRefused or a SIMPHONE_AFC_* code
    QTest::addColumn<int>("cancelAt");
    QTest::addColumn<QString>("error"); // after the job's prefix; empty: none
    // The files of "Documents" that differ from before, each "name=what": "-" gone, "new" the
    // new database, "any" whatever arrived, else the old file whose bytes it holds.
    QTest::addColumn<QStringList>("changed");

    const QString db = "/Documents/kik.sqlite";
    const QString temp = IOSRestoreKikMsgThread::phoneTempDatabase;
    const QString tempLeft = " " + temp + " may be left on the iPhone.";
    const QString bothAside = db + "-shm.vintelbar-old (for " + db + "-shm), " + db
        + "-wal.vintelbar-old (for " + db + "-wal)";
    const QString notPutBack = " The iPhone keeps the old database " + db
        + ", but its side files could not be put " + "back and may be left as: ";
    const QString allAside
        = bothAside + ", " + db + "-journal.vintelbar-old (for " + db + "-journal)";
    const auto unknownWith = [&](const QString &aside) {
        return "can not replace " + db + " on the iPhone. The old side files may be left on the "
            + "iPhone as: " + aside + ". While " + temp + " is there, " + db
            + " is the old database and needs them back under their names; otherwise it is the "
            + "new one and they can be removed.";
    };
    const QString unknown = unknownWith(bothAside);
    const QString tempName = temp.section('/', -1);
    const QStringList bothMoved { "kik.sqlite-shm=-", "kik.sqlite-wal=-",
        "kik.sqlite-shm.vintelbar-old=kik.sqlite-shm",
        "kik.sqlite-wal.vintelbar-old=kik.sqlite-wal" };
    const QStringList allMoved = bothMoved
        + QStringList { "kik.sqlite-journal=-",
              "kik.sqlite-journal.vintelbar-old=kik.sqlite-journal" };
    const quint64 info = AFC_OP_GET_FILE_INFO;
    const quint64 rename = AFC_OP_RENAME_PATH;
    const quint64 remove = AFC_OP_REMOVE_PATH;
    const int close = SIMPHONE_AFC_CLOSE;
    const int lost = SIMPHONE_AFC_CLOSE_AFTER;

    // The phone's requests: a look at "/Documents" and the upload of the new database under its
    // temporary name; looks at the -shm, a free name for it, the -wal and a free name for it
    // (the 2nd to 5th); the renames of the -shm and -wal aside and of the new database over the
    // old; the removals of the two aside files.
    QTest::newRow("cancel-during-upload")
        << false << info << 0 << 0 << 3 << QString() << QStringList();
    QTest::newRow("closed-during-upload")
        << false << quint64(AFC_OP_FILE_WRITE) << 1 << close << 0
        << "IOSAfcFileDownload::uploadFileThrow, write device file " + temp + " error." + tempLeft
        << QStringList { tempName + "=any" };
    QTest::newRow("upload-answer-lost")
        << false << quint64(AFC_OP_FILE_CLOSE) << 1 << lost << 0
        << "can not read the information of " + db + "-shm. send AFC header (10) error." + tempLeft
        << QStringList { tempName + "=new" };
    QTest::newRow("first-look-answer-lost")
        << false << info << 2 << lost << 0
        << "can not read the information of " + db + "-shm. read AFC header failed." + tempLeft
        << QStringList { tempName + "=new" };
    QTest::newRow("look-refused") << false << info << 4 << kRefused << 0
                                  << "can not read the information of " + db
            + "-wal. read AFC failed, received AFC_OP_STATUS, param1=7."
                                  << QStringList();
    QTest::newRow("last-look-answer-lost") << false << info << 5 << lost << 0
                                           << "can not read the information of " + db
            + "-wal.vintelbar-old. read AFC header failed." + tempLeft
                                           << QStringList { tempName + "=new" };
    QTest::newRow("shm-aside-refused")
        << false << rename << 1 << kRefused << 0
        << "can not move " + db + "-shm aside on the iPhone." << QStringList();
    QTest::newRow("closed-before-shm-aside") << false << rename << 1 << close << 0
                                             << "can not move " + db + "-shm aside on the iPhone."
            + notPutBack + db + "-shm.vintelbar-old (for " + db + "-shm)." + tempLeft
                                             << QStringList { tempName + "=new" };
    QTest::newRow("shm-aside-answer-lost") << false << rename << 1 << lost << 0
                                           << "can not move " + db + "-shm aside on the iPhone."
            + notPutBack + db + "-shm.vintelbar-old (for " + db + "-shm)." + tempLeft
                                           << QStringList { tempName + "=new", "kik.sqlite-shm=-",
                                                  "kik.sqlite-shm.vintelbar-old=kik.sqlite-shm" };
    QTest::newRow("wal-aside-refused")
        << false << rename << 2 << kRefused << 0
        << "can not move " + db + "-wal aside on the iPhone." << QStringList();
    QTest::newRow("closed-before-wal-aside") << false << rename << 2 << close << 0
                                             << "can not move " + db + "-wal aside on the iPhone."
            + notPutBack + bothAside + "." + tempLeft
                                             << QStringList { tempName + "=new", "kik.sqlite-shm=-",
                                                    "kik.sqlite-shm.vintelbar-old=kik.sqlite-shm" };
    QTest::newRow("wal-aside-answer-lost") << false << rename << 2 << lost << 0
                                           << "can not move " + db + "-wal aside on the iPhone."
            + notPutBack + bothAside + "." + tempLeft
                                           << (QStringList { tempName + "=new" } + bothMoved);
    QTest::newRow("database-rename-refused")
        << false << rename << 3 << kRefused << 0 << "can not replace " + db + " on the iPhone."
        << QStringList();
    QTest::newRow("closed-before-database-rename")
        << false << rename << 3 << close << 0 << unknown
        << (QStringList { tempName + "=new" } + bothMoved);
    QTest::newRow("database-rename-answer-lost") << false << rename << 3 << lost << 0 << unknown
                                                 << (QStringList { "kik.sqlite=new" } + bothMoved);
    // Once the new database is in place the transfer is done; an aside file that stays is
    // never read by the messenger.
    QTest::newRow("closed-before-removals") << false << remove << 1 << close << 0 << QString()
                                            << (QStringList { "kik.sqlite=new" } + bothMoved);
    QTest::newRow("first-removal-answer-lost")
        << false << remove << 1 << lost << 0 << QString()
        << QStringList { "kik.sqlite=new", "kik.sqlite-shm=-", "kik.sqlite-wal=-",
               "kik.sqlite-wal.vintelbar-old=kik.sqlite-wal" };
    QTest::newRow("removal-refused")
        << false << remove << 1 << kRefused << 0 << QString()
        << QStringList { "kik.sqlite=new", "kik.sqlite-shm=-", "kik.sqlite-wal=-",
               "kik.sqlite-shm.vintelbar-old=kik.sqlite-shm" };
    // With a -journal (the messenger stopped in the middle of a change) it goes aside last,
    // after a look at it and a free name for it (the 6th and 7th); the new database is then
    // the 4th rename, and the -journal's removal the 3rd.
    QTest::newRow("journal-look-refused") << true << info << 6 << kRefused << 0
                                          << "can not read the information of " + db
            + "-journal. read AFC failed, received AFC_OP_STATUS, param1=7."
                                          << QStringList();
    QTest::newRow("journal-free-name-answer-lost") << true << info << 7 << lost << 0
                                                   << "can not read the information of " + db
            + "-journal.vintelbar-old. read AFC header failed." + tempLeft
                                                   << QStringList { tempName + "=new" };
    QTest::newRow("journal-aside-refused")
        << true << rename << 3 << kRefused << 0
        << "can not move " + db + "-journal aside on the iPhone." << QStringList();
    QTest::newRow("closed-before-journal-aside") << true << rename << 3 << close << 0
                                                 << "can not move " + db
            + "-journal aside on the iPhone." + notPutBack + allAside + "." + tempLeft
                                                 << (QStringList { tempName + "=new" } + bothMoved);
    QTest::newRow("journal-aside-answer-lost") << true << rename << 3 << lost << 0
                                               << "can not move " + db
            + "-journal aside on the iPhone." + notPutBack + allAside + "." + tempLeft
                                               << (QStringList { tempName + "=new" } + allMoved);
    QTest::newRow("database-rename-refused-with-journal")
        << true << rename << 4 << kRefused << 0 << "can not replace " + db + " on the iPhone."
        << QStringList();
    QTest::newRow("closed-before-database-rename-with-journal")
        << true << rename << 4 << close << 0 << unknownWith(allAside)
        << (QStringList { tempName + "=new" } + allMoved);
    QTest::newRow("database-rename-answer-lost-with-journal")
        << true << rename << 4 << lost << 0 << unknownWith(allAside)
        << (QStringList { "kik.sqlite=new" } + allMoved);
    QTest::newRow("closed-before-removals-with-journal")
        << true << remove << 1 << close << 0 << QString()
        << (QStringList { "kik.sqlite=new" } + allMoved);
    QTest::newRow("journal-removal-refused")
        << true << remove << 3 << kRefused << 0 << QString()
        << QStringList { "kik.sqlite=new", "kik.sqlite-shm=-", "kik.sqlite-wal=-",
               "kik.sqlite-journal=-", "kik.sqlite-journal.vintelbar-old=kik.sqlite-journal" };
}

// A failure at any point of putting the new database on the phone leaves the phone's old
// database whole: unchanged, or, where the connection went while files were aside, under the
// names the error gives.
void TestIosRestoreJob::directModeFailureLeavesOldFiles()
{
    QFETCH(bool, journal);
    QFETCH(quint64, operation);
    QFETCH(int, nth);
    QFETCH(int, fault);
    QFETCH(int, cancelAt);
    QFETCH(QString, error);
    QFETCH(QStringList, changed);
    const IOSDevice phone = device();
    QVERIFY(!IosKikFixture::write(phone.kikCacheDir().absolutePath()).isEmpty());
    QVERIFY(!IosKikFixture::write(m_container).isEmpty());
    const QString docs = m_container + "/Documents";
    QVERIFY(writeTestFile(docs + "/kik.sqlite-shm", "old shm"));
    QVERIFY(writeTestFile(docs + "/kik.sqlite-wal", "old wal"));
    if (journal)
        QVERIFY(writeTestFile(docs + "/kik.sqlite-journal", "old journal"));
    const QMap<QString, QByteArray> before = filesBelow(docs);
    if (nth > 0)
        queueFault(m_phone, operation, nth, fault);

    KikFixture f;
    _KikChat *chat = f.addChat(f.addUser(kDana, "Dana"));
    RecordingReporter reporter;
    reporter.cancelAtProgress(cancelAt);
    IOSRestoreKikMsgThread job(phone, { f.addMessage(chat, "n1", "new") }, &reporter);
    runJob(job);

    const QStringList errors = reporter.texts(RecordingReporter::Error);
    if (error.isEmpty()) {
        QCOMPARE(errors, QStringList());
        QCOMPARE(reporter.count(RecordingReporter::Succeed), cancelAt ? 0 : 1);
    } else {
        QCOMPARE(reporter.count(RecordingReporter::Succeed), 0);
        QCOMPARE(
            errors, QStringList({ "Please restart your phone to try again.<br/><br/>" + error }));
    }

    // The files of the phone: as before but for the changes the row names.
    QMap<QString, QByteArray> expected = before;
    QStringList newDatabases;
    for (const QString &change : std::as_const(changed)) {
        const QString name = change.section('=', 0, 0);
        const QString what = change.section('=', 1);
        expected.remove(name);
        if (what == "new")
            newDatabases << name;
        else if (what != "-" && what != "any")
            expected.insert(name, before.value(what));
    }
    QMap<QString, QByteArray> after = filesBelow(docs);
    for (const QString &change : std::as_const(changed)) {
        const QString name = change.section('=', 0, 0);
        const QString what = change.section('=', 1);
        if (what == "new" || what == "any") {
            QVERIFY2(after.contains(name), qPrintable(name + " is missing"));
            after.remove(name);
        }
    }
    QCOMPARE(after.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key() + " differs"));
    for (const QString &name : std::as_const(newDatabases)) {
        QCOMPARE(sqlValue(docs + "/" + name,
                     "select count(*) from ZKIKMESSAGE where ZSTANZAID = "
                     "'n1'")
                     .toInt(),
            1);
    }

    // Every file left aside is named in the error with the file it belongs to, and every name
    // given holds that file's old bytes unless the file is still in its place.
    if (!error.isEmpty()) {
        for (const QString &name : filesBelow(docs).keys()) {
            if (name.contains(".vintelbar-old"))
                QVERIFY2(error.contains("/Documents/" + name + " (for "), qPrintable(name));
        }
        static const QRegularExpression named(
            QStringLiteral("/Documents/(\\S+) \\(for /Documents/(\\S+)\\)"));
        for (auto m = named.globalMatch(error); m.hasNext();) {
            const QRegularExpressionMatch pair = m.next();
            const QByteArray old = before.value(pair.captured(2));
            QVERIFY2(readTestFile(docs + "/" + pair.captured(1)) == old
                    || readTestFile(docs + "/" + pair.captured(2)) == old,
                qPrintable(pair.captured(0)));
        }
    }
}

void TestIosRestoreJob::directModeReplacesDatabaseAndOldSideFile_data()
{
    QTest::addColumn<bool>("hotJournal"); // else a -wal
    // The phone's messenger is running: the group messages are still only in its -wal.
    QTest::newRow("wal") << false;
    // The messenger stopped in the middle of a change: the file is half-written and its
    // -journal holds the old pages.
    QTest::newRow("hot-journal") << true;
}

void TestIosRestoreJob::directModeReplacesDatabaseAndOldSideFile()
{
    QFETCH(bool, hotJournal);
    const QString side = hotJournal ? "-journal" : "-wal";
    IosKikFixture::Options options;
    options.withWal = !hotJournal;
    QVERIFY(!IosKikFixture::write(m_container, options).isEmpty());
    const QString phoneDb = m_container + "/Documents/kik.sqlite";
    QTemporaryDir thumbs;
    KikDataPtr messengerView;
    {
        IOSKikDb db(QDir(m_container), IOSKikDb::OpenMode::ReadOnly, QDir(thumbs.path()));
        db.loadThrow(messengerView);
    }
    if (hotJournal) {
        const QString error = IosKikFixture::leaveHotJournal(m_container, false);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    QVERIFY(QFileInfo(phoneDb + side).size() > 0);
    // What an earlier transfer that lost its connection left aside is never replaced.
    QVERIFY(writeTestFile(phoneDb + side + ".vintelbar-old", "left by an earlier transfer"));
    const IOSDevice phone = device();
    {
        RecordingReporter reporter;
        IOSLoadKikMessagesThread load(phone, &reporter);
        runJob(load);
        QCOMPARE(reporter.count(RecordingReporter::Succeed), 1);
    }

    KikFixture f;
    const KikMessageList list = messages(f);
    RecordingReporter reporter;
    IOSRestoreKikMsgThread job(phone, list, &reporter);
    runJob(job);
    QCOMPARE(reporter.texts(RecordingReporter::Error), QStringList());
    QCOMPARE(reporter.count(RecordingReporter::Succeed), 1);
    QCOMPARE(job.writtenCount, 4);
    QVERIFY(job.files.isEmpty());

    const QString docs = m_container + "/Documents/";
    QVERIFY(QFileInfo(phoneDb + side).size() == 0);
    QVERIFY(!QFileInfo::exists(m_container + IOSRestoreKikMsgThread::phoneTempDatabase));
    QCOMPARE(QDir(docs).entryList({ "kik.sqlite*" }, QDir::Files | QDir::Hidden),
        QStringList({ "kik.sqlite", "kik.sqlite" + side + ".vintelbar-old" }));
    QCOMPARE(
        readTestFile(phoneDb + side + ".vintelbar-old"), QByteArray("left by an earlier transfer"));
    QCOMPARE(readTestFile(docs + "content_manager/data_cache/c-new1"), readTestFile(m_content));
    QVERIFY(QFileInfo(docs + "content_manager/metadata_cache/c-new1").size() > 0);
    QVERIFY(QFileInfo(docs + "attachments/c-new2").size() > 0);
    QVERIFY(!QFileInfo::exists(docs + "content_manager/data_cache/c-new2"));
    QVERIFY(!holdsEntryX(m_container));
    QVERIFY(!holdsEntryX(m_home->path()));

    // The messenger opens the file for writing (and would play back any journal beside it).
    QCOMPARE(sqlRun(phoneDb, "SELECT count(*) FROM ZKIKMESSAGE"), QString());
    QCOMPARE(sqlValue(phoneDb, "PRAGMA integrity_check").toString(), QStringLiteral("ok"));
    // The phone's file alone loads back with the old rows as the messenger saw them (those of
    // the old -wal included) and the new ones.
    KikDataPtr loaded;
    {
        IOSKikDb db(QDir(m_container), IOSKikDb::OpenMode::ReadOnly, QDir(thumbs.path()));
        db.loadThrow(loaded);
    }
    const auto got = byUid(loaded);
    QVERIFY(messengerView.messages().size() > 5);
    for (const _KikMessage *m : messengerView.messages()) {
        QVERIFY2(got.contains(m->uid), qPrintable(m->uid));
        QCOMPARE(got.value(m->uid)->body, m->body);
    }
    for (const _KikMessage *m : list.mid(1, 2)) { // n1, n2
        QVERIFY2(got.contains(m->uid), qPrintable(m->uid));
        QCOMPARE(summary(got.value(m->uid)), summary(m));
    }
    QCOMPARE(got["n3"]->content_id, QString()); // no attachment row for "../x"
    QCOMPARE(
        sqlValue(phoneDb, "select count(*) from ZKIKMESSAGE where ZSTANZAID = 'u9'").toInt(), 1);
}

void TestIosRestoreJob::directModeWithoutContainerWritesNothing()
{
    const IOSDevice phone = device();
    const QString mirror = phone.kikCacheDir().absolutePath();
    QVERIFY(!IosKikFixture::write(mirror).isEmpty());
    const QByteArray before = readTestFile(mirror + "/Documents/kik.sqlite");
    const QStringList filesBefore = folderSnapshot(mirror);
    simphone_refuse_service(m_phone, "com.apple.mobile.house_arrest", int(0xe800001a));
    KikFixture f;
    RecordingReporter reporter;
    IOSRestoreKikMsgThread job(phone, messages(f), &reporter);
    runJob(job);
    const QStringList errors = reporter.texts(RecordingReporter::Error);
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith("Can't find Kik installed on iPhone. Error:"),
        qPrintable(errors.first()));
    QVERIFY(readTestFile(mirror + "/Documents/kik.sqlite") == before);
    QCOMPARE(folderSnapshot(mirror), filesBefore);
}

QTEST_GUILESS_MAIN(TestIosRestoreJob)
#include "tst_iosrestorejob.moc"
