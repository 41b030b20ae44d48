#pragma once

#include "sqlite_qt.h"

#include <QString>

// The download cache of one phone's cache folder: per remote file, the modification time
// (seconds since 1970, UTC) of the copy in the cache. A small SQLite file with the table
// manifest(file_name, last_date), created from ":/res/cache_db.sql" on first use.
//
// The object holds one transaction from its first use until it is destroyed, when it commits;
// so no second object should use the same file at the same time. Nothing here throws: lookups
// answer 0 on any failure (the file is then fetched again), stores are dropped.
class CacheManifestDb
{
public:
    // Keeps the path; opens nothing.
    explicit CacheManifestDb(const QString &dbPath);
    // Commits the open transaction (a failure is ignored) and closes.
    ~CacheManifestDb();
    CacheManifestDb(const CacheManifestDb &) = delete;
    CacheManifestDb &operator=(const CacheManifestDb &) = delete;

    // The stored time of the file named exactly `fileName`, or 0 when none.
    int lastDate(const QString &fileName);
    // Stores the time of the file named exactly `fileName`.
    void setLastDate(const QString &fileName, int lastDate);
    // Forgets the file.
    void remove(const QString &fileName);

    QString dbPath;
    Sqlite3DB db;

private:
    void ensureOpenThrow();
    void createThrow();
};
