/*
 * Puts messages into an Android phone's messenger database in two stages on a background thread.
 * First the phone's rows and the transferred messages are merged in sorted order into a work copy,
 * which then replaces the local phone copy, while the files to send collect in pushFiles. Then the
 * result goes to the phone: by upload and a swap as root, or, without root or when that fails, as
 * an adb restore archive packed from the work folder. The local stage has to finish first, because
 * both routes read what it leaves. run() closes the session and reports the outcome; a cancel
 * arrives there as the integer -1.
 */
#include "androidrestorekikthread.h"

#include "abfile.h"
#include "adbclient.h"
#include "androidkikdb.h"
#include "androidworkfolder.h"
#include "common.h"
#include "companionapp.h"
#include "jobreporter.h"
#include "restoreentry.h"
#include "rootdatabaseswap.h"
#include "simpleprotocol.h"
#include "sucommand.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTcpSocket>
#include <algorithm>
#include <atomic>
#include <exception>
#include <sqlite3.h>
#include <stdexcept>
#include <vector>

using namespace simpleprotocol;

namespace {

const QString PhoneDatabase = QStringLiteral("/data/data/kik.android/databases/kikDatabase.db");
const QString PhoneThumbs = QStringLiteral("/data/data/kik.android/files/staging/thumbs/");
const QStringList Companions
    = { QStringLiteral("-shm"), QStringLiteral("-wal"), QStringLiteral("-journal") };
// Bytes per "$block:" of an upload. A file of 1,200,000 bytes goes out as two full blocks and a
// last one of 151,424.
constexpr qint64 UploadBlock = 524288;

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toStdString());
}

// The side files go along with the database: SQLite finds them by name, so one left behind could
// be applied to a new database of the same path.
void removeWithCompanions(const QString &path)
{
    QFile::remove(path);
    for (const QString &suffix : Companions)
        QFile::remove(path + suffix);
}

// A missing file, a folder and an empty file all give 0, so callers that test for more than 0
// treat an empty side file as none.
qint64 sizeOf(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

// Copies the open database into a new file at target with SQLite's online backup: the pages the
// connection sees, rows still in its -wal included.
void backupDatabaseThrow(Sqlite3DB &source, const QString &target)
{
    Sqlite3DB copy;
    copy.openThrow(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // An error of the init is kept in the destination connection, which is why the message is read
    // from the copy and not from the source.
    sqlite3_backup *backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
    if (!backup)
        fail(QString::fromUtf8(sqlite3_errmsg(copy.handle())));
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    // Both codes count. A step stopped by a lock returns busy while finish can still return OK, so
    // finish alone would pass an incomplete copy. finish is called before the check because it
    // also frees the backup object after a failed step.
    if (stepped != SQLITE_DONE || finished != SQLITE_OK)
        fail(QString::fromUtf8(sqlite3_errstr(stepped != SQLITE_DONE ? stepped : finished)));
    copy.close();
}

// A column of the current row as the wrapper gives it: integer, floating point, text, blob or
// NULL (an invalid QVariant).
QVariant columnValue(sqlite3_stmt *stmt, int c)
{
    switch (sqlite3_column_type(stmt, c)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(stmt, c)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, c));
    case SQLITE_TEXT:
        return QVariant(QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(stmt, c)), sqlite3_column_bytes(stmt, c)));
    case SQLITE_BLOB: {
        const char *p = static_cast<const char *>(sqlite3_column_blob(stmt, c));
        // SQLite returns a null pointer for a blob of zero length. The empty but non-null array
        // keeps it a blob, so that it is not written back as NULL.
        return QVariant(p ? QByteArray(p, sqlite3_column_bytes(stmt, c)) : QByteArray(""));
    }
    default:
        return QVariant();
    }
}

// The counterpart of columnValue: it handles the four types made there and binds NULL for the
// rest. An integer has to arrive as qint64; a plain int would end in the default branch and become
// NULL. Indexes start at 1, as SQLite counts parameters.
void bindValue(sqlite3_stmt *stmt, int index, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
        sqlite3_bind_int64(stmt, index, value.toLongLong());
        break;
    case QMetaType::Double:
        sqlite3_bind_double(stmt, index, value.toDouble());
        break;
    case QMetaType::QString: {
        const QByteArray text = value.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy, needed because `text` is gone before
        // the statement is stepped.
        sqlite3_bind_text(stmt, index, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::QByteArray: {
        const QByteArray blob = value.toByteArray();
        sqlite3_bind_blob(stmt, index, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
        break;
    }
    default:
        sqlite3_bind_null(stmt, index);
    }
}

using androidworkfolder::ProcessEnder;

// adb says it failed: a line beginning with "error" or "adb: " (any case).
bool adbReportsFailure(const QString &output)
{
    // With the multiline option "^" matches at each line, so "error: device not found" is noticed
    // below a harmless first line. "no error" does not match, because only white space may stand
    // before the word.
    static const QRegularExpression failure(QStringLiteral("^\\s*(error|adb: )"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    return failure.match(output).hasMatch();
}

} // namespace

AndroidRestoreKikThread::AndroidRestoreKikThread(
    const AndroidDevice *device, KikMessageList messages, JobReporter *receiver, QObject *parent)
    : QThread(parent)
    , device(device)
    , messages(std::move(messages))
    , receiver(receiver)
    , sessionTimeout(10000)
    , restoreStartWait(10000)
    , restoreProcessWait(10 * 60 * 1000)
{
}

AndroidRestoreKikThread::~AndroidRestoreKikThread()
{
    // run() appends to pushFiles and reads from it, so the thread has to be over before the items
    // are deleted. The messages themselves are not deleted here.
    wait();
    qDeleteAll(pushFiles);
}

QDir AndroidRestoreKikThread::workDir() const
{
    return androidworkfolder::workDir(*device);
}

QString AndroidRestoreKikThread::phoneCopyPath() const
{
    return androidworkfolder::phoneCopyPath(*device);
}

QString AndroidRestoreKikThread::thumbsDir() const
{
    return androidworkfolder::thumbsDir(*device);
}

void AndroidRestoreKikThread::run()
{
    CancelScope cancelScope(&receiver->cancelled);
    // rebuildDatabaseThrow only appends, so items of an earlier run would otherwise be sent again.
    qDeleteAll(pushFiles);
    pushFiles.clear();
    // The time in ms is added to the phone copy's own path, giving a name like
    // "kikDatabase.db1700000000000". Both files lie in one folder, so the later rename does not
    // have to move data between drives.
    const QString workCopy
        = phoneCopyPath() + QString::number(QDateTime::currentMSecsSinceEpoch());
    bool byeSent = false;
    // byeSent keeps a second "$bye:" from going out when the root route has failed and already
    // said it.
    const auto closeSession = [this, &byeSent] {
        if (!m_session)
            return;
        if (!byeSent) {
            try {
                sendCommandThrow(m_session, QStringLiteral("$bye:"), QString(), true, 1000);
            } catch (...) {
                // The session is over either way.
            }
        }
        m_session->disconnectFromHost();
        delete m_session;
        m_session = nullptr;
    };

    receiver->postUpdateProgress(tr("IDS_ANDROID_RESTORING_KIK_MESSAGES"), -1, QString());
    try {
        rebuildDatabaseThrow(workCopy);

        if (device->root) {
            const QString url
                = QStringLiteral("restore://127.0.0.1:%1/upload").arg(newSessionPort());
            m_session = device->connectThrow(url, sessionTimeout);
            m_session->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QString message;
            if (!restoreByRootThrow(m_session, message)) {
                // Best effort: a broken session must not stop the other route.
                try {
                    sendCommandThrow(m_session, QStringLiteral("$bye:"), QString(), true, 1000);
                } catch (const std::exception &) {
                }
                byeSent = true;
                receiver->postTipsWait(message);
                if (!receiver->waitWhileTipsPending(500))
                    throw -1;
                restoreByAdbRestoreThrow();
            }
        } else {
            restoreByAdbRestoreThrow();
        }
        closeSession();
        receiver->postSucceed(tr("IDS_SUC_RESTORE_%1_TO_ANDROID").arg(messages.size()));
    } catch (int) {
        closeSession();
        // Once rebuildDatabaseThrow has renamed the work copy there is nothing left under this
        // name, and the call does nothing.
        removeWithCompanions(workCopy);
    } catch (const std::exception &e) {
        closeSession();
        removeWithCompanions(workCopy);
        // Texts of the companion app, adb and the phone's database are shown as text.
        receiver->postErrorOccurred(htmlEscape(QString::fromUtf8(e.what())));
    }
}

// Reads the phone's message rows into memory, empties messagesTable in the work copy and writes
// the rows back together with the transferred messages in sorted order, so the fresh _id values
// follow that order. Other tables keep their rows and only gain users, members and contents. The
// phone copy is replaced at the very end, so a failure or cancel before that leaves it as it was.
void AndroidRestoreKikThread::rebuildDatabaseThrow(const QString &workCopy)
{
    const QDir work = workDir();
    const QString phoneCopy = phoneCopyPath();
    const QDir thumbs(thumbsDir());
    if (!thumbs.exists())
        QDir().mkpath(thumbs.absolutePath());
    if (QFileInfo::exists(workCopy))
        removeWithCompanions(workCopy);

    // The work copy: the phone copy as SQLite sees it, its -wal included. The phone copy itself
    // is only read.
    std::vector<_RestoreEntry> entries;
    QStringList phoneColumns;
    {
        AndroidKikDb phoneDb(work, QString(), AndroidKikDb::OpenMode::ReadOnly);
        try {
            if (!QFileInfo(phoneCopy).isFile())
                fail(QStringLiteral("No such file: %1").arg(phoneCopy));
            phoneDb.openDbThrow();
            backupDatabaseThrow(phoneDb, workCopy);
        } catch (const std::exception &e) {
            removeWithCompanions(workCopy);
            fail(QStringLiteral("Can not copy %1. %2").arg(workCopy, QString::fromUtf8(e.what())));
        }
        // The rows are kept as bare values (the column names once): a phone holds many.
        sqlite3_stmt *select = nullptr;
        // "select *" takes the columns as this phone has them, so columns that the program doesn't
        // know are carried over too.
        if (sqlite3_prepare_v2(phoneDb.handle(), "select * from [messagesTable]", -1, &select,
                nullptr)
            != SQLITE_OK)
            fail(QString::fromUtf8(sqlite3_errmsg(phoneDb.handle())));
        // Finalised before the connection closes (else the close is put off).
        auto finalize = qScopeGuard([select] { sqlite3_finalize(select); });
        const int count = sqlite3_column_count(select);
        for (int c = 0; c < count; ++c)
            phoneColumns << QString::fromUtf8(sqlite3_column_name(select, c));
        // indexOf gives -1 for a column the phone lacks; the entry then keeps its default id or
        // time and is still carried over.
        const qsizetype idColumn = phoneColumns.indexOf(QStringLiteral("_id"));
        const qsizetype timeColumn = phoneColumns.indexOf(QStringLiteral("timestamp"));
        int rc;
        while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
            _RestoreEntry entry;
            entry.phoneValues.reserve(count);
            for (int c = 0; c < count; ++c)
                entry.phoneValues.append(columnValue(select, c));
            if (idColumn >= 0)
                entry.id = entry.phoneValues.at(idColumn).toLongLong();
            if (timeColumn >= 0)
                // In UTC: the same instants, compared without the local-time conversions.
                entry.time = QDateTime::fromMSecsSinceEpoch(
                    entry.phoneValues.at(timeColumn).toLongLong(), Qt::UTC);
            entry.fromPhone = true;
            entries.push_back(std::move(entry));
        }
        // A read that stops early must not pass: the table is rebuilt from these entries, so the
        // rows not read would be missing from the result.
        if (rc != SQLITE_DONE)
            fail(QString::fromUtf8(sqlite3_errmsg(phoneDb.handle())));
        // The guard would run at the end of the block, after the close below. So it is dismissed
        // and the statement finalised by hand; the guard serves the exceptions thrown before this
        // point.
        finalize.dismiss();
        sqlite3_finalize(select);
        phoneDb.close();
    }
    checkCancel();

    AndroidKikDb workDb(work, workCopy);
    workDb.openAndExecuteThrow(Sqlite3Sql(QStringLiteral("DELETE FROM [messagesTable]")));
    // SQLite has this table only when some table uses AUTOINCREMENT. Setting the counter to 0 lets
    // the numbering of the emptied messagesTable start again at 1.
    if (!workDb.tbCols(QStringLiteral("sqlite_sequence")).isEmpty()) {
        workDb.openAndExecuteThrow(Sqlite3Sql(
            QStringLiteral("UPDATE [sqlite_sequence] SET [seq]=0 WHERE [name]='messagesTable'")));
    }
    // VACUUM fails inside a transaction, so it has to come before beginTran.
    workDb.openAndExecuteThrow(Sqlite3Sql(QStringLiteral("VACUUM")));

    for (_KikMessage *msg : std::as_const(messages)) {
        _RestoreEntry entry;
        if (msg) {
            entry.id = msg->sortId;
            entry.time = msg->ts.isValid() ? msg->ts.toUTC() : msg->ts;
        }
        entry.message = msg;
        entries.push_back(std::move(entry));
    }
    // Pointers are sorted instead of the entries, which spares moving whole rows about. `entries`
    // must not grow from here on: a reallocation would leave the pointers dangling.
    std::vector<const _RestoreEntry *> order;
    order.reserve(entries.size());
    for (const _RestoreEntry &entry : entries)
        order.push_back(&entry);
    // Stable, so entries that compare equal keep the order in which they were added: phone rows
    // before transferred messages, and each group in its own order.
    std::stable_sort(order.begin(), order.end(), restoreMessageLessThan);

    workDb.openDbThrow();
    workDb.beginTran();
    // One statement for every phone row: all columns of the row but "_id".
    QStringList names;
    // Maps each parameter to its source column. With the columns _id, body, uid it holds 1 and 2:
    // parameter 1 takes the body, parameter 2 the uid.
    QList<int> bound;
    for (int c = 0; c < phoneColumns.size(); ++c) {
        if (phoneColumns.at(c) == QLatin1String("_id"))
            continue;
        names << sqliteQuoteIdentifier(phoneColumns.at(c));
        bound << c;
    }
    // A table with no column but "_id" leaves no names, and an empty column list would not be
    // valid SQL.
    const QString insertText = names.isEmpty()
        ? QStringLiteral("INSERT INTO [messagesTable] DEFAULT VALUES")
        : QStringLiteral("INSERT INTO [messagesTable] (%1) VALUES (%2)")
              .arg(names.join(QLatin1Char(',')),
                  QStringList(names.size(), QStringLiteral("?")).join(QLatin1Char(',')));
    sqlite3_stmt *insert = nullptr;
    if (sqlite3_prepare_v2(workDb.handle(), insertText.toUtf8().constData(), -1, &insert, nullptr)
        != SQLITE_OK)
        fail(QString::fromUtf8(sqlite3_errmsg(workDb.handle())));
    auto finalizeInsert = qScopeGuard([insert] { sqlite3_finalize(insert); });
    const qsizetype uidColumn = phoneColumns.indexOf(QStringLiteral("uid"));

    // Every row the phone holds goes back exactly as it is, whatever sorts before it: a
    // transferred message never replaces one, and two rows of one uid both stay. So the uids
    // taken are first the phone's, then those of the transferred messages as they are written;
    // a message whose uid is taken is not written again. An empty uid, like a NULL one, names no
    // message: such messages are all written.
    QSet<QString> taken;
    if (uidColumn >= 0) {
        for (const _RestoreEntry &entry : entries) {
            if (!entry.fromPhone)
                continue;
            const QString uid = entry.phoneValues.at(uidColumn).toString();
            if (!uid.isEmpty())
                taken.insert(uid);
        }
    }
    QSet<const _KikUser *> usersDone;
    const qsizetype n = qsizetype(order.size());
    int lastPercent = -1;
    for (qsizetype i = 0; i < n; ++i) {
        if (receiver->cancelled)
            throw -1;
        // Ends at 99, not 100, since the upload is still to come. With 200 entries the first gives
        // 0 (0.495 cut off) and the last 99; the comparison below reports a value once, not for
        // each entry.
        const int percent = int(double(i + 1) / double(n) * 99.0);
        if (percent != lastPercent) {
            receiver->postUpdateProgress(QString(), percent, QString());
            lastPercent = percent;
        }
        const _RestoreEntry &entry = *order[size_t(i)];
        if (entry.fromPhone) {
            // A statement that was stepped must be reset before new values can be bound to it.
            sqlite3_reset(insert);
            sqlite3_clear_bindings(insert);
            for (int b = 0; b < bound.size(); ++b)
                bindValue(insert, b + 1, entry.phoneValues.at(bound.at(b)));
            if (sqlite3_step(insert) != SQLITE_DONE)
                fail(QString::fromUtf8(sqlite3_errmsg(workDb.handle())));
            continue;
        }
        const _KikMessage *msg = entry.message;
        if (!msg || !msg->chat || !msg->chat->user) {
            qDebug("AndroidRestoreKikThread::run: skip invalid message, !msg || !msg->chat || "
                   "!msg->chat->user");
            continue;
        }
        const _KikUser *user = msg->chat->user;
        // A user and its members are written once; later messages would find them.
        if (!usersDone.contains(user)) {
            // A contact the phone already has keeps its own row. The members are gone through even
            // then, so that people missing from a known group are added; insertMemberThrow passes
            // over pairs already there.
            if (workDb.userIdByJidThrow(user->jid) == 0)
                workDb.insertUserThrow(user);
            for (const _KikGroupMember &member : user->members)
                workDb.insertMemberThrow(&member);
            usersDone.insert(user);
        }
        if (msg->uid.isEmpty())
            workDb.insertMsgThrow(msg);
        else if (!taken.contains(msg->uid) && workDb.insertMsgThrow(msg) != 0)
            taken.insert(msg->uid);
        // Reached for a message whose uid was taken as well: a content that the database lacks is
        // still added, and one it has is left alone by the check inside.
        workDb.insertAttachmentThrow(msg);
        addThumbnail(msg, msg->previewPath, QStringLiteral("image:preview"));
        addThumbnail(msg, msg->iconPath, QStringLiteral("image:icon"));
        addThumbnail(msg, msg->pngPreviewPath, QStringLiteral("image:png-preview"));
    }
    finalizeInsert.dismiss();
    sqlite3_finalize(insert);
    workDb.commitTran();
    workDb.close();

    // The work copy becomes the local copy.
    if (QFileInfo::exists(phoneCopy) && !QFile::remove(phoneCopy)) {
        QFile file(phoneCopy);
        fail(QStringLiteral("can not remove %1. %2").arg(phoneCopy, file.errorString()));
    }
    // These belonged to the database just removed and must be gone before the new one takes its
    // name.
    for (const QString &suffix : Companions)
        QFile::remove(phoneCopy + suffix);
    // QFile::rename does not overwrite, so the old phone copy had to be removed first.
    if (!QFile::rename(workCopy, phoneCopy))
        fail(QStringLiteral("cant rename %1 to %2.").arg(workCopy, phoneCopy));
    for (const QString &suffix : Companions) {
        if (sizeOf(workCopy + suffix) > 0 && !QFile::rename(workCopy + suffix, phoneCopy + suffix))
            fail(QStringLiteral("cant rename %1 to %2.").arg(workCopy + suffix, phoneCopy + suffix));
        QFile::remove(workCopy + suffix);
    }

    // The thumbnails were queued during the loop, ahead of the database. So restoreByRootThrow
    // tells the two kinds apart by the last field, not by their place in the list: true for the
    // database and its side files.
    pushFiles.append(new _PushFileItem { phoneCopy, PhoneDatabase, true });
    for (const QString &suffix : Companions) {
        if (sizeOf(phoneCopy + suffix) > 0)
            pushFiles.append(new _PushFileItem { phoneCopy + suffix, PhoneDatabase + suffix, true });
    }
}

// Queues a picture as not required and keeps a copy in the local thumbs folder if none is there. A
// picture without a local file, or without a name under this key, is passed over without an error.
void AndroidRestoreKikThread::addThumbnail(
    const _KikMessage *msg, const QString &localFile, const QString &key)
{
    if (localFile.isEmpty() || sizeOf(localFile) <= 0)
        return;
    const QString name = msg->attachment.value(key).toString();
    // The name comes from the message's source: only a plain file name becomes a path here and
    // on the phone.
    if (name.isEmpty() || !isPlainName(name) || hasControlCharacter(name))
        return;
    pushFiles.append(new _PushFileItem { localFile, PhoneThumbs + name, false });
    const QString local = QDir(thumbsDir()).absoluteFilePath(name);
    if (!QFileInfo::exists(local))
        QFile::copy(localFile, local);
}

// Sends "$file:" with the target path, then each block as "$block:" with its length followed by
// the raw bytes, and waits for "." before reading on, so no more than one block is under way. A
// closing "." must be answered by "$file:"; only then does the phone count as having the file.
void AndroidRestoreKikThread::uploadFileThrow(
    QIODevice *session, const QString &localPath, const QString &phonePath)
{
    sendCommandThrow(session, QStringLiteral("$file:"), phonePath, true, NoTimeLimit);
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw LocalException(
            session, QStringLiteral("open %1 failed. %2").arg(localPath, file.errorString()));
    const qint64 totalKB = file.size() / 1024;
    const QString fileName = QFileInfo(localPath).fileName();
    QByteArray buffer(UploadBlock, Qt::Uninitialized);
    qint64 sent = 0;
    while (!file.atEnd()) {
        if (receiver->cancelled)
            throw -1;
        const qint64 n = file.read(buffer.data(), UploadBlock);
        if (n < 0)
            throw LocalException(
                session, QStringLiteral("read %1 failed. %2").arg(localPath, file.errorString()));
        // Nothing more to read although atEnd() said otherwise, for instance after the file
        // shrank; the loop would not end without it.
        if (n == 0)
            break;
        sent += n;
        receiver->postUpdateProgress(tr("IDS_UPLOADING_FILE_%1").arg(fileName), -1,
            QStringLiteral("%L1KB / %L2KB").arg(sent / 1024).arg(totalKB));
        sendCommandThrow(session, QStringLiteral("$block:"), QString::number(n), false, NoTimeLimit);
        writeThrow(session, buffer.constData(), n, true, NoTimeLimit);
        expectCommandThrow(session, QStringLiteral("."), NoTimeLimit);
    }
    sendCommandThrow(session, QStringLiteral("."), QString(), true, NoTimeLimit);
    expectCommandThrow(session, QStringLiteral("$file:"), NoTimeLimit);
}

// Works in two phases: uploading to the staging folder, which a cancel may interrupt, and writing
// into the messenger's folders, which it may not. False means that the adb route should follow,
// with `message` already escaped for the tips box. A cancel in the first phase is an int and
// passes the handler on its way to run().
bool AndroidRestoreKikThread::restoreByRootThrow(QIODevice *session, QString &message)
{
    QList<QString> staged;
    try {
        const QString su = suFolderOf(device->storage1);
        if (su.isEmpty())
            fail(tr("IDS_ROOT_MUST_HAVE_EXTENAL_STORAGE"));
        // Every file reaches the phone before anything of the messenger's is written: a broken
        // upload or a cancel leaves the messenger its database.
        const qsizetype n = pushFiles.size();
        for (qsizetype i = 0; i < n; ++i) {
            receiver->postUpdateProgress(tr("IDS_SENDING_FILES_TO_ANDROID"),
                int(double(i + 1) / double(n) * 100.0), QString());
            const _PushFileItem *item = pushFiles.at(i);
            // staged.at(i) belongs to pushFiles.at(i); the later loops rely on the two lists
            // running in step. The digest of the target path serves as a plain file name.
            staged.append(su + QLatin1Char('/') + md5Hex(item->phonePath));
            uploadFileThrow(session, item->localPath, staged.last());
        }
    } catch (const std::exception &e) {
        // What the phone said is shown as text in the instruction box.
        message = htmlEscape(QString::fromUtf8(e.what())) + QLatin1Char(' ')
            + tr("IDS_ROOT_ROUTINE_FAILED_WILL_TRY_ADBBACKUP");
        return false;
    }

    // From here on the phone's files are written: whatever the user does, this ends with the
    // phone's database whole.
    static const std::atomic<bool> never { false };
    CancelScope noCancel(&never);
    RootDatabaseSwap swap(
        session, PhoneDatabase, QString::number(QDateTime::currentMSecsSinceEpoch()));
    // Remembers which staged copies are still on the phone, so that the clean-up after a failure
    // deletes just those. An entry is cleared after its command went through; if the command
    // throws, the copy stays listed for the next attempt.
    QList<bool> stagedLeft(pushFiles.size(), true);
    const auto removeStaged = [&](qsizetype i) {
        // The staged copies are readable by every app on the phone: gone at once.
        su_command(session, QStringLiteral("rm -f %1").arg(shellQuoteThrow(staged.at(i))));
        stagedLeft[i] = false;
    };
    const auto removeStagedLeft = [&] {
        for (qsizetype i = 0; i < stagedLeft.size(); ++i) {
            if (stagedLeft.at(i))
                removeStaged(i);
        }
    };
    try {
        // Every database file beside its target under a temporary name before anything of the
        // phone's database is touched.
        for (qsizetype i = 0; i < pushFiles.size(); ++i) {
            const _PushFileItem *item = pushFiles.at(i);
            if (!item->required)
                continue;
            const int code = swap.stageThrow(staged.at(i), item->phonePath);
            removeStaged(i);
            // One refused copy gives up the route for the whole set, because a database without
            // its side file could lack rows.
            if (code != 0) {
                swap.removeTemporariesThrow();
                removeStagedLeft();
                message = htmlEscape(
                    QStringLiteral("su_cpfile(%1, %2) failed.").arg(staged.at(i), item->phonePath));
                return false;
            }
        }
        // A thumbnail that does not arrive costs a picture, never a message.
        for (qsizetype i = 0; i < pushFiles.size(); ++i) {
            const _PushFileItem *item = pushFiles.at(i);
            if (item->required)
                continue;
            su_cpfile(session, staged.at(i), item->phonePath);
            removeStaged(i);
        }
        // Stopped before the old files are looked up: a running messenger could create or drop a
        // side file between the look and the swap.
        su_command(session, QStringLiteral("am force-stop kik.android"));
        swap.findOldFilesThrow();
    } catch (const std::exception &e) {
        // The phone's database is as it was; what this route left beside it goes while the
        // session stands.
        try {
            // The session itself may be what broke, so a second exception is swallowed and the
            // first one supplies the message.
            swap.removeTemporariesThrow();
            removeStagedLeft();
        } catch (const std::exception &) {
        }
        message = htmlEscape(QString::fromUtf8(e.what())) + QLatin1Char(' ')
            + tr("IDS_ROOT_ROUTINE_FAILED_WILL_TRY_ADBBACKUP");
        return false;
    }
    if (!swap.swapThrow(message)) {
        message = htmlEscape(message);
        return false;
    }
    return true;
}

void AndroidRestoreKikThread::restoreByAdbRestoreThrow()
{
    if (device->sdk_id <= 14)
        fail(tr("IDS_NOT_SUPPORT_ANDROID_40_BELOW"));
    if (device->wifi)
        fail(tr("IDS_ANDROID_40_ABOVE_USB_MUST"));
    const QDir work = workDir();
    // A phone restores no app data from an archive without the app's manifest; a root fetch
    // brings none.
    if (!QFileInfo(work.absoluteFilePath(QStringLiteral("apps/kik.android/_manifest"))).isFile()) {
        fail(QStringLiteral("This phone's data can not be sent back by adb restore. Please allow "
                            "root access on your phone and try again."));
    }

    const QString archive = QDir(privateTempDir())
                                .absoluteFilePath(QStringLiteral("%1-%2.ab")
                                        .arg(archiveNameOf(device->uid))
                                        .arg(QDateTime::currentMSecsSinceEpoch()));
    // Deletes the archive on each way out, exceptions included. It is declared before the process
    // and its ender, so it is destroyed after them and the file goes last.
    struct ArchiveRemover
    {
        QString path;
        ~ArchiveRemover() { QFile::remove(path); }
    } remover { archive };
    createAbFileThrow(work, archive);

    receiver->postTipsWait(
        tr("IDS_ADB_RESTORE_TIPS") + QStringLiteral("<br/><img src=\":res/adb_restore.png\" />"));
    AdbClient().forceStop(device->serial, companionapp::messengerPackage());

    QProcess process;
    // adb's error lines go to the same buffer as its normal output, where adbReportsFailure looks
    // for them.
    process.setProcessChannelMode(QProcess::MergedChannels);
    ProcessEnder ender { process };
    process.start(AdbClient::programName(),
        { QStringLiteral("-s"), device->serial, QStringLiteral("restore"), archive },
        QIODevice::ReadWrite);
    if (!process.waitForStarted(restoreStartWait)) {
        fail(QStringLiteral(
            "Adb backup failed. Please stop Kik from running on your Android Phone to try again."));
    }
    QByteArray output;
    while (receiver->tipsPending && !receiver->cancelled) {
        process.waitForFinished(300);
        output += process.readAll();
    }
    if (receiver->cancelled)
        throw -1;

    // The limit, ten minutes by default, starts once the tips are closed, so the time the user
    // takes to read and confirm is not counted.
    QElapsedTimer running;
    running.start();
    while (process.state() != QProcess::NotRunning && running.elapsed() < restoreProcessWait) {
        if (receiver->cancelled)
            throw -1;
        // Waits in slices of up to 100 ms to notice a cancel, and less near the limit: with 40 ms
        // left it waits 40.
        process.waitForFinished(
            int(qBound(qint64(1), qint64(restoreProcessWait) - running.elapsed(), qint64(100))));
        output += process.readAll();
    }
    output += process.readAll();
    const QString text = QString::fromLocal8Bit(output).trimmed();
    // Still running past the limit, a crash, or a failure line in the output each count as
    // failure. A nonzero exit code alone does not, so the text is what tells.
    if (process.state() != QProcess::NotRunning || process.exitStatus() == QProcess::CrashExit
        || adbReportsFailure(text)) {
        fail(QStringLiteral("Adb restore failed. %1").arg(text));
    }
}
