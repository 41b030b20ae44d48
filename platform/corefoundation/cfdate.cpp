// Exported entry points for dates, Gregorian conversions and time zones.

#include "cfobject.h"

#include <cmath>

using namespace cf;

namespace {

// Division rounding down, where C++ rounds toward zero: -1 / 86400 is 0, but this gives -1, so a
// moment before the epoch falls on the day before it.
int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d)
{
    // The year is counted from 1 March, so January and February belong to the year before and a
    // leap day comes last, where it shifts no other month.
    y -= m <= 2;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    // Days since 1 March: March itself gives 0, and 1 January gives (153 * 10 + 2) / 5 = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and doe is 135080, so
    // 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil(), by the same eras and years starting in March.
void civilFromDays(int64_t z, int64_t *y, int *m, int *d)
{
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // The corrections take out the leap days before dividing. On the last day of an era, 146096, a
    // plain division by 365 would give year 400; with them it is 145999 / 365 = 399.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = int(doy - (153 * mp + 2) / 5 + 1);
    *m = int(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

// A null reference, or one that is no time zone, counts as UTC.
int offsetOf(CFTimeZoneRef tz, CFAbsoluteTime at)
{
    const TimeZone *zone = as<TimeZone>(tz);
    return zone ? zone->offsetAt(at) : 0;
}

// Zone names reach the system's zone files: allow only the characters of zone ids.
bool plausibleZoneId(const std::string &id)
{
    if (id.empty() || id.size() > 64 || id.front() == '/' || id.find("..") != std::string::npos)
        return false;
    for (char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == '+' || c == '/' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

// Seconds since 2001 beyond which the Gregorian fields no longer fit their types.
constexpr double MaxAbsoluteTime = 1e14;

} // namespace

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at)
{
    return reinterpret_cast<CFDateRef>(new Date(at));
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef ref)
{
    const Date *d = as<Date>(ref);
    return d ? d->at : 0;
}

CFGregorianDate CFAbsoluteTimeGetGregorianDate(CFAbsoluteTime at, CFTimeZoneRef tz)
{
    CFGregorianDate g {};
    if (!std::isfinite(at) || std::fabs(at) > MaxAbsoluteTime)
        return g; // all fields 0: no valid date
    const double local = at + offsetOf(tz, at);
    const double whole = std::floor(local);
    const int64_t total = int64_t(whole) + UnixToAbsolute;
    const int64_t days = floorDiv(total, 86400);
    // Because days was rounded down, this lies between 0 and 86399 for negative totals too.
    const int64_t secondOfDay = total - days * 86400;
    int64_t year = 0;
    int month = 0, day = 0;
    civilFromDays(days, &year, &month, &day);
    g.year = SInt32(year);
    g.month = SInt8(month);
    g.day = SInt8(day);
    g.hour = SInt8(secondOfDay / 3600);
    g.minute = SInt8(secondOfDay % 3600 / 60);
    // The fraction is measured from the floor, so it is never negative: -0.5 in UTC has whole = -1
    // and gives second 59.5 of the last minute of 2000.
    g.second = double(secondOfDay % 60) + (local - whole);
    return g;
}

CFAbsoluteTime CFGregorianDateGetAbsoluteTime(CFGregorianDate g, CFTimeZoneRef tz)
{
    // Months outside 1 to 12 and days outside the month carry over, as calendar arithmetic does.
    const int64_t m0 = int64_t(g.month) - 1;
    // Month 13 has m0 = 12 and becomes January of the next year; month 0 has m0 = -1 and becomes
    // December of the year before.
    const int64_t year = int64_t(g.year) + floorDiv(m0, 12);
    const int64_t month = m0 - floorDiv(m0, 12) * 12 + 1;
    const int64_t days = daysFromCivil(year, month, 1) + (int64_t(g.day) - 1);
    const double t
        = double(days * 86400 - UnixToAbsolute) + g.hour * 3600.0 + g.minute * 60.0 + g.second;
    if (!as<TimeZone>(tz))
        return t;
    // The offset that applies at the resulting instant, found in two steps.
    const int first = offsetOf(tz, t);
    // t is the local time read as if it were UTC, so near a clock change its offset may be from
    // the wrong side. Looking again at t - first, close to the real instant, corrects that.
    return t - offsetOf(tz, t - first);
}

CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(CFAllocatorRef, CFTimeInterval ti)
{
    // Offsets up to 18 hours either way are accepted and then rounded to whole seconds.
    if (!std::isfinite(ti) || std::fabs(ti) > 18 * 3600)
        return nullptr;
    return reinterpret_cast<CFTimeZoneRef>(new TimeZone(int(std::lround(ti))));
}

CFTimeZoneRef CFTimeZoneCreateWithName(CFAllocatorRef, CFStringRef name, Boolean)
{
    const String *s = as<String>(name);
    if (!s)
        return nullptr;
    const std::string id = s->toUtf8();
    // These names get a fixed offset of 0 without a lookup in the system's zone data.
    if (id == "UTC" || id == "GMT" || id == "Z")
        return reinterpret_cast<CFTimeZoneRef>(new TimeZone(0));
    if (!plausibleZoneId(id))
        return nullptr;
    const QByteArray qid = QByteArray::fromStdString(id);
    QTimeZone zone(qid);
    if (!zone.isValid())
        return nullptr;
    return reinterpret_cast<CFTimeZoneRef>(new TimeZone(std::move(zone)));
}
