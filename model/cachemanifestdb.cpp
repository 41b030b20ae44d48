/*
 * Keeps one modification time per file name in a small SQLite table. The public methods go through
 * ensureOpenThrow, which opens or creates the database and begins the transaction on first use;
 * later calls find the handle set and go straight to their statement. Changes therefore wait in
 * that transaction until the destructor commits. Exceptions from the private helpers and the
 * wrapper end in the public methods.
 */
#include "cachemanifestdb.h"

#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// File names are matched exactly: a pattern match would let "a_b" stand for "axb" and skip a
// file that was never fetched.
const char kSelect[] = "select last_date from manifest where file_name=?";

// The empty suffix stands for the database itself, the others for the side files SQLite keeps next
// to it. They go together because a leftover journal could be applied to a new database of the
// same name.
void removeDbFiles(const QString &path)
{
    for (const char *suffix : { "", "-journal", "-wal", "-shm" })
        QFile::remove(path + QLatin1String(suffix));
}

} // namespace

CacheManifestDb::CacheManifestDb(const QString &dbPath)
    : dbPath(dbPath)
{
}

CacheManifestDb::~CacheManifestDb()
{
    // An object that was never used has no connection and so nothing to commit.
    if (!db.handle())
        return;
    // An exception leaving a destructor would end the program.
    try {
        db.commitTran();
    } catch (const std::exception &) {
    }
}

void CacheManifestDb::ensureOpenThrow()
{
    // The open handle doubles as the mark that setup is done, so a transaction that failed to
    // begin is not tried again.
    if (db.handle())
        return;
    if (QFileInfo::exists(dbPath))
        db.openThrow(dbPath, SQLITE_OPEN_READWRITE);
    else
        createThrow();
    // Without the transaction SQLite commits each statement by itself, so the cache stays usable
    // and a failure here is ignored.
    try {
        db.beginTran();
    } catch (const std::exception &) {
    }
}

// A file whose schema failed is removed again, so that the next object creates it afresh
// instead of taking a file without its table as a valid cache forever.
void CacheManifestDb::createThrow()
{
    try {
        db.openThrow(dbPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        QFile resource(QStringLiteral(":/res/cache_db.sql"));
        if (!resource.open(QIODevice::ReadOnly))
            throw std::runtime_error(resource.errorString().toUtf8().toStdString());
        QByteArray script = resource.readAll();
        const qsizetype nul = script.indexOf('\0');
        if (nul >= 0)
            script.truncate(nul);
        char *error = nullptr;
        if (sqlite3_exec(db.handle(), script.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The text is copied first because sqlite3_free releases the buffer it lives in.
            const std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
    } catch (...) {
        // The connection is closed before its files are deleted, and the rethrow lets the calling
        // public method take its failure path.
        db.close();
        removeDbFiles(dbPath);
        throw;
    }
}

int CacheManifestDb::lastDate(const QString &fileName)
{
    try {
        ensureOpenThrow();
        Sqlite3Sql sql(kSelect);
        sql.addTextParam(fileName);
        Sqlite3Cursor cursor = db.queryThrow(sql);
        return cursor.moveNext() ? cursor.getInt(QStringLiteral("last_date")) : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

void CacheManifestDb::setLastDate(const QString &fileName, int lastDate)
{
    try {
        ensureOpenThrow();
        // The cursor lives in the inner block, so it is gone before the same table is written.
        bool found = false;
        int stored = 0;
        {
            Sqlite3Sql select(kSelect);
            select.addTextParam(fileName);
            Sqlite3Cursor cursor = db.queryThrow(select);
            found = cursor.moveNext();
            if (found)
                stored = cursor.getInt(QStringLiteral("last_date"));
        }
        if (found) {
            if (stored == lastDate)
                return;
            // Parameters are bound in the order of the question marks: date first here, name first
            // in the insert below.
            Sqlite3Sql update("update manifest set last_date=? where file_name=?");
            update.addIntParam(lastDate);
            update.addTextParam(fileName);
            db.executeThrow(update);
        } else {
            Sqlite3Sql insert("insert into manifest(file_name,last_date) values(?,?)");
            insert.addTextParam(fileName);
            insert.addIntParam(lastDate);
            db.executeThrow(insert);
        }
    } catch (const std::exception &) {
    }
}

void CacheManifestDb::remove(const QString &fileName)
{
    try {
        ensureOpenThrow();
        Sqlite3Sql sql("delete from manifest where file_name=?");
        sql.addTextParam(fileName);
        db.executeThrow(sql);
    } catch (const std::exception &) {
    }
}
