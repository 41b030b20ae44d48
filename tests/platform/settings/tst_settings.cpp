/*
 * Checks two settings accessors, for the web host and the smiley base, against environment
 * variables that the tests set themselves. Both get the same value per row, so both must drop a
 * trailing slash and turn an empty variable into an empty string.
 */
#include "settings.h"

#include <QtTest>

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void environmentOverrides_data();
    void environmentOverrides();
    void emptyWebHostSendsNothing();
};

void TestSettings::environmentOverrides_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QByteArray("http://127.0.0.1:8080") << QString("http://127.0.0.1:8080");
    QTest::newRow("trailing-slash") << QByteArray("http://h.example/") << QString("http://h.example");
    QTest::newRow("empty") << QByteArray("") << QString();
}

void TestSettings::environmentOverrides()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, expected);
    // Rows share one process, so the accessors must see this new value, not one kept from an
    // earlier row.
    qputenv("VINTELBAR_WEB_HOST", value);
    qputenv("VINTELBAR_SMILEY_BASE", value);
    QCOMPARE(Settings::webHost(), expected);
    QCOMPARE(Settings::smileyBase(), expected);
}

void TestSettings::emptyWebHostSendsNothing()
{
    // The test registration sets the web host empty: nothing may leave the machine.
    qputenv("VINTELBAR_WEB_HOST", "");
    QVERIFY(Settings::webHost().isEmpty());
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
