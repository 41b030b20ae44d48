/*
 * Checks the CFType wrapper against CoreFoundation functions that are resolved at run time.
 * initTestCase() loads the library first, since the live-object counter and several builders look
 * functions up in it. init() then records the number of live objects and cleanup() demands the
 * same number, so a test that leaks or over-releases an object fails even when its own checks
 * pass. The two table-driven tests get builder functions instead of values, so each row creates
 * its objects inside the counted span. Deep copies are judged against the value's XML form read
 * back, and libplist is called directly to make inputs and to reread outputs.
 */
#include "cftype.h"
#include "mobiledeviceloader.h"
#include "testenv.h"

#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <ctime>
#include <limits>
#include <plist/plist.h>

// Builds the value under test; a value read out of a container is borrowed, so the builder
// leaves the container in *keep for the duration of the checks.
using Builder = CFType (*)(CFType *keep);
// Test columns are stored as QVariant, which needs the function pointer type to be known to the
// meta-type system.
Q_DECLARE_METATYPE(Builder)

class TestCFType : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void readers_data();
    void readers();
    void positionsOutsideTheArray();
    void keepAliveSurvivesTemporaries();
    void sameKeyObjectReplacesHeldValue();
    void borrowedValuesAndDeepCopy();
    void deepCopyHoldsWhatTheXmlFormHolds_data();
    void deepCopyHoldsWhatTheXmlFormHolds();
    void deepCopyCopiesASharedTextOnce();
    void timeZones();
    void daylightSavingGapIsNotShifted();
    void binaryRoundTripEqualsXml();
    void keyedArchiveSurvivesDeepCopyAndBinaryWrite();
    void plistFiles();
    void unwritableAndUnparsable();

private:
    static long liveObjects();
    // Live-object count taken by init() before the current test or row. cleanup() compares against
    // it, and sameKeyObjectReplacesHeldValue() uses it as its zero point.
    long m_live = 0;
};

long TestCFType::liveObjects()
{
    // Gives -1 when the counter cannot be resolved. initTestCase() rejects that value, because
    // comparing -1 with -1 in cleanup() would make the leak check pass without checking anything.
    auto fn = reinterpret_cast<CFIndex (*)()>(mobiledevice_cf_resolve("vintelbar_cf_live_objects"));
    return fn ? fn() : -1;
}

void TestCFType::initTestCase()
{
    // Both directories are put in the environment before mobiledevice_load() runs, so that they
    // are in place when the library is looked up.
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", VINTELBAR_TEST_MD_STUB_DIR);
    qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_TEST_CF_DIR);
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
    QVERIFY(liveObjects() >= 0);
}

void TestCFType::init()
{
    // Qt Test calls this before each test function and again before each data row, so a leak is
    // reported for the row that caused it.
    m_live = liveObjects();
}

// Runs after the test function has returned and its locals are destroyed, also when a failed check
// returned early. A CFType kept in a static or a member would still be counted here.
void TestCFType::cleanup()
{
    // Every object a test made is gone with its last wrapper.
    QCOMPARE(liveObjects(), m_live);
}

// Each row gives a builder and the expected result of every reader called in readers(). The values
// are streamed by position, so the order of the columns here must match the order of the <<
// operators in the helpers and rows below.
void TestCFType::readers_data()
{
    QTest::addColumn<Builder>("build");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("toInt");
    QTest::addColumn<qint64>("toInt64");
    QTest::addColumn<double>("toDouble");
    QTest::addColumn<bool>("toBoolDefaultTrue");
    QTest::addColumn<bool>("toBoolDefaultFalse");
    QTest::addColumn<int>("stringLength");
    QTest::addColumn<QString>("qstring");
    QTest::addColumn<int>("dataLength");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("dictionaryCount");
    QTest::addColumn<int>("arrayCount");
    QTest::addColumn<bool>("getFindsK");
    QTest::addColumn<int>("keyCount");
    QTest::addColumn<bool>("hasFirstItem");

    // Defaults passed: toInt -7, toInt64 -7, toDouble -7.5, toBool true and false.
    const QDateTime none;
    // A null array, not merely an empty one: readers() compares isNull() as well, so a value that
    // is not data must give a null QByteArray.
    const QByteArray noBytes;
    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
    // Fills the first two of the 18 columns and returns the row, so the caller streams the other
    // 16, from toInt to hasFirstItem.
    auto scalar = [](QTestData &r, Builder b, const char *kind) -> QTestData & {
        return r << b << QString(kind);
    };
    // Row for a number. The fixed "true, false" pair is toBool() handing back whichever default it
    // was given, since a number is not read as a boolean. The string, data, date and container
    // columns get their empty results.
    auto number = [&](const char *name, Builder b, int i, qint64 i64, double d, const char *text) {
        scalar(row(name), b, "number")
            << i << i64 << d << true << false << 0 << QString("") << 0 << noBytes << none
            << QString(text) << 0 << 0 << false << 0 << false;
    };

    // A wrapper with no object answers each reader with the default passed or with an empty
    // result, so callers need no null check before reading.
    scalar(
        row("null"), [](CFType *) { return CFType(); }, "null")
        << -7 << qint64(-7) << -7.5 << true << false << 0 << QString("") << 0 << noBytes << none
        << QString("") << 0 << 0 << false << 0 << false;
    // A boolean is not read as a number, so the numeric readers give their defaults, while
    // toBool() ignores its default. The text form is "1" here and "0" in the next row.
    scalar(
        row("bool-true"), [](CFType *) { return CFType::fromBool(true); }, "boolean")
        << -7 << qint64(-7) << -7.5 << true << true << 0 << QString("") << 0 << noBytes << none
        << QString("1") << 0 << 0 << false << 0 << false;
    scalar(
        row("bool-false"), [](CFType *) { return CFType::fromBool(false); }, "boolean")
        << -7 << qint64(-7) << -7.5 << false << false << 0 << QString("") << 0 << noBytes << none
        << QString("0") << 0 << 0 << false << 0 << false;

    number(
        "int8-min", [](CFType *) { return CFType::fromNumber(qint8(-128)); }, -128, -128, -128,
        "-128");
    number(
        "int16", [](CFType *) { return CFType::fromNumber(qint16(-300)); }, -300, -300, -300,
        "-300");
    number(
        "int32-max", [](CFType *) { return CFType::fromNumber(qint32(2147483647)); }, 2147483647,
        2147483647, 2147483647.0, "2147483647");
    // 2^40 does not fit an int, so toInt() gives the default -7. Plain truncation would give 0,
    // because the low 32 bits of 2^40 are zero.
    number(
        "int64-beyond-32-bit", [](CFType *) { return CFType::fromNumber(qint64(1) << 40); }, -7,
        qint64(1) << 40, 1099511627776.0, "1099511627776");
    number(
        "long", [](CFType *) { return CFType::fromNumber(long(-42)); }, -42, -42, -42, "-42");
    // 1.5 has no exact integer value, so both integer readers give their defaults instead of
    // rounding to 1 or 2.
    number(
        "float-fraction", [](CFType *) { return CFType::fromNumber(1.5f); }, -7, -7, 1.5, "1.5");
    number(
        "double-6-digits", [](CFType *) { return CFType::fromNumber(3.14159265358979); }, -7, -7,
        3.14159265358979, "3.14159");
    // A double holding a whole number can be read as an integer. Its text needs more than six
    // digits before the point, so it changes to the exponent form 1.23457e+08.
    number(
        "double-large-exponent", [](CFType *) { return CFType::fromNumber(123456789.0); },
        123456789, 123456789, 123456789.0, "1.23457e+08");
    number(
        "double-small-exponent", [](CFType *) { return CFType::fromNumber(0.000012345); }, -7, -7,
        0.000012345, "1.2345e-05");

    // A dictionary entry holding the integer 1 is a number, not a boolean.
    scalar(
        row("dictionary-entry-integer-one"),
        [](CFType *keep) {
            *keep = CFType::createDictionary();
            // The entry is read back through value(), which borrows it from the dictionary, so the
            // dictionary stays in *keep until the checks are done.
            keep->setValue("flag", CFType::fromNumber(qint32(1)));
            return keep->value("flag");
        },
        "number")
        << 1 << qint64(1) << 1.0 << true << false << 0 << QString("") << 0 << noBytes << none
        << QString("1") << 0 << 0 << false << 0 << false;
    scalar(
        row("dictionary-entry-boolean"),
        [](CFType *keep) {
            *keep = CFType::createDictionary();
            // Counterpart of the previous row: the text is "1" in both, so the kind and the
            // numeric readers are what tell the two apart.
            keep->setValue("flag", CFType::fromBool(true));
            return keep->value("flag");
        },
        "boolean")
        << -7 << qint64(-7) << -7.5 << true << true << 0 << QString("") << 0 << noBytes << none
        << QString("1") << 0 << 0 << false << 0 << false;

    // The length counts UTF-16 units, not bytes: these 7 characters take 10 bytes in UTF-8 but 7
    // units.
    scalar(
        row("string"), [](CFType *) { return CFType::fromString(QString::fromUtf8("héllo €")); },
        "string")
        << -7 << qint64(-7) << -7.5 << true << false << 7 << QString::fromUtf8("héllo €") << 0
        << noBytes << none << QString::fromUtf8("héllo €") << 0 << 0 << false << 0 << false;
    // The emoji lies outside the 16-bit range and takes a surrogate pair, so "a" plus the emoji
    // has length 3.
    scalar(
        row("string-beyond-bmp"),
        [](CFType *) { return CFType::fromString(QString::fromUtf8("a\xF0\x9F\x98\x80")); },
        "string")
        << -7 << qint64(-7) << -7.5 << true << false << 3 << QString::fromUtf8("a\xF0\x9F\x98\x80")
        << 0 << noBytes << none << QString::fromUtf8("a\xF0\x9F\x98\x80") << 0 << 0 << false << 0
        << false;
    // A null QString still makes a string object: the kind is "string", not "null", and the text
    // read back is empty.
    scalar(
        row("string-empty"), [](CFType *) { return CFType::fromString(QString()); }, "string")
        << -7 << qint64(-7) << -7.5 << true << false << 0 << QString("") << 0 << noBytes << none
        << QString("") << 0 << 0 << false << 0 << false;

    // The literal becomes a QByteArray through a plain char pointer, which stops at the first zero
    // byte. Two bytes remain, and the "c" is not part of the value.
    scalar(
        row("data"), [](CFType *) { return CFType::fromByteArray("ab\0c"); }, "data")
        << -7 << qint64(-7) << -7.5 << true << false << 0 << QString("") << 2 << QByteArray("ab")
        << none << QString("ab") << 0 << 0 << false << 0 << false;
    // With the size given explicitly the zero byte stays in the data, so the length is 3.
    scalar(
        row("data-binary"), [](CFType *) { return CFType::fromByteArray(QByteArray("x\0y", 3)); },
        "data")
        << -7 << qint64(-7) << -7.5 << true << false << 0 << QString("") << 3
        << QByteArray("x\0y", 3) << none << QString::fromUtf8(QByteArray("x\0y", 3)) << 0 << 0
        << false << 0 << false;
    // Empty data is a real object of kind "data", yet toByteArray() gives a null array for it, as
    // it does for a value that is not data.
    scalar(
        row("data-empty"), [](CFType *) { return CFType::fromByteArray(QByteArray()); }, "data")
        << -7 << qint64(-7) << -7.5 << true << false << 0 << QString("") << 0 << noBytes << none
        << QString("") << 0 << 0 << false << 0 << false;

    // The calendar fields of the input are what count: 13:14:15.999 UTC comes back as 13:14:15
    // marked as local time, without conversion between the zones.
    scalar(
        row("date-milliseconds-dropped"),
        [](CFType *) {
            return CFType::fromDateTime(
                QDateTime(QDate(2015, 6, 1), QTime(13, 14, 15, 999), Qt::UTC));
        },
        "date")
        << -7 << qint64(-7) << -7.5 << true << false << 0 << QString("") << 0 << noBytes
        << QDateTime(QDate(2015, 6, 1), QTime(13, 14, 15), Qt::LocalTime)
        << QString("Mon Jun 1 13:14:15 2015") << 0 << 0 << false << 0 << false;
    // Absolute time counts seconds from the start of 2001, so this date is stored as a negative
    // number, and the fields must still come out unchanged.
    scalar(
        row("date-before-2001"),
        [](CFType *) {
            return CFType::fromDateTime(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)));
        },
        "date")
        << -7 << qint64(-7) << -7.5 << true << false << 0 << QString("") << 0 << noBytes
        << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::LocalTime)
        << QString("Fri Dec 31 23:59:59 1999") << 0 << 0 << false << 0 << false;

    // The entry is found by get() and listed by keys(), but at(0) gives nothing because positions
    // apply to arrays.
    scalar(
        row("dictionary"),
        [](CFType *) {
            CFType d = CFType::createDictionary();
            d.setValue("k", CFType::fromString("v"));
            return d;
        },
        "dictionary")
        << -7 << qint64(-7) << -7.5 << true << false << 0 << QString("") << 0 << noBytes << none
        << QString("") << 1 << 0 << true << 1 << false;
    scalar(
        row("dictionary-empty"), [](CFType *) { return CFType::createDictionary(); }, "dictionary")
        << -7 << qint64(-7) << -7.5 << true << false << 0 << QString("") << 0 << noBytes << none
        << QString("") << 0 << 0 << false << 0 << false;
    // One element equals the key "k" that readers() looks up, which shows that get() does not
    // search the elements of an array.
    scalar(
        row("array"),
        [](CFType *) {
            CFType a = CFType::createArray();
            a.append(CFType::fromString("k")).append(CFType::fromString("y"));
            return a;
        },
        "array")
        << -7 << qint64(-7) << -7.5 << true << false << 0 << QString("") << 0 << noBytes << none
        << QString("") << 0 << 2 << false << 0 << true;
}

void TestCFType::readers()
{
    QFETCH(Builder, build);
    QFETCH(QString, kind);
    // Declared before the value so that it is destroyed after it; a borrowed value would otherwise
    // outlive the container that owns it.
    CFType keep;
    const CFType v = build(&keep);

    // The names of all matching kinds are joined, so a value that claims to be two kinds gives
    // text such as "numberboolean" and fails the comparison.
    const QStringList kinds { v.isNumber() ? "number" : "", v.isBoolean() ? "boolean" : "",
        v.isString() ? "string" : "", v.isData() ? "data" : "", v.isDate() ? "date" : "",
        v.isDictionary() ? "dictionary" : "", v.isArray() ? "array" : "" };
    QString seen = kinds.join(QString()).isEmpty() ? QStringLiteral("null") : kinds.join(QString());
    QCOMPARE(seen, kind);
    QCOMPARE(v.ref() == nullptr, kind == "null");

    QTEST(v.toInt(-7), "toInt");
    QTEST(v.toInt64(-7), "toInt64");
    QTEST(v.toDouble(-7.5), "toDouble");
    QTEST(v.toBool(true), "toBoolDefaultTrue");
    QTEST(v.toBool(false), "toBoolDefaultFalse");
    QTEST(v.stringLength(), "stringLength");
    // QCOMPARE on the text alone would not separate the two cases, so it is checked apart that the
    // readers return an empty string rather than a null one.
    const QString qstring = v.toQString();
    QVERIFY(!qstring.isNull());
    QTEST(qstring, "qstring");
    QTEST(v.dataLength(), "dataLength");
    QFETCH(QByteArray, bytes);
    QCOMPARE(v.toByteArray(), bytes);
    QCOMPARE(v.toByteArray().isNull(), bytes.isNull());
    QFETCH(QDateTime, dateTime);
    const QDateTime dt = v.toDateTime();
    QCOMPARE(dt.isValid(), dateTime.isValid());
    // Date and time are compared as fields, not as an instant, so the result does not depend on
    // the time zone of the machine.
    if (dateTime.isValid()) {
        QCOMPARE(dt.date(), dateTime.date());
        QCOMPARE(dt.time(), dateTime.time());
        QCOMPARE(dt.timeSpec(), Qt::LocalTime);
    }
    const QString text = v.toString();
    QVERIFY(!text.isNull());
    QTEST(text, "text");
    QTEST(v.dictionaryCount(), "dictionaryCount");
    QTEST(v.arrayCount(), "arrayCount");
    // The key is a fresh string object, so the entry must be found by equal content, not by the
    // same pointer.
    QTEST(v.get(CFType::fromString("k")).ref() != nullptr, "getFindsK");
    QTEST(int(v.keys().size()), "keyCount");
    QTEST(v.at(0).ref() != nullptr, "hasFirstItem");
}

// Reading past either end of an array, or reading a value of the wrong kind by position or key,
// gives a null wrapper.
void TestCFType::positionsOutsideTheArray()
{
    CFType a = CFType::createArray();
    a.append(CFType::fromString("only"));
    QCOMPARE(a.at(0).toQString(), QStringLiteral("only"));
    QVERIFY(!a.at(1).ref());
    QVERIFY(!a.at(-1).ref());
    QVERIFY(!CFType::fromString("s").at(0).ref());
    QVERIFY(!CFType::fromString("s").get(CFType::fromString("s")).ref());
    // Writers do nothing on a value of another kind.
    CFType s = CFType::fromString("s");
    // Both writers return the wrapper even when they did nothing, so a chain of calls can go on
    // after a call that had no effect.
    s.append(CFType::fromString("x")).setValue("k", CFType::fromString("x"));
    QCOMPARE(s.toQString(), QStringLiteral("s"));
    // An array ignores setValue(), and its one element stays as it was.
    QCOMPARE(a.setValue("k", CFType::fromString("x")).arrayCount(), 1);
}

void TestCFType::keepAliveSurvivesTemporaries()
{
    CFType copy;
    {
        // Both wrappers go at the end of the outer block. After that, copy is the one wrapper left
        // that holds the dictionary, the nested list and their contents.
        CFType dict = CFType::createDictionary();
        CFType list = CFType::createArray();
        {
            // Every value below is a temporary whose wrapper goes at the end of its statement.
            dict.setValue("name", CFType::fromString(QString::fromUtf8("Zoë")))
                .setValue("count", CFType::fromNumber(qint64(5000000000)))
                .setValue(
                    "when", CFType::fromDateTime(QDateTime(QDate(2020, 2, 29), QTime(1, 2, 3))))
                .setValue("blob", CFType::fromByteArray("xyz"));
            list.append(CFType::fromString("first")).append(CFType::fromNumber(2.5));
            dict.setValue("list", list);
        }
        copy = dict; // shares the object and the keep-alive entries
    }
    QCOMPARE(copy.dictionaryCount(), 5);
    QCOMPARE(copy.value("name").toQString(), QString::fromUtf8("Zoë"));
    QCOMPARE(copy.value("count").toInt64(0), qint64(5000000000));
    QCOMPARE(copy.value("when").toString(), QStringLiteral("Sat Feb 29 01:02:03 2020"));
    QCOMPARE(copy.value("blob").toByteArray(), QByteArray("xyz"));
    const CFType list = copy.value("list");
    QCOMPARE(list.arrayCount(), 2);
    QCOMPARE(list.at(0).toQString(), QStringLiteral("first"));
    QCOMPARE(list.at(1).toDouble(0), 2.5);
    // The keys are expected in the order in which they were set, not sorted.
    const QStringList expectedKeys { "name", "count", "when", "blob", "list" };
    QStringList keys;
    for (const CFType &k : copy.keys())
        keys << k.toQString();
    QCOMPARE(keys, expectedKeys);
}

// Setting an entry a second time must also let go of the old value. If the wrapper went on holding
// "first", the count below would be 4 instead of 3.
void TestCFType::sameKeyObjectReplacesHeldValue()
{
    CFType dict = CFType::createDictionary();
    const CFType key = CFType::fromString("k");
    dict.set(key, CFType::fromString("first"));
    dict.set(key, CFType::fromString("second"));
    // dict, key and the second value: the first value went with its replacement.
    QCOMPARE(liveObjects() - m_live, 3L);
    QCOMPARE(dict.value("k").toQString(), QStringLiteral("second"));
    QCOMPARE(dict.dictionaryCount(), 1);
}

void TestCFType::borrowedValuesAndDeepCopy()
{
    CFType copy;
    {
        CFType dict = CFType::createDictionary();
        CFType inner = CFType::createArray();
        inner.append(CFType::fromString("a")).append(CFType::fromBool(false));
        dict.setValue("inner", inner);
        // Taken from the dictionary, which stays in scope until after the deep copy is made.
        const CFType borrowed = dict.value("inner");
        QCOMPARE(borrowed.arrayCount(), 2);
        copy = CFType::deepCopy(borrowed);
        QVERIFY(copy.ref() != borrowed.ref());
    }
    // The dictionary is gone; the copy is independent and owned, its containers its own.
    QCOMPARE(copy.arrayCount(), 2);
    QCOMPARE(copy.at(0).toQString(), QStringLiteral("a"));
    QCOMPARE(copy.at(1).toBool(true), false);
    // The second copy is made before the append, so sizes of 3 and 2 show that the two share no
    // array.
    const CFType second = CFType::deepCopy(copy);
    copy.append(CFType::fromString("more"));
    QCOMPARE(copy.arrayCount(), 3);
    QCOMPARE(second.arrayCount(), 2);
    QVERIFY(!CFType::deepCopy(CFType()).ref());
}

// Every detail of a value as text: kinds, number kinds and bits, texts, bytes, dates to the bit,
// UIDs by their binary form, containers in order.
static QString describe(const CFType &v)
{
    if (!v.ref())
        return QStringLiteral("null");
    if (v.isBoolean())
        return v.toBool(false) ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isNumber()) {
        // The stored number type is part of the description, so a copy that keeps the value but
        // changes, say, the width of an integer is noticed.
        auto kind = mobiledevice_cf_function<CFNumberType (*)(CFNumberRef)>("CFNumberGetType");
        const auto n = static_cast<CFNumberRef>(v.ref());
        double d = v.toDouble(0);
        quint64 bits = 0;
        // The raw bits separate 0.0 from -0.0, which compare equal, and make a NaN comparable,
        // which is unequal to itself.
        std::memcpy(&bits, &d, sizeof bits);
        return QStringLiteral("number(%1 %2 %3)").arg(kind(n)).arg(v.toInt64(0)).arg(bits, 0, 16);
    }
    // Hex keeps control characters visible and prevents text that contains brackets or commas from
    // looking like the structure around it.
    if (v.isString())
        return "string(" + v.toQString().toUtf8().toHex() + ")";
    if (v.isData())
        return "data(" + v.toByteArray().toHex() + ")";
    if (v.isDate()) {
        auto at = mobiledevice_cf_function<CFAbsoluteTime (*)(CFDateRef)>("CFDateGetAbsoluteTime");
        // 17 significant digits are enough to tell any two different doubles apart, so a change in
        // the last bit of a date shows up.
        return QStringLiteral("date(%1)").arg(at(static_cast<CFDateRef>(v.ref())), 0, 'g', 17);
    }
    if (v.isArray()) {
        QStringList items;
        // Recurses into each element, so the depth of these calls follows the nesting of the
        // value.
        for (int i = 0; i < v.arrayCount(); ++i)
            items << describe(v.at(i));
        return "array(" + items.join(", ") + ")";
    }
    if (v.isDictionary()) {
        QStringList entries;
        // Entries are listed in the order keys() gives them, so two dictionaries with the same
        // entries in another order get different descriptions.
        for (const CFType &key : v.keys())
            entries << describe(key) + ": " + describe(v.get(key));
        return "dict(" + entries.join(", ") + ")";
    }
    return QStringLiteral("type%1(%2)")
        .arg(v.typeId())
        .arg(QString::fromLatin1(v.toPlistData(200).toHex()));
}

static CFType dateAt(CFAbsoluteTime at)
{
    // Goes straight to the library function, because fromDateTime() drops milliseconds and could
    // not produce the fractional dates needed below.
    auto create
        = mobiledevice_cf_function<CFDateRef (*)(CFAllocatorRef, CFAbsoluteTime)>("CFDateCreate");
    // A CFDateCreate result belongs to the caller. The true hands that ownership to the wrapper,
    // which must release it for the count in cleanup() to match.
    return CFType(create(nullptr, at), true);
}

// Builds depth arrays inside an outermost one: nested(0) is a single empty array and nested(2) is
// [[[]]].
static CFType nested(int depth)
{
    CFType top = CFType::createArray();
    CFType inner = top;
    for (int k = 0; k < depth; ++k) {
        CFType next = CFType::createArray();
        // inner refers to the same object as the one already inside top, so appending to it after
        // it was added still extends the tree under top.
        inner.append(next);
        inner = next;
    }
    return top;
}

// Declared ahead because the rows below use it before its definition.
static CFType everyKind();

void TestCFType::deepCopyHoldsWhatTheXmlFormHolds_data()
{
    QTest::addColumn<Builder>("build");
    // Rows carry no expected value: the test derives it from the XML form. The lambdas must not
    // capture anything, or they would not convert to the plain function pointer Builder.
    const auto row = [](const char *name, Builder build) { QTest::newRow(name) << build; };
    row("every-kind", [](CFType *) { return everyKind(); });
    row("int8", [](CFType *) { return CFType::fromNumber(qint8(-128)); });
    row("int16", [](CFType *) { return CFType::fromNumber(qint16(-300)); });
    row("int32", [](CFType *) { return CFType::fromNumber(qint32(2147483647)); });
    row("int64-min",
        [](CFType *) { return CFType::fromNumber(std::numeric_limits<qint64>::min()); });
    row("int64-max",
        [](CFType *) { return CFType::fromNumber(std::numeric_limits<qint64>::max()); });
    row("long", [](CFType *) { return CFType::fromNumber(long(-42)); });
    // This is 2^64 - 1, above the largest signed 64-bit integer, 9223372036854775807, so it comes
    // in through XML rather than through fromNumber().
    row("integer-above-64-bit-signed", [](CFType *) {
        return CFType::fromPlistData("<plist><integer>18446744073709551615</integer></plist>");
    });
    row("float", [](CFType *) { return CFType::fromNumber(1.1f); });
    row("double-third", [](CFType *) { return CFType::fromNumber(1.0 / 3.0); });
    row("double-huge", [](CFType *) { return CFType::fromNumber(1e300); });
    // The smallest positive double, which a writer with too few digits or flushing to zero would
    // lose.
    row("double-denormal", [](CFType *) { return CFType::fromNumber(5e-324); });
    row("double-negative-zero", [](CFType *) { return CFType::fromNumber(-0.0); });
    // memcpy sets the exact bit pattern, sign and payload included, without passing through a
    // conversion.
    row("double-nan-payload", [](CFType *) {
        const quint64 bits = 0xFFF51FC263C5EF6Aull;
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return CFType::fromNumber(d);
    });
    row("double-infinity",
        [](CFType *) { return CFType::fromNumber(-std::numeric_limits<double>::infinity()); });
    row("bool-true", [](CFType *) { return CFType::fromBool(true); });
    row("bool-false", [](CFType *) { return CFType::fromBool(false); });
    row("string-unicode",
        [](CFType *) { return CFType::fromString(QString::fromUtf8("Grüße ключ 漢字 😀")); });
    row("string-empty", [](CFType *) { return CFType::fromString(QString()); });
    // Characters that need escaping in XML, the end mark of a CDATA section, and a ready-made
    // character reference that must stay text and not turn into "&".
    row("string-markup", [](CFType *) {
        return CFType::fromString(QStringLiteral("<a href=\"x\">&amp; ' ]]> &#38;</a>"));
    });
    // XML parsers may normalise carriage returns, and XML 1.0 does not allow the character 0x01.
    // The copy has to agree with whatever the XML path makes of them.
    row("string-control-and-spaces",
        [](CFType *) { return CFType::fromString(QString::fromUtf8("  a\x01\tb\r\nc\rd  ")); });
    // Each "&" grows to the five characters "&amp;", so the escaped text is 25000 characters long.
    row("string-ampersands", [](CFType *) { return CFType::fromString(QString(5000, '&')); });
    row("data-binary", [](CFType *) {
        QByteArray bytes;
        for (int i = 0; i < 256; ++i)
            bytes.append(char(i));
        return CFType::fromByteArray(bytes);
    });
    row("data-empty", [](CFType *) { return CFType::fromByteArray(QByteArray()); });
    row("date-whole", [](CFType *) { return dateAt(600000000.0); });
    row("date-fraction", [](CFType *) { return dateAt(600000000.75); });
    // Below zero, rounding down and cutting off the fraction differ: -518.5 becomes -519 or -518.
    // The copy must treat the fraction as the XML path does.
    row("date-before-2001-fraction", [](CFType *) { return dateAt(-518.5); });
    // 1970 begins at -978307200 in absolute time, so this date is negative when counted from 1970
    // as well.
    row("date-before-1970", [](CFType *) { return dateAt(-1500000000.25); });
    // The fraction is 999999.7 microseconds, which rounds to 1000000 and has to carry into the
    // seconds, giving 124.
    row("date-rounds-to-next-second", [](CFType *) { return dateAt(123.9999997); });
    // Seconds and microseconds are given separately, so the date is 600000000.25, and it passes
    // through the binary form before it is wrapped.
    row("date-from-binary", [](CFType *) {
        plist_t date = plist_new_date(600000000, 250000);
        char *bin = nullptr;
        uint32_t length = 0;
        plist_to_bin(date, &bin, &length);
        // The bytes are copied out before libplist's buffer is freed in the next line.
        const QByteArray bytes(bin, int(length));
        plist_to_bin_free(bin);
        plist_free(date);
        return CFType::fromPlistData(bytes);
    });
    row("uid", [](CFType *) {
        plist_t list = plist_new_array();
        plist_array_append_item(list, plist_new_uid(7));
        // The second value needs five bytes, so UIDs wider than 32 bits are covered too. The array
        // takes over the appended nodes, and freeing the list frees them as well.
        plist_array_append_item(list, plist_new_uid(0xFFFFFFFFFFull));
        char *bin = nullptr;
        uint32_t length = 0;
        plist_to_bin(list, &bin, &length);
        const QByteArray bytes(bin, int(length));
        plist_to_bin_free(bin);
        plist_free(list);
        return CFType::fromPlistData(bytes);
    });
    // Copies a UID that is itself the top value. It is borrowed from the parsed array, so that
    // array stays in *keep.
    row("uid-alone", [](CFType *keep) {
        plist_t list = plist_new_array();
        plist_array_append_item(list, plist_new_uid(7));
        char *bin = nullptr;
        uint32_t length = 0;
        plist_to_bin(list, &bin, &length);
        *keep = CFType::fromPlistData(QByteArray(bin, int(length)));
        plist_to_bin_free(bin);
        plist_free(list);
        return keep->at(0);
    });
    row("array-empty", [](CFType *) { return CFType::createArray(); });
    row("dictionary-empty", [](CFType *) { return CFType::createDictionary(); });
    // The keys are deliberately out of sorted order and include an empty and a non-Latin one,
    // since a copy must keep the order of the entries.
    row("dictionary-keys-in-order", [](CFType *) {
        CFType d = CFType::createDictionary();
        for (const char *key : { "z", "", "a", "ключ", "m" })
            d.setValue(QString::fromUtf8(key), CFType::fromString(QString::fromUtf8(key)));
        return d;
    });
    row("nested-empty-containers", [](CFType *) {
        CFType d = CFType::createDictionary();
        d.setValue("a", CFType::createArray().append(CFType::createDictionary()));
        d.setValue("d", CFType::createDictionary());
        return CFType::createArray().append(d).append(CFType::createArray());
    });
    row("borrowed-from-a-message", [](CFType *keep) {
        *keep = CFType::fromPlistData("<plist><array><string>DLMessageProcessMessage</string>"
                                      "<dict><key>Sizes</key><array><integer>1</integer>"
                                      "<real>2.5</real></array><key>Data</key><data>AAEC</data>"
                                      "</dict></array></plist>");
        return keep->at(1);
    });
    // The deepest nesting that is still copied: 256 arrays below the outermost one. The next
    // builder goes one level deeper.
    row("nesting-256", [](CFType *) { return nested(256); });
    // Values the property-list form cannot hold give no copy.
    row("nesting-257", [](CFType *) { return nested(257); });
    // The string holds one U+0000 character, which XML cannot express. It sits inside an array, so
    // one bad element has to void the whole copy.
    row("string-with-zero", [](CFType *) {
        return CFType::createArray().append(CFType::fromString(QString(QChar(0))));
    });
    // 5000000000 seconds is more than even an unsigned 32-bit number can hold (4294967295).
    row("date-beyond-32-bit-seconds", [](CFType *) { return dateAt(5e9); });
    row("date-last-second-before-2001", [](CFType *) { return dateAt(-0.5); });
    // A time zone is a CoreFoundation object but not a property-list type.
    row("time-zone-inside", [](CFType *) {
        auto create = mobiledevice_cf_function<CFTimeZoneRef (*)(CFAllocatorRef, CFTimeInterval)>(
            "CFTimeZoneCreateWithTimeIntervalFromGMT");
        return CFType::createArray().append(CFType(create(nullptr, 3600), true));
    });
    row("number-key", [](CFType *) {
        CFType d = CFType::createDictionary();
        d.set(CFType::fromNumber(qint32(1)), CFType::fromString("v"));
        return d;
    });
}

// Copies the value and compares the result with the one obtained by writing it as XML and parsing
// that. For a value that cannot be written, both sides are null and both descriptions read "null".
void TestCFType::deepCopyHoldsWhatTheXmlFormHolds()
{
    QFETCH(Builder, build);
    CFType keep;
    const CFType value = build(&keep);
    // The value's XML form read back holds what the copy must hold.
    const CFType throughXml = CFType::fromPlistData(value.toPlistData(100));
    const CFType copy = CFType::deepCopy(value);
    QCOMPARE(describe(copy), describe(throughXml));
    // Equal descriptions are followed by a comparison of the written bytes, in binary (200) and in
    // XML (100).
    QCOMPARE(copy.toPlistData(200), throughXml.toPlistData(200));
    QCOMPARE(copy.toPlistData(100), throughXml.toPlistData(100));
    // The booleans are shared constants, so a copy may be the same object. For other kinds the
    // copy must not be the original.
    if (value.ref() && !value.isBoolean())
        QVERIFY(copy.ref() != value.ref());
}

void TestCFType::deepCopyCopiesASharedTextOnce()
{
    // 256 places holding one text of 1 MiB: 256 MiB once expanded, five times that as XML.
    const CFType text = CFType::fromString(QString(1 << 20, QLatin1Char('&')));
    CFType list = CFType::createArray();
    for (int i = 0; i < 256; ++i)
        list.append(text);
    // Counted after the list is complete, so the difference covers only what deepCopy() creates.
    const long before = liveObjects();
    const CFType copy = CFType::deepCopy(list);
    QVERIFY(copy.ref());
    // A new array and a new text, which the array holds 256 times.
    QCOMPARE(liveObjects() - before, 2L);
    QCOMPARE(copy.arrayCount(), 256);
    QVERIFY(copy.at(0).ref() != text.ref());
    // The first and last places must hold the same object, so the sharing inside the original is
    // kept in the copy.
    QCOMPARE(copy.at(255).ref(), copy.at(0).ref());
    QCOMPARE(copy.at(0).toQString(), text.toQString());
}

void TestCFType::timeZones()
{
    const CFType date
        = CFType::fromDateTime(QDateTime(QDate(2021, 7, 1), QTime(22, 30, 0), Qt::UTC));
    // The offset is in seconds east of UTC: 22:30 plus 3600 s is 23:30, and five hours west gives
    // 17:30.
    QCOMPARE(date.toDateTime(3600).time(), QTime(23, 30));
    QCOMPARE(date.toDateTime(-5 * 3600).time(), QTime(17, 30));
    // Berlin is two hours ahead of UTC in July, so 22:30 becomes 00:30 on the next day.
    const QDateTime berlin = date.toDateTime(QStringLiteral("Europe/Berlin"));
    QCOMPARE(berlin.date(), QDate(2021, 7, 2));
    QCOMPARE(berlin.time(), QTime(0, 30));
    QCOMPARE(date.toDateTime(QString()).time(), QTime(22, 30));
    // An unknown zone gives no time zone object: the conversion is in UTC.
    QCOMPARE(date.toDateTime(QStringLiteral("No/Such_Zone")).time(), QTime(22, 30));
    // A name shaped like a file path is treated as an unknown zone and gives UTC too.
    QCOMPARE(date.toDateTime(QStringLiteral("../../etc/passwd")).time(), QTime(22, 30));
}

void TestCFType::daylightSavingGapIsNotShifted()
{
    // 02:30 does not exist in Berlin on 2021-03-28; the fields must come out as they are.
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // The C library may keep the old zone until tzset() is called, so changing the variable is not
    // enough on its own.
    tzset();
    const CFType date
        = CFType::fromDateTime(QDateTime(QDate(2021, 3, 28), QTime(2, 30, 0), Qt::UTC));
    // Results are gathered while the zone is Berlin and checked after it is restored. A failing
    // check returns at once, and before the restore it would leave the changed zone to later
    // tests.
    const QDateTime dt = date.toDateTime();
    const QString text = date.toString();
    // A summer date that does exist in Berlin, two hours ahead of UTC: its fields must also come
    // out unshifted, at 02:30.
    const CFType summer
        = CFType::fromDateTime(QDateTime(QDate(2021, 6, 28), QTime(2, 30, 0), Qt::UTC));
    const QDateTime summerDt = summer.toDateTime();
    qputenv("TZ", oldTz);
    tzset();

    QVERIFY(dt.isValid());
    QCOMPARE(dt.date(), QDate(2021, 3, 28));
    QCOMPARE(dt.time(), QTime(2, 30));
    QCOMPARE(text, QStringLiteral("Sun Mar 28 02:30:00 2021"));
    QCOMPARE(summerDt.time(), QTime(2, 30));
    QCOMPARE(summerDt.timeSpec(), Qt::LocalTime);
}

// Builds one dictionary that nests the kinds a property list can hold. Other tests read it by
// position and key, for example list item 2 (9000000000000000000), list item 4 (1/3) and "x" under
// nested/deep, so its order and names must be kept.
static CFType everyKind()
{
    CFType root = CFType::createDictionary();
    CFType list = CFType::createArray();
    list.append(CFType::fromNumber(qint32(-1)))
        .append(CFType::fromNumber(qint64(-5000000000)))
        .append(CFType::fromNumber(qint64(9000000000000000000)))
        .append(CFType::fromNumber(0.1))
        .append(CFType::fromNumber(1.0 / 3.0))
        .append(CFType::fromBool(true))
        .append(CFType::createDictionary());
    CFType nested = CFType::createDictionary();
    nested.setValue("deep", CFType::createArray().append(CFType::fromString("x")));
    root.setValue("text", CFType::fromString(QString::fromUtf8("Grüße <&> \"quoted\" 😀")))
        .setValue("empty", CFType::fromString(QString()))
        .setValue("data", CFType::fromByteArray(QByteArray("\x00\xff\x10 binary", 10)))
        .setValue("date", CFType::fromDateTime(QDateTime(QDate(2019, 1, 2), QTime(3, 4, 5))))
        .setValue("list", list)
        .setValue("nested", nested)
        .setValue(QString::fromUtf8("ключ"), CFType::fromBool(false));
    return root;
}

void TestCFType::binaryRoundTripEqualsXml()
{
    const CFType value = everyKind();
    const QByteArray xml = value.toPlistData(100);
    // Format 100 writes XML and 200 writes the binary form, as the two header checks below
    // confirm.
    const QByteArray binary = value.toPlistData(200);
    QVERIFY(xml.startsWith("<?xml"));
    QVERIFY(binary.startsWith("bplist00"));
    const CFType back = CFType::fromPlistData(binary);
    QVERIFY(back.isDictionary());
    // Writing the reread value as XML must give the same bytes as writing the original, which
    // covers the order of the keys as well as the values.
    QCOMPARE(back.toPlistData(100), xml);
    QCOMPARE(CFType::fromPlistData(xml).toPlistData(100), xml);
    QCOMPARE(back.value("list").at(2).toInt64(0), qint64(9000000000000000000));
    QCOMPARE(back.value("list").at(4).toDouble(0), 1.0 / 3.0);
    QCOMPARE(back.value("text").toQString(), QString::fromUtf8("Grüße <&> \"quoted\" 😀"));
}

// Turns a libplist tree into text so that two trees can be compared as a whole. The buffer belongs
// to libplist and is freed once its text is copied.
static QString libplistXml(plist_t node)
{
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    const QString text = QString::fromUtf8(xml, length);
    plist_to_xml_free(xml);
    return text;
}

void TestCFType::keyedArchiveSurvivesDeepCopyAndBinaryWrite()
{
    // A keyed archive of one dictionary {"contentID": "abc"}, written by the codec itself.
    plist_t archive = plist_new_dict();
    plist_dict_set_item(archive, "$version", plist_new_uint(100000));
    plist_dict_set_item(archive, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_t top = plist_new_dict();
    // The UIDs in the archive are positions in "$objects": 1 is the record, 2 its key "contentID",
    // 3 its value "abc" and 4 the class record.
    plist_dict_set_item(top, "$0", plist_new_uid(1));
    plist_dict_set_item(archive, "$top", top);
    // The order of the appends below fixes those positions, so inserting an object in between
    // would make the UIDs point at the wrong entries.
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, plist_new_string("$null"));
    plist_t record = plist_new_dict();
    plist_t keys = plist_new_array();
    plist_array_append_item(keys, plist_new_uid(2));
    plist_t values = plist_new_array();
    plist_array_append_item(values, plist_new_uid(3));
    plist_dict_set_item(record, "NS.keys", keys);
    plist_dict_set_item(record, "NS.objects", values);
    plist_dict_set_item(record, "$class", plist_new_uid(4));
    plist_array_append_item(objects, record);
    plist_array_append_item(objects, plist_new_string("contentID"));
    plist_array_append_item(objects, plist_new_string("abc"));
    plist_t classRecord = plist_new_dict();
    plist_t classes = plist_new_array();
    plist_array_append_item(classes, plist_new_string("NSDictionary"));
    plist_array_append_item(classes, plist_new_string("NSObject"));
    plist_dict_set_item(classRecord, "$classes", classes);
    plist_dict_set_item(classRecord, "$classname", plist_new_string("NSDictionary"));
    plist_array_append_item(objects, classRecord);
    // From here on the archive owns every node added to it, so one plist_free() at the end
    // releases the whole tree.
    plist_dict_set_item(archive, "$objects", objects);
    char *bin = nullptr;
    uint32_t binLength = 0;
    plist_to_bin(archive, &bin, &binLength);
    const QByteArray input(bin, int(binLength));
    plist_to_bin_free(bin);

    CFType copy;
    {
        const CFType parsed = CFType::fromPlistData(input);
        QVERIFY(parsed.isDictionary());
        copy = CFType::deepCopy(parsed); // through the XML form, where UIDs are "CF$UID" dicts
    }
    // The UID must return as an object of its own type. A dictionary here would mean that its XML
    // spelling was taken literally.
    const CFType uid = copy.value("$top").value("$0");
    QVERIFY(uid.ref());
    QVERIFY(!uid.isDictionary());
    QCOMPARE(uid.typeId(), CFTypeID(VintelbarCFKeyedArchiverUIDTypeID));
    QVERIFY(copy.toPlistData(100).contains("<key>CF$UID</key>"));

    const QByteArray output = copy.toPlistData(200);
    plist_t reread = nullptr;
    plist_from_bin(output.constData(), uint32_t(output.size()), &reread);
    QVERIFY(reread);
    // The number is the count of path steps that follow: a key for a dictionary, an index for an
    // array. The node found belongs to reread and is not freed separately.
    plist_t topUid = plist_access_path(reread, 2, "$top", "$0");
    QCOMPARE(int(plist_get_node_type(topUid)), int(PLIST_UID));
    plist_t classUid = plist_access_path(reread, 3, "$objects", 1, "$class");
    QCOMPARE(int(plist_get_node_type(classUid)), int(PLIST_UID));
    uint64_t classIndex = 0;
    plist_get_uid_val(classUid, &classIndex);
    QCOMPARE(classIndex, uint64_t(4));
    // Compares the complete trees, which is why the original archive is kept until now.
    QCOMPARE(libplistXml(reread), libplistXml(archive));
    plist_free(reread);
    plist_free(archive);
}

void TestCFType::plistFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.plist");
    QVERIFY(writeTestFile(path, everyKind().toPlistData(200)));
    const CFType fromFile = CFType::fromPlistFile(path);
    QCOMPARE(fromFile.value("nested").value("deep").at(0).toQString(), QStringLiteral("x"));
    // A missing file and, in the next line, a directory instead of a file both give a null
    // wrapper.
    QVERIFY(!CFType::fromPlistFile(dir.filePath("missing.plist")).ref());
    QVERIFY(!CFType::fromPlistFile(dir.path()).ref());
}

void TestCFType::unwritableAndUnparsable()
{
    QVERIFY(!CFType::fromPlistData(QByteArray()).ref());
    QVERIFY(!CFType::fromPlistData("not a property list").ref());
    // The signature is right but nothing follows it, so recognising the format must not be taken
    // as success.
    QVERIFY(!CFType::fromPlistData("bplist00").ref());
    QVERIFY(CFType().toPlistData(100).isNull());
    // A format number other than the two in use gives a null array rather than falling back to one
    // of them.
    QVERIFY(CFType::fromString("x").toPlistData(300).isNull());
    // Property-list keys are strings.
    CFType dict = CFType::createDictionary();
    // The dictionary itself accepts a number as key; the failure appears only when it is written.
    dict.set(CFType::fromNumber(qint32(1)), CFType::fromString("v"));
    QVERIFY(dict.toPlistData(200).isNull());
    // A scalar on its own is a property list too.
    QCOMPARE(CFType::fromPlistData(CFType::fromString("solo").toPlistData(200)).toQString(),
        QStringLiteral("solo"));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCFType)
#include "tst_cftype.moc"
