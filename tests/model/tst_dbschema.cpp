/*
 * Checks the reading of a database's tables, columns and index statements, and the adding of a
 * column through that schema. initTestCase() builds one database and loads it once into m_schema,
 * which the tests then share. QTest runs them in the order they are declared, so the lookups come
 * before addColumn() alters the file. The schema is a snapshot: a change to the database shows up
 * only after another loadThrow.
 */
#include "dbschema.h"
#include "sqlitefixture.h"

#include <QTemporaryDir>
#include <QtTest>

class TestDbSchema : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tablesIgnoreCase_data();
    void tablesIgnoreCase();
    void columnsAndIndexes();
    void quotedTableName();
    void addColumn();
    void addColumnFailures();

private:
    QTemporaryDir m_tmp;
    QString m_path;
    Sqlite3DB m_db;
    DbSchema m_schema;
};

void TestDbSchema::initTestCase()
{
    m_path = m_tmp.filePath(QStringLiteral("s.db"));
    // The statements cover the awkward cases: names in mixed case, a unique column for which
    // SQLite makes its own index, a view and a trigger that must not pass for tables, and names
    // containing a double quote.
    QCOMPARE(sqlRun(m_path,
                 "create table KIKcontactsTable (Jid text primary key, Name text, name2 text);"
                 "create table plain (a int unique, b text);"
                 "create index IDX_Plain_B on plain (b);"
                 "create view v_contacts as select * from KIKcontactsTable;"
                 "create trigger trg after insert on plain begin select 1; end;"
                 "create table \"we\"\"ird\" (\"x\"\"y\" int);"),
        QString());
    m_db.openThrow(m_path, 2);
    m_schema.loadThrow(&m_db);
}

void TestDbSchema::tablesIgnoreCase_data()
{
    QTest::addColumn<QString>("asked");
    QTest::newRow("lower") << "kikcontactstable";
    QTest::newRow("upper") << "KIKCONTACTSTABLE";
    QTest::newRow("stored") << "KIKcontactsTable";
}

void TestDbSchema::tablesIgnoreCase()
{
    QFETCH(QString, asked);
    QVERIFY(m_schema.hasTable(asked));
    const DbTableSchema t = m_schema.table(asked);
    // Lookups ignore case, but the name returned is spelled as in the database and not as it was
    // asked for.
    QCOMPARE(t.name, QStringLiteral("KIKcontactsTable"));
    QVERIFY(t.sql.startsWith(QLatin1String("CREATE TABLE KIKcontactsTable"), Qt::CaseInsensitive));
    QVERIFY(t.hasColumn(QStringLiteral("JID")));
    QVERIFY(m_schema.hasColumn(asked, QStringLiteral("name")));
}

void TestDbSchema::columnsAndIndexes()
{
    QCOMPARE(m_schema.tables().size(), 3); // views and triggers are left out
    QVERIFY(!m_schema.hasTable(QStringLiteral("v_contacts")));
    QVERIFY(!m_schema.hasTable(QStringLiteral("trg")));
    QVERIFY(!m_schema.hasTable(QStringLiteral("missing")));
    // An unknown table gives an empty object and not an error, so callers can tell by the empty
    // name. An unknown column behaves the same way.
    QVERIFY(m_schema.table(QStringLiteral("missing")).name.isEmpty());
    QVERIFY(m_schema.table(QStringLiteral("missing")).columns().isEmpty());
    QVERIFY(!m_schema.hasColumn(QStringLiteral("missing"), QStringLiteral("a")));

    const DbTableSchema t = m_schema.table(QStringLiteral("kikcontactstable"));
    QStringList names;
    for (const _SqliteCol &c : t.columns())
        names << c.name;
    // Sorted so that the check does not depend on the order of columns(). The sort is
    // case-sensitive, hence Name before name2.
    names.sort();
    QCOMPARE(names, (QStringList { "Jid", "Name", "name2" }));
    QCOMPARE(t.column(QStringLiteral("NAME")).name, QStringLiteral("Name"));
    QVERIFY(t.column(QStringLiteral("nope")).name.isEmpty());
    QVERIFY(!t.hasColumn(QStringLiteral("nope")));

    QCOMPARE(m_schema.indexSql(QStringLiteral("idx_plain_b")),
        QStringLiteral("CREATE INDEX IDX_Plain_B on plain (b)"));
    // Indexes SQLite makes itself have no statement; a missing index reads the same.
    QCOMPARE(m_schema.indexSql(QStringLiteral("sqlite_autoindex_plain_1")), QString());
    QCOMPARE(m_schema.indexSql(QStringLiteral("no_such_index")), QString());
}

void TestDbSchema::quotedTableName()
{
    // Quotes are doubled only in SQL text. The schema holds the plain name with one quote, and
    // callers pass it in that form.
    QVERIFY(m_schema.hasTable(QStringLiteral("WE\"IRD")));
    QCOMPARE(m_schema.table(QStringLiteral("we\"ird")).name, QStringLiteral("we\"ird"));
    QVERIFY(m_schema.hasColumn(QStringLiteral("we\"ird"), QStringLiteral("X\"Y")));
}

void TestDbSchema::addColumn()
{
    // The quote in the table name and the blank in the column name make the ALTER fail unless both
    // identifiers are quoted.
    m_schema.addColumnThrow(
        &m_db, QStringLiteral("we\"ird"), QStringLiteral("new col"), QStringLiteral("TEXT"));
    QVERIFY(
        !m_schema.hasColumn(QStringLiteral("we\"ird"), QStringLiteral("new col"))); // not reloaded
    // Present already: nothing runs (a second ALTER would fail with a duplicate column).
    m_schema.addColumnThrow(
        &m_db, QStringLiteral("plain"), QStringLiteral("B"), QStringLiteral("TEXT"));
    m_schema.loadThrow(&m_db);
    QVERIFY(m_schema.hasColumn(QStringLiteral("we\"ird"), QStringLiteral("NEW COL")));
    // Asks the file itself, apart from the schema object: the original column and the new one make
    // 2.
    QCOMPARE(sqlValue(m_path, "select count(*) from pragma_table_info('we\"ird')").toInt(), 2);
}

void TestDbSchema::addColumnFailures()
{
    try {
        // The table is missing from the loaded schema. The message still carries the ALTER TABLE
        // statement, so a log shows what was attempted.
        m_schema.addColumnThrow(
            &m_db, QStringLiteral("nothere"), QStringLiteral("c"), QStringLiteral("INT"));
        QFAIL("no exception for a missing table");
    } catch (const std::runtime_error &e) {
        const QString what = QString::fromUtf8(e.what());
        QVERIFY2(what.startsWith(QLatin1String("error:no table, ALTER TABLE ")), qPrintable(what));
    }
    try {
        // The table exists here, so the statement does reach SQLite, which cannot add a UNIQUE
        // column. Its own error text stands between "error:" and the statement.
        m_schema.addColumnThrow(&m_db, QStringLiteral("plain"), QStringLiteral("c"),
            QStringLiteral("INT UNIQUE")); // SQLite refuses it
        QFAIL("no exception for a refused ALTER");
    } catch (const std::runtime_error &e) {
        const QString what = QString::fromUtf8(e.what());
        QVERIFY2(what.startsWith(QLatin1String("error:"))
                && what.contains(QLatin1String(", ALTER TABLE ")),
            qPrintable(what));
    }
}

QTEST_GUILESS_MAIN(TestDbSchema)
#include "tst_dbschema.moc"
