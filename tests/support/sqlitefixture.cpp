/*
 * Reads single values from an SQLite file, runs scripts on it and prepares row inserts for tests.
 * sqlValue and sqlRun each open their own connection and close it before returning, so they leave
 * no handle or lock behind. For inserts, insertSqlText and bindAndStep take the same SqlColumns,
 * and the order of that list is what matches each value to its placeholder.
 */
#include "sqlitefixture.h"

#include <QStringList>
#include <sqlite3.h>

// Opens read-only, so a missing file is not created. A failed open or a faulty query also gives an
// invalid QVariant, just like NULL or no row.
QVariant sqlValue(const QString &dbPath, const QString &sql)
{
    sqlite3 *db = nullptr;
    QVariant value;
    if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW) {
            // Text and blobs are copied into value here because SQLite's column memory ends with
            // sqlite3_finalize.
            switch (sqlite3_column_type(stmt, 0)) {
            case SQLITE_INTEGER:
                value = qint64(sqlite3_column_int64(stmt, 0));
                break;
            case SQLITE_FLOAT:
                value = sqlite3_column_double(stmt, 0);
                break;
            case SQLITE_TEXT:
                value = QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
                break;
            case SQLITE_BLOB:
                value = QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, 0)),
                    sqlite3_column_bytes(stmt, 0));
                break;
            default:
                break;
            }
        }
        sqlite3_finalize(stmt);
    }
    // Runs after a failed open as well, since SQLite usually hands out a handle even then.
    sqlite3_close_v2(db);
    return value;
}

QString sqlRun(const QString &dbPath, const QString &script)
{
    sqlite3 *db = nullptr;
    QString error;
    if (sqlite3_open_v2(
            dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        error = QString::fromUtf8(sqlite3_errmsg(db));
    } else {
        char *message = nullptr;
        // Execution stops at the first failing statement; earlier ones keep their effect unless
        // the script opened a transaction.
        if (sqlite3_exec(db, script.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK)
            error = QString::fromUtf8(message ? message : "error");
        sqlite3_free(message);
    }
    sqlite3_close_v2(db);
    return error;
}

void bindSqlValue(sqlite3_stmt *stmt, int index, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        sqlite3_bind_null(stmt, index);
        break;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Bool:
    case QMetaType::UInt:
        sqlite3_bind_int64(stmt, index, value.toLongLong());
        break;
    case QMetaType::Double:
        sqlite3_bind_double(stmt, index, value.toDouble());
        break;
    case QMetaType::QByteArray: {
        const QByteArray b = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once, as b is gone before the statement
        // is stepped.
        sqlite3_bind_blob(stmt, index, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        break;
    }
    // Types not listed above are stored as text too: a quint64 of 7 is bound as "7".
    default: {
        const QByteArray t = value.toString().toUtf8();
        sqlite3_bind_text(stmt, index, t.constData(), int(t.size()), SQLITE_TRANSIENT);
    }
    }
}

QString insertSqlText(const QString &table, const SqlColumns &columns)
{
    QStringList names, marks;
    for (const auto &c : columns) {
        names << QLatin1Char('"') + c.first + QLatin1Char('"');
        marks << QStringLiteral("?");
    }
    // The three-argument form of arg substitutes in one pass, so a "%2" inside a table name is not
    // expanded again.
    return QStringLiteral("INSERT INTO \"%1\" (%2) VALUES (%3)")
        .arg(table, names.join(QLatin1Char(',')), marks.join(QLatin1Char(',')));
}

int bindAndStep(sqlite3_stmt *stmt, const SqlColumns &columns)
{
    // SQLite numbers parameters from 1. The statement is not reset here, so a caller reusing it
    // must call sqlite3_reset before the next row.
    int i = 1;
    for (const auto &c : columns)
        bindSqlValue(stmt, i++, c.second);
    return sqlite3_step(stmt);
}
