// The readers of CFType: conversions of the wrapped value to Qt values and bytes.

#include "cftype.h"
#include "mobiledeviceloader.h"

#include <QLocale>
#include <QTimeZone>
#include <vector>

// Converts the wrapped CoreFoundation value to Qt values, text and property-list bytes without
// changing it. The typed readers test the value's kind through hasType, look up the entry point
// they need, and fall back to a fixed answer when either step fails. Text, data and key readers
// ask for a length or count first and size their buffer from it. Date conversions all end in
// toDateTimeIn, and toString picks one of the other readers by kind. The macro takes both the
// pointer type and the looked-up name from one identifier, so the two cannot disagree.
#define CF_FN(name) mobiledevice_cf_function<decltype(&name)>(#name)

namespace {

QString emptyText()
{
    return QStringLiteral(""); // empty but not null
}

// T must have exactly the size that type names, because the library writes that many bytes through
// out. False means that the entry point is missing or the number does not convert exactly, so
// callers must not use *out then.
template <typename T> bool numberValue(CFTypeRef ref, CFNumberType type, T *out)
{
    auto getValue = CF_FN(CFNumberGetValue);
    return getValue && getValue(static_cast<CFNumberRef>(ref), type, out);
}

} // namespace

CFTypeRef CFType::ref() const
{
    // The record is dereferenced unchecked, so even a null value needs one, with a null ref
    // inside.
    return m_ref->ref;
}

CFTypeID CFType::typeId() const
{
    // CFGetTypeID must not be handed a null pointer, so a null value is answered before it is
    // looked up.
    if (!ref()) {
        auto nullTypeId = CF_FN(CFNullGetTypeID);
        return nullTypeId ? nullTypeId() : 0;
    }
    auto getTypeId = CF_FN(CFGetTypeID);
    return getTypeId ? getTypeId(ref()) : 0;
}

bool CFType::hasType(const char *typeIdFunction) const
{
    auto fn = mobiledevice_cf_function<CFTypeID (*)()>(typeIdFunction);
    // Without the ref() test a null value would be compared by the null type id that typeId gives
    // it.
    return fn && ref() && typeId() == fn();
}

bool CFType::isNumber() const
{
    return hasType("CFNumberGetTypeID");
}
bool CFType::isBoolean() const
{
    return hasType("CFBooleanGetTypeID");
}
bool CFType::isString() const
{
    return hasType("CFStringGetTypeID");
}
bool CFType::isData() const
{
    return hasType("CFDataGetTypeID");
}
bool CFType::isDate() const
{
    return hasType("CFDateGetTypeID");
}
bool CFType::isDictionary() const
{
    return hasType("CFDictionaryGetTypeID");
}
bool CFType::isArray() const
{
    return hasType("CFArrayGetTypeID");
}

int CFType::toInt(int defaultValue) const
{
    qint32 v = 0;
    // 3000000000 does not fit in 32 bits, so the conversion reports failure and defaultValue is
    // returned, not a truncated number.
    return isNumber() && numberValue(ref(), kCFNumberSInt32Type, &v) ? v : defaultValue;
}

qint64 CFType::toInt64(qint64 defaultValue) const
{
    qint64 v = 0;
    return isNumber() && numberValue(ref(), kCFNumberSInt64Type, &v) ? v : defaultValue;
}

double CFType::toDouble(double defaultValue) const
{
    double v = 0;
    return isNumber() && numberValue(ref(), kCFNumberFloat64Type, &v) ? v : defaultValue;
}

bool CFType::toBool(bool defaultValue) const
{
    if (!isBoolean())
        return defaultValue;
    // One byte of our own: the library writes exactly the size of the type asked for.
    qint8 byte = defaultValue ? 1 : 0;
    if (!numberValue(ref(), kCFNumberSInt8Type, &byte))
        return defaultValue;
    return byte != 0;
}

int CFType::stringLength() const
{
    if (!isString())
        return 0;
    auto length = CF_FN(CFStringGetLength);
    return length ? int(length(static_cast<CFStringRef>(ref()))) : 0;
}

QString CFType::toQString() const
{
    // This length counts UTF-16 units, not bytes: "é" has length 1 but needs 2 bytes in UTF-8. It
    // therefore serves only as the range to convert.
    const int length = stringLength();
    auto getBytes = CF_FN(CFStringGetBytes);
    if (length <= 0 || !getBytes)
        return emptyText();
    const auto string = static_cast<CFStringRef>(ref());
    const CFRange range { 0, length };
    CFIndex needed = 0;
    // With no buffer the call only measures, putting the byte count in needed. A unit without a
    // UTF-8 form, such as a lone surrogate, becomes '?' instead of ending the conversion early.
    // The second call must use the same range, encoding and '?', or needed would not match.
    if (getBytes(string, range, kCFStringEncodingUTF8, '?', false, nullptr, 0, &needed) <= 0
        || needed <= 0)
        return emptyText();
    QByteArray buffer(needed, Qt::Uninitialized);
    CFIndex used = 0;
    if (getBytes(string, range, kCFStringEncodingUTF8, '?', false,
            reinterpret_cast<UInt8 *>(buffer.data()), needed, &used)
        <= 0)
        return emptyText();
    return QString::fromUtf8(buffer.constData(), qsizetype(qBound<CFIndex>(0, used, needed)));
}

int CFType::dataLength() const
{
    if (!isData())
        return 0;
    auto length = CF_FN(CFDataGetLength);
    return length ? int(length(static_cast<CFDataRef>(ref()))) : 0;
}

QByteArray CFType::toByteArray() const
{
    const int length = dataLength();
    auto getBytes = CF_FN(CFDataGetBytes);
    if (length <= 0 || !getBytes)
        return QByteArray();
    QByteArray bytes(length, Qt::Uninitialized);
    getBytes(static_cast<CFDataRef>(ref()), CFRange { 0, length },
        reinterpret_cast<UInt8 *>(bytes.data()));
    return bytes;
}

QDateTime CFType::toDateTimeIn(CFTypeRef zone) const
{
    if (!isDate())
        return QDateTime();
    auto absolute = CF_FN(CFDateGetAbsoluteTime);
    auto gregorian = CF_FN(CFAbsoluteTimeGetGregorianDate);
    if (!absolute || !gregorian)
        return QDateTime();
    const CFGregorianDate g
        = gregorian(absolute(static_cast<CFDateRef>(ref())), static_cast<CFTimeZoneRef>(zone));
    const QDate date(g.year, g.month, g.day);
    // The seconds arrive as a double and the cast drops the fraction, so 59.9 gives 59 and never
    // an invalid 60.
    const QTime time(g.hour, g.minute, int(g.second));
    if (!date.isValid() || !time.isValid())
        return QDateTime();
    const QDateTime local(date, time, Qt::LocalTime);
    // Compare the fields as well as validity, since Qt may return a valid but shifted time. If
    // local clocks jump from 02:00 to 03:00, 02:30 can come back as 03:30; the mismatch leads to
    // the fixed-offset result below, which still reads 02:30.
    if (local.isValid() && local.date() == date && local.time() == time)
        return local;
    // The fields fall into a daylight-saving gap of the local zone, where a local time would be
    // moved forward: keep them as they are, with the zone's standard offset.
    const int offset
        = QTimeZone::systemTimeZone().standardTimeOffset(QDateTime(date, time, Qt::UTC));
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

QDateTime CFType::toDateTime(CFTimeZoneRef zone) const
{
    return toDateTimeIn(zone);
}

QDateTime CFType::toDateTime(int secondsFromGmt) const
{
    auto create = CF_FN(CFTimeZoneCreateWithTimeIntervalFromGMT);
    // The wrapper owns the new zone and must outlive the conversion below. If no zone could be
    // made, its ref is null and the fields come out in UTC.
    const CFType zone(create ? create(nullptr, secondsFromGmt) : nullptr, true);
    return toDateTimeIn(zone.ref());
}

QDateTime CFType::toDateTime(const QString &zoneName) const
{
    if (zoneName.isEmpty())
        return toDateTimeIn(nullptr);
    auto create = CF_FN(CFTimeZoneCreateWithName);
    const CFType name = fromString(zoneName);
    // The true passed to create lets abbreviations such as "PST" match as well as full names. An
    // unknown name yields a null zone, and so UTC fields.
    const CFType zone(
        create ? create(nullptr, static_cast<CFStringRef>(name.ref()), true) : nullptr, true);
    return toDateTimeIn(zone.ref());
}

QString CFType::toString() const
{
    if (isString())
        return toQString();
    if (isNumber()) {
        auto getType = CF_FN(CFNumberGetType);
        // Reals are split off first because toInt64 would give 0 for 2.5, which has no exact
        // integer form. With 6 significant digits, 1234567.0 is written as "1.23457e+06".
        switch (getType ? getType(static_cast<CFNumberRef>(ref())) : 0) {
        case kCFNumberFloat32Type:
        case kCFNumberFloat64Type:
        case kCFNumberFloatType:
        case kCFNumberDoubleType:
            return QString::number(toDouble(0), 'g', 6);
        case kCFNumberSInt64Type:
        case kCFNumberLongLongType:
            return QString::number(toInt64(0));
        default:
            return QString::number(toInt(0));
        }
    }
    if (isBoolean())
        return toBool(false) ? QStringLiteral("1") : QStringLiteral("0");
    if (isDate())
        return QLocale::c().toString(toDateTime(), QStringLiteral("ddd MMM d hh:mm:ss yyyy"));
    if (isData()) {
        const QByteArray bytes = toByteArray();
        return bytes.isEmpty() ? emptyText() : QString::fromUtf8(bytes);
    }
    return emptyText();
}

int CFType::dictionaryCount() const
{
    if (!isDictionary())
        return 0;
    auto count = CF_FN(CFDictionaryGetCount);
    return count ? int(count(static_cast<CFDictionaryRef>(ref()))) : 0;
}

int CFType::arrayCount() const
{
    if (!isArray())
        return 0;
    auto count = CF_FN(CFArrayGetCount);
    return count ? int(count(static_cast<CFArrayRef>(ref()))) : 0;
}

CFType CFType::get(const CFType &key) const
{
    if (!isDictionary())
        return CFType();
    auto getValue = CF_FN(CFDictionaryGetValue);
    if (!getValue)
        return CFType();
    // Not owned: the library returns the dictionary's own reference, and releasing it here would
    // take away one the dictionary still counts on.
    return CFType(getValue(static_cast<CFDictionaryRef>(ref()), key.ref()), false);
}

CFType CFType::value(const QString &key) const
{
    // The temporary key is needed only for the lookup; the result belongs to the dictionary, so it
    // stays usable after the key is gone.
    return get(fromString(key));
}

CFType CFType::at(int index) const
{
    // The library does not define what an index outside the array does, so it is rejected here.
    if (!isArray() || index < 0 || index >= arrayCount())
        return CFType();
    auto getValue = CF_FN(CFArrayGetValueAtIndex);
    if (!getValue)
        return CFType();
    return CFType(getValue(static_cast<CFArrayRef>(ref()), index), false);
}

QList<CFType> CFType::keys() const
{
    QList<CFType> result;
    const int count = dictionaryCount();
    auto getKeys = CF_FN(CFDictionaryGetKeysAndValues);
    if (count <= 0 || !getKeys)
        return result;
    std::vector<const void *> keys(size_t(count), nullptr);
    // The buffer must hold count entries, as the library fills one per pair; the null third
    // argument skips the values.
    getKeys(static_cast<CFDictionaryRef>(ref()), keys.data(), nullptr);
    result.reserve(count);
    for (const void *key : keys)
        result.append(CFType(key, false));
    return result;
}

CFType CFType::plistData(int format) const
{
    auto create = CF_FN(CFPropertyListCreateData);
    if (!create)
        return CFType();
    CFErrorRef error = nullptr;
    CFDataRef data = create(nullptr, ref(), format, 0, &error);
    if (error) {
        // The caller owns an error the library hands back, so it is released here; its details are
        // dropped and failure shows only as a null result.
        if (auto release = CF_FN(CFRelease))
            release(error);
    }
    return CFType(data, true);
}

QByteArray CFType::toPlistData(int format) const
{
    const CFType data = plistData(format);
    // A failed write leaves a null wrapper, which isData rejects.
    return data.isData() ? data.toByteArray() : QByteArray();
}
