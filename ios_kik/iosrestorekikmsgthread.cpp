#include "iosrestorekikmsgthread.h"

#include "cftype.h"
#include "common.h"
#include "iosattachment.h"
#include "ioskikdb.h"
#include "iosphonedbswap.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QtDebug>
#include <exception>
#include <stdexcept>

namespace {

const QString kAppDomain = QStringLiteral("AppDomain-com.kik.chat");
const QString kPhoneDatabase = QStringLiteral("/Documents/kik.sqlite");
// Side files of the messenger's database that may hold pages of the old one.
const QString kSideSuffixes[]
    = { QStringLiteral("-shm"), QStringLiteral("-wal"), QStringLiteral("-journal") };

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

// Writes a property list into the mirror unless a non-empty file is there already. The bytes go
// to a temporary file that takes the target's name only once it is complete, so a failure leaves
// no half-written list for the uploader or the merge to pick up. (The file is not synced: after
// a power loss an empty list is made again by the next transfer.)
void writePlistFileThrow(const QString &path, const CFType &plist)
{
    if (fileSize(path) > 0)
        return;
    const QByteArray bytes = plist.toPlistData(200);
    if (bytes.isEmpty())
        fail(QStringLiteral("write %1 error. %2")
                 .arg(path, QStringLiteral("The property list could not be encoded.")));
    const QString part = path + QStringLiteral(".part");
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("can not create %1. %2").arg(path.right(50), file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        file.remove();
        fail(QStringLiteral("write %1 error. %2").arg(path, error));
    }
    file.close();
    // Only an empty file or none stands at path (checked above).
    QFile::remove(path);
    if (!QFile::rename(part, path)) {
        QFile::remove(part);
        fail(QStringLiteral("write %1 error. %2")
                 .arg(path, QStringLiteral("The file could not be renamed.")));
    }
}

// Creates an empty file where none is, so that a side file of the database can be queued.
void ensureFileThrow(const QString &path)
{
    if (QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("can not create %1. %2").arg(path.right(50), file.errorString()));
}

// Writes the pages a WAL database still holds in its -wal back into the file and closes it,
// checking that no -wal with content stays beside it: the file alone is the whole database.
void closeCleanlyThrow(IOSKikDb &db, const QString &dbPath)
{
    Sqlite3Cursor c = db.queryThrow(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    if (c.moveNext() && c.getInt(QStringLiteral("busy")) != 0)
        fail(QStringLiteral("The database %1 is busy and could not be closed.")
                 .arg(dbPath.right(50)));
    c = Sqlite3Cursor();
    db.close();
    if (fileSize(dbPath + QStringLiteral("-wal")) > 0)
        fail(QStringLiteral("The database %1 could not be closed cleanly.").arg(dbPath.right(50)));
}

} // namespace

const QString IOSRestoreKikMsgThread::phoneTempDatabase
    = QStringLiteral("/Documents/kik.sqlite.vintelbar-new");

IOSRestoreKikMsgThread::IOSRestoreKikMsgThread(
    const IOSDevice &device, const KikMessageList &messages, JobReporter *ui, QObject *parent)
    : QThread(parent)
    , device(device)
    , messages(messages)
    , ui(ui)
    , uploader(ui)
    , afc(device.device)
{
}

IOSRestoreKikMsgThread::~IOSRestoreKikMsgThread()
{
    wait();
    afc.close();
}

void IOSRestoreKikMsgThread::putFileThrow(
    const QString &localPath, const QString &devicePath, bool overwrite, const QString &domain)
{
    if (directMode) {
        uploader.uploadFileThrow(afc, localPath, devicePath, overwrite);
        return;
    }
    static const QRegularExpression leadingSlash(QStringLiteral("^/"));
    QString relative = devicePath;
    relative.remove(leadingSlash);
    files.append(IOSMergeWAFiles2iTunesBKThread::_FileItem(domain, localPath, relative, overwrite));
}

void IOSRestoreKikMsgThread::run()
{
    ui->postUpdateProgress(tr("IDS_RESTORING_KIK_MSG_TO_IOS"), 0, QString());
    if (directMode) {
        try {
            afc.startThrow(QStringLiteral("com.kik.chat"));
        } catch (const std::exception &e) {
            ui->postErrorOccurred(
                tr("IDS_NOT_INSTALL_KIK_ERR_%1").arg(QString::fromUtf8(e.what())));
            return;
        }
    }

    try {
        const QDir mirror = device.kikCacheDir();
        for (const char *folder : { "Documents/attachments", "Documents/content_manager/data_cache",
                 "Documents/content_manager/metadata_cache" }) {
            if (!mirror.mkpath(QLatin1String(folder)))
                fail(QStringLiteral("can not create %1.")
                         .arg(mirror.filePath(QLatin1String(folder))));
        }
        {
            IOSKikDb db(mirror);
            db.openDbThrow();
            db.beginTran();
            writtenCount = 0;
            const int total = int(messages.size());
            int i = 0;
            for (const _KikMessage *m : std::as_const(messages)) {
                if (ui->cancelled)
                    throw -1;
                ++i;
                ui->postUpdateProgress(QString(), int(double(i) / double(total) * 100.0),
                    QStringLiteral("Messages: %1/%2").arg(i).arg(total));
                writeMessageThrow(db, mirror, m);
            }
            // A cancel after the last message still keeps the rows out of the database.
            if (ui->cancelled)
                throw -1;
            db.commitTran();
            db.finishThrow();
            closeCleanlyThrow(db, mirror.filePath(QStringLiteral("Documents/kik.sqlite")));
        }
        putDatabaseThrow(mirror);
        ui->postSucceed(QString());
    } catch (int) {
        // Cancelled: the dialog has closed already; the open transaction goes with the database.
    } catch (const std::exception &e) {
        ui->postErrorOccurred(QStringLiteral("Please restart your phone to try again.<br/><br/>")
            + QString::fromUtf8(e.what()));
    }
}

void IOSRestoreKikMsgThread::writeMessageThrow(
    IOSKikDb &db, const QDir &mirror, const _KikMessage *m)
{
    if (!m || !m->chat || !m->chat->user)
        return;
    ++writtenCount; // messages the database holds already count too
    const _KikChat *chat = m->chat;
    qint64 userPk = db.findUserThrow(chat->user);
    if (userPk == 0)
        userPk = db.insertUserThrow(chat->user);
    qint64 chatPk = db.findChatThrow(userPk, chat, true);
    if (chatPk == 0)
        chatPk = db.insertChatThrow(chat, userPk);
    qint64 messagePk = db.findMessageThrow(m->uid);
    if (messagePk == 0)
        messagePk = db.insertMessageThrow(m);
    db.linkChatMessageThrow(chatPk, messagePk);

    if (m->attachment.isEmpty() || m->content_id.isEmpty())
        return;
    // The content id names files in the mirror and on the phone: only a plain file name may.
    if (!isPlainName(m->content_id)) {
        qWarning() << "message" << m->uid << "keeps no attachment files: its content id"
                   << m->content_id << "is not a file name";
        return;
    }
    putAttachmentFilesThrow(mirror, m);
}

void IOSRestoreKikMsgThread::putAttachmentFilesThrow(const QDir &mirror, const _KikMessage *m)
{
    const QString id = m->content_id;
    const QString attachment = mirror.filePath(QStringLiteral("Documents/attachments/") + id);
    if (fileSize(attachment) <= 0)
        writePlistFileThrow(attachment, m->iosContentDictionary());
    putFileThrow(attachment, QStringLiteral("/Documents/attachments/") + id, false, kAppDomain);

    if (fileSize(m->contentPath) <= 0)
        return;
    putFileThrow(m->contentPath, QStringLiteral("/Documents/content_manager/data_cache/") + id,
        false, kAppDomain);
    const QString metadata
        = mirror.filePath(QStringLiteral("Documents/content_manager/metadata_cache/") + id);
    if (fileSize(metadata) <= 0)
        writePlistFileThrow(metadata, iosMetadataCacheDictionary(m));
    putFileThrow(metadata, QStringLiteral("/Documents/content_manager/metadata_cache/") + id, false,
        kAppDomain);
}

void IOSRestoreKikMsgThread::putDatabaseThrow(const QDir &mirror)
{
    const QString localDb = mirror.filePath(QStringLiteral("Documents/kik.sqlite"));
    if (directMode) {
        replacePhoneDatabaseThrow(localDb);
        // Side files the clean close left with content (none normally) follow the database.
        for (const QString &suffix : kSideSuffixes) {
            if (fileSize(localDb + suffix) > 0)
                putFileThrow(localDb + suffix, kPhoneDatabase + suffix, true, kAppDomain);
        }
        return;
    }
    putFileThrow(localDb, kPhoneDatabase, true, kAppDomain);
    // The side files always go, empty when the mirror has none, so that the backup's old -wal
    // or -journal cannot be played back over the new database.
    for (const QString &suffix : kSideSuffixes) {
        ensureFileThrow(localDb + suffix);
        putFileThrow(localDb + suffix, kPhoneDatabase + suffix, true, kAppDomain);
    }
}

void IOSRestoreKikMsgThread::replacePhoneDatabaseThrow(const QString &localDb)
{
    // Until the swap, the phone's database and its side files are as they were: every way out
    // removes the temporary file, or names it when it may be left.
    IOSPhoneDbSwap swap(afc, kPhoneDatabase, phoneTempDatabase);
    try {
        putFileThrow(localDb, phoneTempDatabase, true, kAppDomain);
        if (ui->cancelled)
            throw -1;
    } catch (const std::exception &e) {
        fail(QString::fromUtf8(e.what()) + swap.removeNew());
    } catch (...) {
        swap.removeNew();
        throw;
    }
    swap.swapThrow();
}
