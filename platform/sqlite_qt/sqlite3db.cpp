/*
 * Owns a connection and turns SQL text with bound values into statements. Both the query and the
 * execute path go through one prepare step, which compiles, refuses extra statements and binds. A
 * query hands its statement to a cursor and keeps a weak reference, so closing can finalise it
 * while cursors still exist; execution steps its statement to the end and frees it at once. Script
 * execution bypasses this and leaves the work to sqlite3_exec.
 */
#include "sqlite3db.h"

#include "sqlite3stmt.h"

#include <QSharedPointer>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>

namespace {

struct StmtDeleter
{
    void operator()(sqlite3_stmt *stmt) const { sqlite3_finalize(stmt); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

[[noreturn]] void fail(const char *message)
{
    // The exception copies the text, so a message owned by the connection may be passed even
    // though unwinding finalises statements afterwards.
    throw std::runtime_error(message ? message : "unknown database error");
}

const char notOpen[] = "the database is not open";

} // namespace

Sqlite3DB::Sqlite3DB() = default;

Sqlite3DB::~Sqlite3DB()
{
    close();
}

void Sqlite3DB::openThrow(const QString &path, int flags)
{
    // Comes before the checks, so a refused open also leaves the object closed.
    close();
    // SQLite leaves any other combination of these three bits undefined.
    const int mode = flags & (SQLITE_OPEN_READONLY | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (mode != SQLITE_OPEN_READONLY && mode != SQLITE_OPEN_READWRITE
        && mode != (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))
        fail(sqlite3_errstr(SQLITE_MISUSE));
    // A NUL would cut the name short and open another file.
    if (path.contains(QChar(0)))
        fail(sqlite3_errstr(SQLITE_CANTOPEN));

    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a connection even on failure, and it must be closed. The
        // message is copied first because closing frees the text.
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        fail(message.c_str());
    }
    m_db = db;
}

void Sqlite3DB::close()
{
    if (!m_db)
        return;
    // Cursors may outlive the connection. Finalising through the shared object lets them see that
    // their statement is gone.
    for (const QWeakPointer<Sqlite3Stmt> &weak : std::as_const(m_statements)) {
        if (const QSharedPointer<Sqlite3Stmt> stmt = weak.toStrongRef())
            stmt->finalize();
    }
    m_statements.clear();
    // Every statement is finalised, so this really closes rather than leaving a zombie.
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

sqlite3_stmt *Sqlite3DB::prepareThrow(const Sqlite3Sql &sql)
{
    if (!m_db)
        fail(notOpen);
    const QByteArray text = sql.m_sql.toUtf8();
    sqlite3_stmt *raw = nullptr;
    const char *tail = nullptr;
    if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &raw, &tail) != SQLITE_OK)
        fail(sqlite3_errmsg(m_db));
    StmtPtr stmt(raw);

    // Only one statement is run: a second one in the text would be skipped without a word.
    const char *end = text.constData() + text.size();
    // The rest is compiled to see whether it holds anything: after "select 1; " the blank compiles
    // to no statement and passes, while "select 1; select 2" is refused. A rest that does not
    // compile is refused with the same message.
    if (tail && tail < end) {
        sqlite3_stmt *next = nullptr;
        const int rc = sqlite3_prepare_v2(m_db, tail, int(end - tail), &next, nullptr);
        StmtPtr nextOwner(next);
        if (rc != SQLITE_OK || next)
            fail("the SQL text holds more than one statement");
    }
    // Blank text or a lone comment compiles successfully to a null statement.
    if (!stmt) {
        if (sql.paramCount() != 0)
            fail("values were bound to SQL text without a statement");
        return nullptr;
    }
    sql.bindThrow(stmt.get());
    // Ownership passes to the caller only here; until then an exception from binding still
    // finalises the statement.
    return stmt.release();
}

Sqlite3Cursor Sqlite3DB::queryThrow(const Sqlite3Sql &sql)
{
    sqlite3_stmt *raw = prepareThrow(sql);
    if (!raw)
        return Sqlite3Cursor();
    QSharedPointer<Sqlite3Stmt> stmt(new Sqlite3Stmt(raw));
    // Drops entries whose cursors are gone, so the list does not grow with each query on a
    // long-lived connection.
    m_statements.removeIf([](const QWeakPointer<Sqlite3Stmt> &weak) { return weak.isNull(); });
    m_statements.append(stmt);
    return Sqlite3Cursor(stmt);
}

void Sqlite3DB::executeThrow(const Sqlite3Sql &sql)
{
    StmtPtr stmt(prepareThrow(sql));
    if (!stmt)
        return;
    int rc;
    // A statement that returns rows must be stepped past all of them to finish its work.
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) { }
    if (rc != SQLITE_DONE)
        fail(sqlite3_errmsg(m_db));
}

qint64 Sqlite3DB::lastInsertId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

void Sqlite3DB::beginTran()
{
    executeThrow(Sqlite3Sql("begin transaction"));
}

void Sqlite3DB::commitTran()
{
    executeThrow(Sqlite3Sql("commit transaction"));
}

QList<_SqliteCol> Sqlite3DB::tbCols(const QString &table)
{
    QList<_SqliteCol> cols;
    if (!m_db)
        return cols;
    try {
        Sqlite3Sql sql("select name, type, \"notnull\", dflt_value, pk from pragma_table_info(?)");
        sql.addTextParam(table);
        Sqlite3Cursor cursor = queryThrow(sql);
        while (cursor.moveNext()) {
            _SqliteCol col;
            col.name = cursor.getText(QStringLiteral("name"));
            col.type = cursor.getText(QStringLiteral("type"));
            col.notNull = cursor.getInt(QStringLiteral("notnull")) != 0;
            col.defaultValue = cursor.getText(QStringLiteral("dflt_value"));
            // Not a flag but the 1-based place in the primary key: for primary key (a, b), a gives
            // 1, b gives 2 and other columns 0.
            col.pk = cursor.getInt(QStringLiteral("pk"));
            cols.append(col);
        }
    } catch (const std::exception &) {
        cols.clear(); // a damaged schema: no columns rather than some of them
    }
    return cols;
}

int Sqlite3DB::exec(const QString &sql, QString &error)
{
    error.clear();
    if (!m_db) {
        error = QString::fromUtf8(notOpen);
        return SQLITE_MISUSE;
    }
    char *message = nullptr;
    // Stops at the first failing statement; this call does not undo the ones before it.
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK)
        error = QString::fromUtf8(message ? message : sqlite3_errstr(rc));
    // The message is allocated by SQLite and must be released with its own function, which accepts
    // null.
    sqlite3_free(message);
    return rc;
}
