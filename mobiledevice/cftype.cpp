/*
 * Wraps CoreFoundation objects in values that share a counted holder, and builds numbers, strings,
 * dates, containers and property lists from Qt types. Library functions are looked up by name at
 * each use, so nothing links against the library and a missing function yields an empty CFType or
 * an ignored write. Factories pass ownership of what they create to the holder, which releases it
 * when it is destroyed. Containers also remember the holders of what was put into them. The only
 * state shared between objects is the three cached callback addresses.
 */
#include "cftype.h"

#include "mobiledeviceloader.h"

#include <QFile>
#include <atomic>

// Looks the entry point up by name now, typed after our declaration of it; null when missing.
#define CF_FN(name) mobiledevice_cf_function<decltype(&name)>(#name)

namespace {

// Property lists larger than this are not read from files (the library refuses them too).
constexpr qint64 MaxPlistFileSize = qint64(256) << 20;

// The three callback structures are the only look-ups kept; a failed look-up is not kept, so
// that a later call after loading finds them.
const void *callbacks(std::atomic<const void *> &slot, const char *name)
{
    // Two threads may both find the slot empty and look the name up; they store the same address,
    // so no lock is needed.
    const void *p = slot.load(std::memory_order_acquire);
    if (!p) {
        p = mobiledevice_cf_resolve(name);
        if (!p) {
            mobiledevice_warn_missing("CoreFoundation", name);
            return nullptr;
        }
        slot.store(p, std::memory_order_release);
    }
    return p;
}

std::atomic<const void *> dictionaryKeyCallBacks { nullptr };
std::atomic<const void *> dictionaryValueCallBacks { nullptr };
std::atomic<const void *> arrayCallBacks { nullptr };

// type must describe exactly T, because the library reads as many bytes from &value as type says.
template <typename T> CFType createNumber(CFNumberType type, T value)
{
    auto create = CF_FN(CFNumberCreate);
    if (!create)
        return CFType();
    return CFType(create(nullptr, type, &value), true);
}

// Accepts null, so callers can pass the error variable whether or not the call filled it.
void releaseError(CFErrorRef error)
{
    if (!error)
        return;
    if (auto release = CF_FN(CFRelease))
        release(error);
}

} // namespace

// Releases only owned references. Constants such as the two booleans are held with owned false and
// left alone.
_CFRef::~_CFRef()
{
    if (ref && owned) {
        if (auto release = CF_FN(CFRelease))
            release(ref);
    }
}

// Even an empty value gets a holder, so the holder pointer can be followed without a test.
CFType::CFType()
    : m_ref(new _CFRef(nullptr, true))
{
}

// Pass owned as true for a reference obtained from a Create function, which this object then gives
// up; false borrows it, and the object must outlive the wrapper.
CFType::CFType(CFTypeRef ref, bool owned)
    : m_ref(new _CFRef(ref, owned))
{
}

CFType::~CFType() = default;

// ---- factories

CFType CFType::fromBool(bool value)
{
    const char *name = value ? "kCFBooleanTrue" : "kCFBooleanFalse";
    const void *symbol = mobiledevice_cf_resolve(name);
    if (!symbol) {
        mobiledevice_warn_missing("CoreFoundation", name);
        return CFType();
    }
    // The symbol is the address of a variable that holds the reference, hence the one dereference.
    // The constant belongs to the library and is therefore not owned.
    return CFType(*static_cast<const CFBooleanRef *>(symbol), false);
}

CFType CFType::fromNumber(qint8 value)
{
    return createNumber(kCFNumberSInt8Type, value);
}
CFType CFType::fromNumber(qint16 value)
{
    return createNumber(kCFNumberSInt16Type, value);
}
CFType CFType::fromNumber(qint32 value)
{
    return createNumber(kCFNumberSInt32Type, value);
}
CFType CFType::fromNumber(qint64 value)
{
    return createNumber(kCFNumberSInt64Type, value);
}
CFType CFType::fromNumber(float value)
{
    return createNumber(kCFNumberFloat32Type, value);
}
CFType CFType::fromNumber(double value)
{
    return createNumber(kCFNumberFloat64Type, value);
}
CFType CFType::fromNumber(long value)
{
    return createNumber(kCFNumberCFIndexType, value);
}

CFType CFType::fromString(const QString &text)
{
    auto create = CF_FN(CFStringCreateWithBytes);
    if (!create)
        return CFType();
    // The length passed on is in UTF-8 bytes, not characters: "é" counts as 2. The array must live
    // until the create call has copied it.
    const QByteArray utf8 = text.toUtf8();
    return CFType(create(nullptr, reinterpret_cast<const UInt8 *>(utf8.constData()), utf8.size(),
                      kCFStringEncodingUTF8, false),
        true);
}

CFType CFType::fromByteArray(const QByteArray &bytes)
{
    auto create = CF_FN(CFDataCreate);
    if (!create)
        return CFType();
    return CFType(
        create(nullptr, reinterpret_cast<const UInt8 *>(bytes.constData()), bytes.size()), true);
}

CFType CFType::fromDateTime(const QDateTime &dateTime)
{
    auto toAbsolute = CF_FN(CFGregorianDateGetAbsoluteTime);
    auto create = CF_FN(CFDateCreate);
    if (!toAbsolute || !create)
        return CFType();
    // The clock fields are copied as they stand, and the null time zone below makes the library
    // read them as GMT. Callers therefore pass a UTC time; fractions of a second are not carried
    // over.
    const QDate date = dateTime.date();
    const QTime time = dateTime.time();
    CFGregorianDate g {};
    g.year = date.year();
    g.month = SInt8(date.month());
    g.day = SInt8(date.day());
    g.hour = SInt8(time.hour());
    g.minute = SInt8(time.minute());
    g.second = time.second();
    return CFType(create(nullptr, toAbsolute(g, nullptr)), true);
}

CFType CFType::createDictionary()
{
    auto create = CF_FN(CFDictionaryCreateMutable);
    const void *keys = callbacks(dictionaryKeyCallBacks, "kCFTypeDictionaryKeyCallBacks");
    const void *values = callbacks(dictionaryValueCallBacks, "kCFTypeDictionaryValueCallBacks");
    // The callbacks make the dictionary retain and release its contents. Without them it would
    // hold bare pointers, so none is created when either is missing.
    if (!create || !keys || !values)
        return CFType();
    return CFType(create(nullptr, 0, static_cast<const CFDictionaryKeyCallBacks *>(keys),
                      static_cast<const CFDictionaryValueCallBacks *>(values)),
        true);
}

CFType CFType::createArray()
{
    auto create = CF_FN(CFArrayCreateMutable);
    const void *items = callbacks(arrayCallBacks, "kCFTypeArrayCallBacks");
    if (!create || !items)
        return CFType();
    // A capacity of 0 sets no limit on the number of items.
    return CFType(create(nullptr, 0, static_cast<const CFArrayCallBacks *>(items)), true);
}

CFType CFType::fromPlistData(const QByteArray &bytes)
{
    auto parse = CF_FN(CFPropertyListCreateWithData);
    if (!parse)
        return CFType();
    const CFType data = fromByteArray(bytes);
    if (!data.ref())
        return CFType();
    CFErrorRef error = nullptr;
    // The parsed tree is immutable, so it is for reading, not for set or append. Malformed input
    // gives a null result, which ends up as an empty CFType.
    CFPropertyListRef result = parse(
        nullptr, static_cast<CFDataRef>(data.ref()), kCFPropertyListImmutable, nullptr, &error);
    // On failure the parser hands over an error object that the caller owns; its content is not
    // reported.
    releaseError(error);
    return CFType(result, true);
}

CFType CFType::fromPlistFile(const QString &path)
{
    QFile file(path);
    // The size is tested before readAll so that an oversized file is never loaded; exactly
    // 268435456 bytes is still accepted.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxPlistFileSize)
        return CFType();
    return fromPlistData(file.readAll());
}

// ---- writers

CFType &CFType::set(const CFType &key, const CFType &value)
{
    // A null key or value must not reach the library, whose callbacks would try to retain it. The
    // write is dropped silently, so a failed factory shows up only as a missing entry.
    if (!isDictionary() || !key.ref() || !value.ref())
        return *this;
    auto setValue = CF_FN(CFDictionarySetValue);
    if (!setValue)
        return *this;
    // Recorded only once the library function is known to exist, so that the record does not list
    // an entry that was never stored.
    m_entries.insert(key.m_ref.data(), qMakePair(key.m_ref, value.m_ref));
    // The reference is held as a const pointer, so the cast restores the mutable type that
    // createDictionary made.
    setValue(
        static_cast<CFMutableDictionaryRef>(const_cast<void *>(ref())), key.ref(), value.ref());
    return *this;
}

// If the key string cannot be created, set receives a null key and changes nothing.
CFType &CFType::setValue(const QString &key, const CFType &value)
{
    return set(fromString(key), CFType(value));
}

CFType &CFType::append(const CFType &item)
{
    // A null item is skipped without leaving a gap, so later items take lower positions. Callers
    // that build positional messages must supply a placeholder.
    if (!isArray() || !item.ref())
        return *this;
    auto appendValue = CF_FN(CFArrayAppendValue);
    if (!appendValue)
        return *this;
    m_items.append(item.m_ref);
    appendValue(static_cast<CFMutableArrayRef>(const_cast<void *>(ref())), item.ref());
    return *this;
}
