#pragma once

#include "kikentity.h"
#include "sqlite_qt.h"

#include <QList>
#include <QString>

// The common base of every messenger database: one SQLite file behind the wrapper that can
// open and prepare itself and fill a data set. The destructor closes the connection; an open
// transaction that was not committed is dropped with it.
class AbsKikDb : public Sqlite3DB
{
public:
    ~AbsKikDb() override;

    // Opens and prepares the file; returns at once when the connection is already open.
    // Throws std::exception on failure.
    virtual void openDbThrow() = 0;
    // Calls openDbThrow, then fills the handle's (new, empty) data set with every user, group
    // membership, chat and message of the file. Throws std::exception on failure; what was
    // loaded before the failure stays in the data set, which the caller then discards.
    virtual void loadThrow(KikDataPtr &data) = 0;

    // True while the connection is open.
    bool isOpen() const;

    // openDbThrow, then runs the statement. Throws std::exception.
    void openAndExecuteThrow(Sqlite3Sql sql);
    // openDbThrow, then every row of "select * from <table>" in the order the query returns
    // them; the table name is quoted as an identifier. Throws std::exception.
    QList<Sqlite3Row> selectAllThrow(const QString &table);
};
