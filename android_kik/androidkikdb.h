#pragma once

#include "abskikdb.h"
#include "dbschema.h"
#include "readonlydbopener.h"

#include <QDir>
#include <QString>

// A copy of the Android messenger's own database, "kikDatabase.db", inside a backup tree: below
// the root folder the database is "apps/kik.android/db/kikDatabase.db" and the messenger's
// thumbnail pictures are files in "apps/kik.android/f/staging/thumbs/". The file belongs to the
// messenger: the program never creates it or changes its tables; a read-write open only adds
// the program's own indexes.
//
// Built on the stack for one operation and used by one thread; the connection closes when the
// object is destroyed.
class AndroidKikDb : public AbsKikDb
{
public:
    enum class OpenMode {
        ReadWrite, // a copy the program fetched and may write (the phone's cache, a work copy)
        ReadOnly, // a kept copy the program never writes: no indexes, no journal, no checkpoint
    };

    // root: the backup tree's root; dbPath: the SQLite file, or empty for the database below
    // root. Opens nothing.
    AndroidKikDb(const QDir &root, const QString &dbPath, OpenMode mode = OpenMode::ReadWrite);
    ~AndroidKikDb() override;

    // Opens the file (which must exist) and reads its schema; in ReadWrite mode also creates
    // each of the program's indexes that the file lacks and whose table and columns it has.
    // Does nothing when already open. Throws the database wrapper's exceptions.
    void openDbThrow() override;
    // Opens (openDbThrow), then fills data, a fresh empty data set, with every contact, group
    // with its members, chat (one per contact row) and message (system and status messages
    // left out) of the file, with attachments and thumbnail paths. Throws the wrapper's
    // exceptions; what was loaded before a failure stays in data, for the caller to discard.
    void loadThrow(KikDataPtr &data) override;
    // The thumbnail names loadThrow would give the messages' attachments, without loading:
    // message by message in row order (only the messages loadThrow keeps), the non-empty values
    // of "image:preview", "image:icon" and "image:png-preview" in that order; a name may repeat.
    // Opens first. Throws the wrapper's exceptions.
    QStringList thumbnailNamesThrow();

    // Writers (androidkikdb_write.cpp): put users, group members, messages and attachments of
    // a loaded data set into the file in the messenger's own table layout, filling only the
    // columns named there and leaving the rest to the tables' defaults. Each opens the file
    // first (openDbThrow). Database errors pass out unchanged; nothing is caught or rolled back
    // here: the caller's transaction decides. Incomplete input is skipped, not reported.
    //
    // A new KIKcontactsTable row for user (its stored display_name, in roster, key resolved);
    // returns its _id, or 0 for a null user. Does no look-up: ask userIdByJidThrow first.
    qint64 insertUserThrow(const _KikUser *user);
    // _id of the first KIKcontactsTable row with that jid; 0 when none.
    qint64 userIdByJidThrow(const QString &jid);
    // A memberTable row for the member's group and member jids, unless that pair has one
    // already; nothing when either user is missing.
    void insertMemberThrow(const _KikGroupMember *member);
    // A new messagesTable row for msg (read, body in the messenger's smiley form); returns its
    // _id, or 0 when msg is null or lacks a chat or the chat's user (nothing written).
    qint64 insertMsgThrow(const _KikMessage *msg);
    // _id of the first messagesTable row with that uid; 0 when none or uid is empty (null
    // included): an empty uid names no row.
    qint64 msgIdByUidThrow(const QString &uid);
    // The content rows of msg's attachment (properties, URIs, retain count), once per content
    // id: nothing when the file has content rows for it already, or when msg has no content id
    // or no attachment.
    void insertAttachmentThrow(const _KikMessage *msg);
    // One KIKContentTable row; returns its _id.
    qint64 insertContentThrow(
        const QString &contentId, int contentType, const QString &name, const QString &value);
    // Sets the retain count of contentId, replacing an existing one; returns the last insert
    // id. Older messenger versions have no retain counts: then nothing is written and 0 returned.
    qint64 insertRetainCountThrow(const QString &contentId, int retainCount);

    QDir root;
    QString path;
    DbSchema schema;
    OpenMode mode;

private:
    // Keeps a read-only copy's folder as it is (see ReadOnlyDbOpener); declared last so that it
    // outlives nothing it serves: the destructor closes the connection first.
    ReadOnlyDbOpener readOnlyOpener;

    // Creates the missing indexes in one transaction (all or none).
    void createIndexesThrow();
};
