#include "sqlite3stmt.h"

#include <sqlite3.h>
#include <stdexcept>

Sqlite3Stmt::Sqlite3Stmt(sqlite3_stmt *stmt)
    : m_stmt(stmt)
{
}

Sqlite3Stmt::~Sqlite3Stmt()
{
    finalize();
}

void Sqlite3Stmt::finalize()
{
    if (!m_stmt)
        return;
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    m_hasRow = false;
    m_done = true;
}

bool Sqlite3Stmt::stepThrow()
{
    // After SQLITE_DONE another step would silently run the statement again.
    if (!m_stmt || m_done)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        m_hasRow = true;
        return true;
    }
    m_hasRow = false;
    m_done = true;
    if (rc == SQLITE_DONE)
        return false;
    // A failed read must not look like the end of the rows: the caller would go on with part of
    // the data as if it were all of it.
    throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(m_stmt)));
}

int Sqlite3Stmt::columnIndex(const QString &name)
{
    if (!m_stmt)
        return -1;
    if (!m_namesRead) {
        m_namesRead = true;
        const int n = sqlite3_column_count(m_stmt);
        for (int i = 0; i < n; ++i) {
            const char *colName = sqlite3_column_name(m_stmt, i);
            if (!colName)
                continue;
            const QString s = QString::fromUtf8(colName);
            if (!m_names.contains(s))
                m_names.insert(s, i);
            const QString folded = s.toLower();
            if (!m_foldedNames.contains(folded))
                m_foldedNames.insert(folded, i);
        }
    }
    const auto it = m_names.constFind(name);
    if (it != m_names.constEnd())
        return *it;
    return m_foldedNames.value(name.toLower(), -1);
}
