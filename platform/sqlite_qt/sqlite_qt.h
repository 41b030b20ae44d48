#pragma once

// The database wrapper: one include gives every class of it, and SQLite's own API for
// sqlite3_exec on Sqlite3DB::handle().

#include "sqlite3cursor.h"
#include "sqlite3db.h"
#include "sqlite3row.h"
#include "sqlite3sql.h"
#include "sqlite3stmt.h"
#include "sqlitecol.h"

#include <sqlite3.h>

// The wrapper's interface version; start-up refuses to run unless it is 7.
int sqlite_qt_version();
