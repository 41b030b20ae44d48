#pragma once

#include <QString>

// One column of a table as Sqlite3DB::tbCols reports it. Default-constructed: every field empty.
struct _SqliteCol
{
    QString name; // the column's name as declared
    QString type; // the declared type as SQLite reports it, empty when none
    bool notNull = false; // declared NOT NULL
    QString defaultValue; // the default's SQL expression text, empty when none
    int pk = 0; // 1-based position in the primary key, 0 when not part of it
};
