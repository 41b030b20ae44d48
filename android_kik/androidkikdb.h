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
