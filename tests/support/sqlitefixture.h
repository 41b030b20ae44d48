#pragma once

#include <QString>
#include <QVariant>

// Direct access to an SQLite file for tests, beside the program's own wrapper: the first
// column of the first row of a query (an invalid QVariant for NULL or no row), and running a
// script. Both open and close the file on each call.
QVariant sqlValue(const QString &dbPath, const QString &sql);
// Runs a script; returns SQLite's error message, empty on success.
QString sqlRun(const QString &dbPath, const QString &script);
