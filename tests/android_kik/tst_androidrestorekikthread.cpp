#include "androidkikdb.h"
#include "androidkikfixture.h"
#include "androidrestorekikthread.h"
#include "common.h"
#include "fakeadb.h"
#include "fakecompanion.h"
#include "fakesessionsettings.h"
#include "foldersnapshot.h"
#include "kikfixture.h"
#include "recordingreporter.h"
#include "renderins.h"
#include "restoreentry.h"
#include "rootdatabaseswap.h"
#include "sqlite_qt.h"
#include "sucommand.h"
#include "testenv.h"
#include "translation.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QtTest>
#include <memory>
#include <sqlite3.h>

using Kind = RecordingReporter::Kind;
namespace Fixture = AndroidKikFixture;

namespace {

const QString Serial = QStringLiteral("0123456789ABCDEF");
const QString SuFolder = QStringLiteral("/storage/emulated/0/Kik/su");
const QString PhoneDb = QStringLiteral("/data/data/kik.android/databases/kikDatabase.db");
const QString RootFallback = QStringLiteral(
    "Failed to restore history to your root device. Click \"OK\" button then the software will "
    "try restoring again in another mode.");
const QString NoManifest = QStringLiteral("This phone's data can not be sent back by adb "
                                          "restore. Please allow root access on your phone and "
                                          "try again.");
const QString WifiOnly
    = QStringLiteral("Device with Android 4.0 or above can only connect via USB.");
const QString AdbFailed = QStringLiteral("Adb restore failed. ");

// A reporter that cancels as the first report with a status beginning with prefix arrives.
class CancellingReporter : public RecordingReporter
{
public:
    QString prefix;
    void postUpdateProgress(const QString &status, int percent, const QString &text) override
    {
        RecordingReporter::postUpdateProgress(status, percent, text);
        if (!prefix.isEmpty() && status.startsWith(prefix))
            cancelled = true;
    }
};

// A reporter that, at the job's last progress report of its writes into the work copy, opens the
// work copy (in the folder given) and holds a read transaction on it until it is destroyed. The
// job's close of the copy can then not fold the -wal back: the new database keeps a -wal and a
// -shm, and they go to the phone with it.
class WorkCopyReader : public RecordingReporter
{
public:
    QString folder; // of the local copy; empty: no reader
    ~WorkCopyReader() override { sqlite3_close(m_db); }
    void postUpdateProgress(const QString &status, int percent, const QString &text) override
    {
        RecordingReporter::postUpdateProgress(status, percent, text);
        if (folder.isEmpty() || m_db || !status.isEmpty() || percent != 99)
            return;
        static const QRegularExpression workCopy("^kikDatabase\\.db[0-9]+$");
        const QStringList names = QDir(folder).entryList(QDir::Files).filter(workCopy);
        if (names.size() != 1
            || sqlite3_open_v2(QDir(folder).filePath(names.first()).toUtf8().constData(), &m_db,
                   SQLITE_OPEN_READWRITE, nullptr)
                != SQLITE_OK)
            return;
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_exec(m_db, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    }

private:
    sqlite3 *m_db = nullptr;
};

QStringList column(const QString &dbPath, const QString &sql)
{
    Sqlite3DB db;
    db.openThrow(dbPath, SQLITE_OPEN_READONLY);
    Sqlite3Cursor c = db.queryThrow(sql);
    QStringList out;
    while (c.moveNext()) {
        const Sqlite3Row r = c.getRow();
        out << r.val(r.keys().first()).toString();
    }
    return out;
}

// Every row of messagesTable in _id order, each as its columns but "_id" in SQL's quoted form.
QStringList rowsWithoutId(const QString &dbPath)
{
    QStringList values;
    for (const QString &name :
        column(dbPath, "select name from pragma_table_info('messagesTable')")) {
        if (name != "_id")
            values << QString("quote([%1])").arg(name);
    }
    return column(dbPath,
        QString("select %1 from messagesTable order by _id").arg(values.join(" || '|' || ")));
}

// The archives of this test's phone in the shared private temporary folder.
QStringList ourArchives()
{
    return QDir(privateTempDir()).entryList({ "restore-job-test-phone-*.ab" }, QDir::Files);
}

QStringList sent(const FakeCompanion &app, const QString &tag)
{
    QStringList out;
    for (const QString &line : app.linesFromSystem()) {
        if (line.startsWith(tag))
            out.append(line.mid(tag.size()));
    }
    return out;
}

// The files of a folder by name.
QMap<QString, QByteArray> filesIn(const QString &folder)
{
    QMap<QString, QByteArray> out;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        out.insert(name, readTestFile(folder + "/" + name));
    return out;
}

// True when every name matches one pattern (wildcards) and every pattern one name.
bool sameNames(QStringList names, const QStringList &patterns)
{
    for (const QString &pattern : patterns) {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern));
        const qsizetype at = names.indexOf(re);
        if (at < 0)
            return false;
        names.removeAt(at);
    }
    return names.isEmpty();
}

// Preparations of rootSwap rows.
const QString EarlierAside = QStringLiteral("aside files of an earlier swap");
const QString BareDatabase = QStringLiteral("phone database without side files");
const QString NewSideFiles = QStringLiteral("new database with side files");

} // namespace

class TestAndroidRestoreKikThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rootRouteMergesAndSends();
    void adbRestoreSendsWorkFolder();
    void iphoneSmileyInMessengersForm();
    void failures_data();
    void failures();
    void cancel_data();
    void cancel();
    void companionRefusalIsText();
    void phoneRowsWithoutUid_data();
    void phoneRowsWithoutUid();
    void phoneRowsOfTransferredUid_data();
    void phoneRowsOfTransferredUid();
    void rootSwap_data();
    void rootSwap();

private:
    AndroidDevice phone() const;
    // The phone's messenger files (rows also in the -wal: a message, a contact and a content)
    // on the fake phone and, as the load job leaves them, in the cache folder.
    void preparePhone(const AndroidDevice &device, bool manifest);
    // Messages from a local store: two new ones (the first with a 524,289-byte preview), one
    // whose uid the phone has already.
    KikMessageList newMessages();
    std::unique_ptr<AndroidRestoreKikThread> makeJob(
        const AndroidDevice &device, JobReporter &reporter, const KikMessageList &messages);
    QString phoneCopy(const AndroidDevice &device) const
    {
        return device.cacheDir().absoluteFilePath("ab-extract/apps/kik.android/db/kikDatabase.db");
    }

    std::unique_ptr<TestDataHome> m_home;
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<FakeAdb> m_adb;
    std::unique_ptr<FakeCompanion> m_app;
    std::unique_ptr<KikFixture> m_data;
    std::unique_ptr<FakeSessionSettings> m_session;
};

void TestAndroidRestoreKikThread::initTestCase()
{
    QVERIFY(installTranslation());
}

void TestAndroidRestoreKikThread::init()
{
    m_home = std::make_unique<TestDataHome>();
    resetDataDirCache();
    m_temp = std::make_unique<QTemporaryDir>();
    m_adb = std::make_unique<FakeAdb>();
    m_adb->addRawRule(FakeCompanion::broadcastRule());
    m_app = std::make_unique<FakeCompanion>(m_adb->scenarioDir());
    m_data = std::make_unique<KikFixture>();
    m_session = std::make_unique<FakeSessionSettings>();
}

void TestAndroidRestoreKikThread::cleanup()
{
    m_session.reset();
    m_data.reset();
    m_app.reset();
    m_adb.reset();
    m_temp.reset();
    m_home.reset();
    resetDataDirCache();
}

AndroidDevice TestAndroidRestoreKikThread::phone() const
{
    AndroidDevice d;
    d.serial = Serial;
    d.uid = QStringLiteral("restore-job-test-phone");
    d.imei = QStringLiteral("356938035643809");
    d.sdk_id = 33;
    d.root = true;
    d.storage1 = QStringLiteral("/storage/emulated/0");
    d.version = 3;
    return d;
}

void TestAndroidRestoreKikThread::preparePhone(const AndroidDevice &device, bool manifest)
{
    const QString db = Fixture::writePhone(m_app->phoneDir());
    QVERIFY(!db.isEmpty());
    {
        AndroidKikDbBuilder b(db, AndroidKikDbBuilder::Existing {});
        b.keepWal();
        b.addContact("walonly_k5@talk.kik.com", "Only Wal", "walonly");
        b.addContent("cwal", 3, "preview", "walthumb");
        b.close();
        QVERIFY(b.ok());
    }
    QVERIFY(QFileInfo(db + "-wal").size() > 0);
    const QString local = phoneCopy(device);
    QVERIFY(QDir().mkpath(QFileInfo(local).absolutePath()));
    for (const QString suffix : { "", "-wal", "-shm" })
        QVERIFY(writeTestFile(local + suffix, readTestFile(db + suffix)));
    if (manifest)
        QVERIFY(writeTestFile(device.cacheDir().absoluteFilePath(
                                  "ab-extract/apps/kik.android/_manifest"),
            "manifest"));
}

KikMessageList TestAndroidRestoreKikThread::newMessages()
{
    KikFixture &f = *m_data;
    f.start = QDateTime::fromMSecsSinceEpoch(Fixture::baseTime - 60000 + 1500);
    _KikChat *chat = f.addChat(f.addUser("dave_k7@talk.kik.com", "Dave"));
    _KikMessage *a = f.addMessage(chat, "new-1", "first new"); // baseTime + 1500
    _KikMessage *b = f.addMessage(chat, "new-2", "second new"); // baseTime + 61500
    _KikMessage *dup = f.addMessage(chat, Fixture::walOnlyUid, "same uid");
    const QString preview = m_temp->path() + "/big-preview";
    [&] { QVERIFY(writeTestFile(preview, QByteArray(524289, 'p'))); }();
    a->content_id = "cnew";
    a->app_id = "com.kik.ext.gallery";
    a->attachment = { { "image:preview", "newthumb" }, { "image:icon", "../escape" } };
    a->previewPath = preview;
    a->iconPath = preview; // a name that is no plain file name: never sent
    int sort = 1000;
    for (_KikMessage *m : { a, b, dup })
        m->sortId = sort++; // far from the phone's row ids: merged by time
    return { a, b, dup };
}

std::unique_ptr<AndroidRestoreKikThread> TestAndroidRestoreKikThread::makeJob(
    const AndroidDevice &device, JobReporter &reporter, const KikMessageList &messages)
{
    auto job = std::make_unique<AndroidRestoreKikThread>(&device, messages, &reporter);
    job->sessionTimeout = 5000;
    job->restoreStartWait = 5000;
    job->restoreProcessWait = 1500;
    return job;
}

void TestAndroidRestoreKikThread::rootRouteMergesAndSends()
{
    const AndroidDevice device = phone();
    preparePhone(device, false);
    const KikMessageList messages = newMessages();
    RecordingReporter reporter;
    auto job = makeJob(device, reporter, messages);
    job->start();
    QVERIFY(job->wait(30000));

    QVERIFY2(reporter.texts(Kind::Error).isEmpty(), qPrintable(reporter.texts(Kind::Error).join("")));
    QCOMPARE(reporter.texts(Kind::TipsWait), QStringList());
    QCOMPARE(reporter.texts(Kind::Succeed),
        QStringList({ "Successfully transferred 3 Messages to Android." }));

    // The phone's database: its own rows (the -wal-only ones too) and the new ones, each uid
    // once, _id from 1 in time order.
    const QString db = Fixture::phoneDbPath(m_app->phoneDir());
    QVERIFY(!QFile::exists(db + "-wal") || QFileInfo(db + "-wal").size() == 0);
    const QStringList uids = column(db, "select uid from messagesTable order by _id");
    QCOMPARE(uids.size(), 16 + 1 + 2);
    QCOMPARE(QSet<QString>(uids.begin(), uids.end()).size(), uids.size());
    for (const QString uid : { "new-1", "new-2", "u-wal" })
        QVERIFY2(uids.contains(uid), qPrintable(uid));
    QCOMPARE(column(db, "select count(*) from messagesTable where body='same uid'"),
        QStringList({ "0" }));
    QStringList ids = column(db, "select _id from messagesTable order by _id");
    for (int i = 0; i < ids.size(); ++i)
        QCOMPARE(ids.at(i).toInt(), i + 1);
    // In merged order: new-1 right after the phone's message of one second past base time,
    // new-2 (the latest) last.
    const QStringList times = column(db, "select timestamp from messagesTable order by _id");
    const qsizetype first = uids.indexOf("new-1");
    QVERIFY(first > 0);
    QCOMPARE(times.at(first - 1).toLongLong(), Fixture::baseTime + 1000);
    QCOMPARE(times.at(first).toLongLong(), Fixture::baseTime + 1500);
    QCOMPARE(uids.last(), QStringLiteral("new-2"));
    QCOMPARE(column(db, "select count(*) from KIKcontactsTable where jid like 'walonly%'"),
        QStringList({ "1" }));
    QCOMPARE(column(db, "select content_string from KIKContentTable where content_id='cwal'"),
        QStringList({ "walthumb" }));
    QCOMPARE(column(db, "select count(*) from KIKcontactsTable where jid like 'dave%'"),
        QStringList({ "1" }));
    // The local copy is the database that was sent.
    QCOMPARE(readTestFile(phoneCopy(device)), readTestFile(db));

    // The thumbnail reached the phone; the unsafe name went nowhere.
    QCOMPARE(readTestFile(Fixture::phoneThumbsDir(m_app->phoneDir()) + "/newthumb"),
        QByteArray(524289, 'p'));
    for (const QString &line : m_app->linesFromSystem())
        QVERIFY2(!line.contains("escape"), qPrintable(line));

    // Every upload before the first write into the phone's database folder (the new database
    // beside the old one); the messenger stopped before the first rename; the staging folder
    // ends empty.
    const QStringList lines = m_app->linesFromSystem();
    const qsizetype firstWrite
        = lines.indexOf("$sucmd:dd if=" + shellQuoteThrow(SuFolder + "/" + md5Hex(PhoneDb))
            + " of=" + shellQuoteThrow(PhoneDb + ".vintelbar-new"));
    QVERIFY(firstWrite > 0);
    const qsizetype stop = lines.indexOf("$sucmd:am force-stop kik.android");
    QVERIFY(stop > firstWrite);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith("$sucmd:mv ") || lines.at(i).startsWith("$sucmd:rm -f \"/data/"))
            QVERIFY2(i > stop, qPrintable(lines.at(i)));
    }
    int uploads = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith("$file:" + SuFolder)) {
            QVERIFY2(i < firstWrite, qPrintable(lines.at(i)));
            ++uploads;
        }
    }
    QCOMPARE(uploads, 2); // the thumbnail, the database (its -wal went into the file)
    QCOMPARE(sent(*m_app, "$file:").first(),
        SuFolder + "/" + md5Hex("/data/data/kik.android/files/staging/thumbs/newthumb"));
    QCOMPARE(sent(*m_app, "$file:").at(1), SuFolder + "/" + md5Hex(PhoneDb));
    QCOMPARE(QDir(m_app->phoneDir() + SuFolder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList());

    // The large file went as one full block and one byte.
    QCOMPARE(sent(*m_app, "$block:").mid(0, 2), QStringList({ "524288", "1" }));
    QCOMPARE(reporter.texts(Kind::Progress).mid(reporter.texts(Kind::Progress).indexOf("512KB / 512KB"), 2),
        QStringList({ "512KB / 512KB", "512KB / 512KB" }));
    QVERIFY(reporter.events().first().status == "Transferring Messages to Android...");
    QList<int> shares;
    for (const RecordingReporter::Event &e : reporter.events()) {
        if (e.status == "Copying file...")
            shares << e.percent;
    }
    QCOMPARE(shares, QList<int>({ 50, 100 }));
}

void TestAndroidRestoreKikThread::adbRestoreSendsWorkFolder()
{
    AndroidDevice device = phone();
    device.root = false;
    preparePhone(device, true);
    m_adb->addRawRule(QJsonObject { { "args", QJsonArray { "-s", Serial, "restore", "*" } },
        { "actions", QJsonArray { QJsonObject { { "type", "restore" }, { "unpack", true } } } } });
    const QStringList tempBefore = ourArchives();
    RecordingReporter reporter;
    auto job = makeJob(device, reporter, {});
    job->start();
    QVERIFY(job->wait(30000));

    QCOMPARE(reporter.texts(Kind::Error), QStringList());
    QCOMPARE(reporter.texts(Kind::Succeed),
        QStringList({ "Successfully transferred 0 Messages to Android." }));
    QCOMPARE(reporter.texts(Kind::TipsWait).size(), 1);
    QVERIFY(reporter.texts(Kind::TipsWait).first().endsWith(
        "<br/><img src=\":res/adb_restore.png\" />"));
    // The instruction's picture is in the program.
    QVERIFY(!QImage(":res/adb_restore.png").isNull());

    const QString restored = m_adb->scenarioDir() + "/restored.ab";
    bool ok = false;
    const QJsonObject listing
        = QJsonDocument::fromJson(runAbTool({ "list", restored }, &ok)).object();
    QVERIFY(ok);
    QStringList names;
    for (const QJsonValue &m : listing.value("members").toArray())
        names << m.toObject().value("name").toString();
    QVERIFY(names.size() >= 2);
    QCOMPARE(names.first(), QStringLiteral("apps/kik.android/_manifest"));
    QVERIFY(names.contains("apps/kik.android/db/kikDatabase.db"));
    // The archive is gone from the temporary folder; the phone holds the rebuilt database.
    QCOMPARE(ourArchives(), tempBefore);
    const QString db = Fixture::phoneDbPath(m_app->phoneDir());
    QCOMPARE(readTestFile(db), readTestFile(phoneCopy(device)));
    QCOMPARE(column(db, "select count(*) from messagesTable").first(), "17");
    QVERIFY(m_adb->calls().contains(
        QStringList({ "-s", Serial, "shell", "am", "force-stop", "kik.android" })));
}

void TestAndroidRestoreKikThread::iphoneSmileyInMessengersForm()
{
    const AndroidDevice device = phone();
    preparePhone(device, false);
    // As an iPhone keeps it: the smiley's character in the body, its span counted over ":O".
    _KikMessage *source
        = m_data->addMessage(m_data->addChat(m_data->addUser("erin_k8@talk.kik.com", "Erin")),
            "from-iphone", QStringLiteral("wow ") + QChar(0xE410) + QStringLiteral("!"));
    source->render_ins = renderInsRecord(4, 6, ":O", "gasp01");
    RecordingReporter reporter;
    auto job = makeJob(device, reporter, { source });
    job->start();
    QVERIFY(job->wait(30000));
    QCOMPARE(reporter.texts(Kind::Error), QStringList());

    const QString db = Fixture::phoneDbPath(m_app->phoneDir());
    QCOMPARE(column(db, "select body from messagesTable where uid='from-iphone'"),
        QStringList({ "wow :O!" }));
    QCOMPARE(column(db, "select render_instructions from messagesTable where uid='from-iphone'"),
        QStringList({ QString::fromLatin1(source->render_ins.toBase64()) }));

    KikDataPtr loaded;
    AndroidKikDb(QDir(QFileInfo(db).absolutePath()), db, AndroidKikDb::OpenMode::ReadOnly)
        .loadThrow(loaded);
    const _KikMessage *back = nullptr;
    for (const _KikMessage *m : loaded->messages) {
        if (m->uid == source->uid)
            back = m;
    }
    QVERIFY(back);
    QCOMPARE(back->body, source->body);
    QCOMPARE(back->render_ins, source->render_ins);
}

void TestAndroidRestoreKikThread::failures_data()
{
    QTest::addColumn<bool>("root");
    QTest::addColumn<bool>("wifi");
    QTest::addColumn<bool>("manifest");
    QTest::addColumn<QString>("switchKey"); // a fake companion switch
    QTest::addColumn<QJsonValue>("switchValue");
    QTest::addColumn<QJsonObject>("adbReply"); // the answer to "restore"
    QTest::addColumn<QString>("tips"); // the beginning of the instruction before the adb route
    QTest::addColumn<QString>("error"); // the beginning of the error
    QTest::addColumn<bool>("phoneUnchanged");

    // Closed during the upload of the database (after the thumbnail: 5 lines, then its "$file:"
    // and the first block line).
    QTest::newRow("session closed during upload")
        << true << false << false << QStringLiteral("close_after") << QJsonValue(7)
        << QJsonObject() << QString() << NoManifest << true;
    QTest::newRow("database copy refused")
        << true << false << false << QStringLiteral("dd_fail")
        << QJsonValue(QJsonArray { PhoneDb + ".vintelbar-new" }) << QJsonObject()
        << "su_cpfile(" + SuFolder + "/" + md5Hex(PhoneDb) + ", " + PhoneDb + ") failed."
        << NoManifest << true;
    QTest::newRow("no manifest") << false << false << false << QString() << QJsonValue()
                                 << QJsonObject() << QString() << NoManifest << true;
    QTest::newRow("wifi") << false << true << true << QString() << QJsonValue() << QJsonObject()
                          << QString() << WifiOnly << true;
    QTest::newRow("adb error line")
        << false << false << true << QString() << QJsonValue()
        << QJsonObject { { "stdout", "error: device unauthorized <x>\n" } } << QString()
        << QString(AdbFailed + "error: device unauthorized &lt;x&gt;") << true;
    QTest::newRow("adb message line")
        << false << false << true << QString() << QJsonValue()
        << QJsonObject { { "stderr", "ADB: restore failed\n" } } << QString()
        << QString(AdbFailed + "ADB: restore failed") << true;
    QTest::newRow("adb crash")
        << false << false << true << QString() << QJsonValue()
        << QJsonObject { { "actions", QJsonArray { QJsonObject { { "type", "crash" } } } } }
        << QString() << AdbFailed << true;
    QTest::newRow("adb hangs")
        << false << false << true << QString() << QJsonValue()
        << QJsonObject { { "sleep", 20 } } << QString() << AdbFailed << true;
}

void TestAndroidRestoreKikThread::failures()
{
    QFETCH(bool, root);
    QFETCH(bool, wifi);
    QFETCH(bool, manifest);
    QFETCH(QString, switchKey);
    QFETCH(QJsonValue, switchValue);
    QFETCH(QJsonObject, adbReply);
    QFETCH(QString, tips);
    QFETCH(QString, error);
    QFETCH(bool, phoneUnchanged);

    AndroidDevice device = phone();
    device.root = root;
    device.wifi = wifi;
    if (wifi)
        device.sdk_id = 19;
    preparePhone(device, manifest);
    if (!switchKey.isEmpty())
        m_app->set(switchKey, switchValue);
    if (!adbReply.isEmpty()) {
        QJsonObject rule = adbReply;
        rule.insert("args", QJsonArray { "-s", Serial, "restore", "*" });
        m_adb->addRawRule(rule);
    }
    const QStringList phoneBefore = folderSnapshot(m_app->phoneDir() + "/data");
    const QStringList tempBefore = ourArchives();

    RecordingReporter reporter;
    auto job = makeJob(device, reporter, newMessages());
    QElapsedTimer timer;
    timer.start();
    job->start();
    QVERIFY(job->wait(30000));
    QVERIFY2(timer.elapsed() < 15000, "the adb limit ends the wait");

    QCOMPARE(reporter.count(Kind::Succeed), 0);
    QCOMPARE(reporter.count(Kind::Error), 1);
    QVERIFY2(reporter.texts(Kind::Error).first().startsWith(error),
        qPrintable(reporter.texts(Kind::Error).first()));
    const QStringList tipsTexts = reporter.texts(Kind::TipsWait);
    if (root) {
        QVERIFY(!tipsTexts.isEmpty());
        QVERIFY2(tipsTexts.first().startsWith(tips), qPrintable(tipsTexts.first()));
    }
    if (!tips.isEmpty()) // the session still stands: it is ended before the other route
        QTRY_VERIFY_WITH_TIMEOUT(m_app->linesFromSystem().contains("$bye:"), 5000);
    if (root && tips.startsWith("su_cpfile"))
        QVERIFY(!tipsTexts.first().contains(RootFallback));
    else if (root)
        QVERIFY(tipsTexts.first().endsWith(RootFallback));
    if (phoneUnchanged) {
        QCOMPARE(folderSnapshot(m_app->phoneDir() + "/data"), phoneBefore);
        for (const QString &command : sent(*m_app, "$sucmd:"))
            QVERIFY2(!command.startsWith("rm -f " + shellQuoteThrow(PhoneDb)), qPrintable(command));
    }
    QCOMPARE(ourArchives(), tempBefore);
}

void TestAndroidRestoreKikThread::cancel_data()
{
    QTest::addColumn<QString>("at"); // the status that cancels
    QTest::addColumn<bool>("workCopyGone");
    QTest::newRow("between entries") << QString() << true;
    QTest::newRow("during an upload") << "Copying file big-preview" << false;
}

void TestAndroidRestoreKikThread::cancel()
{
    QFETCH(QString, at);
    QFETCH(bool, workCopyGone);
    const AndroidDevice device = phone();
    preparePhone(device, false);
    const QByteArray localBefore = readTestFile(phoneCopy(device));
    const QStringList phoneBefore = folderSnapshot(m_app->phoneDir() + "/data");

    CancellingReporter reporter;
    if (at.isEmpty())
        reporter.cancelAtProgress(3);
    else
        reporter.prefix = at;
    auto job = makeJob(device, reporter, newMessages());
    job->start();
    QVERIFY(job->wait(30000));

    QCOMPARE(reporter.count(Kind::Succeed), 0);
    QCOMPARE(reporter.count(Kind::Error), 0);
    QCOMPARE(reporter.count(Kind::TipsWait), 0);
    QCOMPARE(folderSnapshot(m_app->phoneDir() + "/data"), phoneBefore);
    for (const QString &command : sent(*m_app, "$sucmd:"))
        QVERIFY2(!command.startsWith("rm -f " + shellQuoteThrow(PhoneDb)), qPrintable(command));
    if (workCopyGone) {
        QCOMPARE(readTestFile(phoneCopy(device)), localBefore);
        const QStringList left = QFileInfo(phoneCopy(device)).dir().entryList(QDir::Files);
        QCOMPARE(left, QStringList({ "kikDatabase.db", "kikDatabase.db-shm", "kikDatabase.db-wal" }));
    }
}

// The companion app's "$error:" answer reaches the error box as its characters, and the job
// ends there: the phone keeps its database.
void TestAndroidRestoreKikThread::companionRefusalIsText()
{
    const AndroidDevice device = phone();
    preparePhone(device, false);
    m_app->set("refuse", QJsonValue("<b>busy</b> & <img src=\"/dev/zero\">\nagain"));
    const QStringList phoneBefore = folderSnapshot(m_app->phoneDir() + "/data");

    RecordingReporter reporter;
    auto job = makeJob(device, reporter, newMessages());
    job->start();
    QVERIFY(job->wait(30000));

    QCOMPARE(reporter.texts(Kind::Error),
        QStringList({ "&lt;b&gt;busy&lt;/b&gt; &amp; &lt;img src=\"/dev/zero\"&gt;<br/>again" }));
    QCOMPARE(reporter.count(Kind::Succeed), 0);
    QCOMPARE(reporter.count(Kind::TipsWait), 0);
    QCOMPARE(folderSnapshot(m_app->phoneDir() + "/data"), phoneBefore);
}

void TestAndroidRestoreKikThread::phoneRowsWithoutUid_data()
{
    // The phone's rows, one second apart from base time (a null entry: uid NULL), and the new
    // messages, the first half a second before them and the second a minute later (a null
    // entry: no uid).
    QTest::addColumn<QVariantList>("phoneUids");
    QTest::addColumn<QStringList>("newUids");
    // Every row after the job in _id order: its body and its uid as SQL gives it (quote; a new
    // message without a uid is written with an empty one).
    QTest::addColumn<QStringList>("expected");

    const QVariant null;
    const QString none;
    QTest::newRow("no uid") << QVariantList { null, null } << QStringList { none, none }
                            << QStringList { "new 1 ''", "phone 1 NULL", "phone 2 NULL",
                                   "new 2 ''" };
    QTest::newRow("empty uid") << QVariantList { "", "" } << QStringList { "" }
                               << QStringList { "new 1 ''", "phone 1 ''", "phone 2 ''" };
    QTest::newRow("no uid and empty uid")
        << QVariantList { "", null, null } << QStringList { none, "" }
        << QStringList { "new 1 ''", "phone 1 ''", "phone 2 NULL", "phone 3 NULL", "new 2 ''" };
}

// Rows and messages without a uid, or with an empty one, are never taken for one another.
void TestAndroidRestoreKikThread::phoneRowsWithoutUid()
{
    QFETCH(QVariantList, phoneUids);
    QFETCH(QStringList, newUids);
    QFETCH(QStringList, expected);

    const AndroidDevice device = phone();
    const QString db = Fixture::phoneDbPath(m_app->phoneDir());
    {
        AndroidKikDbBuilder b(db);
        b.addContact(Fixture::bob, "Bob", "bob");
        for (int i = 0; i < phoneUids.size(); ++i) {
            const QString body = QString("phone %1").arg(i + 1);
            b.addMessage(Fixture::bob, Fixture::bob, Fixture::baseTime + 1000 * i, "x", false, body);
            b.exec(QString("UPDATE messagesTable SET uid=%1 WHERE body='%2'")
                       .arg(phoneUids.at(i).isNull() ? "NULL" : "''", body));
        }
        b.close();
        QVERIFY2(b.ok(), qPrintable(b.error()));
    }
    QVERIFY(QDir().mkpath(QFileInfo(phoneCopy(device)).absolutePath()));
    QVERIFY(QFile::copy(db, phoneCopy(device)));
    KikFixture &f = *m_data;
    f.start = QDateTime::fromMSecsSinceEpoch(Fixture::baseTime - 60000 - 500);
    _KikChat *chat = f.addChat(f.addUser("dave_k7@talk.kik.com", "Dave"));
    KikMessageList messages;
    for (const QString &uid : newUids) {
        messages << f.addMessage(chat, uid, QString("new %1").arg(messages.size() + 1));
        messages.last()->sortId = 1000 + messages.size(); // far from the phone's: merged by time
    }

    RecordingReporter reporter;
    auto job = makeJob(device, reporter, messages);
    job->start();
    QVERIFY(job->wait(30000));
    QCOMPARE(reporter.texts(Kind::Error), QStringList());
    QCOMPARE(reporter.count(Kind::Succeed), 1);
    QCOMPARE(column(db, "select body || ' ' || quote(uid) from messagesTable order by _id"),
        expected);
}

void TestAndroidRestoreKikThread::phoneRowsOfTransferredUid_data()
{
    // The transferred message: its time relative to the phone's row of uid "dup" (_id 2), its
    // sort id and its uid; whether it sorts before that row; how many rows of "dup" the phone
    // holds (the second one is _id 3).
    QTest::addColumn<qint64>("copyTimeOffset");
    QTest::addColumn<qint64>("copySortId");
    QTest::addColumn<QString>("copyUid");
    QTest::addColumn<bool>("copyFirst");
    QTest::addColumn<int>("phoneRowsOfUid");

    // As a copy that went through an iPhone keeps it: the time in whole seconds.
    QTest::newRow("copy-whole-seconds-before")
        << qint64(-234) << qint64(1000) << "dup" << true << 1;
    QTest::newRow("equal-times-sort-id-just-below") << qint64(0) << qint64(1) << "dup" << true << 1;
    QTest::newRow("equal-times-far-id") << qint64(0) << qint64(1000) << "dup" << false << 1;
    QTest::newRow("two-phone-rows-copy-first")
        << qint64(-234) << qint64(1000) << "dup" << true << 2;
    QTest::newRow("two-phone-rows-other-message")
        << qint64(-234) << qint64(1000) << "other" << true << 2;
}

// The phone's own rows go back exactly as they are, whatever sorts before them; a transferred
// message whose uid the phone holds is not written again, but its content and thumbnail still go.
void TestAndroidRestoreKikThread::phoneRowsOfTransferredUid()
{
    QFETCH(qint64, copyTimeOffset);
    QFETCH(qint64, copySortId);
    QFETCH(QString, copyUid);
    QFETCH(bool, copyFirst);
    QFETCH(int, phoneRowsOfUid);

    const AndroidDevice device = phone();
    const QString db = Fixture::phoneDbPath(m_app->phoneDir());
    const qint64 dupTime = Fixture::baseTime + 61234;
    {
        AndroidKikDbBuilder b(db);
        b.exec("ALTER TABLE messagesTable ADD COLUMN encryption_failure INT DEFAULT 0");
        b.addContact(Fixture::bob, "Bob", "bob");
        b.addContact(Fixture::group, "", "", {}, true);
        b.addMessage(Fixture::bob, Fixture::bob, dupTime - 30000, "p-1", false, "before");
        // A group message whose sender has no contact row, read but not yet acknowledged, sent
        // after two retries, with the smiley as the user typed it: nothing the program keeps of a
        // message would write it back like this.
        b.addMessage(Fixture::group, "ghost_k9@talk.kik.com", dupTime, "dup", false, "hi :p", {},
            {}, QString::fromLatin1(renderInsRecord(3, 5, ":p", "tongue01").toBase64()));
        b.addMessage(Fixture::bob, Fixture::bob, dupTime + 30000,
            phoneRowsOfUid == 2 ? "dup" : "p-3", true, "after");
        b.exec("UPDATE messagesTable SET read_state=400, req_read_reciept=0, "
               "message_retry_count=2, encryption_failure=1 WHERE _id=2");
        b.close();
        QVERIFY2(b.ok(), qPrintable(b.error()));
    }
    QCOMPARE(column(db, "select _id from messagesTable where uid='dup'").first(), "2");
    const QStringList before = rowsWithoutId(db);
    QVERIFY(QDir().mkpath(QFileInfo(phoneCopy(device)).absolutePath()));
    QVERIFY(QFile::copy(db, phoneCopy(device)));

    KikFixture &f = *m_data;
    _KikMessage *copy = f.addMessage(
        f.addChat(f.addUser("dave_k7@talk.kik.com", "Dave")), copyUid, "as the copy has it");
    copy->ts = QDateTime::fromMSecsSinceEpoch(dupTime + copyTimeOffset, Qt::UTC);
    copy->sortId = copySortId;
    copy->content_id = "ccopy";
    copy->app_id = "com.kik.ext.gallery";
    copy->attachment = { { "image:preview", "copythumb" } };
    copy->previewPath = m_temp->path() + "/copy-preview";
    QVERIFY(writeTestFile(copy->previewPath, "preview bytes"));
    // The case is the one meant: the merge puts the copy where the row says.
    _RestoreEntry phoneEntry;
    phoneEntry.id = 2;
    phoneEntry.time = QDateTime::fromMSecsSinceEpoch(dupTime, Qt::UTC);
    phoneEntry.fromPhone = true;
    _RestoreEntry copyEntry;
    copyEntry.id = copy->sortId;
    copyEntry.time = copy->ts;
    QCOMPARE(restoreMessageLessThan(&copyEntry, &phoneEntry), copyFirst);
    QCOMPARE(restoreMessageLessThan(&phoneEntry, &copyEntry), false);

    RecordingReporter reporter;
    auto job = makeJob(device, reporter, { copy });
    job->start();
    QVERIFY(job->wait(30000));
    QCOMPARE(reporter.texts(Kind::Error), QStringList());
    QCOMPARE(reporter.count(Kind::Succeed), 1);

    QStringList after = rowsWithoutId(db);
    if (copyUid != "dup") {
        const QStringList written = column(db, "select _id from messagesTable where uid='other'");
        QCOMPARE(written.size(), 1);
        after.removeAt(written.first().toInt() - 1);
    }
    QCOMPARE(after, before);
    QCOMPARE(column(db, "select count(*) from messagesTable where uid='dup'"),
        QStringList({ QString::number(phoneRowsOfUid) }));
    QCOMPARE(column(db,
                 "select content_string from KIKContentTable where content_id='ccopy' and "
                 "content_name='preview'"),
        QStringList({ "copythumb" }));
    QCOMPARE(readTestFile(Fixture::phoneThumbsDir(m_app->phoneDir()) + "/copythumb"),
        QByteArray("preview bytes"));
}

void TestAndroidRestoreKikThread::rootSwap_data()
{
    QTest::addColumn<QJsonObject>("switches"); // of the fake companion
    // "as before": the phone's database files unchanged (the route then falls back to the adb
    // route, which refuses); "named": the error names where the old files are, and they are
    // whole there; "replaced": success, the new database in place.
    QTest::addColumn<QString>("outcome");
    // The beginning of the instruction ("as before") or of the error ("named"); empty: the
    // instruction tells of a lost session and of the other route.
    QTest::addColumn<QString>("message");
    // Files the job leaves in the database folder besides the phone's own (wildcards).
    QTest::addColumn<QStringList>("left");
    // Preparations: EarlierAside, BareDatabase (the phone's -wal and -shm removed),
    // NewSideFiles (WorkCopyReader).
    QTest::addColumn<QStringList>("setup");

    const QString db = PhoneDb;
    const QString fresh = db + ".vintelbar-new";
    const auto q = [](const QString &path) { return shellQuoteThrow(path); };
    const auto mvFrom = [&](const QString &path) { return QString("mv " + q(path) + " *"); };
    const auto failing = [](const QStringList &patterns) {
        return QJsonObject { { "sucmd_fail", QJsonArray::fromStringList(patterns) } };
    };
    const auto closing = [](const QString &pattern) {
        return QJsonObject { { "close_after_sucmd", pattern } };
    };
    const QString lost = "The connection to the phone was lost while the Kik database on it was "
                         "being replaced.";
    const QString cantRename = "cant rename ";

    QTest::newRow("every rename done")
        << QJsonObject() << "replaced" << QString() << QStringList() << QStringList();
    QTest::newRow("temporary copy cut short")
        << QJsonObject { { "dd_short", QJsonArray { fresh } } } << "as before"
        << "su_cpfile(" + SuFolder + "/" + md5Hex(db) + ", " + db + ") failed." << QStringList()
        << QStringList();
    QTest::newRow("-wal refused to go aside")
        << failing({ mvFrom(db + "-wal") }) << "as before"
        << cantRename + db + "-wal to " + db + "-wal.vintelbar-old-" << QStringList()
        << QStringList();
    QTest::newRow("-shm refused to go aside")
        << failing({ mvFrom(db + "-shm") }) << "as before"
        << cantRename + db + "-shm to " + db + "-shm.vintelbar-old-" << QStringList()
        << QStringList();
    QTest::newRow("database refused to go aside")
        << failing({ mvFrom(db) }) << "as before"
        << cantRename + db + " to " + db + ".vintelbar-old-" << QStringList() << QStringList();
    QTest::newRow("new database refused")
        << failing({ mvFrom(fresh) }) << "as before" << cantRename + fresh + " to " + db + "."
        << QStringList() << QStringList();
    QTest::newRow("put back refused")
        << failing({ mvFrom(fresh), mvFrom(db + ".vintelbar-old-*") }) << "named"
        << cantRename + fresh + " to " + db + ". The phone's files could not all be put back."
        << QStringList() << QStringList();

    QTest::newRow("closed after the temporary copy")
        << closing("dd if=* of=" + q(fresh)) << "as before" << QString()
        << QStringList({ "kikDatabase.db.vintelbar-new" }) << QStringList();
    QTest::newRow("closed after the thumbnail copy")
        << closing("dd if=* of=\"*/thumbs/*\"") << "as before" << QString()
        << QStringList({ "kikDatabase.db.vintelbar-new" }) << QStringList();
    QTest::newRow("closed after the messenger stopped")
        << closing("am force-stop kik.android") << "as before" << QString()
        << QStringList({ "kikDatabase.db.vintelbar-new" }) << QStringList();
    QTest::newRow("closed after the look for a -journal")
        << closing("test -e " + q(db + "-journal")) << "as before" << QString()
        << QStringList({ "kikDatabase.db.vintelbar-new" }) << QStringList();
    QTest::newRow("closed after the -wal went aside")
        << closing(mvFrom(db + "-wal")) << "named" << lost << QStringList() << QStringList();
    QTest::newRow("closed after the -shm went aside")
        << closing(mvFrom(db + "-shm")) << "named" << lost << QStringList() << QStringList();
    QTest::newRow("closed after the database went aside")
        << closing(mvFrom(db)) << "named" << lost << QStringList() << QStringList();
    QTest::newRow("closed after the new database went in")
        << closing(mvFrom(fresh)) << "named" << lost << QStringList() << QStringList();
    QTest::newRow("closed after an aside file was removed")
        << closing("rm -f " + q(db + "-wal.vintelbar-old-*")) << "replaced" << QString()
        << QStringList({ "kikDatabase.db-shm.vintelbar-old-*", "kikDatabase.db.vintelbar-old-*" })
        << QStringList();
    QJsonObject closedPuttingBack = failing({ mvFrom(fresh) });
    closedPuttingBack.insert("close_after_sucmd", mvFrom(db + "-shm.vintelbar-old-*"));
    QTest::newRow("closed while putting back")
        << closedPuttingBack << "named"
        << "The connection to the phone was lost while the Kik database on it was being put back."
        << QStringList() << QStringList();

    // Aside names of an earlier swap without this swap's stamp: never overwritten, never removed.
    QTest::newRow("earlier aside files kept by a swap")
        << QJsonObject() << "replaced" << QString() << QStringList()
        << QStringList { EarlierAside };
    QTest::newRow("earlier aside files kept by a failed swap")
        << failing({ mvFrom(fresh) }) << "as before" << cantRename + fresh + " to " + db + "."
        << QStringList() << QStringList { EarlierAside };
    // The new -shm is in place when the new -wal is refused: with no old -shm to come back over
    // it, it goes.
    QTest::newRow("new side file without an old one")
        << failing({ mvFrom(RootDatabaseSwap::temporaryName(db + "-wal")) }) << "as before"
        << cantRename + db + "-wal.vintelbar-new to " + db + "-wal." << QStringList()
        << QStringList { BareDatabase, NewSideFiles };
    QTest::newRow("temporary copy cut short with side files staged")
        << QJsonObject { { "dd_short", QJsonArray { fresh } } } << "as before"
        << "su_cpfile(" + SuFolder + "/" + md5Hex(db) + ", " + db + ") failed." << QStringList()
        << QStringList { NewSideFiles };
}

// The phone's database is replaced whole or not at all: each copy and rename refused, and the
// session closed after each command of the root route.
void TestAndroidRestoreKikThread::rootSwap()
{
    QFETCH(QJsonObject, switches);
    QFETCH(QString, outcome);
    QFETCH(QString, message);
    QFETCH(QStringList, left);
    QFETCH(QStringList, setup);

    const AndroidDevice device = phone();
    preparePhone(device, false);
    for (auto it = switches.begin(); it != switches.end(); ++it)
        m_app->set(it.key(), it.value());
    const QString folder = QFileInfo(Fixture::phoneDbPath(m_app->phoneDir())).absolutePath();
    QStringList own { "kikDatabase.db", "kikDatabase.db-shm", "kikDatabase.db-wal" };
    if (setup.contains(BareDatabase)) {
        for (const QString suffix : { "-shm", "-wal" })
            QVERIFY(QFile::remove(folder + "/kikDatabase.db" + suffix));
        own = QStringList { "kikDatabase.db" };
    }
    const QMap<QString, QByteArray> before = filesIn(folder);
    QCOMPARE(before.keys(), own);
    QMap<QString, QByteArray> earlier;
    if (setup.contains(EarlierAside)) {
        for (const QString &name : own) {
            // What this swap's aside names would be without its stamp.
            const QString aside = name + ".vintelbar-old-";
            earlier.insert(aside, "earlier " + aside.toUtf8());
            QVERIFY(writeTestFile(folder + "/" + aside, earlier.value(aside)));
        }
    }

    WorkCopyReader reporter;
    if (setup.contains(NewSideFiles))
        reporter.folder = QFileInfo(phoneCopy(device)).absolutePath();
    auto job = makeJob(device, reporter, newMessages());
    job->start();
    QVERIFY(job->wait(30000));
    const QStringList errors = reporter.texts(Kind::Error);
    const QStringList tips = reporter.texts(Kind::TipsWait);
    QMap<QString, QByteArray> after = filesIn(folder);
    const QString phoneFolder = QFileInfo(PhoneDb).absolutePath();
    if (setup.contains(NewSideFiles)) {
        for (const QString suffix : { "-shm", "-wal" })
            QVERIFY2(sent(*m_app, "$file:").contains(SuFolder + "/" + md5Hex(PhoneDb + suffix)),
                qPrintable(suffix));
    }
    for (auto it = earlier.begin(); it != earlier.end(); ++it)
        QVERIFY2(after.take(it.key()) == it.value(), qPrintable(it.key()));
    // Copies in the shared storage are readable by every app: while the session stands, none
    // stays.
    if (!switches.contains("close_after_sucmd")) {
        QCOMPARE(QDir(m_app->phoneDir() + SuFolder)
                     .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList());
    }

    if (outcome == "replaced") {
        QCOMPARE(errors, QStringList());
        QCOMPARE(reporter.count(Kind::Succeed), 1);
        QStringList others = after.keys();
        others.removeOne("kikDatabase.db");
        QVERIFY2(sameNames(others, left), qPrintable(others.join(", ")));
        QCOMPARE(after.value("kikDatabase.db"), readTestFile(phoneCopy(device)));
        const QStringList uids
            = column(folder + "/kikDatabase.db", "select uid from messagesTable");
        QCOMPARE(uids.size(), 16 + 1 + 2);
        QVERIFY(uids.contains(Fixture::walOnlyUid));
        return;
    }

    QCOMPARE(reporter.count(Kind::Succeed), 0);
    QCOMPARE(errors.size(), 1);
    if (outcome == "as before") {
        QCOMPARE(tips.size(), 1);
        if (message.isEmpty())
            QVERIFY2(tips.first().endsWith(RootFallback), qPrintable(tips.first()));
        else
            QVERIFY2(tips.first().startsWith(message), qPrintable(tips.first()));
        QCOMPARE(errors.first(), NoManifest);
        QMap<QString, QByteArray> own = after;
        QStringList extra;
        for (auto it = after.begin(); it != after.end(); ++it) {
            if (!before.contains(it.key())) {
                extra << it.key();
                own.remove(it.key());
            }
        }
        QVERIFY2(sameNames(extra, left), qPrintable(extra.join(", ")));
        QVERIFY2(own == before, "the phone's database files changed");
        return;
    }

    // The old files are whole under names the error gives; the other route is not tried.
    QCOMPARE(tips, QStringList());
    QVERIFY2(errors.first().startsWith(message), qPrintable(errors.first()));
    QStringList named;
    const QRegularExpression path(QRegularExpression::escape(phoneFolder) + "/[^ ,]*[^ ,.]");
    for (auto m = path.globalMatch(errors.first()); m.hasNext();)
        named << m.next().captured().mid(phoneFolder.size() + 1);
    for (auto it = before.begin(); it != before.end(); ++it) {
        bool found = false;
        for (const QString &name : named) {
            if ((name == it.key() || name.startsWith(it.key() + ".vintelbar-old-"))
                && after.value(name) == it.value())
                found = true;
        }
        QVERIFY2(found, qPrintable(it.key() + " not whole under a name in: " + errors.first()));
    }
}

QTEST_GUILESS_MAIN(TestAndroidRestoreKikThread)
#include "tst_androidrestorekikthread.moc"
