#pragma once

#include <QString>
#include <memory>

class QTemporaryDir;
class Sqlite3DB;

// Opens an SQLite file that the program must leave exactly as it is (a copy placed in the data
// folder by hand), so that nothing in the file's folder is created, changed or removed. A plain
// read-only open is not enough: on a file in WAL mode SQLite creates or updates "-wal" and "-shm"
// beside it, and it cannot read a file whose "-journal" must be rolled back. So:
// - a "-wal" or "-journal" beside the file that holds bytes (changes not yet in the file, or a
//   transaction to undo): the file and those companions are copied into a new temporary folder
//   in dataCacheDir(), SQLite's recovery runs there, and the copy is opened; the folder lives
//   until the next open or the opener's destruction;
// - otherwise a file in WAL mode (or with an empty "-wal") is opened as immutable, and any
//   other file with SQLite's read-only flag.
// In every case the connection is read-only: writing through it fails.
// Keep the opener at least as long as the connection (close the connection first).
class ReadOnlyDbOpener
{
public:
    ReadOnlyDbOpener();
    ~ReadOnlyDbOpener();
    ReadOnlyDbOpener(const ReadOnlyDbOpener &) = delete;
    ReadOnlyDbOpener &operator=(const ReadOnlyDbOpener &) = delete;

    // Closes db, then opens path on it as above. Throws std::runtime_error: a missing file gives
    // a text naming it; a failing copy or open gives the reason.
    void openThrow(Sqlite3DB &db, const QString &path);

private:
    std::unique_ptr<QTemporaryDir> m_workCopy;
};
