/*
 * Reads the rows of a prepared statement by column name. The caller steps first; each getter then
 * turns the name into an index on the current row and asks SQLite for the value, or returns the
 * type's empty value when there is no index. All state sits in the shared statement, so stepping
 * one copy of a cursor moves its other copies too.
 */
#include "sqlite3cursor.h"

#include "sqlite3stmt.h"

#include <QtDebug>
#include <sqlite3.h>

Sqlite3Cursor::Sqlite3Cursor() = default;

Sqlite3Cursor::Sqlite3Cursor(QSharedPointer<Sqlite3Stmt> stmt)
    : m_stmt(std::move(stmt))
{
}

bool Sqlite3Cursor::moveNext()
{
    return m_stmt && m_stmt->stepThrow();
}

int Sqlite3Cursor::column(const QString &name) const
{
    // SQLite's column functions need a current row, so the getters rely on this -1 to stay away
    // from the handle. A missing row is silent; an unknown name is logged as a likely mistake in
    // the query.
    if (!m_stmt || !m_stmt->hasRow())
        return -1;
    const int i = m_stmt->columnIndex(name);
    if (i < 0)
        qWarning("Sqlite3Cursor: the result has no column \"%s\"", qUtf8Printable(name));
    return i;
}

int Sqlite3Cursor::getInt(const QString &column) const
{
    const int i = this->column(column);
    // SQLite keeps just the low 32 bits here: a stored 4294967297 reads as 1. Use getInt64 for
    // values that may be wider.
    return i < 0 ? 0 : sqlite3_column_int(m_stmt->handle(), i);
}

qint64 Sqlite3Cursor::getInt64(const QString &column) const
{
    const int i = this->column(column);
    return i < 0 ? 0 : sqlite3_column_int64(m_stmt->handle(), i);
}

double Sqlite3Cursor::getDouble(const QString &column) const
{
    const int i = this->column(column);
    return i < 0 ? 0.0 : sqlite3_column_double(m_stmt->handle(), i);
}

namespace {

QString textAt(sqlite3_stmt *stmt, int i)
{
    // The pointer first, then the length: the length is of the form the pointer was made in.
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
    const int n = sqlite3_column_bytes(stmt, i);
    // Passing the byte count keeps text after an embedded NUL. A null pointer, as for a NULL
    // column, gives a null string.
    return p ? QString::fromUtf8(p, n) : QString();
}

QByteArray blobAt(sqlite3_stmt *stmt, int i)
{
    const auto *p = static_cast<const char *>(sqlite3_column_blob(stmt, i));
    const int n = sqlite3_column_bytes(stmt, i);
    // SQLite gives a zero-length blob as a null pointer; it is still a blob, not a NULL.
    return p ? QByteArray(p, n) : QByteArray("");
}

} // namespace

QString Sqlite3Cursor::getText(const QString &column) const
{
    const int i = this->column(column);
    return i < 0 ? QString() : textAt(m_stmt->handle(), i);
}

QByteArray Sqlite3Cursor::getBlob(const QString &column) const
{
    const int i = this->column(column);
    return i < 0 ? QByteArray() : blobAt(m_stmt->handle(), i);
}

Sqlite3Row Sqlite3Cursor::getRow() const
{
    Sqlite3Row row;
    if (!m_stmt || !m_stmt->hasRow())
        return row;
    sqlite3_stmt *stmt = m_stmt->handle();
    const int n = sqlite3_column_count(stmt);
    for (int i = 0; i < n; ++i) {
        const char *colName = sqlite3_column_name(stmt, i);
        if (!colName)
            continue;
        const QString name = QString::fromUtf8(colName);
        if (row.contains(name))
            continue; // the first of equal names, as the get... functions read
        // The type is asked before the value is read, because a converting read may leave the
        // reported type undefined. It also sends NULL to the default branch, so blobAt cannot turn
        // it into an empty blob here.
        switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            row.setVal(name, QVariant(qint64(sqlite3_column_int64(stmt, i))));
            break;
        case SQLITE_FLOAT:
            row.setVal(name, QVariant(sqlite3_column_double(stmt, i)));
            break;
        case SQLITE_TEXT:
            row.setVal(name, QVariant(textAt(stmt, i)));
            break;
        case SQLITE_BLOB:
            row.setVal(name, QVariant(blobAt(stmt, i)));
            break;
        default:
            // The NULL column is still entered, so contains() tells it apart from a column the
            // query did not return.
            row.setVal(name, QVariant());
            break;
        }
    }
    return row;
}
