#pragma once

#include "sqlite3row.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

class Sqlite3Stmt;

// The rows of one query (Sqlite3DB::queryThrow). A value: copies share one Sqlite3Stmt, which is
// finalised with the last copy or when its database closes, after which moveNext() is false.
// Columns are read by result name: the bare column name or its alias ("Z_PK" for "m.Z_PK").
// A NULL, a missing column, or a read before the first or after the last row gives 0, 0.0, an
// empty string or empty bytes.
class Sqlite3Cursor
{
public:
    Sqlite3Cursor(); // a cursor without rows

    // Steps to the next row (the first call to the first row); false when none is left or the
    // statement was finalised. Throws std::runtime_error when SQLite fails to read a row (a
    // damaged file, a locked database), so that a partial read never looks complete.
    bool moveNext();

    int getInt(const QString &column) const;
    qint64 getInt64(const QString &column) const;
    double getDouble(const QString &column) const;
    QString getText(const QString &column) const;
    QByteArray getBlob(const QString &column) const;

    // Every column of the current row in result order, as qint64, double, QString or QByteArray,
    // a NULL as an invalid QVariant; empty when there is no current row.
    Sqlite3Row getRow() const;

private:
    friend class Sqlite3DB;
    explicit Sqlite3Cursor(QSharedPointer<Sqlite3Stmt> stmt);

    // Column index on the current row, or -1 (no row, unknown name, finalised statement).
    int column(const QString &name) const;

    QSharedPointer<Sqlite3Stmt> m_stmt;
};
