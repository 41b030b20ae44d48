#pragma once

#include "abskikdb.h"
#include "readonlydbopener.h"

#include <QDateTime>
#include <QDir>

// The program's own store of chats: one folder holding the SQLite file "quillmarten-kik.db"
// and the folders "thumbs" (message pictures), "prof" (contact and group pictures) and "files"
// (content files). Lives for one operation; every member that touches the file opens it first.
class KikLocalDb : public AbsKikDb
{
public:
    enum class OpenMode {
        ReadWrite, // the program's own store: created when missing, written freely
        ReadOnly, // a kept copy the program never writes: nothing is created or changed
    };

    // Sets the four folders; touches nothing on disk.
    explicit KikLocalDb(const QDir &root, OpenMode mode = OpenMode::ReadWrite);
    ~KikLocalDb() override;

    // ReadWrite: creates the three folders when missing, then opens "quillmarten-kik.db"; a
    // missing file is created with the schema, so that a file that exists always holds it (a
    // failed creation leaves no file behind).
    // ReadOnly: opens the existing file read-only without touching its folder (see
    // readonlydbopener.h); a missing file throws; the folders stay as they are (paths into a
    // missing one name files that do not exist).
    // Does nothing when already open. Throws std::runtime_error.
    void openDbThrow() override;
    // Reads the whole store into the data set (see kiklocaldb_load.cpp).
    void loadThrow(KikDataPtr &data) override;

    // Writers: each adds one row and returns its new _id (0 for a null user). Callers look the
    // row up first; these never check for duplicates. Throw std::exception, also (before
    // anything else) on a ReadOnly object.
    qint64 insertUserThrow(const _KikUser *user);
    qint64 insertChatThrow(qint64 userId, const _KikChat *chat);
    // The message's target user is looked up by jid, or inserted, first.
    qint64 insertMsgThrow(const _KikMessage *msg);
    // The same with the row of the message's target user already known (used when the message
    // has a target user).
    qint64 insertMsgThrow(const _KikMessage *msg, qint64 targetUserId);
    // Writes the membership (replacing the row of the same pair), inserting the member's user
    // row when the store lacks it; nothing for an element without a member.
    void insertMemberThrow(qint64 groupId, const _KikGroupMember *m);
    // Links a message to a chat unless the link exists.
    void addChatMessageThrow(qint64 chatId, qint64 messageId, const QDateTime &ts);

    // Lookups by natural key: the first matching _id, or 0 when none. An empty uid names no
    // message.
    qint64 userIdByJidThrow(const _KikUser *user);
    qint64 chatIdByUserIdThrow(qint64 userId);
    qint64 msgIdByUidThrow(const QString &uid);

    // Every chat's last_ts becomes the time of its newest link (NULL without links).
    void updateChatsLastTsThrow();

    // The absolute path of a file named `name` in one of the store's folders, or "" when the
    // name is not a plain file name (empty, ".", "..", or holding a separator): names taken from
    // message data never reach outside the folder.
    static QString storeFilePath(const QDir &folder, const QString &name);
    // Where a user's picture lives in "prof" ("" when the jid makes no plain file name).
    QString photoPathFor(const QString &jid) const;

    QDir root;
    QDir thumbs;
    QDir prof;
    QDir files;
    OpenMode mode;

protected:
    // Where the schema script is read from; a test may point it at a file of its own.
    QString schemaResource = QStringLiteral(":/res/kiklocaldb.sql");

private:
    void createThrow(const QString &path);
    // Throws the refusal on a ReadOnly object.
    void checkWritableThrow() const;

    ReadOnlyDbOpener readOnlyOpener;
};
