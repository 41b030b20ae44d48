/*
 * Checks that Os::pinLocalTimeZone leaves a TZ that is already set alone and returns false, and
 * otherwise names the system's zone file in TZ and returns true.
 */
#include "timezone.h"

#include <QDateTime>
#include <QtTest>

class TestTimeZone : public QObject
{
    Q_OBJECT

private slots:
    void keepsAnExplicitZone();
    void pinsTheSystemZoneWhenUnset();
};

void TestTimeZone::keepsAnExplicitZone()
{
    qputenv("TZ", "Europe/Berlin");
    QVERIFY(!Os::pinLocalTimeZone());
    QCOMPARE(qgetenv("TZ"), QByteArray("Europe/Berlin"));
}

void TestTimeZone::pinsTheSystemZoneWhenUnset()
{
    if (!QFileInfo::exists(QStringLiteral("/etc/localtime")))
        QSKIP("no system zone file on this machine");
    qunsetenv("TZ");
    const QDateTime before = QDateTime::fromMSecsSinceEpoch(1700000000000LL);
    // Measured while TZ is unset, at a fixed instant, so daylight saving cannot change between the
    // two readings.
    const int offsetBefore = before.offsetFromUtc();
    QVERIFY(Os::pinLocalTimeZone());
    QCOMPARE(qgetenv("TZ"), QByteArray(":/etc/localtime"));
    // The same zone as before, only named explicitly.
    QCOMPARE(QDateTime::fromMSecsSinceEpoch(1700000000000LL).offsetFromUtc(), offsetBefore);
}

QTEST_GUILESS_MAIN(TestTimeZone)
#include "tst_timezone.moc"
