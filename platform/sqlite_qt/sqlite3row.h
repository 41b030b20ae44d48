#pragma once

#include "sqlite3sql.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

// The values of one row by column name: a QVariantHash in all but name, except that the columns
// keep the order in which they were first set (so the statements made from it are always the
// same). Names are compared exactly, as QHash keys. A plain value: copy it freely.
class Sqlite3Row
{
public:
    // Sets a column's value (an int, qint64, double, bool, QString, QByteArray or an invalid
    // QVariant for NULL); a new column goes last, an existing one keeps its place.
    void setVal(const QString &column, const QVariant &value);
    // The column's value, inserted as an invalid QVariant (NULL) when missing; assignable.
    QVariant &operator[](const QString &column);
    // The column's value; an invalid QVariant when missing.
    QVariant operator[](const QString &column) const { return val(column); }
    QVariant val(const QString &column) const { return m_values.value(column); }

    bool contains(const QString &column) const { return m_values.contains(column); }
    // Column names in order.
    QStringList keys() const { return m_columns; }
    int count() const { return int(m_columns.size()); }
    bool isEmpty() const { return m_columns.isEmpty(); }

    // An INSERT into table of every column in order except those named in skipped, with every
    // identifier quoted and every value bound ("DEFAULT VALUES" when no column is left).
    Sqlite3Sql insertSql(const QString &table, const QSet<QString> &skipped) const;

private:
    QStringList m_columns;
    QHash<QString, QVariant> m_values;
};

// The identifier in double quotes, inner double quotes doubled: safe for any table or column name.
QString sqliteQuoteIdentifier(const QString &name);
