/*
 * Builds a SQLite database in a temporary folder and copies its files to the media folder in a
 * chosen state. The order carries the result: the schema and the first rows are checkpointed into
 * the database file, later rows are left in the write-ahead log, and the copy is made before the
 * connection closes. Each step runs only while the error text is still empty.
 */
#include "photosdbfixture.h"

#include "sqlitefixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sqlite3.h>

namespace {

// Automatic checkpoints are off, so committed rows stay in the -wal until the explicit checkpoint.
const char kSchema[] = "PRAGMA journal_mode=WAL;"
                       "PRAGMA wal_autocheckpoint=0;"
                       "CREATE TABLE ZGENERICASSET (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER,"
                       " Z_OPT INTEGER, ZKIND INTEGER, ZDIRECTORY VARCHAR, ZFILENAME VARCHAR,"
                       " ZUUID VARCHAR, ZMODIFICATIONDATE TIMESTAMP, ZDATECREATED TIMESTAMP);";

QString exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    QString error;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK)
        error = QString::fromUtf8(message ? message : "error");
    // Freeing null does nothing, so the success path needs no check.
    sqlite3_free(message);
    return error;
}

// Inserts the rows in one transaction.
QString insertAll(sqlite3 *db, const QList<PhotoAsset> &assets)
{
    QString error = exec(db, "BEGIN");
    for (const PhotoAsset &a : assets) {
        if (!error.isEmpty())
            break;
        const SqlColumns columns = {
            { QStringLiteral("Z_ENT"), 33 },
            { QStringLiteral("Z_OPT"), 1 },
            { QStringLiteral("ZKIND"), a.kind },
            { QStringLiteral("ZDIRECTORY"), a.directory },
            { QStringLiteral("ZFILENAME"), a.fileName },
            { QStringLiteral("ZUUID"), a.uuid },
            { QStringLiteral("ZMODIFICATIONDATE"), a.modificationDate },
            { QStringLiteral("ZDATECREATED"), a.modificationDate },
        };
        sqlite3_stmt *stmt = nullptr;
        const QByteArray sql = insertSqlText(QStringLiteral("ZGENERICASSET"), columns).toUtf8();
        // A failed prepare leaves stmt null and skips the binding. The message is read before the
        // statement is finalized.
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK
            || bindAndStep(stmt, columns) != SQLITE_DONE)
            error = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
    }
    // After an error the transaction stays open, and closing the connection rolls it back.
    return error.isEmpty() ? exec(db, "COMMIT") : error;
}

} // namespace

QString writePhotosDb(
    const QString &mediaFolder, const QList<PhotoAsset> &assets, const QList<PhotoAsset> &walAssets)
{
    const QString target = mediaFolder + QStringLiteral("/PhotoData/Photos.sqlite");
    const QStringList suffixes = { QString(), QStringLiteral("-shm"), QStringLiteral("-wal") };
    if (!QDir().mkpath(mediaFolder + QStringLiteral("/PhotoData")))
        return QStringLiteral("can not make the PhotoData folder");
    // QFile::copy does not overwrite, so the old files have to go first.
    for (const QString &suffix : suffixes)
        QFile::remove(target + suffix);

    // Built elsewhere and copied while the connection is open: closing it would fold the -wal
    // into the database file.
    QTemporaryDir staging;
    const QString source = staging.filePath(QStringLiteral("Photos.sqlite"));
    sqlite3 *db = nullptr;
    QString error;
    if (sqlite3_open_v2(
            source.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK)
        error = QString::fromUtf8(sqlite3_errmsg(db));
    if (error.isEmpty())
        error = exec(db, kSchema);
    if (error.isEmpty())
        error = insertAll(db, assets);
    // Moves the schema and assets into the database file and cuts the -wal to zero bytes. It must
    // come before walAssets are inserted.
    if (error.isEmpty())
        error = exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (error.isEmpty() && !walAssets.isEmpty())
        error = insertAll(db, walAssets);
    for (const QString &suffix : suffixes) {
        if (!error.isEmpty())
            break;
        if (suffix == QLatin1String("-wal") && walAssets.isEmpty())
            continue;
        if (!QFile::copy(source + suffix, target + suffix))
            error = QStringLiteral("can not copy %1").arg(source + suffix);
    }
    // Also reached after a failure, and before the temporary folder is deleted on return.
    sqlite3_close_v2(db);
    return error;
}
