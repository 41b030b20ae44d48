#pragma once

#include "sqlite_qt.h"

#include <QHash>
#include <QList>
#include <QString>

// One table of an SQLite file: its name as stored (its own case), its CREATE statement and its
// columns keyed by lower-cased name. Lookups ignore case.
class DbTableSchema
{
public:
    bool hasColumn(const QString &column) const;
    // A copy of the column, or a default-constructed one when missing.
    _SqliteCol column(const QString &column) const;
    // All columns, in the map's order.
    QList<_SqliteCol> columns() const;

    QString name;
    QString sql;
    QHash<QString, _SqliteCol> columnMap;
};

// The inventory of an opened SQLite file's tables and indexes, taken before reading or writing
// a database that other software made. Every lookup ignores case; lookups never fail.
class DbSchema
{
public:
    // Fills the maps from sqlite_master of the opened file (views and triggers are left out);
    // the wrapper's std::exception passes to the caller, keeping what was read before it.
    void loadThrow(Sqlite3DB *db);

    bool hasTable(const QString &table) const;
    // A copy of the table, or an empty one when missing.
    DbTableSchema table(const QString &table) const;
    // The index's CREATE statement; "" when missing or made by SQLite itself.
    QString indexSql(const QString &index) const;
    // All tables, in the map's order.
    QList<DbTableSchema> tables() const;
    bool hasColumn(const QString &table, const QString &column) const;
    // Adds the column (ALTER TABLE, names quoted) unless present. Throws std::runtime_error
    // "error:no table, <statement>" when the table is missing and "error:<message>, <statement>"
    // when SQLite refuses. The maps are not updated: a new loadThrow shows the column.
    void addColumnThrow(
        Sqlite3DB *db, const QString &table, const QString &column, const QString &type);

private:
    QHash<QString, DbTableSchema> m_tables;
    QHash<QString, QString> m_indexes;
};
