/*
 * Converts property list trees between libplist nodes and CoreFoundation objects, with one
 * recursive walk for each direction. Both walks branch on the kind of value, build a new result
 * and call themselves for the children of arrays and dictionaries. A child that cannot be
 * converted makes its container fail too, so the caller gets a complete tree or null. Text is
 * repaired when it has to be, and UIDs take a detour through serialised bytes.
 */
#include "plistcf.h"

#include "corefoundation.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The root is depth 0, so a value at depth 64 is still converted and one at depth 65 fails the
// whole tree. The bound keeps the recursion from running out of stack.
constexpr int kMaxDepth = 64;

bool isFloatType(CFNumberType t)
{
    return t == kCFNumberFloat32Type || t == kCFNumberFloat64Type || t == kCFNumberFloatType
        || t == kCFNumberDoubleType;
}

// text with every byte that does not start a well-formed UTF-8 sequence replaced by U+FFFD, so
// that a phone's malformed string still becomes a string.
std::string wellFormedUtf8(const char *text, size_t length)
{
    std::string out;
    out.reserve(length);
    const auto *s = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < length) {
        const unsigned char c = s[i];
        // n is the sequence length the lead byte announces; it stays 0 for bytes that cannot lead,
        // such as 0x80 to 0xBF. min is the smallest code point that really needs n bytes.
        size_t n = 0;
        uint32_t min = 0;
        if (c < 0x80)
            n = 1;
        else if ((c & 0xE0) == 0xC0)
            n = 2, min = 0x80;
        else if ((c & 0xF0) == 0xE0)
            n = 3, min = 0x800;
        else if ((c & 0xF8) == 0xF0)
            n = 4, min = 0x10000;
        // The length test comes before the loop reads s[i + k], so a sequence cut off at the end
        // is rejected without reading past the text.
        bool ok = n > 0 && i + n <= length;
        // The mask strips the length bits: for n = 2 it is 0x1F, so C3 A9 starts as 3 and becomes
        // (3 << 6) | 0x29 = 0xE9.
        uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; ok && k < n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Refuses overlong forms, surrogates and values above 0x10FFFF. C0 80 has the right bit
        // pattern, for example, but decodes to 0, which is below min.
        if (ok && n > 1 && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(text + i, n);
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // Only one byte is skipped, so valid text right after a bad lead survives: E2 41
            // becomes U+FFFD followed by A.
            ++i;
        }
    }
    return out;
}

// The bytes are tried unchanged first, and only a refusal pays for the repaired copy. With length
// 0 there is nothing to repair.
AMCFTypeRef stringFromBytes(const char *text, size_t length)
{
    CFStringRef s = CFStringCreateWithBytes(
        nullptr, reinterpret_cast<const UInt8 *>(text), CFIndex(length), kCFStringEncodingUTF8, 0);
    if (s || length == 0)
        return s;
    const std::string fixed = wellFormedUtf8(text, length);
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8 *>(fixed.data()),
        CFIndex(fixed.size()), kCFStringEncodingUTF8, 0);
}

// Keyed-archiver UIDs have no constructor among the exported names: each one goes through a
// binary property list holding just that UID, which the library reads back as a UID.
AMCFTypeRef fromPlistBytes(plist_t node)
{
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bytes, &length);
    if (!bytes)
        return nullptr;
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(bytes), length);
    plist_to_bin_free(bytes);
    if (!data)
        return nullptr;
    CFPropertyListRef value
        = CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    return value;
}

// The way back for UIDs: the library serialises the value and libplist parses it. The node stays
// null when either step yields nothing.
plist_t toPlistBytes(AMCFTypeRef value)
{
    CFDataRef data
        = CFPropertyListCreateData(nullptr, value, kCFPropertyListBinaryFormat_v1_0, 0, nullptr);
    if (!data)
        return nullptr;
    const CFIndex length = CFDataGetLength(data);
    std::vector<UInt8> bytes(size_t(length > 0 ? length : 0));
    if (length > 0)
        CFDataGetBytes(data, CFRange { 0, length }, bytes.data());
    CFRelease(data);
    plist_t node = nullptr;
    if (!bytes.empty())
        plist_from_bin(reinterpret_cast<const char *>(bytes.data()), uint32_t(bytes.size()), &node);
    return node;
}

AMCFTypeRef fromPlist(plist_t node, int depth)
{
    if (!node || depth > kMaxDepth)
        return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        // The boolean constants are immortal: a caller releasing them does no harm.
        return b ? kCFBooleanTrue : kCFBooleanFalse;
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // libplist keeps negative integers in two's complement.
        const int64_t v = int64_t(u);
        // The cast keeps the bits, so 0xFFFFFFFFFFFFFFFF turns into -1; toPlist casts the other
        // way.
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return CFNumberCreate(nullptr, kCFNumberFloat64Type, &d);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *s = plist_get_string_ptr(node, &length);
        return stringFromBytes(s ? s : "", s ? size_t(length) : 0);
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *p = plist_get_data_ptr(node, &length);
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8 *>(p), p ? CFIndex(length) : 0);
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Both libraries count seconds from the start of 2001, so no offset is added: sec 10 and
        // usec 500000 give 10.5.
        return CFDateCreate(nullptr, double(sec) + double(usec) / 1e6);
    }
    case PLIST_UID: {
        uint64_t uid = 0;
        plist_get_uid_val(node, &uid);
        plist_t single = plist_new_uid(uid);
        AMCFTypeRef value = fromPlistBytes(single);
        plist_free(single);
        if (value && CFGetTypeID(value) != VintelbarCFKeyedArchiverUIDTypeID) {
            CFRelease(value);
            return nullptr;
        }
        return value;
    }
    case PLIST_ARRAY: {
        CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        // The iterator walks the items once; asking for each by index starts over every time.
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            plist_t child = nullptr;
            // child is borrowed from node and must not be freed; it is null after the last item,
            // which ends the loop.
            plist_array_next_item(node, it, &child);
            if (!child)
                break;
            AMCFTypeRef item = fromPlist(child, depth + 1);
            if (!item) {
                ok = false;
                break;
            }
            CFArrayAppendValue(array, item);
            // The array holds its own reference through its callbacks, so ours is given up at
            // once.
            CFRelease(item);
        }
        free(it);
        if (!ok) {
            CFRelease(array);
            return nullptr;
        }
        return array;
    }
    case PLIST_DICT: {
        CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        while (ok) {
            char *key = nullptr;
            plist_t value = nullptr;
            // key is an allocated copy that has to be freed on each pass, while value still
            // belongs to node.
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                free(key);
                break;
            }
            AMCFTypeRef k = stringFromBytes(key ? key : "", key ? std::strlen(key) : 0);
            AMCFTypeRef v = fromPlist(value, depth + 1);
            free(key);
            // An entry needs both halves. The releases below test each one separately, because one
            // may exist when the other failed.
            if (k && v)
                CFDictionarySetValue(dict, k, v);
            else
                ok = false;
            if (k)
                CFRelease(k);
            if (v)
                CFRelease(v);
        }
        free(it);
        if (!ok) {
            CFRelease(dict);
            return nullptr;
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

plist_t toPlist(AMCFTypeRef value, int depth)
{
    if (!value || depth > kMaxDepth)
        return nullptr;
    const CFTypeID type = CFGetTypeID(value);
    if (type == VintelbarCFKeyedArchiverUIDTypeID) {
        plist_t node = toPlistBytes(value);
        if (node && plist_get_node_type(node) != PLIST_UID) {
            plist_free(node);
            return nullptr;
        }
        return node;
    }
    if (type == CFStringGetTypeID()) {
        std::string s;
        cfStringUtf8(value, &s);
        return plist_new_string(s.c_str());
    }
    if (type == CFBooleanGetTypeID()) {
        UInt8 b = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt8Type, &b);
        return plist_new_bool(b != 0);
    }
    if (type == CFNumberGetTypeID()) {
        const auto number = static_cast<CFNumberRef>(value);
        // Floating-point numbers stay reals, so 2.0 does not turn into the integer 2.
        if (isFloatType(CFNumberGetType(number))) {
            double d = 0;
            CFNumberGetValue(number, kCFNumberFloat64Type, &d);
            return plist_new_real(d);
        }
        int64_t v = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &v);
        return plist_new_uint(uint64_t(v));
    }
    if (type == CFDataGetTypeID()) {
        const auto data = static_cast<CFDataRef>(value);
        const CFIndex length = CFDataGetLength(data);
        std::vector<UInt8> bytes(size_t(length > 0 ? length : 0));
        if (length > 0)
            CFDataGetBytes(data, CFRange { 0, length }, bytes.data());
        return plist_new_data(reinterpret_cast<const char *>(bytes.data()), uint64_t(bytes.size()));
    }
    if (type == CFDateGetTypeID()) {
        const double t = CFDateGetAbsoluteTime(static_cast<CFDateRef>(value));
        // NaN, infinities and times outside the 32-bit range are refused first, because converting
        // such a double to int32_t is undefined.
        if (!std::isfinite(t) || t <= double(std::numeric_limits<int32_t>::min())
            || t >= double(std::numeric_limits<int32_t>::max()))
            return nullptr;
        // trunc rounds toward zero, so both parts share a sign: -1.5 splits into -1 and -500000,
        // which fromPlist adds up to -1.5 again.
        const double whole = std::trunc(t);
        return plist_new_date(int32_t(whole), int32_t(std::lround((t - whole) * 1e6)));
    }
    if (type == CFArrayGetTypeID()) {
        const auto array = static_cast<CFArrayRef>(value);
        plist_t result = plist_new_array();
        const CFIndex n = CFArrayGetCount(array);
        for (CFIndex i = 0; i < n; ++i) {
            plist_t item = toPlist(CFArrayGetValueAtIndex(array, i), depth + 1);
            if (!item) {
                plist_free(result);
                return nullptr;
            }
            // result takes ownership of item, so freeing result on a later failure also frees the
            // items added so far.
            plist_array_append_item(result, item);
        }
        return result;
    }
    if (type == CFDictionaryGetTypeID()) {
        const auto dict = static_cast<CFDictionaryRef>(value);
        const CFIndex n = CFDictionaryGetCount(dict);
        std::vector<const void *> keys(size_t(n > 0 ? n : 0)), values(keys.size());
        if (n > 0)
            CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        plist_t result = plist_new_dict();
        for (size_t i = 0; i < keys.size(); ++i) {
            std::string key;
            // Keys must be strings; another kind of key leaves item null and discards the whole
            // dictionary.
            plist_t item = cfStringUtf8(keys[i], &key) ? toPlist(values[i], depth + 1) : nullptr;
            if (!item) {
                plist_free(result);
                return nullptr;
            }
            plist_dict_set_item(result, key.c_str(), item);
        }
        return result;
    }
    return nullptr;
}

} // namespace

AMCFTypeRef cfFromPlist(plist_t node)
{
    return fromPlist(node, 0);
}

plist_t plistFromCf(AMCFTypeRef value)
{
    return toPlist(value, 0);
}

// Measures first, then fills a buffer of that size. out is empty after a false return, and a
// string that yields no bytes still counts as success.
bool cfStringUtf8(AMCFTypeRef value, std::string *out)
{
    out->clear();
    if (!value || CFGetTypeID(value) != CFStringGetTypeID())
        return false;
    const auto string = static_cast<CFStringRef>(value);
    const CFIndex length = CFStringGetLength(string);
    if (length <= 0)
        return true;
    CFIndex needed = 0;
    // With a null buffer the call only measures. length counts UTF-16 units and needed counts
    // bytes: a lone é has length 1 and needs 2.
    if (CFStringGetBytes(
            string, CFRange { 0, length }, kCFStringEncodingUTF8, '?', 0, nullptr, 0, &needed)
            <= 0
        || needed <= 0)
        return true;
    std::vector<UInt8> bytes(static_cast<size_t>(needed));
    CFIndex used = 0;
    if (CFStringGetBytes(string, CFRange { 0, length }, kCFStringEncodingUTF8, '?', 0, bytes.data(),
            needed, &used)
        <= 0)
        return true;
    out->assign(reinterpret_cast<const char *>(bytes.data()), size_t(used));
    return true;
}

AMCFTypeRef cfStringFromUtf8(const std::string &text)
{
    return stringFromBytes(text.data(), text.size());
}

// CFRelease must not be given null, hence the test.
void cfRelease(AMCFTypeRef value)
{
    if (value)
        CFRelease(value);
}
