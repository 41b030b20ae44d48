// Exported entry points for objects, numbers, strings and data.

#include "cfobject.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace cf;

// Creates and reads booleans, numbers, strings and data behind opaque references, each of which is
// the address of a cf::Object. Creators check their arguments and return a new object whose first
// reference belongs to the caller. Readers go through as<T>, which gives null for a null reference
// or another type, and then answer with 0 or false or do nothing. Numbers enter through readAs and
// leave through storeInteger or storeReal, which convert, write and report whether the value
// survived exactly.
extern "C" const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(&cf::trueObject);
extern "C" const CFBooleanRef kCFBooleanFalse = reinterpret_cast<CFBooleanRef>(&cf::falseObject);

void CFRelease(CFTypeRef ref)
{
    if (const Object *o = object(ref))
        o->release();
}

// 0 is free to mean "no object" because the type ids start at 1.
CFTypeID CFGetTypeID(CFTypeRef ref)
{
    const Object *o = object(ref);
    return o ? o->typeId() : 0;
}

CFTypeID CFNullGetTypeID(void)
{
    return VintelbarCFNullTypeID;
}
CFTypeID CFNumberGetTypeID(void)
{
    return VintelbarCFNumberTypeID;
}
CFTypeID CFBooleanGetTypeID(void)
{
    return VintelbarCFBooleanTypeID;
}
CFTypeID CFStringGetTypeID(void)
{
    return VintelbarCFStringTypeID;
}
CFTypeID CFDataGetTypeID(void)
{
    return VintelbarCFDataTypeID;
}
CFTypeID CFDateGetTypeID(void)
{
    return VintelbarCFDateTypeID;
}
CFTypeID CFDictionaryGetTypeID(void)
{
    return VintelbarCFDictionaryTypeID;
}
CFTypeID CFArrayGetTypeID(void)
{
    return VintelbarCFArrayTypeID;
}

CFIndex vintelbar_cf_live_objects(void)
{
    return liveObjects();
}

// ---- numbers

namespace {

// Copying bytes avoids any demand on the alignment of the caller's pointer.
template <typename T> T readAs(const void *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Writes exactly sizeof(T) bytes, so T has to match the room behind the caller's pointer.
template <typename T> void writeAs(void *p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// Converts the number into the integer type T; false when the value does not fit exactly.
template <typename T> bool toInteger(const Number &n, T *out)
{
    using L = std::numeric_limits<T>;
    switch (n.kind) {
    case Number::Kind::Signed:
        *out = T(n.i);
        // The cast has already stored the low bits, so a value out of range still leaves a result:
        // 300 read as int8_t stores 44 and answers false.
        return n.i >= int64_t(L::min()) && n.i <= int64_t(L::max());
    case Number::Kind::Unsigned:
        *out = T(n.u);
        // This kind is for values above the signed 64-bit range, which none of the integer types
        // used here can hold.
        return false;
    case Number::Kind::Real:
        // NaN has to be caught first: its comparisons are all false, so it would pass both range
        // tests and reach a cast that is undefined for it.
        if (std::isnan(n.d)) {
            *out = 0;
            return false;
        }
        // Cutting the fraction before the range tests keeps -128.5 within int8_t: it stores -128
        // and fails only for the lost fraction.
        const double t = std::trunc(n.d);
        if (t < double(L::min())) {
            *out = L::min();
            return false;
        }
        // The largest 64-bit value has no exact double and would round up to 2^63, whereas the
        // negated minimum is exact for every width. For int8_t the bound is 128, so 128.0 stores
        // 127 and answers false.
        if (t >= -double(L::min())) { // 2^(bits-1): above the largest value
            *out = L::max();
            return false;
        }
        *out = T(t);
        return t == n.d;
    }
    return false;
}

// Exactness is tested by converting the stored value back: 16777217 read as float stores 16777216,
// which differs, so the answer is false.
template <typename F> bool toReal(const Number &n, F *out)
{
    switch (n.kind) {
    case Number::Kind::Signed: {
        *out = F(n.i);
        const double back = double(*out);
        // The bound must be tested before the cast: a large value can round up to 2^63, and
        // casting that to int64_t is undefined.
        return std::fabs(back) < 9.2e18 && int64_t(back) == n.i;
    }
    case Number::Kind::Unsigned: {
        *out = F(n.u);
        const double back = double(*out);
        // Same guard for rounding up to 2^64, which uint64_t cannot hold.
        return back < 1.8e19 && uint64_t(back) == n.u;
    }
    case Number::Kind::Real:
        *out = F(n.d);
        // NaN is unequal even to itself and needs its own test to count as preserved. 0.1 read as
        // float comes back different and gives false.
        return double(*out) == n.d || std::isnan(n.d);
    }
    return false;
}

// Stores the converted value whether or not it is exact, so a false answer here still means that
// out was written.
template <typename T> Boolean storeInteger(const Number &n, void *out)
{
    T v = 0;
    const bool ok = toInteger(n, &v);
    writeAs(out, v);
    return ok;
}

template <typename F> Boolean storeReal(const Number &n, void *out)
{
    F v = 0;
    const bool ok = toReal(n, &v);
    writeAs(out, v);
    return ok;
}

} // namespace

// Types of the same width share a case, and the number records the fixed-width name: one created
// as kCFNumberIntType reports kCFNumberSInt32Type. A type not listed, such as
// kCFNumberSInt128Type, gives null.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void *p)
{
    if (!p)
        return nullptr;
    const Object *o = nullptr;
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        o = new Number(kCFNumberSInt8Type, int64_t(readAs<int8_t>(p)));
        break;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        o = new Number(kCFNumberSInt16Type, int64_t(readAs<int16_t>(p)));
        break;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        o = new Number(kCFNumberSInt32Type, int64_t(readAs<int32_t>(p)));
        break;
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
        o = new Number(kCFNumberSInt64Type, int64_t(readAs<int64_t>(p)));
        break;
    case kCFNumberLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        o = new Number(kCFNumberSInt64Type, int64_t(readAs<long>(p)));
        break;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        // Every float has an exact double, so reading the number back as float loses nothing.
        o = new Number(kCFNumberFloat32Type, double(readAs<float>(p)));
        break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        o = new Number(kCFNumberFloat64Type, readAs<double>(p));
        break;
    default:
        return nullptr;
    }
    return reinterpret_cast<CFNumberRef>(o);
}

Boolean CFNumberGetValue(CFNumberRef ref, CFNumberType type, void *out)
{
    if (!out)
        return false;
    const Number *n = as<Number>(ref);
    Number fromBoolean(kCFNumberSInt8Type, int64_t(0));
    if (!n) {
        const auto *b = as<Bool>(ref);
        if (!b)
            return false;
        if (b->value)
            return storeInteger<int8_t>(Number(kCFNumberSInt8Type, int64_t(1)), out);
        n = &fromBoolean;
    }
    // The requested type decides how many bytes are written, whatever type the number was created
    // with.
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return storeInteger<int8_t>(*n, out);
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return storeInteger<int16_t>(*n, out);
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return storeInteger<int32_t>(*n, out);
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
        return storeInteger<int64_t>(*n, out);
    case kCFNumberLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return storeInteger<long>(*n, out);
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return storeReal<float>(*n, out);
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        return storeReal<double>(*n, out);
    default:
        return false;
    }
}

// A boolean is not a Number object and gives 0, although CFNumberGetValue accepts it.
CFNumberType CFNumberGetType(CFNumberRef ref)
{
    const Number *n = as<Number>(ref);
    return n ? n->reported : 0;
}

// ---- strings

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8 *bytes, CFIndex numBytes,
    CFStringEncoding encoding, Boolean isExternalRepresentation)
{
    // A null pointer is fine together with length 0 and produces an empty string.
    if (encoding != kCFStringEncodingUTF8 || numBytes < 0 || (!bytes && numBytes > 0))
        return nullptr;
    const char *p = reinterpret_cast<const char *>(bytes);
    size_t size = size_t(numBytes);
    // The byte order mark is dropped only when the caller declares an external representation.
    if (isExternalRepresentation && size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) {
        p += 3;
        size -= 3;
    }
    std::u16string units;
    if (size > 0 && !utf8ToUtf16(p, size, &units, false))
        return nullptr;
    return reinterpret_cast<CFStringRef>(new String(std::move(units)));
}

CFIndex CFStringGetLength(CFStringRef ref)
{
    const String *s = as<String>(ref);
    return s ? CFIndex(s->units.size()) : 0;
}

CFIndex CFStringGetBytes(CFStringRef ref, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
    Boolean, UInt8 *buffer, CFIndex maxBufLen, CFIndex *usedBufLen)
{
    if (usedBufLen)
        *usedBufLen = 0;
    const String *s = as<String>(ref);
    const CFIndex size = s ? CFIndex(s->units.size()) : 0;
    // Subtracting from size avoids the sum of location and length, which could overflow for huge
    // arguments.
    if (!s || encoding != kCFStringEncodingUTF8 || range.location < 0 || range.length < 0
        || range.location > size || range.length > size - range.location)
        return 0;
    const std::u16string &u = s->units;
    const CFIndex end = range.location + range.length;
    CFIndex used = 0;
    CFIndex k = range.location;
    // Each round converts one whole character or stops, so used and k always describe the same
    // prefix of the range.
    while (k < end) {
        uint32_t c = u[size_t(k)];
        CFIndex take = 1;
        unsigned char out[4];
        int n = 0;
        if (c >= 0xD800 && c <= 0xDBFF && k + 1 < end && u[size_t(k + 1)] >= 0xDC00
            && u[size_t(k + 1)] <= 0xDFFF) {
            // Joins the two halves: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (u[size_t(k + 1)] - 0xDC00);
            take = 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Half of a pair cut by the range: not representable in UTF-8.
            if (lossByte == 0)
                break;
            out[n++] = lossByte;
            // One past the last code point, so none of the encoding branches below adds bytes to
            // the loss byte.
            c = 0x110000;
        }
        if (c < 0x80) {
            out[n++] = uint8_t(c);
        } else if (c < 0x800) {
            // Leading byte first, then six bits per following byte: U+00E9 becomes C3 A9.
            out[n++] = uint8_t(0xC0 | (c >> 6));
            out[n++] = uint8_t(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out[n++] = uint8_t(0xE0 | (c >> 12));
            out[n++] = uint8_t(0x80 | ((c >> 6) & 0x3F));
            out[n++] = uint8_t(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out[n++] = uint8_t(0xF0 | (c >> 18));
            out[n++] = uint8_t(0x80 | ((c >> 12) & 0x3F));
            out[n++] = uint8_t(0x80 | ((c >> 6) & 0x3F));
            out[n++] = uint8_t(0x80 | (c & 0x3F));
        }
        if (buffer) {
            // A character that does not fit is left out entirely: with room for 5 bytes, two
            // 3-byte characters yield one unit and 3 bytes used.
            if (maxBufLen - used < n)
                break;
            std::memcpy(buffer + used, out, size_t(n));
        }
        used += n;
        k += take;
    }
    if (usedBufLen)
        *usedBufLen = used;
    // Counts units, not bytes, so a caller can continue at location plus this result.
    return k - range.location;
}

// ---- data

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8 *bytes, CFIndex length)
{
    if (length < 0 || (!bytes && length > 0))
        return nullptr;
    std::string copy;
    // The explicit length keeps zero bytes in the data, and the test keeps a null pointer away
    // from assign.
    if (length > 0)
        copy.assign(reinterpret_cast<const char *>(bytes), size_t(length));
    return reinterpret_cast<CFDataRef>(new Data(std::move(copy)));
}

CFIndex CFDataGetLength(CFDataRef ref)
{
    const Data *d = as<Data>(ref);
    return d ? CFIndex(d->bytes.size()) : 0;
}

void CFDataGetBytes(CFDataRef ref, CFRange range, UInt8 *buffer)
{
    const Data *d = as<Data>(ref);
    if (!d || !buffer || range.location < 0 || range.length < 0)
        return;
    const CFIndex size = CFIndex(d->bytes.size());
    // An empty range right at the end passes; a range that reaches even one byte too far copies
    // nothing rather than a part.
    if (range.location > size || range.length > size - range.location)
        return;
    if (range.length > 0)
        std::memcpy(buffer, d->bytes.data() + range.location, size_t(range.length));
}
