#pragma once

#include "sqlite3cursor.h"
#include "sqlite3sql.h"
#include "sqlitecol.h"

#include <QList>
#include <QString>
#include <QWeakPointer>

struct sqlite3;
struct sqlite3_stmt;
class Sqlite3Stmt;

// One SQLite connection. Constructed closed; the destructor closes. Thread-compatible: one object
// is used by one thread at a time (each job opens its own connection); nothing is shared between
// objects. Operations whose names end in Throw throw std::runtime_error with SQLite's message.
class Sqlite3DB
{
public:
    Sqlite3DB();
    virtual ~Sqlite3DB();
    Sqlite3DB(const Sqlite3DB &) = delete;
    Sqlite3DB &operator=(const Sqlite3DB &) = delete;

    // The SQLite connection, null while closed (the test of openness); sqlite3_exec takes it.
    // Owned by this object: never close it directly.
    sqlite3 *handle() const { return m_db; }

    // Opens the file at path with SQLite's open flags: 2 opens an existing file for reading and
    // writing, 6 also creates it (1 opens it read-only). Closes a connection already open first.
    // On failure the object stays closed and what() is SQLite's message.
    void openThrow(const QString &path, int flags);
    // Finalises every statement still held by a cursor (those cursors then have no more rows)
    // and closes the connection, so the file is complete on disk; a transaction left open is
    // rolled back. Nothing when closed.
    void close();

    // Prepares and binds one statement and returns a cursor over its rows.
    Sqlite3Cursor queryThrow(const Sqlite3Sql &sql);
    // Runs one statement to its end; rows it returns are discarded.
    void executeThrow(const Sqlite3Sql &sql);
    // Row id of this connection's last successful INSERT; 0 when none or closed.
    qint64 lastInsertId() const;

    // Open and commit a transaction; throw std::runtime_error on failure (a failed commit leaves
    // the transaction open, to be rolled back by close()).
    void beginTran();
    void commitTran();

    // The columns of table (any name: it is bound, never spliced into SQL) in declaration order;
    // empty when the table does not exist or the connection is closed.
    QList<_SqliteCol> tbCols(const QString &table);

    // Runs an SQL script (one or more statements, no parameters) with sqlite3_exec. Returns 0 on
    // success with error emptied, else SQLite's result code with its message in error.
    int exec(const QString &sql, QString &error);

private:
    // Prepares one statement with its values bound; null for text without a statement.
    sqlite3_stmt *prepareThrow(const Sqlite3Sql &sql);

    sqlite3 *m_db = nullptr;
    QList<QWeakPointer<Sqlite3Stmt>> m_statements; // handed out to cursors, finalised on close
};
