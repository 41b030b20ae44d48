/*
 * Combines opening, executing and querying into one-step operations that open the database first.
 */
#include "abskikdb.h"

AbsKikDb::~AbsKikDb() = default;

bool AbsKikDb::isOpen() const
{
    return handle() != nullptr;
}

void AbsKikDb::openAndExecuteThrow(Sqlite3Sql sql)
{
    openDbThrow();
    executeThrow(sql);
}

QList<Sqlite3Row> AbsKikDb::selectAllThrow(const QString &table)
{
    openDbThrow();
    QList<Sqlite3Row> rows;
    // A table name cannot be bound as an SQL parameter, so it is quoted as an identifier.
    Sqlite3Cursor cursor = queryThrow(
        Sqlite3Sql(QStringLiteral("select * from %1").arg(sqliteQuoteIdentifier(table))));
    while (cursor.moveNext())
        rows.append(cursor.getRow());
    return rows;
}
