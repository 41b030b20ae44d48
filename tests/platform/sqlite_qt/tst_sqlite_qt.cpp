/*
 * Exercises the SQLite wrapper against real databases, in memory or in a temporary directory that
 * init() renews. The usual path is to open with SQLite's numeric flags, run SQL text or a
 * statement with bound values, step a cursor with moveNext() and read columns by name. Failures
 * are expected as exceptions, except from exec(), which gives a code and a text. Rows read from a
 * cursor can be turned back into insert statements, and cursors must stay harmless once their
 * database is closed.
 */
#include "sqlite_qt.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <memory>

class TestSqliteQt : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void open_data();
    void open();
    void bindsInCallOrder();
    void parameterCountMismatch_data();
    void parameterCountMismatch();
    void nullReadsAsEmpty();
    void columnsByAliasOrBareName();
    void moveNextStaysAtEnd();
    void readErrorThrows();
    void errors_data();
    void errors();
    void rowRoundTrip_data();
    void rowRoundTrip();
    void rowWrittenBackUnderFreshId();
    void insertSqlFollowsInsertionOrder();
    void cursorOutlivesDatabase_data();
    void cursorOutlivesDatabase();
    void transactions();
    void scripts();
    void connectionPerThread();

private:
    // Needs m_dir, so it can be called only after init() has run.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSqliteQt::init()
{
    // Qt Test calls init() before each data row too, and replacing the pointer deletes the old
    // directory with its files. A fixed name such as db.sqlite therefore starts out absent in
    // every row.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSqliteQt::open_data()
{
    QTest::addColumn<bool>("exists");
    // SQLite's open flags as plain numbers: 2 is read-write and 4 is create, so 6 asks for both.
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("error"); // empty: the open succeeds

    QTest::newRow("missing-read-write") << false << 2 << "unable to open database file";
    QTest::newRow("missing-create") << false << 6 << "";
    QTest::newRow("existing-read-write") << true << 2 << "";
    QTest::newRow("existing-create") << true << 6 << "";
    // SQLite accepts the create flag only together with read-write, so 4 alone is refused before
    // any file is made.
    QTest::newRow("create-without-write") << false << 4 << "bad parameter or other API misuse";
}

void TestSqliteQt::open()
{
    QFETCH(bool, exists);
    QFETCH(int, flags);
    QFETCH(QString, error);

    const QString file = path("db.sqlite");
    if (exists) {
        // The maker goes out of scope before the open under test, so that open finds a finished
        // file that no other connection holds.
        Sqlite3DB maker;
        maker.openThrow(file, 6);
        maker.executeThrow("create table t(x)");
    }

    Sqlite3DB db;
    QVERIFY(!db.handle());
    QString what;
    try {
        db.openThrow(file, flags);
    } catch (const std::exception &e) {
        what = QString::fromUtf8(e.what());
    }
    QCOMPARE(what, error);
    // SQLite can hand back a connection object even when opening fails; the wrapper must not
    // expose it, so a handle exists exactly when there was no error.
    QCOMPARE(db.handle() != nullptr, error.isEmpty());
    // A refused open must not leave a new file behind: for missing-read-write both sides are
    // false, for missing-create both are true.
    QCOMPARE(QFile::exists(file), exists || error.isEmpty());
    if (error.isEmpty()) {
        // The existing-* rows already have t from the maker and the missing-create row does not,
        // hence "if not exists".
        db.executeThrow("create table if not exists t(x)");
        db.executeThrow("insert into t values (1)");
        db.close();
        QVERIFY(!db.handle());
    }
}

void TestSqliteQt::bindsInCallOrder()
{
    Sqlite3DB db;
    db.openThrow(":memory:", 6);
    db.executeThrow("create table t(a, b, c, d, e, f, g)");

    const QString text = QStringLiteral("it's \"quoted\"; drop table t; -- ünïcødé");
    // The explicit length keeps all four bytes; without it the leading zero byte would end the
    // array at once.
    const QByteArray blob("\0\1\2\xff", 4);
    Sqlite3Sql insert("insert into t(a, b, c, d, e, f, g) values (?, ?, ?, ?, ?, ?, ?)");
    // Each call fills the next placeholder, so a gets the text, b gets -7 and g the null QString.
    // The value for c, 1 << 40, needs more than 32 bits and would come back changed if it were
    // narrowed on the way.
    insert.addTextParam(text)
        .addIntParam(-7)
        .addInt64Param(Q_INT64_C(1) << 40)
        .addDoubleParam(2.5)
        .addNullParam()
        .addBlobParam(blob)
        .addTextParam(QString());
    db.executeThrow(insert);

    // The columns have no declared type, so SQLite converts nothing on insert and typeof() shows
    // exactly what kind of value was bound.
    Sqlite3Cursor c
        = db.queryThrow("select a, typeof(a) ta, b, typeof(b) tb, c, typeof(c) tc, d, typeof(d) td,"
                        " typeof(e) te, f, typeof(f) tf, g, typeof(g) tg from t");
    QVERIFY(c.moveNext());
    QCOMPARE(c.getText("a"), text);
    QCOMPARE(c.getText("ta"), QString("text"));
    QCOMPARE(c.getInt("b"), -7);
    QCOMPARE(c.getText("tb"), QString("integer"));
    QCOMPARE(c.getInt64("c"), Q_INT64_C(1) << 40);
    QCOMPARE(c.getText("tc"), QString("integer"));
    QCOMPARE(c.getDouble("d"), 2.5);
    QCOMPARE(c.getText("td"), QString("real"));
    QCOMPARE(c.getText("te"), QString("null"));
    QCOMPARE(c.getBlob("f"), blob);
    QCOMPARE(c.getText("tf"), QString("blob"));
    // A null QString is empty text, not NULL.
    QCOMPARE(c.getText("tg"), QString("text"));
    QVERIFY(!c.moveNext());

    // The table survived the text that looks like SQL, and the parameters matched by position.
    Sqlite3Sql lookup("select count(*) n from t where b = ? and a = ?");
    // The condition names b first, so the number is added before the text, the reverse of the
    // insert above.
    lookup.addIntParam(-7).addTextParam(text);
    Sqlite3Cursor n = db.queryThrow(lookup);
    QVERIFY(n.moveNext());
    QCOMPARE(n.getInt("n"), 1);
}

void TestSqliteQt::parameterCountMismatch_data()
{
    QTest::addColumn<int>("values");
    // The statement has two placeholders, so one value leaves a gap and three leave one over.
    QTest::newRow("too-few") << 1;
    QTest::newRow("too-many") << 3;
}

void TestSqliteQt::parameterCountMismatch()
{
    QFETCH(int, values);
    Sqlite3DB db;
    db.openThrow(":memory:", 6);
    db.executeThrow("create table t(a, b)");
    Sqlite3Sql insert("insert into t values (?, ?)");
    for (int i = 0; i < values; ++i)
        insert.addIntParam(i);
    // Plain SQLite would read an unbound placeholder as NULL and insert the row anyway; the
    // wrapper has to throw instead.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, db.executeThrow(insert));
    // The query form must throw at the call itself, not at the first moveNext().
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, db.queryThrow(insert));
    // A count of 0 shows that neither refused call inserted anything.
    Sqlite3Cursor c = db.queryThrow("select count(*) n from t");
    QVERIFY(c.moveNext());
    QCOMPARE(c.getInt("n"), 0);
}

void TestSqliteQt::nullReadsAsEmpty()
{
    Sqlite3DB db;
    db.openThrow(":memory:", 6);
    Sqlite3Cursor c = db.queryThrow("select null as n, 5 as five");

    // Before the first row there is nothing to read.
    QCOMPARE(c.getInt("five"), 0);
    QVERIFY(c.getRow().isEmpty());

    QVERIFY(c.moveNext());
    // The typed getters turn NULL into 0 or an empty value, so they cannot tell it from a stored
    // 0; getRow() below can.
    QCOMPARE(c.getInt("n"), 0);
    QCOMPARE(c.getInt64("n"), Q_INT64_C(0));
    QCOMPARE(c.getDouble("n"), 0.0);
    QVERIFY(c.getText("n").isEmpty());
    QVERIFY(c.getBlob("n").isEmpty());
    const Sqlite3Row row = c.getRow();
    QCOMPARE(row.keys(), QStringList({ "n", "five" }));
    // A NULL column keeps its key in the row and holds an invalid QVariant, so the column list
    // stays complete.
    QVERIFY(!row.val("n").isValid());
    // SQLite integers arrive in a row as 64-bit values, even one as small as 5.
    QCOMPARE(row.val("five"), QVariant(qint64(5)));

    // The expected warning is announced before the call that causes it, and the test fails if it
    // does not come. An unknown column name warns and reads as 0 rather than throwing.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no column \"missing\""));
    QCOMPARE(c.getInt64("missing"), Q_INT64_C(0));
}

void TestSqliteQt::columnsByAliasOrBareName()
{
    Sqlite3DB db;
    db.openThrow(":memory:", 6);
    db.executeThrow("create table ZKIKMESSAGE(Z_PK integer primary key, ZBODY text)");
    db.executeThrow("insert into ZKIKMESSAGE values (42, 'hi')");
    // The first column has no alias and must be found as Z_PK, without the m. prefix; the second
    // is found by its alias.
    Sqlite3Cursor c = db.queryThrow("select m.Z_PK, m.ZBODY as body from ZKIKMESSAGE m");
    QVERIFY(c.moveNext());
    QCOMPARE(c.getInt64("Z_PK"), Q_INT64_C(42));
    QCOMPARE(c.getInt64("z_pk"), Q_INT64_C(42)); // SQLite's names ignore letter case
    QCOMPARE(c.getText("body"), QString("hi"));
}

void TestSqliteQt::moveNextStaysAtEnd()
{
    // SQLite would run a finished statement again on the next step.
    Sqlite3DB db;
    db.openThrow(":memory:", 6);
    db.executeThrow("create table t(x)");
    db.executeThrow("insert into t values (1)");
    Sqlite3Cursor c = db.queryThrow("select x from t");
    // Copied before the first step, so the value read through the copy below can only come from a
    // statement both share.
    Sqlite3Cursor copy = c;
    QVERIFY(c.moveNext());
    QCOMPARE(copy.getInt("x"), 1); // copies share the statement
    // The single row was already taken through c, so the copy is at the end too, and c must then
    // agree.
    QVERIFY(!copy.moveNext());
    QVERIFY(!c.moveNext());
    QVERIFY(!c.moveNext());
    // A default cursor has no statement at all and must behave like one with no rows left.
    QVERIFY(!Sqlite3Cursor().moveNext());
}

void TestSqliteQt::readErrorThrows()
{
    // A failure while stepping must not look like the end of the rows.
    Sqlite3DB db;
    db.openThrow(":memory:", 6);
    db.executeThrow("create table t(x)");
    // The second value is the smallest 64-bit integer. Its absolute value is one more than the
    // largest, so abs() fails with an overflow when that row is reached.
    db.executeThrow("insert into t values (1), (-9223372036854775808)");
    // Rowid order is the table's own order, so nothing is sorted first and row one is delivered
    // before row two fails.
    Sqlite3Cursor c = db.queryThrow("select abs(x) a from t order by rowid");
    QVERIFY(c.moveNext());
    QCOMPARE(c.getInt("a"), 1);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, c.moveNext());
    // After the throw the cursor counts as finished; stepping again must neither throw nor start
    // over.
    QVERIFY(!c.moveNext());
}

void TestSqliteQt::errors_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("query");
    QTest::addColumn<QString>("error");

    QTest::newRow("missing-table") << "select * from nope" << true << "no such table: nope";
    QTest::newRow("syntax") << "selec 1" << false << "near \"selec\": syntax error";
    // The setup has already stored 1 in the unique column, so a second 1 collides.
    QTest::newRow("constraint") << "insert into u values (1)" << false
                                << "UNIQUE constraint failed: u.k";
    // The first half would be a valid insert; the whole text must be refused before that half
    // runs, or the count below would be 2.
    QTest::newRow("second-statement") << "insert into u values (2); drop table u" << false
                                      << "the SQL text holds more than one statement";
    // Empty SQL marks the row whose database is never opened.
    QTest::newRow("not-open") << "" << false << "the database is not open";
}

void TestSqliteQt::errors()
{
    QFETCH(QString, sql);
    QFETCH(bool, query);
    QFETCH(QString, error);

    Sqlite3DB db;
    if (!sql.isEmpty()) {
        db.openThrow(":memory:", 6);
        db.executeThrow("create table u(k unique)");
        db.executeThrow("insert into u values (1)");
    }
    QString what;
    try {
        if (query)
            db.queryThrow(sql);
        else
            db.executeThrow(sql);
    } catch (const std::exception &e) {
        what = QString::fromUtf8(e.what());
    }
    QCOMPARE(what, error);
    // Without a handle, as in the not-open row, there is no table to count.
    if (db.handle()) {
        // Nothing of a refused statement ran.
        Sqlite3Cursor c = db.queryThrow("select count(*) n from u");
        QVERIFY(c.moveNext());
        QCOMPARE(c.getInt("n"), 1);
    }
}

void TestSqliteQt::rowRoundTrip_data()
{
    // Both names are raw, unquoted text; whatever builds SQL from them has to do the quoting.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");

    QTest::newRow("plain") << "t"
                           << "body";
    // Inside a quoted SQL name a double quote is written twice, so we"ird has to become "we""ird"
    // in the statement.
    QTest::newRow("double-quote") << "t"
                                  << "we\"ird";
    QTest::newRow("quote-in-table") << "kik \"msgs\""
                                    << "we\"ird";
    QTest::newRow("keyword") << "select"
                             << "from";
    // Left undoubled, the quote after x would end the column name and the rest would run as SQL.
    QTest::newRow("injection") << "t"
                               << "x\") values (1); drop table t; --";
    QTest::newRow("non-ascii") << "tä"
                               << "größe";
}

void TestSqliteQt::rowRoundTrip()
{
    QFETCH(QString, table);
    QFETCH(QString, column);

    Sqlite3DB db;
    db.openThrow(path("db.sqlite"), 6);
    // The quoted forms are for SQL written by hand here. tbCols(), insertSql() and getText() take
    // the raw names.
    const QString q = sqliteQuoteIdentifier(table);
    const QString c = sqliteQuoteIdentifier(column);
    QString error;
    QCOMPARE(db.exec(QStringLiteral("create table %1(_id integer primary key, %2 text, n integer,"
                                    " r real, b blob, e blob, z, s text)")
                         .arg(q, c),
                 error),
        0);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QList<_SqliteCol> cols = db.tbCols(table);
    QStringList names;
    for (const _SqliteCol &col : cols)
        names << col.name;
    // Columns are listed in the order of the create statement, and the odd name comes back without
    // its quoting.
    QCOMPARE(names, QStringList({ "_id", column, "n", "r", "b", "e", "z", "s" }));
    QCOMPARE(cols.at(1).type.toLower(), QString("text"));
    QCOMPARE(cols.at(0).pk, 1);

    // setVal() and the index operator both append a new key, so the keys end up in the table's
    // column order; the comparison of keys further down relies on that.
    Sqlite3Row row;
    row.setVal("_id", qint64(7));
    row[column] = QString("value of ") + column;
    row["n"] = qint64(Q_INT64_C(-1) << 50);
    // 0.125 is a power of two and exact in binary, so comparing for equality after the round trip
    // is sound.
    row["r"] = 0.125;
    // Four bytes: zero, x, a double quote and y. The length is given because of the leading zero.
    row["b"] = QByteArray("\0x\"y", 4);
    row["e"] = QByteArray(""); // a zero-length blob stays a blob
    row["z"] = QVariant(); // NULL
    row["s"] = QString(""); // empty text stays text
    // The empty set leaves no column out, so _id is written as 7 and becomes the last insert id.
    db.executeThrow(row.insertSql(table, QSet<QString>()));
    QCOMPARE(db.lastInsertId(), Q_INT64_C(7));

    // The extra column te joins the stored types of the two empty values; "blobtext" proves that e
    // stayed a blob and s stayed text.
    Sqlite3Cursor cur
        = db.queryThrow(QStringLiteral("select *, typeof(e) || typeof(s) te from %1").arg(q));
    QVERIFY(cur.moveNext());
    Sqlite3Row read = cur.getRow();
    QCOMPARE(read.val("te"), QVariant(QString("blobtext")));
    QCOMPARE(read.keys().takeLast(), QString("te"));
    // A copy without te, the one column that row never had, so that the keys and values can be
    // compared one to one.
    Sqlite3Row stored;
    for (const QString &key : read.keys())
        if (key != "te")
            stored[key] = read[key];
    QCOMPARE(stored.keys(), row.keys());
    for (const QString &key : row.keys())
        QCOMPARE(stored.val(key), row.val(key));
    QCOMPARE(cur.getText(column), QString("value of ") + column);
    QVERIFY(!cur.moveNext());
}

void TestSqliteQt::rowWrittenBackUnderFreshId()
{
    // A stored row goes into another table of the same shape without its _id.
    Sqlite3DB db;
    db.openThrow(":memory:", 6);
    db.executeThrow("create table messagesTable(_id integer primary key, uid text, \"we\"\"ird\")");
    db.executeThrow("insert into messagesTable values (5, 'u1', x'00ff')");
    db.executeThrow("insert into messagesTable values (9, 'u2', null)");

    // The rows are collected first and inserted afterwards, so the scan cannot run into its own
    // copies.
    QList<Sqlite3Row> rows;
    Sqlite3Cursor c = db.queryThrow("select * from messagesTable order by _id");
    while (c.moveNext())
        rows << c.getRow();
    QCOMPARE(rows.size(), 2);
    // With _id left out, SQLite picks one more than the largest id in the table: 9 is the largest,
    // so row 5 is copied to 10 and row 9 to 11.
    qint64 expectedId = 10;
    for (const Sqlite3Row &row : rows) {
        db.executeThrow(row.insertSql("messagesTable", { "_id" }));
        QCOMPARE(db.lastInsertId(), expectedId++);
    }

    // The ids above 9 are the copies, in the order they were inserted, which lets them be walked
    // in step with the originals.
    Sqlite3Cursor copies = db.queryThrow("select * from messagesTable where _id > 9 order by _id");
    for (const Sqlite3Row &row : rows) {
        QVERIFY(copies.moveNext());
        Sqlite3Row copy = copies.getRow();
        QCOMPARE(copy.val("uid"), row.val("uid"));
        // Covers the blob 00 ff for the first row and NULL for the second.
        QCOMPARE(copy.val("we\"ird"), row.val("we\"ird"));
    }
    QVERIFY(!copies.moveNext());
}

void TestSqliteQt::insertSqlFollowsInsertionOrder()
{
    Sqlite3Row row;
    row.setVal("c", 1);
    row["a"] = 2;
    row.setVal("b", 3);
    row.setVal("c", 4); // replaced in place
    // The order follows the first time a key was set: c, a, b. Setting c again changed its value
    // to 4 but not its place.
    QCOMPARE(row.insertSql("t", {}).sql(),
        QString("insert into \"t\" (\"c\",\"a\",\"b\") values (?,?,?)"));
    QCOMPARE(
        row.insertSql("t", { "a" }).sql(), QString("insert into \"t\" (\"c\",\"b\") values (?,?)"));
    // With every column skipped, an empty pair of brackets would not be valid SQLite, so the
    // statement falls back to default values.
    QCOMPARE(
        row.insertSql("t", { "a", "b", "c" }).sql(), QString("insert into \"t\" default values"));

    Sqlite3DB db;
    db.openThrow(":memory:", 6);
    db.executeThrow("create table t(a, b, c)");
    // Running the statement shows that the bound values follow the same order as the names: the
    // later 4 lands in c, not the earlier 1.
    db.executeThrow(row.insertSql("t", {}));
    Sqlite3Cursor cur = db.queryThrow("select a, b, c from t");
    QVERIFY(cur.moveNext());
    QCOMPARE(cur.getInt("a"), 2);
    QCOMPARE(cur.getInt("b"), 3);
    QCOMPARE(cur.getInt("c"), 4);
}

void TestSqliteQt::cursorOutlivesDatabase_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("closed") << false;
    QTest::newRow("destroyed") << true;
}

void TestSqliteQt::cursorOutlivesDatabase()
{
    QFETCH(bool, destroy);
    // Write-ahead logging needs a real file; an in-memory database cannot use it.
    const QString file = path("wal.sqlite");
    auto db = std::make_unique<Sqlite3DB>();
    db->openThrow(file, 6);
    db->executeThrow("pragma journal_mode=wal");
    db->executeThrow("create table t(x)");
    db->executeThrow("insert into t values (1), (2), (3)");
    // Makes sure the log is there now, otherwise its absence after closing would prove nothing.
    QVERIFY(QFile::exists(file + "-wal"));

    Sqlite3Cursor cursor = db->queryThrow("select x from t order by x");
    // Stopping at row one of three leaves the statement in the middle of its read, the state that
    // could hold the connection open.
    QVERIFY(cursor.moveNext());
    QCOMPARE(cursor.getInt("x"), 1);
    Sqlite3Cursor copy = cursor;

    if (destroy)
        db.reset();
    else
        db->close();

    // The connection really closed (a statement left alive would keep it open): the log was
    // folded into the file and removed, so the file alone can be copied.
    QVERIFY(!QFile::exists(file + "-wal"));
    QVERIFY(!cursor.moveNext());
    QVERIFY(!copy.moveNext());
    // This cursor read 1 before the close; its current row has to be gone as well, not just the
    // rows after it.
    QCOMPARE(cursor.getInt("x"), 0);
    QVERIFY(cursor.getText("x").isEmpty());
    QVERIFY(cursor.getRow().isEmpty());

    Sqlite3DB again;
    // Flag 2 cannot create a file, so the three rows must come from the one left by the first
    // connection.
    again.openThrow(file, 2);
    Sqlite3Cursor n = again.queryThrow("select count(*) n from t");
    QVERIFY(n.moveNext());
    QCOMPARE(n.getInt("n"), 3);
}

void TestSqliteQt::transactions()
{
    const QString file = path("tran.sqlite");
    {
        Sqlite3DB db;
        db.openThrow(file, 6);
        db.executeThrow("create table t(_id integer primary key, x)");
        db.beginTran();
        db.executeThrow("insert into t(x) values ('kept')");
        QCOMPARE(db.lastInsertId(), Q_INT64_C(1));
        db.commitTran();
        // The commit above ended the transaction, so a second one has nothing to commit and must
        // throw.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, db.commitTran()); // none open

        db.beginTran();
        db.executeThrow("insert into t(x) values ('dropped')");
        // The id is handed out although the row is never committed; the reopened file below holds
        // just 'kept'.
        QCOMPARE(db.lastInsertId(), Q_INT64_C(2));
        // Closed without a commit.
    }
    Sqlite3DB db;
    // A database that was never opened answers 0 instead of failing.
    QCOMPARE(db.lastInsertId(), Q_INT64_C(0));
    db.openThrow(file, 2);
    Sqlite3Cursor c = db.queryThrow("select x from t");
    QVERIFY(c.moveNext());
    QCOMPARE(c.getText("x"), QString("kept"));
    QVERIFY(!c.moveNext());
}

void TestSqliteQt::scripts()
{
    Sqlite3DB db;
    QString error;
    // exec() reports a failure through its result and the error text rather than by throwing, even
    // with no open database.
    QVERIFY(db.exec("create table a(x)", error) != 0);
    QCOMPARE(error, QString("the database is not open"));

    db.openThrow(":memory:", 6);
    // The schema resources run as whole scripts, with CRLF line ends, through SQLite directly.
    const QByteArray script = "create table a(x);\r\ncreate index ax on a(x);\r\n"
                              "insert into a values (1);\r\n";
    char *message = nullptr;
    QCOMPARE(sqlite3_exec(db.handle(), script.constData(), nullptr, nullptr, &message), SQLITE_OK);
    // SQLite sets the message only on failure, so there is nothing to free here.
    QVERIFY(!message);

    // Unlike executeThrow(), exec() accepts several statements in one text.
    QCOMPARE(db.exec("insert into a values (2); insert into a values (3)", error), 0);
    // The variable still held "the database is not open" from above, so success has to clear it.
    QVERIFY(error.isEmpty());
    QVERIFY(db.exec("alter table nope add column y", error) != 0);
    QCOMPARE(error, QString("no such table: nope"));

    Sqlite3Cursor c = db.queryThrow("select count(*) n from a");
    QVERIFY(c.moveNext());
    // One row from the script and two from exec(); the failed alter added nothing.
    QCOMPARE(c.getInt("n"), 3);
    // An unknown table gives an empty column list, not an exception.
    QVERIFY(db.tbCols("nope").isEmpty());
}

void TestSqliteQt::connectionPerThread()
{
    // Jobs open their own connections on their own threads at the same time.
    QList<QThread *> threads;
    // A slot still at -1 at the end means that its thread threw or read back a wrong sum. Each
    // thread writes its own slot alone, so no lock is needed.
    QList<int> counts(4, -1);
    for (int t = 0; t < 4; ++t) {
        const QString file = path(QStringLiteral("thread%1.sqlite").arg(t));
        // The file name and t are captured by value because they change with each turn of the
        // loop; counts is shared by reference.
        threads << QThread::create([file, &counts, t] {
            // An exception must not leave the thread function, as that would end the whole
            // program. It is swallowed here and shows up as the untouched -1.
            try {
                Sqlite3DB db;
                db.openThrow(file, 6);
                db.executeThrow("create table t(x)");
                // One transaction around the 200 inserts avoids a separate commit to disk for
                // each.
                db.beginTran();
                for (int i = 0; i < 200; ++i) {
                    Sqlite3Row row;
                    row["x"] = i;
                    db.executeThrow(row.insertSql("t", {}));
                }
                db.commitTran();
                Sqlite3Cursor c = db.queryThrow("select count(*) n, sum(x) s from t");
                // The numbers 0 to 199 add up to 199 * 200 / 2 = 19900, so a lost or doubled value
                // is noticed as well as a wrong count.
                if (c.moveNext() && c.getInt64("s") == 199 * 100)
                    counts[t] = c.getInt("n");
            } catch (const std::exception &) {
            }
        });
    }
    for (QThread *thread : threads)
        thread->start();
    for (QThread *thread : threads) {
        // The counts are compared only after every thread has finished within its ten seconds.
        QVERIFY(thread->wait(10000));
        delete thread;
    }
    QCOMPARE(counts, QList<int>(4, 200));
}

QTEST_GUILESS_MAIN(TestSqliteQt)
#include "tst_sqlite_qt.moc"
