#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

struct sqlite3_stmt;

// One SQL statement with positional "?" parameters and the values bound to them. Each add...Param
// binds the next "?" in call order; the values are bound when Sqlite3DB runs the statement, which
// throws when the number of values differs from the number of parameters. The text holds one
// statement; identifiers from outside are quoted by the caller (or by Sqlite3Row::insertSql).
// A plain value: copy it freely.
class Sqlite3Sql
{
public:
    Sqlite3Sql(const char *sql); // UTF-8 text
    Sqlite3Sql(const QString &sql);

    Sqlite3Sql &addTextParam(const QString &value); // a null QString binds as empty text
    Sqlite3Sql &addIntParam(int value);
    Sqlite3Sql &addInt64Param(qint64 value);
    Sqlite3Sql &addDoubleParam(double value);
    Sqlite3Sql &addBlobParam(const QByteArray &value);
    Sqlite3Sql &addNullParam();

    QString sql() const { return m_sql; }
    int paramCount() const { return int(m_params.size()); }

private:
    friend class Sqlite3DB;
    friend class Sqlite3Row;

    // Binds the next "?" to a row value: null/invalid, integer, boolean, floating point, QString
    // or QByteArray. Any other type fails when the statement is bound.
    void addParam(const QVariant &value);
    // Binds every value to a freshly prepared statement; throws std::runtime_error.
    void bindThrow(sqlite3_stmt *stmt) const;

    QString m_sql;
    QList<QVariant> m_params;
};
