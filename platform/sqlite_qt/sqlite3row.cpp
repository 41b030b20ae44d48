/*
 * Keeps a row as a hash of values plus a list of names that fixes their order, and builds an
 * INSERT from the two.
 */
#include "sqlite3row.h"

void Sqlite3Row::setVal(const QString &column, const QVariant &value)
{
    (*this)[column] = value;
}

QVariant &Sqlite3Row::operator[](const QString &column)
{
    // Every insertion goes through here, so list and hash hold the same names. The returned
    // reference points into the hash; do not keep it across another insertion.
    auto it = m_values.find(column);
    if (it == m_values.end()) {
        m_columns.append(column);
        it = m_values.insert(column, QVariant());
    }
    return *it;
}

Sqlite3Sql Sqlite3Row::insertSql(const QString &table, const QSet<QString> &skipped) const
{
    QStringList names;
    QList<QVariant> values;
    for (const QString &column : m_columns) {
        if (skipped.contains(column))
            continue;
        names.append(sqliteQuoteIdentifier(column));
        values.append(m_values.value(column));
    }
    QString text = QStringLiteral("insert into ") + sqliteQuoteIdentifier(table);
    // SQL allows no empty column list, hence the separate form.
    if (names.isEmpty()) {
        text += QStringLiteral(" default values");
        return Sqlite3Sql(text);
    }
    QStringList marks;
    marks.fill(QStringLiteral("?"), names.size());
    text += QStringLiteral(" (") + names.join(QLatin1Char(',')) + QStringLiteral(") values (")
        + marks.join(QLatin1Char(',')) + QLatin1Char(')');
    Sqlite3Sql sql(text);
    // Bound in the order of the names: columns a and b with a skipped give ("b") values (?) and
    // one value.
    for (const QVariant &v : values)
        sql.addParam(v);
    return sql;
}

QString sqliteQuoteIdentifier(const QString &name)
{
    QString quoted = name;
    // For example, a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
