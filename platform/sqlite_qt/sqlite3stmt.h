#pragma once

#include <QHash>
#include <QString>

struct sqlite3_stmt;

// One prepared SQLite statement, shared by the copies of a Sqlite3Cursor (QSharedPointer) and
// finalised with the last of them, or earlier when its Sqlite3DB closes: the database keeps a
// weak reference to every statement it hands out. A finalised statement has no rows.
// Not copyable; used on one thread at a time, like its database.
class Sqlite3Stmt
{
public:
    ~Sqlite3Stmt();
    Sqlite3Stmt(const Sqlite3Stmt &) = delete;
    Sqlite3Stmt &operator=(const Sqlite3Stmt &) = delete;

    // The SQLite statement; null once finalised.
    sqlite3_stmt *handle() const { return m_stmt; }
    // Releases the SQLite statement; later calls do nothing.
    void finalize();

private:
    friend class Sqlite3DB;
    friend class Sqlite3Cursor;

    explicit Sqlite3Stmt(sqlite3_stmt *stmt); // takes ownership

    // Steps to the next row: true on a row, false once the rows are done or the statement is
    // finalised (never restarting it); throws std::runtime_error on an SQLite error.
    bool stepThrow();
    // Index of a result column by name: exact match first, then ignoring letter case (as SQLite
    // compares names); the first of equal names wins; -1 when there is none.
    int columnIndex(const QString &name);
    // True while the statement stands on a row whose columns may be read.
    bool hasRow() const { return m_stmt && m_hasRow; }

    sqlite3_stmt *m_stmt;
    bool m_hasRow = false;
    bool m_done = false;
    bool m_namesRead = false;
    QHash<QString, int> m_names;
    QHash<QString, int> m_foldedNames;
};
