#include "backupkikmessagesthread.h"

#include "common.h"
#include "kiklocaldb.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <stdexcept>

namespace {

// Copies a file into a store folder unless the name is not a plain file name, the source is
// missing or the target exists; a failed copy is not an error.
void copyIntoStore(const QString &source, const QDir &folder, const QString &name)
{
    if (source.isEmpty())
        return;
    const QString target = KikLocalDb::storeFilePath(folder, name);
    if (target.isEmpty() || QFileInfo(target).exists() || QFileInfo(target).isSymLink())
        return;
    QFile::copy(source, target);
}

} // namespace

// Rows this run has already found or made. Inside the run's transaction the job is the store's
// only writer, and a user or chat row, once there, stays the first match of its key, so a
// lookup answered once answers the same for every later message of the run.
struct BackupKikMessagesThread::RunState
{
    QHash<QString, qint64> userIds; // by jid
    QHash<qint64, qint64> chatIds; // by user row

    qint64 userIdThrow(KikLocalDb &db, const _KikUser *u)
    {
        auto it = userIds.constFind(u->jid);
        if (it != userIds.constEnd())
            return *it;
        qint64 id = db.userIdByJidThrow(u);
        if (id == 0)
            id = db.insertUserThrow(u);
        userIds.insert(u->jid, id);
        return id;
    }
};

BackupKikMessagesThread::BackupKikMessagesThread(
    const KikMessageList &msgs, const QDir &dbFolder, JobReporter *ui, QObject *parent)
    : QThread(parent)
    , messages(msgs)
    , dbFolder(dbFolder)
    , ui(ui)
{
    sortMessages(messages);
}

BackupKikMessagesThread::~BackupKikMessagesThread() = default;

void BackupKikMessagesThread::run()
{
    try {
        ui->postUpdateProgress(tr("IDS_BACKING_UP_KIK_MESSAGES"), 0, QString());
        const int total = messages.size();
        int count = 0;
        KikLocalDb db(dbFolder);
        db.openDbThrow();
        db.beginTran();
        RunState state;
        for (const _KikMessage *m : std::as_const(messages)) {
            if (ui->cancelled)
                throw -1;
            ++count;
            const int percent = int(double(count) / double(total) * 100.0);
            ui->postUpdateProgress(
                QString(), percent, QStringLiteral("Messages: %1/%2").arg(count).arg(total));
            backupMessageThrow(db, state, m);
        }
        // A cancel that came after the last message still keeps the run out of the store, and
        // the chat times are part of the same transaction, so a failure leaves nothing half-done.
        if (ui->cancelled)
            throw -1;
        db.updateChatsLastTsThrow();
        db.commitTran();
        ui->postSucceed(tr("IDS_SUC_BACKUP_%1_MESSAGES").arg(count));
    } catch (int) {
        // Cancelled: the dialog has closed already; the uncommitted rows go with the connection.
    } catch (const std::exception &e) {
        ui->postErrorOccurred(QString::fromUtf8(e.what()));
    }
}

void BackupKikMessagesThread::backupMessageThrow(
    KikLocalDb &db, RunState &state, const _KikMessage *m)
{
    if (!m->chat || !m->chat->user)
        return; // counted, not stored
    const _KikUser *u = m->chat->user;
    const qint64 userId = state.userIdThrow(db, u);

    qint64 chatId = state.chatIds.value(userId);
    if (chatId == 0)
        chatId = db.chatIdByUserIdThrow(userId);
    if (chatId == 0) {
        chatId = db.insertChatThrow(userId, m->chat);
        for (const _KikGroupMember &e : u->members) {
            db.insertMemberThrow(userId, &e);
            if (e.member)
                copyIntoStore(e.member->photoPath, db.prof, validFileName(e.member->jid));
        }
        copyIntoStore(u->photoPath, db.prof, validFileName(u->jid));
    }
    state.chatIds.insert(userId, chatId);

    qint64 msgId = db.msgIdByUidThrow(m->uid);
    if (msgId == 0) {
        const qint64 targetId = m->target_user ? state.userIdThrow(db, m->target_user) : 0;
        msgId = db.insertMsgThrow(m, targetId);
    }
    db.addChatMessageThrow(chatId, msgId, m->ts);

    if (m->attachment.isEmpty())
        return;
    const struct
    {
        const char *key;
        const QString &path;
    } pictures[] = { { "image:preview", m->previewPath }, { "image:icon", m->iconPath },
        { "image:png-preview", m->pngPreviewPath } };
    for (const auto &p : pictures) {
        const QString name = m->attachment.value(QLatin1String(p.key)).toString();
        if (!name.isEmpty())
            copyIntoStore(p.path, db.thumbs, name);
    }
    if (!m->content_id.isEmpty())
        copyIntoStore(m->contentPath, db.files, m->content_id);
}
