// CFType::deepCopy: a walk over the value that builds the copy with the library's constructors.
// The copy holds what the value's property-list form holds and is refused where that form is,
// but never goes through the XML text: reading that back costs far more than the value's size
// for text full of characters the XML form escapes, and a text held in many places is written
// out once for each.

#include "cftype.h"
#include "mobiledeviceloader.h"

#include <QHash>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#define CF_FN(name) mobiledevice_cf_function<decltype(&name)>(#name)

namespace {

// The library writes property lists this deep (the root at depth 0) and no deeper.
constexpr int kMaxDepth = 256;

// The entry points a copy uses, looked up once per copy.
struct Functions
{
    decltype(&CFRelease) release = CF_FN(CFRelease);
    decltype(&CFGetTypeID) typeOf = CF_FN(CFGetTypeID);
    decltype(&CFBooleanGetTypeID) booleanType = CF_FN(CFBooleanGetTypeID);
    decltype(&CFNumberGetTypeID) numberType = CF_FN(CFNumberGetTypeID);
    decltype(&CFStringGetTypeID) stringType = CF_FN(CFStringGetTypeID);
    decltype(&CFDataGetTypeID) dataType = CF_FN(CFDataGetTypeID);
    decltype(&CFDateGetTypeID) dateType = CF_FN(CFDateGetTypeID);
    decltype(&CFArrayGetTypeID) arrayType = CF_FN(CFArrayGetTypeID);
    decltype(&CFDictionaryGetTypeID) dictionaryType = CF_FN(CFDictionaryGetTypeID);
    decltype(&CFNumberGetType) numberKind = CF_FN(CFNumberGetType);
    decltype(&CFNumberGetValue) numberValue = CF_FN(CFNumberGetValue);
    decltype(&CFNumberCreate) createNumber = CF_FN(CFNumberCreate);
    decltype(&CFStringGetLength) stringLength = CF_FN(CFStringGetLength);
    decltype(&CFStringGetBytes) stringBytes = CF_FN(CFStringGetBytes);
    decltype(&CFStringCreateWithBytes) createString = CF_FN(CFStringCreateWithBytes);
    decltype(&CFDataGetLength) dataLength = CF_FN(CFDataGetLength);
    decltype(&CFDataGetBytes) dataBytes = CF_FN(CFDataGetBytes);
    decltype(&CFDataCreate) createData = CF_FN(CFDataCreate);
    decltype(&CFDateGetAbsoluteTime) dateTime = CF_FN(CFDateGetAbsoluteTime);
    decltype(&CFDateCreate) createDate = CF_FN(CFDateCreate);
    decltype(&CFArrayGetCount) arrayCount = CF_FN(CFArrayGetCount);
    decltype(&CFArrayGetValueAtIndex) arrayItem = CF_FN(CFArrayGetValueAtIndex);
    decltype(&CFArrayCreateMutable) createArray = CF_FN(CFArrayCreateMutable);
    decltype(&CFArrayAppendValue) append = CF_FN(CFArrayAppendValue);
    decltype(&CFDictionaryGetCount) dictionaryCount = CF_FN(CFDictionaryGetCount);
    decltype(&CFDictionaryGetKeysAndValues) entries = CF_FN(CFDictionaryGetKeysAndValues);
    decltype(&CFDictionaryCreateMutable) createDictionary = CF_FN(CFDictionaryCreateMutable);
    decltype(&CFDictionarySetValue) setValue = CF_FN(CFDictionarySetValue);
    decltype(&CFPropertyListCreateData) write = CF_FN(CFPropertyListCreateData);
    decltype(&CFPropertyListCreateWithData) read = CF_FN(CFPropertyListCreateWithData);
    const void *arrayCallBacks = symbol("kCFTypeArrayCallBacks");
    const void *keyCallBacks = symbol("kCFTypeDictionaryKeyCallBacks");
    const void *valueCallBacks = symbol("kCFTypeDictionaryValueCallBacks");

    static const void *symbol(const char *name)
    {
        const void *p = mobiledevice_cf_resolve(name);
        if (!p)
            mobiledevice_warn_missing("CoreFoundation", name);
        return p;
    }

    bool complete() const
    {
        return allFound(release, typeOf, booleanType, numberType, stringType, dataType, dateType,
            arrayType, dictionaryType, numberKind, numberValue, createNumber, stringLength,
            stringBytes, createString, dataLength, dataBytes, createData, dateTime, createDate,
            arrayCount, arrayItem, createArray, append, dictionaryCount, entries, createDictionary,
            setValue, write, read, arrayCallBacks, keyCallBacks, valueCallBacks);
    }

private:
    template <typename... P> static bool allFound(P... p) { return (... && (p != nullptr)); }
};

class Copier
{
public:
    explicit Copier(const Functions &f)
        : m_f(f)
    {
    }
    ~Copier()
    {
        for (CFTypeRef made : m_made) {
            if (made)
                m_f.release(made);
        }
    }
    Copier(const Copier &) = delete;
    Copier &operator=(const Copier &) = delete;

    // The copy of value, kept by the copier (containers hold what is put in them); null when
    // value or something in it has no property-list form or lies deeper than kMaxDepth.
    CFTypeRef copy(CFTypeRef value, int depth)
    {
        if (!value || depth > kMaxDepth)
            return nullptr;
        const CFTypeID type = m_f.typeOf(value);
        if (type == m_f.arrayType())
            return copyArray(static_cast<CFArrayRef>(value), depth);
        if (type == m_f.dictionaryType())
            return copyDictionary(static_cast<CFDictionaryRef>(value), depth);
        if (type == m_f.stringType() || type == m_f.dataType()) {
            // A long text or data held in several places is copied once.
            if (const CFTypeRef known = m_shared.value(value))
                return known;
            const CFTypeRef made = type == m_f.stringType()
                ? keep(copyString(static_cast<CFStringRef>(value)))
                : keep(copyData(static_cast<CFDataRef>(value)));
            if (made)
                m_shared.insert(value, made);
            return made;
        }
        if (type == m_f.booleanType())
            return value; // the two shared constants
        if (type == m_f.numberType())
            return keep(copyNumber(static_cast<CFNumberRef>(value)));
        if (type == m_f.dateType())
            return keep(copyDate(static_cast<CFDateRef>(value)));
        if (type == VintelbarCFKeyedArchiverUIDTypeID)
            return keep(throughBinary(value, type));
        return nullptr; // null values and time zones have no property-list form
    }

    // Hands the reference to root over to the caller: true when the copier made root (the first
    // object made), false for a shared boolean constant, which nobody owns.
    bool takeRoot(CFTypeRef root)
    {
        if (!root || m_made.empty() || m_made.front() != root)
            return false;
        m_made.front() = nullptr;
        return true;
    }

private:
    CFTypeRef keep(CFTypeRef made)
    {
        if (made)
            m_made.push_back(made);
        return made;
    }

    CFTypeRef copyArray(CFArrayRef array, int depth)
    {
        const auto copy = keep(
            m_f.createArray(nullptr, 0, static_cast<const CFArrayCallBacks *>(m_f.arrayCallBacks)));
        if (!copy)
            return nullptr;
        const CFIndex n = m_f.arrayCount(array);
        for (CFIndex i = 0; i < n; ++i) {
            const CFTypeRef item = this->copy(m_f.arrayItem(array, i), depth + 1);
            if (!item)
                return nullptr;
            m_f.append(static_cast<CFMutableArrayRef>(const_cast<void *>(copy)), item);
        }
        return copy;
    }

    CFTypeRef copyDictionary(CFDictionaryRef dict, int depth)
    {
        const auto copy = keep(m_f.createDictionary(nullptr, 0,
            static_cast<const CFDictionaryKeyCallBacks *>(m_f.keyCallBacks),
            static_cast<const CFDictionaryValueCallBacks *>(m_f.valueCallBacks)));
        if (!copy)
            return nullptr;
        const CFIndex n = m_f.dictionaryCount(dict);
        std::vector<const void *> keys(size_t(n > 0 ? n : 0)), values(keys.size());
        if (n > 0)
            m_f.entries(dict, keys.data(), values.data());
        for (size_t i = 0; i < keys.size(); ++i) {
            if (!keys[i] || m_f.typeOf(keys[i]) != m_f.stringType())
                return nullptr; // property-list keys are strings
            const CFTypeRef key = this->copy(keys[i], depth + 1);
            const CFTypeRef value = key ? this->copy(values[i], depth + 1) : nullptr;
            if (!value)
                return nullptr;
            m_f.setValue(static_cast<CFMutableDictionaryRef>(const_cast<void *>(copy)), key, value);
        }
        return copy;
    }

    CFTypeRef copyString(CFStringRef string)
    {
        const CFIndex length = m_f.stringLength(string);
        std::vector<UInt8> bytes;
        if (length > 0) {
            const CFRange range { 0, length };
            CFIndex needed = 0;
            if (m_f.stringBytes(string, range, kCFStringEncodingUTF8, 0, false, nullptr, 0, &needed)
                    != length
                || needed <= 0)
                return nullptr;
            bytes.resize(size_t(needed));
            CFIndex used = 0;
            if (m_f.stringBytes(
                    string, range, kCFStringEncodingUTF8, 0, false, bytes.data(), needed, &used)
                    != length
                || used != needed)
                return nullptr;
        }
        // The property-list form ends a text at a zero character. An empty text has no bytes to
        // search, and no buffer either: memchr must not be handed its null pointer.
        if (!bytes.empty() && std::memchr(bytes.data(), 0, bytes.size()))
            return nullptr;
        return m_f.createString(
            nullptr, bytes.data(), CFIndex(bytes.size()), kCFStringEncodingUTF8, false);
    }

    CFTypeRef copyData(CFDataRef data)
    {
        const CFIndex length = m_f.dataLength(data);
        std::vector<UInt8> bytes(size_t(length > 0 ? length : 0));
        if (length > 0)
            m_f.dataBytes(data, CFRange { 0, length }, bytes.data());
        return m_f.createData(nullptr, bytes.data(), CFIndex(bytes.size()));
    }

    // Integers become 64-bit ones and reals 64-bit reals, as the property-list form keeps them.
    CFTypeRef copyNumber(CFNumberRef number)
    {
        switch (m_f.numberKind(number)) {
        case kCFNumberSInt128Type:
            // No constructor makes an integer above the signed 64-bit range.
            return throughBinary(number, m_f.numberType());
        case kCFNumberFloat32Type:
        case kCFNumberFloat64Type:
        case kCFNumberFloatType:
        case kCFNumberDoubleType:
        case kCFNumberCGFloatType: {
            double d = 0;
            m_f.numberValue(number, kCFNumberFloat64Type, &d);
            // Written as text, a real has no sign of zero and no NaN payload.
            if (std::isnan(d))
                d = std::numeric_limits<double>::quiet_NaN();
            else if (d == 0)
                d = 0;
            return m_f.createNumber(nullptr, kCFNumberFloat64Type, &d);
        }
        default: {
            int64_t i = 0;
            m_f.numberValue(number, kCFNumberSInt64Type, &i);
            return m_f.createNumber(nullptr, kCFNumberSInt64Type, &i);
        }
        }
    }

    // The property-list form holds a date as 32-bit whole seconds and microseconds, and its text
    // keeps the whole seconds only, cut toward zero.
    CFTypeRef copyDate(CFDateRef date)
    {
        const double at = m_f.dateTime(date);
        if (!std::isfinite(at))
            return nullptr;
        double seconds = std::floor(at);
        double micros = std::round((at - seconds) * 1e6);
        if (micros >= 1e6) {
            seconds += 1;
            micros = 0;
        }
        // Beyond 32-bit seconds, or within the second before the reference date where the
        // sign is lost, the form has no such date.
        if (seconds <= double(std::numeric_limits<int32_t>::min())
            || seconds >= double(std::numeric_limits<int32_t>::max()) || (at > -1.0 && at < 0.0))
            return nullptr;
        return m_f.createDate(nullptr, std::trunc(seconds + micros / 1e6));
    }

    // A value without a constructor of its own, through a binary property list holding just it.
    CFTypeRef throughBinary(CFTypeRef value, CFTypeID type)
    {
        CFDataRef data = m_f.write(nullptr, value, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
        if (!data)
            return nullptr;
        CFTypeRef read = m_f.read(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
        m_f.release(data);
        if (read && m_f.typeOf(read) != type) {
            m_f.release(read);
            return nullptr;
        }
        return read;
    }

    const Functions &m_f;
    std::vector<CFTypeRef> m_made; // one reference to each object made, the root first
    QHash<CFTypeRef, CFTypeRef> m_shared; // texts and data already copied: original to copy
};

} // namespace

CFType CFType::deepCopy(const CFType &value)
{
    if (!value.ref())
        return CFType();
    const Functions functions;
    if (!functions.complete())
        return CFType();
    Copier copier(functions);
    const CFTypeRef root = copier.copy(value.ref(), 0);
    return CFType(root, copier.takeRoot(root));
}
