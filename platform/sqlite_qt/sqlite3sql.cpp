/*
 * Holds an SQL text with its parameter values and binds them to a prepared statement. The add
 * functions append QVariants in call order without checking them, so mistakes surface only in
 * bindThrow, which compares the counts and then hands each value to bindOne. That function picks
 * the SQLite bind call from the stored type. A mismatch or failed bind ends in std::runtime_error.
 */
#include "sqlite3sql.h"

#include <limits>
#include <sqlite3.h>
#include <stdexcept>

Sqlite3Sql::Sqlite3Sql(const char *sql)
    : m_sql(QString::fromUtf8(sql))
{
}

Sqlite3Sql::Sqlite3Sql(const QString &sql)
    : m_sql(sql)
{
}

Sqlite3Sql &Sqlite3Sql::addTextParam(const QString &value)
{
    // Stored non-null so that a null QString still binds as text, never as NULL.
    m_params.append(QVariant(value.isNull() ? QString(QLatin1String("")) : value));
    return *this;
}

Sqlite3Sql &Sqlite3Sql::addIntParam(int value)
{
    m_params.append(QVariant(value));
    return *this;
}

Sqlite3Sql &Sqlite3Sql::addInt64Param(qint64 value)
{
    m_params.append(QVariant(value));
    return *this;
}

Sqlite3Sql &Sqlite3Sql::addDoubleParam(double value)
{
    m_params.append(QVariant(value));
    return *this;
}

Sqlite3Sql &Sqlite3Sql::addBlobParam(const QByteArray &value)
{
    m_params.append(QVariant(value));
    return *this;
}

Sqlite3Sql &Sqlite3Sql::addNullParam()
{
    m_params.append(QVariant());
    return *this;
}

void Sqlite3Sql::addParam(const QVariant &value)
{
    m_params.append(value);
}

namespace {

[[noreturn]] void bindFailed(int index, const QString &why)
{
    // The free text is filled in last, so a "%1" inside it is not taken for a placeholder.
    throw std::runtime_error(
        QStringLiteral("cannot bind parameter %1: %2").arg(index).arg(why).toStdString());
}

int bindOne(sqlite3_stmt *stmt, int index, const QVariant &v)
{
    if (!v.isValid() || v.isNull())
        return sqlite3_bind_null(stmt, index);
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(stmt, index, v.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        // SQLite integers are signed 64-bit: 9223372036854775807 still binds, while
        // 9223372036854775808 throws instead of wrapping to a negative number.
        if (u > qulonglong(std::numeric_limits<qint64>::max()))
            bindFailed(index, QStringLiteral("integer out of range"));
        return sqlite3_bind_int64(stmt, index, qint64(u));
    }
    case QMetaType::Float:
    case QMetaType::Double:
        return sqlite3_bind_double(stmt, index, v.toDouble());
    case QMetaType::QString: {
        const QByteArray utf8 = v.toString().toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is destroyed
        // on return.
        return sqlite3_bind_text64(stmt, index, utf8.isNull() ? "" : utf8.constData(),
            sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = v.toByteArray();
        if (bytes.isEmpty())
            return sqlite3_bind_zeroblob(stmt, index, 0); // a null pointer would bind NULL
        return sqlite3_bind_blob64(
            stmt, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
    }
    default:
        bindFailed(index,
            QStringLiteral("unsupported value type %1").arg(QString::fromLatin1(v.typeName())));
    }
}

} // namespace

void Sqlite3Sql::bindThrow(sqlite3_stmt *stmt) const
{
    const int expected = sqlite3_bind_parameter_count(stmt);
    // Checked up front because SQLite treats an unbound parameter as NULL and would run the
    // statement without complaint.
    if (expected != m_params.size())
        throw std::runtime_error(QStringLiteral("the statement takes %1 parameters, %2 given: %3")
                                     .arg(expected)
                                     .arg(m_params.size())
                                     .arg(m_sql)
                                     .toStdString());
    for (int i = 0; i < m_params.size(); ++i) {
        // SQLite numbers parameters from 1, the list from 0: the first value goes to index 1.
        const int rc = bindOne(stmt, i + 1, m_params.at(i));
        if (rc != SQLITE_OK)
            bindFailed(i + 1, QString::fromUtf8(sqlite3_errstr(rc)));
    }
}
