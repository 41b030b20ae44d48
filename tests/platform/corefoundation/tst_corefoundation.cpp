// The CoreFoundation stand-in on its own: exported names, values, dates and the property-list
// codec with hostile input.

#include "corefoundation.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <cmath>
#include <cstring>
#include <functional>

using BytesBuilder = std::function<QByteArray()>;
// Lets QTest keep a builder in a data column. The rows store functions instead of bytes, so a
// large input is built only when its own row runs.
Q_DECLARE_METATYPE(BytesBuilder)

namespace {

// Owns one reference for the length of a scope.
struct Ref
{
    // Takes over the caller's reference without retaining it, so pass the result of a Create
    // function. A borrowed pointer from a Get function would be released once too often.
    explicit Ref(CFTypeRef r = nullptr)
        : ref(r)
    {
    }
    ~Ref()
    {
        // A failed Create leaves null here, which must not reach CFRelease.
        if (ref)
            CFRelease(ref);
    }
    // A copy would release the same reference a second time.
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    CFTypeRef ref;
};

// The caller owns the result. The length is passed explicitly, so zero bytes inside the text are
// kept, and bytes that are not valid UTF-8 give null.
CFStringRef str(const QByteArray &utf8)
{
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(utf8.constData()),
        utf8.size(), kCFStringEncodingUTF8, false);
}

// The caller owns the result and normally hands it straight to a Ref.
CFDataRef data(const QByteArray &bytes)
{
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes.constData()), bytes.size());
}

// Borrows the object and copies its whole content out, so the returned bytes stay valid after the
// data object is released.
QByteArray bytesOf(CFTypeRef d)
{
    QByteArray out(int(CFDataGetLength(static_cast<CFDataRef>(d))), Qt::Uninitialized);
    CFDataGetBytes(static_cast<CFDataRef>(d), CFRange { 0, out.size() },
        reinterpret_cast<UInt8 *>(out.data()));
    return out;
}

// Returns an owned object, or null if the bytes are refused. The input data is released on return,
// before the caller looks at the result. With options left at 0 the containers come back
// immutable.
CFPropertyListRef parse(const QByteArray &bytes, CFOptionFlags options = 0)
{
    Ref d(data(bytes));
    return CFPropertyListCreateWithData(
        nullptr, static_cast<CFDataRef>(d.ref), options, nullptr, nullptr);
}

// Format 100 is XML and 200 is binary. A refused value gives a null array, which is why callers
// test the result with isNull.
QByteArray write(CFTypeRef value, CFPropertyListFormat format)
{
    Ref d(CFPropertyListCreateData(nullptr, value, format, 0, nullptr));
    return d.ref ? bytesOf(d.ref) : QByteArray();
}

// A small binary property-list writer whose every field can be spoiled afterwards.
struct BinaryPlist
{
    // An object's position in this list is the number by which arrays, dictionaries and top refer
    // to it.
    QList<QByteArray> objects;
    // Index of the root object, by default the first one added.
    quint64 top = 0;
    // Goes into the trailer and nowhere else: array() and dict() write one byte per reference
    // whatever this says. A test that sets 2 must encode its references by hand.
    int refSize = 1;

    // Returns the index of the new object. References may point forward to objects that are added
    // later, since nothing is resolved before the file is read.
    int add(const QByteArray &object)
    {
        objects.append(object);
        return int(objects.size()) - 1;
    }
    // Builds the leading byte of an object: type in the high four bits, count in the low four.
    // marker(0xA, 2) gives A2. From 15 upwards the low bits are all ones and the count follows as
    // an eight-byte integer object, so marker(4, 4000) gives 4F 13 and then 00 00 00 00 00 00 0F
    // A0.
    static QByteArray marker(int type, quint64 count)
    {
        QByteArray m;
        if (count < 15) {
            m.append(char((type << 4) | int(count)));
        } else {
            m.append(char((type << 4) | 0x0F));
            // Integer marker: type 1 with a payload of 2^3 = 8 bytes.
            m.append(char(0x13));
            quint64 be = qToBigEndian(count);
            m.append(reinterpret_cast<const char *>(&be), 8);
        }
        return m;
    }
    static QByteArray text(const QByteArray &ascii) { return marker(5, ascii.size()) + ascii; }
    // Uses eight bytes whatever the value; a negative number is written as its two's complement.
    static QByteArray integer(qint64 v)
    {
        quint64 be = qToBigEndian(quint64(v));
        return QByteArray(1, char(0x13)) + QByteArray(reinterpret_cast<const char *>(&be), 8);
    }
    // Seconds since the start of 2001 in UTC, stored as the big-endian bit pattern of a double.
    static QByteArray date(double at)
    {
        quint64 bits = 0;
        // Copying the bytes reads the double's bit pattern without breaking the aliasing rules.
        std::memcpy(&bits, &at, 8);
        bits = qToBigEndian(bits);
        return QByteArray(1, char(0x33)) + QByteArray(reinterpret_cast<const char *>(&bits), 8);
    }
    // Each reference takes one byte, so indices above 255 cannot be expressed here.
    static QByteArray array(const QList<int> &refs)
    {
        QByteArray a = marker(0xA, quint64(refs.size()));
        for (int r : refs)
            a.append(char(r));
        return a;
    }
    // The count is the number of pairs. All key references come first, then all value references,
    // so both lists must have the same length: dict({1}, {2}) gives D1 01 02.
    static QByteArray dict(const QList<int> &keys, const QList<int> &values)
    {
        QByteArray d = marker(0xD, quint64(keys.size()));
        for (int r : keys + values)
            d.append(char(r));
        return d;
    }

    // The trailer fields in memory, kept apart from the output so that a test can falsify them
    // before they are written.
    struct Trailer
    {
        // Matches the four-byte table entries that build() writes. Changing it alters the claim in
        // the trailer, not the table.
        quint8 offsetSize = 4;
        quint8 refSize = 1;
        quint64 count = 0;
        quint64 top = 0;
        quint64 table = 0;
    };

    // Lays out the header, the objects, the offset table and a 32-byte trailer. For validBinary()
    // the objects start at 8, 11, 13, 16 and 25, the table at 27 and the trailer at 47, 79 bytes
    // in all. The callback can change the recorded offsets and trailer fields, but not where
    // things really lie.
    QByteArray build(const std::function<void(Trailer &, QList<quint32> &)> &spoil = {}) const
    {
        QByteArray out("bplist00");
        QList<quint32> offsets;
        for (const QByteArray &o : objects) {
            offsets.append(quint32(out.size()));
            out.append(o);
        }
        Trailer t;
        t.refSize = quint8(refSize);
        t.count = quint64(objects.size());
        t.top = top;
        t.table = quint64(out.size());
        // Runs after the true values are known and before any of them is written, so a test has to
        // set only the field it wants wrong.
        if (spoil)
            spoil(t, offsets);
        for (quint32 o : offsets) {
            quint32 be = qToBigEndian(o);
            out.append(reinterpret_cast<const char *>(&be), 4);
        }
        // Six filler bytes, two size bytes and three eight-byte numbers make up the 32 bytes that
        // a reader looks for at the end of the file.
        out.append(QByteArray(6, '\0'));
        out.append(char(t.offsetSize));
        out.append(char(t.refSize));
        for (quint64 v : { t.count, t.top, t.table }) {
            quint64 be = qToBigEndian(v);
            out.append(reinterpret_cast<const char *>(&be), 8);
        }
        return out;
    }
};

// {"a": [1, "x"]}
BinaryPlist validBinary()
{
    // The order of the calls fixes the indices: 0 dictionary, 1 key, 2 array, 3 integer, 4 string.
    // Several hostile rows replace an object by its index, so a new object belongs at the end.
    BinaryPlist p;
    p.add(BinaryPlist::dict({ 1 }, { 2 }));
    p.add(BinaryPlist::text("a"));
    p.add(BinaryPlist::array({ 3, 4 }));
    p.add(BinaryPlist::integer(1));
    p.add(BinaryPlist::text("x"));
    return p;
}

// Wraps the given XML in depth nested arrays; without it the innermost array is empty.
QByteArray nestedXml(int depth, const QByteArray &middle = QByteArray())
{
    return "<plist version=\"1.0\">" + QByteArray("<array>").repeated(depth) + middle
        + QByteArray("</array>").repeated(depth) + "</plist>";
}

} // namespace

// Exercises the library through its C interface. Every test, and every data row, is bracketed by a
// count of live objects, so a reference lost or released twice shows up as a failure of the test
// that caused it.
class TestCoreFoundation : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void exportsExactlyTheResolvedNames();
    void numberConversions_data();
    void numberConversions();
    void stringsAreUtf8WithUtf16Ranges();
    void gregorianDates_data();
    void gregorianDates();
    void timeZones();
    void containersAcceptOnlyStandardCallbacks();
    void parsedContainersAreImmutableUnlessAsked();
    void hostileInput_data();
    void hostileInput();
    void uidDictionariesInXml();
    void datesBeforeTheReferenceDateKeepTheirFraction();
    void unwritableValuesGiveNull();
    void pythonReadsWhatWeWriteAndWeReadWhatItWrites();

private:
    // Number of live objects before the current test or row began.
    long m_live = 0;
};

void TestCoreFoundation::init()
{
    // Taken afresh each time instead of assuming zero, so objects that already exist are not
    // counted as leaks.
    m_live = vintelbar_cf_live_objects();
}

void TestCoreFoundation::cleanup()
{
    // By now the test's local Ref objects have been destroyed, so the count must be back where it
    // started.
    QCOMPARE(vintelbar_cf_live_objects(), m_live);
}

// Compares the dynamic symbol table with a fixed list. A missing name and an additional one both
// fail, so a new export has to be entered here too.
void TestCoreFoundation::exportsExactlyTheResolvedNames()
{
    QProcess nm;
    nm.start("nm", { "-D", "--defined-only", QStringLiteral(VINTELBAR_TEST_CF_LIBRARY) });
    QVERIFY(nm.waitForFinished(10000));
    QCOMPARE(nm.exitCode(), 0);
    QStringList names;
    for (const QByteArray &line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        // A defined symbol is printed as address, type and name. The empty piece after the last
        // newline has a single part and is skipped.
        if (parts.size() >= 3)
            names << QString::fromLatin1(parts.last());
    }
    names.sort();
    QStringList expected { "CFRelease", "CFGetTypeID", "CFNullGetTypeID", "CFNumberGetTypeID",
        "CFBooleanGetTypeID", "CFStringGetTypeID", "CFDataGetTypeID", "CFDateGetTypeID",
        "CFDictionaryGetTypeID", "CFArrayGetTypeID", "CFNumberCreate", "CFNumberGetValue",
        "CFNumberGetType", "CFStringCreateWithBytes", "CFStringGetLength", "CFStringGetBytes",
        "CFDataCreate", "CFDataGetLength", "CFDataGetBytes", "CFDateCreate",
        "CFDateGetAbsoluteTime", "CFAbsoluteTimeGetGregorianDate", "CFGregorianDateGetAbsoluteTime",
        "CFTimeZoneCreateWithTimeIntervalFromGMT", "CFTimeZoneCreateWithName",
        "CFDictionaryCreateMutable", "CFDictionaryGetCount", "CFDictionaryGetValue",
        "CFDictionarySetValue", "CFDictionaryGetKeysAndValues", "CFArrayCreateMutable",
        "CFArrayGetCount", "CFArrayGetValueAtIndex", "CFArrayAppendValue",
        "CFPropertyListCreateData", "CFPropertyListCreateWithData", "kCFBooleanTrue",
        "kCFBooleanFalse", "kCFTypeDictionaryKeyCallBacks", "kCFTypeDictionaryValueCallBacks",
        "kCFTypeArrayCallBacks", "vintelbar_cf_live_objects" };
    expected.sort();
    QCOMPARE(names, expected);
}

// The type codes are the ones in the switches of numberConversions(): 1 to 4 are integers of 8,
// 16, 32 and 64 bits, 5 is float, 6 is double and 14 is long. A row fills either real or integer,
// whichever its createType reads, and leaves the other at zero.
void TestCoreFoundation::numberConversions_data()
{
    QTest::addColumn<int>("createType");
    QTest::addColumn<double>("real"); // the value for the float types
    QTest::addColumn<qint64>("integer"); // the value for the integer types
    QTest::addColumn<int>("getType");
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("exact");
    QTest::addColumn<int>("reportedType");

    QTest::newRow("int64-fits-int32") << 4 << 0.0 << qint64(5) << 3 << 5.0 << true << 4;
    // Integers are cut to their low bits: the low 32 bits of 2^40 are zero.
    QTest::newRow("int64-overflows-int32")
        << 4 << 0.0 << (qint64(1) << 40) << 3 << 0.0 << false << 4;
    // 300 - 256 = 44 is what remains in eight bits.
    QTest::newRow("int32-overflows-int8") << 3 << 0.0 << qint64(300) << 1 << 44.0 << false << 3;
    QTest::newRow("negative-int16") << 2 << 0.0 << qint64(-2) << 4 << -2.0 << true << 2;
    // Stored as type 14 but reported as 4: the original code is not remembered.
    QTest::newRow("long-is-64-bit") << 14 << 0.0 << qint64(-3) << 4 << -3.0 << true << 4;
    QTest::newRow("double-fraction-to-int") << 6 << 2.5 << qint64(0) << 3 << 2.0 << false << 6;
    QTest::newRow("double-integral-to-int") << 6 << 3.0 << qint64(0) << 3 << 3.0 << true << 6;
    // Unlike integers, a double that is too large is clamped to the largest int.
    QTest::newRow("double-too-large-for-int")
        << 6 << 1e30 << qint64(0) << 3 << 2147483647.0 << false << 6;
    // 2^53 + 1 is the first positive integer that a double cannot hold; it comes out as 2^53 and
    // the conversion is reported as inexact.
    QTest::newRow("int64-beyond-double")
        << 4 << 0.0 << ((qint64(1) << 53) + 1) << 6 << 9007199254740992.0 << false << 4;
    // 0.1 has more digits as a double than a float can keep, while 0.5 in the next row is exact in
    // both.
    QTest::newRow("double-to-float-inexact")
        << 6 << 0.1 << qint64(0) << 5 << double(0.1f) << false << 6;
    QTest::newRow("float-to-double") << 5 << 0.5 << qint64(0) << 6 << 0.5 << true << 5;
}

void TestCoreFoundation::numberConversions()
{
    QFETCH(int, createType);
    QFETCH(double, real);
    QFETCH(qint64, integer);
    QFETCH(int, getType);
    QFETCH(double, expected);
    QFETCH(bool, exact);
    QFETCH(int, reportedType);

    // One buffer serves all types, because the library takes an untyped pointer and goes by the
    // type code. Reading the member that does not match the code would give a meaningless value.
    union {
        qint8 i8;
        qint16 i16;
        qint32 i32;
        qint64 i64;
        long l;
        float f;
        double d;
    } in {}, out {};
    switch (createType) {
    case 2:
        in.i16 = qint16(integer);
        break;
    case 3:
        in.i32 = qint32(integer);
        break;
    case 4:
        in.i64 = integer;
        break;
    case 14:
        in.l = long(integer);
        break;
    case 5:
        in.f = float(real);
        break;
    case 6:
        in.d = real;
        break;
    }
    Ref n(CFNumberCreate(nullptr, createType, &in));
    QVERIFY(n.ref);
    QCOMPARE(int(CFNumberGetType(static_cast<CFNumberRef>(n.ref))), reportedType);
    // The return value tells whether the conversion was exact. The output is filled in either way,
    // so the value is checked below for inexact rows as well.
    QCOMPARE(bool(CFNumberGetValue(static_cast<CFNumberRef>(n.ref), getType, &out)), exact);
    double got = 0;
    switch (getType) {
    case 1:
        got = out.i8;
        break;
    case 3:
        got = out.i32;
        break;
    case 4:
        got = double(out.i64);
        break;
    case 5:
        got = out.f;
        break;
    case 6:
        got = out.d;
        break;
    }
    // QCOMPARE allows a tiny relative difference between doubles, so loss of precision is caught
    // by the exact flag above, not here.
    QCOMPARE(got, expected);
}

void TestCoreFoundation::stringsAreUtf8WithUtf16Ranges()
{
    QVERIFY(!str("\xC3\x28")); // broken sequence
    QVERIFY(!str("\xC0\xAF")); // overlong
    QVERIFY(!str("\xED\xA0\x80")); // encoded surrogate
    // The byte itself is valid, so the refusal comes from the encoding code, which is not the one
    // for UTF-8.
    QVERIFY(
        !CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>("x"), 1, 0x0600, false));

    Ref s(str("a\xF0\x9F\x98\x80z")); // a, one character beyond the BMP, z
    auto string = static_cast<CFStringRef>(s.ref);
    // Lengths count UTF-16 units: one for a, two for the character beyond the BMP, one for z.
    QCOMPARE(CFStringGetLength(string), CFIndex(4));
    UInt8 buffer[16] = {};
    CFIndex used = -1;
    // Half a surrogate pair cannot be written: the loss byte stands in, or the conversion stops.
    QCOMPARE(CFStringGetBytes(
                 string, CFRange { 1, 1 }, kCFStringEncodingUTF8, '?', false, buffer, 16, &used),
        CFIndex(1));
    QCOMPARE(used, CFIndex(1));
    QCOMPARE(buffer[0], UInt8('?'));
    // With a loss byte of 0 there is no substitute, so nothing is converted.
    QCOMPARE(CFStringGetBytes(
                 string, CFRange { 1, 1 }, kCFStringEncodingUTF8, 0, false, buffer, 16, &used),
        CFIndex(0));
    // A buffer too small for the next character ends the conversion before it.
    QCOMPARE(CFStringGetBytes(
                 string, CFRange { 0, 4 }, kCFStringEncodingUTF8, '?', false, buffer, 3, &used),
        CFIndex(1));
    // The letter a takes one byte, and the two bytes left cannot hold the four of the next
    // character. It is not split or replaced by the loss byte.
    QCOMPARE(used, CFIndex(1));
    // Measuring without a buffer.
    QCOMPARE(CFStringGetBytes(
                 string, CFRange { 0, 4 }, kCFStringEncodingUTF8, '?', false, nullptr, 0, &used),
        CFIndex(4));
    // The return value counts UTF-16 units, 4, while used counts UTF-8 bytes, 1 + 4 + 1 = 6.
    QCOMPARE(used, CFIndex(6));
    // Ranges outside the string convert nothing.
    QCOMPARE(CFStringGetBytes(
                 string, CFRange { 2, 5 }, kCFStringEncodingUTF8, '?', false, buffer, 16, &used),
        CFIndex(0));
    QCOMPARE(CFStringGetBytes(
                 string, CFRange { -1, 1 }, kCFStringEncodingUTF8, '?', false, buffer, 16, &used),
        CFIndex(0));

    Ref d(data("abc"));
    // Prefilled, so that an untouched buffer can be told from a written one.
    UInt8 out[4] = { 'x', 'x', 'x', 'x' };
    // The range starts inside the three bytes but runs past their end. It is refused as a whole,
    // not shortened to the one byte that exists.
    CFDataGetBytes(static_cast<CFDataRef>(d.ref), CFRange { 2, 5 }, out); // outside: nothing
    QCOMPARE(out[0], UInt8('x'));
    CFDataGetBytes(static_cast<CFDataRef>(d.ref), CFRange { 1, 2 }, out);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 2), QByteArray("bc"));
    QCOMPARE(CFGetTypeID(nullptr), CFTypeID(0));
    QCOMPARE(CFStringGetLength(static_cast<CFStringRef>(d.ref)), CFIndex(0)); // not a string
}

void TestCoreFoundation::gregorianDates_data()
{
    // Each row gives a date as the caller would pass it, and the same moment as Qt computes it.
    // The last two rows use a month or day outside the calendar.
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<double>("second");
    QTest::addColumn<QDateTime>("expected");

    QTest::newRow("reference-date")
        << 2001 << 1 << 1 << 0.0 << QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("unix-epoch") << 1970 << 1 << 1 << 0.0
                                << QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("leap-day-2000")
        << 2000 << 2 << 29 << 30.0 << QDateTime(QDate(2000, 2, 29), QTime(0, 0, 30), Qt::UTC);
    // Four centuries before the reference date, and just after the leap day of 1600.
    QTest::newRow("year-1600") << 1600 << 3 << 1 << 59.0
                               << QDateTime(QDate(1600, 3, 1), QTime(0, 0, 59), Qt::UTC);
    // One month past December 2001 is January 2002.
    QTest::newRow("month-13-carries")
        << 2001 << 13 << 1 << 0.0 << QDateTime(QDate(2002, 1, 1), QTime(0, 0), Qt::UTC);
    // The day before 1 March 2004 is 29 February, as 2004 is a leap year.
    QTest::newRow("day-0-is-last-of-previous")
        << 2004 << 3 << 0 << 0.0 << QDateTime(QDate(2004, 2, 29), QTime(0, 0), Qt::UTC);
}

void TestCoreFoundation::gregorianDates()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(double, second);
    QFETCH(QDateTime, expected);
    // Hour and minute stay zero, and the seconds come from the row.
    CFGregorianDate g { year, SInt8(month), SInt8(day), 0, 0, second };
    const CFAbsoluteTime at = CFGregorianDateGetAbsoluteTime(g, nullptr);
    // 978307200 is the number of seconds from 1970 to 2001: 31 years with 8 leap days are 11323
    // days of 86400 seconds.
    QCOMPARE(at, double(expected.toSecsSinceEpoch() - 978307200));
    // The quarter second has an exact binary form. For dates before 2001 it shows that the
    // conversion rounds down: cutting -978307199.75 towards zero would land one second too late,
    // with a negative fraction.
    const CFGregorianDate back = CFAbsoluteTimeGetGregorianDate(at + 0.25, nullptr);
    // Compared with the normalised date, not with the input, so month 13 has to come back as
    // January of the next year.
    QCOMPARE(QDate(back.year, back.month, back.day), expected.date());
    QCOMPARE(QTime(back.hour, back.minute, int(back.second)), expected.time());
    QCOMPARE(back.second - std::floor(back.second), 0.25);
}

void TestCoreFoundation::timeZones()
{
    Ref plusOne(CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 3600));
    auto tz = static_cast<CFTimeZoneRef>(plusOne.ref);
    // Time 0 is midnight in UTC, hence one o'clock in a zone one hour ahead.
    QCOMPARE(int(CFAbsoluteTimeGetGregorianDate(0, tz).hour), 1);
    // An offset of 30 hours is refused.
    QVERIFY(!CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 30 * 3600));

    Ref name(str("Europe/Berlin"));
    Ref berlin(CFTimeZoneCreateWithName(nullptr, static_cast<CFStringRef>(name.ref), true));
    QVERIFY(berlin.ref);
    auto b = static_cast<CFTimeZoneRef>(berlin.ref);
    // Noon in UTC on a winter and a summer day, so that the same zone has to give two different
    // offsets, one hour and two.
    const double winter = double(
        QDateTime(QDate(2021, 1, 15), QTime(12, 0), Qt::UTC).toSecsSinceEpoch() - 978307200);
    const double summer = double(
        QDateTime(QDate(2021, 7, 15), QTime(12, 0), Qt::UTC).toSecsSinceEpoch() - 978307200);
    QCOMPARE(int(CFAbsoluteTimeGetGregorianDate(winter, b).hour), 13);
    QCOMPARE(int(CFAbsoluteTimeGetGregorianDate(summer, b).hour), 14);
    CFGregorianDate local { 2021, 7, 15, 14, 0, 0 };
    // The way back must apply daylight saving as well: 14:00 in Berlin in July is 12:00 in UTC.
    QCOMPARE(CFGregorianDateGetAbsoluteTime(local, b), summer);

    Ref bogus(str("../../../etc/passwd"));
    // A name that is a file path and not a zone gives null.
    QVERIFY(!CFTimeZoneCreateWithName(nullptr, static_cast<CFStringRef>(bogus.ref), true));
    // A time that is not a number has no date, and its year, month and day come back as zero.
    const CFGregorianDate none = CFAbsoluteTimeGetGregorianDate(NAN, nullptr);
    QCOMPARE(int(none.year) + int(none.month) + int(none.day), 0);
}

void TestCoreFoundation::containersAcceptOnlyStandardCallbacks()
{
    QVERIFY(!CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr));
    QVERIFY(!CFArrayCreateMutable(nullptr, 0, nullptr));
    // A copy with a single member changed. It is refused although the rest still matches the
    // standard structure.
    CFArrayCallBacks foreign = kCFTypeArrayCallBacks;
    foreign.retain = nullptr;
    QVERIFY(!CFArrayCreateMutable(nullptr, 0, &foreign));

    // A copy of the standard structure is as good as the structure itself.
    const CFDictionaryKeyCallBacks keys = kCFTypeDictionaryKeyCallBacks;
    // Accepted although keys lies at another address, so the check has to compare the members and
    // not the pointers.
    Ref dict(CFDictionaryCreateMutable(nullptr, 0, &keys, &kCFTypeDictionaryValueCallBacks));
    QVERIFY(dict.ref);
    auto d = static_cast<CFMutableDictionaryRef>(const_cast<void *>(dict.ref));
    {
        // These references end with the block, before the lookup below. The dictionary has to hold
        // its own, or it would be left with released objects. The two keys are separate objects
        // with equal text.
        Ref k1(str("key")), k2(str("key")), v1(str("one")), v2(str("two"));
        CFDictionarySetValue(d, k1.ref, v1.ref);
        CFDictionarySetValue(d, k2.ref, v2.ref); // an equal key replaces the value
        CFDictionarySetValue(d, k1.ref, nullptr); // ignored
    }
    QCOMPARE(CFDictionaryGetCount(d), CFIndex(1));
    // A third object with the same text: keys are found by content, not by identity.
    Ref lookup(str("key"));
    // A borrowed pointer that the dictionary keeps alive, so it must not go into a Ref.
    auto value = static_cast<CFStringRef>(CFDictionaryGetValue(d, lookup.ref));
    QCOMPARE(CFStringGetLength(value), CFIndex(3));
    // The accessor checks the real type of the object and gives null for a dictionary.
    QVERIFY(!CFArrayGetValueAtIndex(static_cast<CFArrayRef>(dict.ref), 0)); // not an array
}

void TestCoreFoundation::parsedContainersAreImmutableUnlessAsked()
{
    // One entry whose value is an empty array, so that a nested container can be tested too.
    const QByteArray xml = "<plist><dict><key>a</key><array/></dict></plist>";
    Ref fixed(parse(xml));
    Ref k(str("b")), v(str("c"));
    // The cast gets past the compiler, but the library refuses the change silently: the count
    // stays at 1.
    CFDictionarySetValue(
        static_cast<CFMutableDictionaryRef>(const_cast<void *>(fixed.ref)), k.ref, v.ref);
    QCOMPARE(CFDictionaryGetCount(static_cast<CFDictionaryRef>(fixed.ref)), CFIndex(1));

    Ref changeable(parse(xml, kCFPropertyListMutableContainers));
    auto d = static_cast<CFMutableDictionaryRef>(const_cast<void *>(changeable.ref));
    CFDictionarySetValue(d, k.ref, v.ref);
    QCOMPARE(CFDictionaryGetCount(d), CFIndex(2));
    Ref a(str("a"));
    // Borrowed from the dictionary, so not held in a Ref. The option has to reach nested
    // containers, or the append below would have no effect.
    auto inner = static_cast<CFMutableArrayRef>(const_cast<void *>(CFDictionaryGetValue(d, a.ref)));
    CFArrayAppendValue(inner, v.ref);
    QCOMPARE(CFArrayGetCount(inner), CFIndex(1));
}

// Most rows start from a well-formed input and spoil one thing, so that a refusal points to one
// check. Rows expected to parse keep the limits from being drawn too tightly.
void TestCoreFoundation::hostileInput_data()
{
    QTest::addColumn<BytesBuilder>("bytes");
    QTest::addColumn<bool>("parses");

    using T = BinaryPlist::Trailer;
    using O = QList<quint32>;
    QTest::newRow("binary-valid") << BytesBuilder([] { return validBinary().build(); }) << true;
    // The trailer is found by counting back from the end, so one lost byte shifts all of its
    // fields.
    QTest::newRow("binary-truncated")
        << BytesBuilder([] { return validBinary().build().chopped(1); }) << false;
    QTest::newRow("binary-version-01")
        << BytesBuilder([] { return validBinary().build().replace(0, 8, "bplist01"); }) << false;
    QTest::newRow("binary-table-beyond-end")
        << BytesBuilder([] { return validBinary().build([](T &t, O &) { t.table += 1000; }); })
        << false;
    // Sends the array's table entry far outside a file of 79 bytes.
    QTest::newRow("binary-offset-beyond-objects")
        << BytesBuilder([] { return validBinary().build([](T &, O &o) { o[2] = 60000; }); })
        << false;
    // Claims 2^40 objects where the table has room for five.
    QTest::newRow("binary-count-beyond-table") << BytesBuilder([] {
        return validBinary().build([](T &t, O &) { t.count = quint64(1) << 40; });
    }) << false;
    // Valid indices end at count - 1, so an index equal to count is the first wrong one.
    QTest::newRow("binary-top-beyond-count")
        << BytesBuilder([] { return validBinary().build([](T &t, O &) { t.top = t.count; }); })
        << false;
    QTest::newRow("binary-reference-size-zero")
        << BytesBuilder([] { return validBinary().build([](T &t, O &) { t.refSize = 0; }); })
        << false;
    // Index 99 in a file of five objects.
    QTest::newRow("binary-reference-out-of-range") << BytesBuilder([] {
        BinaryPlist p = validBinary();
        p.objects[2] = BinaryPlist::array({ 3, 99 });
        return p.build();
    }) << false;
    // Each of the two arrays contains the other, so a reader that simply follows references would
    // never finish.
    QTest::newRow("binary-cycle") << BytesBuilder([] {
        BinaryPlist p;
        p.add(BinaryPlist::array({ 1 }));
        p.add(BinaryPlist::array({ 0 }));
        return p.build();
    }) << false;
    QTest::newRow("binary-nesting-300") << BytesBuilder([] {
        BinaryPlist p;
        p.refSize = 2;
        // Index 300 does not fit in one byte, so the references are written by hand in two, high
        // byte first: the last array is A1 01 2C. This has to agree with the refSize of 2 set
        // above.
        for (int k = 0; k < 300; ++k) {
            QByteArray a(1, char(0xA1));
            a.append(char((k + 1) >> 8)).append(char((k + 1) & 0xFF));
            p.add(a);
        }
        p.add(BinaryPlist::integer(7));
        return p.build();
    }) << false;
    // The counterpart of the row before: a depth of 100 must still be accepted.
    QTest::newRow("binary-nesting-100") << BytesBuilder([] {
        BinaryPlist p;
        for (int k = 0; k < 100; ++k)
            p.add(BinaryPlist::array({ k + 1 }));
        p.add(BinaryPlist::integer(7));
        return p.build();
    }) << true;
    // Announces 4294967295 references and supplies none, so the count has to be checked against
    // the file size before it is used.
    QTest::newRow("binary-count-beyond-size") << BytesBuilder([] {
        BinaryPlist p;
        p.add(BinaryPlist::marker(0xA, 0xFFFFFFFFull));
        return p.build();
    }) << false;
    // Announces 2147483647 characters and supplies three.
    QTest::newRow("binary-string-length-beyond-size") << BytesBuilder([] {
        BinaryPlist p;
        p.add(BinaryPlist::marker(0x5, 0x7FFFFFFFull) + "abc");
        return p.build();
    }) << false;
    QTest::newRow("binary-expansion-bomb") << BytesBuilder([] {
        // 40 levels of two references to the level below: 2^40 values once expanded.
        BinaryPlist p;
        // Each level adds only three bytes to the file, so its size gives no hint of the
        // expansion. The limit has to apply to the values produced.
        for (int k = 0; k < 40; ++k)
            p.add(BinaryPlist::array({ k + 1, k + 1 }));
        p.add(BinaryPlist::integer(1));
        return p.build();
    }) << false;
    QTest::newRow("binary-payload-bomb") << BytesBuilder([] {
        // Few values, but 4000 bytes of data repeated 3 * 250 * 250 times.
        BinaryPlist p;
        p.add(BinaryPlist::array({ 1, 1, 1 }));
        // The parentheses matter: this is 250 references to object 2, whereas braces would give
        // the two elements 250 and 2.
        p.add(BinaryPlist::array(QList<int>(250, 2)));
        p.add(BinaryPlist::array(QList<int>(250, 3)));
        // Expands to 187500 copies, or 750 million bytes, from fewer than 200000 values. A limit
        // on the number of values alone would let it pass, so the bytes have to be counted too.
        p.add(BinaryPlist::marker(0x4, 4000) + QByteArray(4000, 'z'));
        return p.build();
    }) << false;
    QTest::newRow("binary-non-string-key") << BytesBuilder([] {
        BinaryPlist p = validBinary();
        // The key refers to object 3, which is the integer.
        p.objects[0] = BinaryPlist::dict({ 3 }, { 2 });
        return p.build();
    }) << false;
    QTest::newRow("binary-date-out-of-range") << BytesBuilder([] {
        BinaryPlist p;
        // 10^10 seconds after the start of 2001 is in the 24th century.
        p.add(BinaryPlist::date(1e10));
        return p.build();
    }) << false;
    QTest::newRow("binary-key-with-zero-byte") << BytesBuilder([] {
        BinaryPlist p = validBinary();
        // The explicit length keeps the bytes after the zero; without it the key would be just "a"
        // and the row would test nothing.
        p.objects[1] = BinaryPlist::text(QByteArray("a\0b", 3));
        return p.build();
    }) << false;
    QTest::newRow("binary-utf16-key-with-zero") << BytesBuilder([] {
        BinaryPlist p = validBinary();
        // Type 6 is text in big-endian UTF-16 and its count is in units, so 2 stands for four
        // bytes: the letter a, then a zero unit.
        p.objects[1] = BinaryPlist::marker(0x6, 2) + QByteArray("\0a\0\0", 4);
        return p.build();
    }) << false;
    QTest::newRow("binary-date-last-second-before-2001") << BytesBuilder([] {
        BinaryPlist p;
        // Less than one second before 2001 is refused, while the next row, further back, is
        // accepted. datesBeforeTheReferenceDateKeepTheirFraction() shows the same limit when
        // writing.
        p.add(BinaryPlist::date(-0.5));
        return p.build();
    }) << false;
    QTest::newRow("binary-date-before-2001") << BytesBuilder([] {
        BinaryPlist p;
        p.add(BinaryPlist::date(-518.5));
        return p.build();
    }) << true;
    QTest::newRow("binary-null-object") << BytesBuilder([] {
        BinaryPlist p;
        p.add(QByteArray(1, '\0'));
        return p.build();
    }) << false;

    QTest::newRow("xml-valid") << BytesBuilder([] { return nestedXml(3, "<string>x</string>"); })
                               << true;
    QTest::newRow("xml-nesting-200") << BytesBuilder([] { return nestedXml(200); }) << true;
    QTest::newRow("xml-nesting-300") << BytesBuilder([] { return nestedXml(300); }) << false;
    // The real depth reaches 200 + 100 = 300. A scan that also counted the closing tags in the
    // comment would arrive at 200 - 150 + 100 = 150 and let the document through to the parser.
    QTest::newRow("xml-closers-hidden-in-comment") << BytesBuilder([] {
        return "<plist>" + QByteArray("<array>").repeated(200) + "<!--"
            + QByteArray("</array>").repeated(150) + "-->" + QByteArray("<array>").repeated(100)
            + QByteArray("</array>").repeated(300) + "</plist>";
    }) << false;
    QTest::newRow("xml-unterminated-comment")
        << BytesBuilder([] { return QByteArray("<plist><!-- <string>"); }) << false;
    QTest::newRow("xml-not-a-plist")
        << BytesBuilder([] { return QByteArray("hello world"); }) << false;
    QTest::newRow("xml-unclosed") << BytesBuilder([] {
        return QByteArray("<plist><dict><key>a</key>");
    }) << false;
    // The zero is spelled as a character reference, so looking for zero bytes in the input does
    // not find it.
    QTest::newRow("xml-zero-character-reference") << BytesBuilder([] {
        return QByteArray("<plist><dict><key>a&#x0;b</key><true/></dict></plist>");
    }) << false;
    QTest::newRow("xml-zero-byte") << BytesBuilder([] {
        // The zero is added as a single character, since inside the literal it would end the
        // string.
        return QByteArray("<plist><dict><key>a") + '\0'
            + QByteArray("b</key><true/></dict></plist>");
    }) << false;
    // A reference to an ordinary character, here A, must still work.
    QTest::newRow("xml-character-reference") << BytesBuilder([] {
        return QByteArray("<plist><dict><key>a&#x41;b</key><true/></dict></plist>");
    }) << true;
    // The bracketed part of the declaration contains a > of its own, which does not end the
    // declaration.
    QTest::newRow("xml-doctype-internal-subset") << BytesBuilder([] {
        return QByteArray(
            "<!DOCTYPE plist [ <!ENTITY e \"v\"> ]><plist><string>a</string></plist>");
    }) << true;
    QTest::newRow("xml-declarations-within-element-limit") << BytesBuilder([] {
        return QByteArray("<!DOCTYPE plist>").repeated(1000) + "<plist><string>a</string></plist>";
    }) << true;
    // The brackets are ordinary text far behind the declaration and must not be taken for its
    // internal subset.
    QTest::newRow("xml-declaration-bracket-far-away") << BytesBuilder([] {
        return "<!DOCTYPE plist><plist><array>" + QByteArray("<string>x</string>").repeated(20000)
            + "<string>[]</string></array></plist>";
    }) << true;
    QTest::newRow("xml-declarations-beyond-element-limit") << BytesBuilder([] {
        // More declarations than the element limit (twice the value limit of 2^20, and 16), each
        // followed by text the parser ignores after the root.
        return "<plist><string>a</string></plist>" + QByteArray("<!x>[").repeated((2 << 20) + 17);
    }) << false;
    QTest::newRow("xml-date-out-of-range") << BytesBuilder([] {
        return QByteArray("<plist><date>2100-01-01T00:00:00Z</date></plist>");
    }) << false;
}

void TestCoreFoundation::hostileInput()
{
    QFETCH(BytesBuilder, bytes);
    QFETCH(bool, parses);
    // Not a real object, just a value other than null. The check below can then tell that the
    // library has cleared it, on success as well as on failure.
    CFErrorRef error = reinterpret_cast<CFErrorRef>(0x1);
    CFPropertyListFormat format = 0;
    // Calls the builder, so the input comes into being here.
    Ref d(data(bytes()));
    Ref result(
        CFPropertyListCreateWithData(nullptr, static_cast<CFDataRef>(d.ref), 0, &format, &error));
    QCOMPARE(result.ref != nullptr, parses);
    QVERIFY(!error);
    // The format is checked only when there is a result: 100 for XML, 200 for binary.
    if (parses)
        QVERIFY(format == 100 || format == 200);
}

void TestCoreFoundation::uidDictionariesInXml()
{
    // Puts the dictionary inside an array, so the conversion is tested on a nested value.
    const auto uidXml = [](const QByteArray &inner) {
        return "<plist><array><dict>" + inner + "</dict></array></plist>";
    };
    Ref uid(parse(uidXml("<key>CF$UID</key><integer>7</integer>")));
    // Borrowed from the array and valid as long as uid is.
    const void *item = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(uid.ref), 0);
    QCOMPARE(CFGetTypeID(item), CFTypeID(VintelbarCFKeyedArchiverUIDTypeID));
    // Written back, the UID is the same single-key dictionary in XML and a UID in binary.
    QVERIFY(write(uid.ref, 100).contains("<key>CF$UID</key>\n\t\t<integer>7</integer>"));
    // Through the binary form the value must come back as a UID, not as a dictionary with one key.
    Ref again(parse(write(uid.ref, 200)));
    QCOMPARE(CFGetTypeID(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(again.ref), 0)),
        CFTypeID(VintelbarCFKeyedArchiverUIDTypeID));

    // A second key makes it an ordinary dictionary, which has to keep both entries.
    Ref twoKeys(parse(uidXml("<key>CF$UID</key><integer>7</integer><key>x</key><true/>")));
    QCOMPARE(CFGetTypeID(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(twoKeys.ref), 0)),
        CFDictionaryGetTypeID());
    // The key alone is not enough: with text as its value the dictionary stays a dictionary.
    Ref textValue(parse(uidXml("<key>CF$UID</key><string>7</string>")));
    QCOMPARE(CFGetTypeID(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(textValue.ref), 0)),
        CFDictionaryGetTypeID());

    // In binary form such a dictionary is just a dictionary.
    BinaryPlist p;
    // The binary format has a UID type of its own, so nothing needs to be inferred from the key
    // there.
    p.add(BinaryPlist::dict({ 1 }, { 2 }));
    p.add(BinaryPlist::text("CF$UID"));
    p.add(BinaryPlist::integer(7));
    Ref binary(parse(p.build()));
    QCOMPARE(CFGetTypeID(binary.ref), CFDictionaryGetTypeID());
}

void TestCoreFoundation::datesBeforeTheReferenceDateKeepTheirFraction()
{
    // The fractions are exact in binary, so rounding cannot excuse a difference. The last value is
    // the start of 1970.
    for (const double at : { -518.5, -1.25, 1.75, -978307200.0 }) {
        Ref date(CFDateCreate(nullptr, at));
        // Uses the binary form, which stores the date as a double.
        Ref back(parse(write(date.ref, 200)));
        QCOMPARE(CFDateGetAbsoluteTime(static_cast<CFDateRef>(back.ref)), at);
    }
    // Within the last second before 2001 the codec would lose the sign: refused, not misread.
    Ref edge(CFDateCreate(nullptr, -0.25));
    QVERIFY(write(edge.ref, 200).isNull());
}

void TestCoreFoundation::unwritableValuesGiveNull()
{
    // A value other than null, to show that a failed write clears the pointer too.
    CFErrorRef error = reinterpret_cast<CFErrorRef>(0x1);
    Ref withZero(str(QByteArray("a\0b", 3)));
    // The string itself may contain a zero; it is writing it to a property list that is refused.
    QCOMPARE(CFStringGetLength(static_cast<CFStringRef>(withZero.ref)), CFIndex(3));
    QVERIFY(!CFPropertyListCreateData(nullptr, withZero.ref, 200, 0, &error));
    QVERIFY(!error);
    Ref late(CFDateCreate(nullptr, 4e9)); // 2127
    QVERIFY(write(late.ref, 100).isNull());
    // A valid object, but time zones are not among the types a property list can hold.
    Ref zone(CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 0));
    QVERIFY(write(zone.ref, 200).isNull());
    QVERIFY(write(nullptr, 100).isNull());
    Ref fine(str("fine"));
    // 300 is neither of the two formats. The next line writes the same string as XML, which shows
    // that the value was not the reason.
    QVERIFY(write(fine.ref, 300).isNull());
    QVERIFY(!write(fine.ref, 100).isNull());
}

// Every kind of value, keys sorted as Python writes them.
static const char fixtureXml[] = R"XML(<plist version="1.0"><dict>
<key>above64</key><integer>18446744073709551615</integer>
<key>big</key><integer>1099511627776</integer>
<key>blob</key><data>AAH/</data>
<key>empty</key><dict/>
<key>list</key><array><integer>1</integer><string>x</string>
  <array><dict><key>CF$UID</key><integer>3</integer></dict></array></array>
<key>max64</key><integer>9223372036854775807</integer>
<key>neg64</key><integer>-4611686018427387904</integer>
<key>negative</key><integer>-5</integer>
<key>nested</key><dict><key>k</key><dict><key>k2</key><array/></dict></dict>
<key>no</key><false/>
<key>real</key><real>0.1</real>
<key>text</key><string>Grüße &lt;&amp;&gt; 😀</string>
<key>uid</key><dict><key>CF$UID</key><integer>12</integer></dict>
<key>when</key><date>2019-01-02T03:04:05Z</date>
<key>yes</key><true/>
</dict></plist>)XML";

// Checks what we wrote against the same values, then writes them itself for us to read.
static const char pythonScript[] = R"PY(
import datetime, plistlib, sys

expected = {
    "text": "Grüße <&> 😀", "negative": -5, "big": 2**40, "neg64": -2**62,
    "max64": 2**63 - 1, "above64": 2**64 - 1, "real": 0.1, "yes": True, "no": False,
    "blob": b"\x00\x01\xff", "when": datetime.datetime(2019, 1, 2, 3, 4, 5),
    "list": [1, "x", [plistlib.UID(3)]], "uid": plistlib.UID(12),
    "nested": {"k": {"k2": []}}, "empty": {},
}

def uids(v):
    # The XML form writes UIDs as single-key dictionaries.
    if isinstance(v, dict):
        if list(v.keys()) == ["CF$UID"]:
            return plistlib.UID(v["CF$UID"])
        return {k: uids(x) for k, x in v.items()}
    if isinstance(v, list):
        return [uids(x) for x in v]
    return v

for path in sys.argv[1:3]:
    with open(path, "rb") as f:
        got = uids(plistlib.load(f))
    if got != expected:
        print(path, repr(got))
        sys.exit(1)
with open(sys.argv[3], "wb") as f:
    plistlib.dump(expected, f, fmt=plistlib.FMT_BINARY)
print("ok")
)PY";

// A round trip through a second implementation, which would expose an error that our reader and
// writer share. The fixture is written in both formats, Python compares each with its own values
// and writes a binary file, and that file, read and written again as XML, has to match our first
// XML.
void TestCoreFoundation::pythonReadsWhatWeWriteAndWeReadWhatItWrites()
{
    QTemporaryDir dir;
    // The file is closed when the lambda returns, so its content is on disk before Python opens
    // it.
    auto save = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    Ref value(parse(fixtureXml));
    QVERIFY(value.ref);
    const QByteArray ourXml = write(value.ref, 100);
    QVERIFY(save("check.py", pythonScript));
    QVERIFY(save("ours.bplist", write(value.ref, 200)));
    QVERIFY(save("ours.plist", ourXml));

    QProcess python;
    // The script reads the first two files after its own name and writes the third, so the order
    // of these arguments matters.
    python.start("python3",
        { dir.filePath("check.py"), dir.filePath("ours.bplist"), dir.filePath("ours.plist"),
            dir.filePath("theirs.bplist") });
    QVERIFY(python.waitForFinished(20000));
    // Error output is part of the comparison, so a mismatch shows Python's message, and even a
    // mere warning fails the test.
    QCOMPARE(
        python.readAllStandardOutput().trimmed() + python.readAllStandardError(), QByteArray("ok"));

    QFile theirs(dir.filePath("theirs.bplist"));
    QVERIFY(theirs.open(QIODevice::ReadOnly));
    Ref fromPython(parse(theirs.readAll()));
    QVERIFY(fromPython.ref);
    // Compares bytes and not just values, so the order of the keys has to survive as well. This
    // works because the fixture lists them in the sorted order that Python uses.
    QCOMPARE(write(fromPython.ref, 100), ourXml);
}

// Runs on a plain core application, so the test needs no display.
QTEST_GUILESS_MAIN(TestCoreFoundation)
#include "tst_corefoundation.moc"
