#pragma once

#include "abskikdb.h"
#include "dbschema.h"
#include "readonlydbopener.h"

#include <QDir>
#include <QHash>
#include <QString>

struct _KikChat;
struct _KikMessage;
struct _KikUser;

// The messenger's database of an iPhone: the Core Data store "Documents/kik.sqlite" inside a
// local mirror of the messenger's app container (root), with the media files beside it.
//
// Reading: loadThrow fills a data set with the users, group memberships, chats and messages of
// the file, and each message's attachment from its property list (iosattachment.h; the list of
// a content that several messages name is read once per load). Writing:
// the find/insert/link operations below put entities into the file with the bookkeeping Core
// Data keeps (entity numbers from Z_PRIMARYKEY, fixed Z_OPT values, companion "extra" rows),
// inside the caller's transaction; finishThrow then numbers and links the messages.
//
// Entity numbers differ between versions of the messenger and are read from Z_PRIMARYKEY at
// open; nothing here assumes one. One object is used by one thread; the destructor closes the
// file without committing.
class IOSKikDb : public AbsKikDb
{
public:
    // A Core Data many-to-many join table and its two columns.
    struct _JoinTable
    {
        QString table;
        QString column1;
        QString column2;
    };

    // One message of one chat, as the finishing pass orders them.
    struct _MsgSortItem
    {
        qint64 pk = 0; // the message's Z_PK
        qint64 chatPk = 0; // the chat's Z_PK
        qint64 extraPk = 0; // the Z_PK of the chat's ZKIKCHATEXTRA row, 0 when none
        double ts = 0; // ZTIMESTAMP, Apple seconds
    };

    enum class OpenMode {
        ReadWrite, // a mirror the program fetched and writes (the phone's cache, a backup's)
        ReadOnly, // a kept copy the program never writes: nothing under root is created or changed
    };

    // Keeps root and creates root/"thumbs" (the pictures taken out of attachment property
    // lists) when missing. Opens nothing.
    explicit IOSKikDb(const QDir &root);
    // With ReadOnly: creates nothing; the pictures go into thumbs, which must lie outside root
    // and is created when the first picture is stored. With ReadWrite: as above, with thumbs
    // in place of root/"thumbs". Opens nothing.
    IOSKikDb(const QDir &root, OpenMode mode, const QDir &thumbs);
    ~IOSKikDb() override;

    // Opens root/"Documents/kik.sqlite" (which must exist) for reading and writing, or with
    // ReadOnly read-only without touching its folder (readonlydbopener.h); reads its schema and
    // entity numbers and names the join tables. Nothing when already open.
    // Throws std::exception (the wrapper's) on failure.
    void openDbThrow() override;
    // openDbThrow, then adds every user, group member, chat and message of the file to the
    // handle's data set, which the caller made new and empty. Messages of kinds other than
    // received (1) and sent (2) are skipped. Throws std::exception on a failing query (a table
    // missing, for instance because Z_PRIMARYKEY lacks an entity); what was added stays.
    void loadThrow(KikDataPtr &data) override;

    // Fills the message's app_id and attachment from root/"Documents/attachments/<content id>"
    // and writes the pictures in it into `thumbs`; see loadIosAttachment. Throws nothing.
    void loadAttachment(_KikMessage *message);

    // --- writing: each opens the file first and throws the wrapper's exception on an SQL error;
    // rows written before an error stay in the caller's open transaction. On a ReadOnly object
    // every writer (findChatThrow with fixFlags and finishThrow included) throws
    // std::runtime_error before it writes anything.

    // Z_PK of the first user whose ZJID is the user's jid; 0 when none or user is null.
    qint64 findUserThrow(const _KikUser *user);
    // Inserts the user with its ZKIKUSEREXTRA row; the new Z_PK, 0 for a null user.
    qint64 insertUserThrow(const _KikUser *user);
    // Z_PK of the first chat whose ZUSER is userPk, 0 when none. With fixFlags, corrects that
    // chat's ZFLAGS to 275 for a group and 274 for any other user when it differs.
    qint64 findChatThrow(const qint64 &userPk, const _KikChat *chat, bool fixFlags);
    // Inserts the chat for userPk with its ZKIKCHATEXTRA row and links the user to it; the new
    // Z_PK, 0 when chat or its user is null.
    qint64 insertChatThrow(const _KikChat *chat, const qint64 &userPk);
    // Z_PK of the first message whose ZSTANZAID is uid, 0 when none or uid is empty (null
    // included): an empty uid names no message.
    qint64 findMessageThrow(const QString &uid);
    // Inserts the message (and, when it has a content id that is a plain file name and a
    // non-empty attachment, its ZKIKATTACHMENT row with its extra row); the new Z_PK. 0, with
    // nothing written, for a null message and for one with neither a valid ts nor rec_ts.
    qint64 insertMessageThrow(const _KikMessage *message);
    // Links the message to the chat in the chat-messages join table ("replace into", so a
    // second link of the same pair adds nothing). Nothing when either Z_PK is not positive.
    void linkChatMessageThrow(const qint64 &chatPk, const qint64 &messagePk);

    // After the writes (outside any transaction of the caller's): numbers every chat's messages
    // in display order (ZINTERNALID 0..k-1), links each chat and its extra row to its last
    // message, raises Z_MAX of the seven entities to their highest Z_PK (never lowering it),
    // rebuilds the three message indexes and compacts the file. All but the compaction happen
    // in one transaction, so a failure changes nothing. Running it twice gives the same result.
    // Throws std::exception.
    void finishThrow();

    // The order of two messages within a chat: Z_PKs more than 10 apart are ordered by time;
    // otherwise times at most 60 s apart by Z_PK, others by time. Not transitive: sort with
    // std::stable_sort only.
    static bool msgSortItemLessThan(const _MsgSortItem &a, const _MsgSortItem &b);

    QDir root;
    QDir thumbs;
    OpenMode mode = OpenMode::ReadWrite;
    DbSchema schema;
    QHash<QString, int> entityIds;
    _JoinTable chatMessagesTable;
    _JoinTable adminsTable;
    _JoinTable bansTable;
    _JoinTable membersTable;

private:
    // Throws the refusal on a ReadOnly object.
    void checkWritableThrow() const;
    int entityId(const char *name) const { return entityIds.value(QLatin1String(name)); }
    void loadUsersThrow(KikData *data);
    void loadChatsThrow(KikData *data);
    void loadMessagesThrow(KikData *data);

    ReadOnlyDbOpener readOnlyOpener;
};
