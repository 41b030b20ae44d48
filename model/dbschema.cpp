/*
 * Takes a snapshot of an SQLite file's tables, columns and indexes and answers lookups from it
 * without querying again. loadThrow stores its keys lower-cased and the lookups lower-case their
 * argument to match. Until it has run, nothing is found and addColumnThrow throws for every table.
 */
#include "dbschema.h"

#include <stdexcept>

bool DbTableSchema::hasColumn(const QString &column) const
{
    return columnMap.contains(column.toLower());
}

_SqliteCol DbTableSchema::column(const QString &column) const
{
    return columnMap.value(column.toLower());
}

QList<_SqliteCol> DbTableSchema::columns() const
{
    return columnMap.values();
}

void DbSchema::loadThrow(Sqlite3DB *db)
{
    // Emptied before the query, so a repeated load forgets dropped tables and a failed query
    // leaves no entries of an earlier load.
    m_tables.clear();
    m_indexes.clear();
    Sqlite3Cursor cursor = db->queryThrow(Sqlite3Sql("select * from sqlite_master"));
    while (cursor.moveNext()) {
        const QString type = cursor.getText(QStringLiteral("type"));
        if (type == QLatin1String("table")) {
            DbTableSchema t;
            t.name = cursor.getText(QStringLiteral("tbl_name"));
            t.sql = cursor.getText(QStringLiteral("sql"));
            const QList<_SqliteCol> cols = db->tbCols(t.name);
            for (const _SqliteCol &col : cols)
                t.columnMap.insert(col.name.toLower(), col);
            m_tables.insert(t.name.toLower(), t);
        } else if (type == QLatin1String("index")) {
            m_indexes.insert(cursor.getText(QStringLiteral("name")).toLower(),
                cursor.getText(QStringLiteral("sql")));
        }
    }
}

bool DbSchema::hasTable(const QString &table) const
{
    return m_tables.contains(table.toLower());
}

DbTableSchema DbSchema::table(const QString &table) const
{
    return m_tables.value(table.toLower());
}

QString DbSchema::indexSql(const QString &index) const
{
    return m_indexes.value(index.toLower());
}

QList<DbTableSchema> DbSchema::tables() const
{
    return m_tables.values();
}

bool DbSchema::hasColumn(const QString &table, const QString &column) const
{
    return hasTable(table) && this->table(table).hasColumn(column);
}

void DbSchema::addColumnThrow(
    Sqlite3DB *db, const QString &table, const QString &column, const QString &type)
{
    // Built before the checks because both error messages quote it. `type` goes in unquoted, as
    // SQL text, unlike the two names.
    const QString sql = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                            .arg(sqliteQuoteIdentifier(table), sqliteQuoteIdentifier(column), type);
    if (!hasTable(table))
        throw std::runtime_error(
            QStringLiteral("error:no table, %1").arg(sql).toUtf8().toStdString());
    // Tests the last load: adding the same column twice without a new loadThrow gets past this,
    // and SQLite then refuses the duplicate.
    if (this->table(table).hasColumn(column))
        return;
    QString error;
    if (db->exec(sql, error) != 0)
        throw std::runtime_error(
            QStringLiteral("error:%1, %2").arg(error, sql).toUtf8().toStdString());
}
