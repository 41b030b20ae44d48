#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

struct sqlite3_stmt;

// Direct access to an SQLite file for tests, beside the program's own wrapper: the first
// column of the first row of a query (an invalid QVariant for NULL or no row), and running a
// script. Both open and close the file on each call.
QVariant sqlValue(const QString &dbPath, const QString &sql);
// Runs a script; returns SQLite's error message, empty on success.
QString sqlRun(const QString &dbPath, const QString &script);

// Binds value to the index-th "?" of stmt by its exact type: null, integer (int, qint64, bool,
// uint), double, blob (QByteArray), else UTF-8 text.
void bindSqlValue(sqlite3_stmt *stmt, int index, const QVariant &value);

// Column names and values of one row to insert.
using SqlColumns = QList<QPair<QString, QVariant>>;

// "INSERT INTO "<table>" ("<name>",...) VALUES (?,...)" for the columns, in their order.
QString insertSqlText(const QString &table, const SqlColumns &columns);

// Binds the columns' values to stmt in order and steps it once; returns SQLite's result code.
int bindAndStep(sqlite3_stmt *stmt, const SqlColumns &columns);
