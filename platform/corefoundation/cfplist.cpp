// Exported property-list entry points: our objects to and from the codec's trees.

#include "cfobject.h"
#include "plistcheck.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <plist/plist.h>

using namespace cf;

namespace {

// Serialises object graphs to XML or binary property lists and parses such bytes back, with
// libplist as the codec. Writing runs from toNode, which builds a plist tree recursively, through
// the codec into a Data object. Reading checks the raw bytes first, lets the codec parse them and
// has fromNode copy the tree into new objects. Both walks are all or nothing: one value they
// refuse, or nesting beyond MaxDepth, turns the whole result into null, and the smart pointers
// drop what was built so far.
struct PlistFree
{
    void operator()(void *node) const
    {
        if (node)
            plist_free(node);
    }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// An object reference we own until it is handed out.
struct Release
{
    // Gives up one reference instead of deleting, because a container may hold the same object by
    // then.
    void operator()(const Object *o) const
    {
        if (o)
            o->release();
    }
};
using ObjectPtr = std::unique_ptr<const Object, Release>;

// The codec keeps one integer type; a value above the signed 64-bit range is told apart from a
// negative one only by how the codec writes it.
bool isAboveSignedRange(plist_t node)
{
    // The 64 bits alone cannot tell: -1 and 18446744073709551615 look the same. Without any text
    // the value counts as negative, so fromNode keeps it signed.
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    if (!xml)
        return false;
    // The opening tag is part of the needle so that only a minus sign right behind it counts;
    // sizeof needle - 1 leaves out the terminating zero.
    const char needle[] = "<integer>-";
    const bool negative = memmem(xml, length, needle, sizeof needle - 1) != nullptr;
    plist_to_xml_free(xml);
    return !negative;
}

// ...and it writes such a value correctly only when it came from its own text parser.
plist_t newAboveSignedRange(uint64_t value)
{
    // 16 characters of opening tags, at most 20 digits and 18 characters of closing tags make 54,
    // plus the terminating zero.
    char text[96];
    const int n = std::snprintf(text, sizeof text, "<plist><integer>%llu</integer></plist>",
        static_cast<unsigned long long>(value));
    // Stays null if the parser yields nothing; toNode then passes that on as a refusal.
    plist_t node = nullptr;
    plist_from_xml(text, uint32_t(n), &node);
    return node;
}

// The codec's dates are whole seconds since 2001 in 32 bits; it reports those it could not hold
// as the extreme values.
constexpr int32_t DateMin = std::numeric_limits<int32_t>::min();
constexpr int32_t DateMax = std::numeric_limits<int32_t>::max();

// Returns an object whose reference belongs to the caller, or null if this node or anything below
// it is refused. The root has depth 0, so depth 256 still passes and 257 fails the whole read.
// Strings and data are copied, which lets the result outlive the tree.
const Object *fromNode(plist_t node, int depth, bool xml, bool mutableContainers)
{
    if (!node || depth > MaxDepth)
        return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        // Handing out the shared booleans needs no retain, since they ignore reference counting.
        return b ? &trueObject : &falseObject;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        // Writing the node out as XML is costly, so it happens only when the top bit is set. 5
        // goes straight to the signed case; -1 arrives as 18446744073709551615, is found negative,
        // and the cast below turns it back into -1.
        if (v > uint64_t(std::numeric_limits<int64_t>::max()) && isAboveSignedRange(node))
            return new Number(v);
        return new Number(kCFNumberSInt64Type, static_cast<int64_t>(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return new Number(kCFNumberFloat64Type, v);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char *p = plist_get_string_ptr(node, &length);
        std::u16string units;
        if (p)
            utf8ToUtf16(p, size_t(length), &units, true);
        return new String(std::move(units));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *p = plist_get_data_ptr(node, &length);
        return new Data(p ? std::string(p, size_t(length)) : std::string());
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        if (sec == DateMin || sec == DateMax)
            return nullptr; // outside what the codec holds: refuse rather than misread
        // The codec hands out the whole seconds cut toward zero and the fraction's magnitude.
        const double fraction = double(usec < 0 ? -usec : usec) / 1e6;
        // The fraction has to move the value away from zero: -5 seconds with 250000 microseconds
        // is -5.25, while plain addition would give -4.75.
        return new Date(sec < 0 ? double(sec) - fraction : double(sec) + fraction);
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        return new Uid(v);
    }
    case PLIST_ARRAY: {
        auto *array = new Array(mutableContainers);
        // From here on a failed child also releases the children appended before it. The
        // hold.release() at the end is the smart pointer's: it hands over ownership and leaves the
        // reference count alone.
        ObjectPtr hold(array);
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, it, &item);
            if (!item)
                break;
            const Object *child = fromNode(item, depth + 1, xml, mutableContainers);
            if (!child) {
                ok = false;
                break;
            }
            array->appendAdopted(child);
        }
        // The loop leaves by break, not by return, so that the iterator is freed on failure too.
        std::free(it);
        return ok ? hold.release() : nullptr;
    }
    case PLIST_DICT: {
        // The XML form writes a keyed-archiver UID as a dictionary with the single key "CF$UID".
        if (xml && plist_dict_get_size(node) == 1) {
            plist_t uid = plist_dict_get_item(node, "CF$UID");
            if (uid && plist_get_node_type(uid) == PLIST_UINT) {
                uint64_t v = 0;
                plist_get_uint_val(uid, &v);
                // A negative number cannot be a UID, so such a dictionary falls through and is
                // read as an ordinary one.
                if (v <= uint64_t(std::numeric_limits<int64_t>::max()) || isAboveSignedRange(uid))
                    return new Uid(v);
            }
        }
        auto *dict = new Dictionary(mutableContainers);
        ObjectPtr hold(dict);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            std::u16string units;
            if (key)
                utf8ToUtf16(key, std::strlen(key), &units, true);
            std::free(key);
            // Unlike appendAdopted, set takes references of its own, so both holders give theirs
            // back at the end of each round.
            ObjectPtr keyObject(new String(std::move(units)));
            ObjectPtr valueObject(fromNode(value, depth + 1, xml, mutableContainers));
            if (!valueObject) {
                ok = false;
                break;
            }
            dict->set(keyObject.get(), valueObject.get());
        }
        std::free(it);
        return ok ? hold.release() : nullptr;
    }
    default:
        return nullptr;
    }
}

// The caller owns the returned node until it is attached to a parent. The depth limit is the same
// as in fromNode.
plist_t toNode(const Object *o, int depth)
{
    if (!o || depth > MaxDepth)
        return nullptr;
    switch (o->typeId()) {
    case Bool::TypeId:
        return plist_new_bool(static_cast<const Bool *>(o)->value ? 1 : 0);
    case Number::TypeId: {
        const auto *n = static_cast<const Number *>(o);
        switch (n->kind) {
        case Number::Kind::Signed:
            // Only the value is stored, not the reported type: a number created with 8 bits is
            // read back as kCFNumberSInt64Type.
            return plist_new_uint(static_cast<uint64_t>(n->i));
        case Number::Kind::Unsigned:
            return newAboveSignedRange(n->u);
        case Number::Kind::Real:
            return plist_new_real(n->d);
        }
        return nullptr;
    }
    case String::TypeId: {
        const std::string utf8 = static_cast<const String *>(o)->toUtf8();
        if (utf8.find('\0') != std::string::npos)
            return nullptr; // the codec's strings end at a zero byte
        return plist_new_string(utf8.c_str());
    }
    case Data::TypeId: {
        const std::string &bytes = static_cast<const Data *>(o)->bytes;
        return plist_new_data(bytes.data(), bytes.size());
    }
    case Date::TypeId: {
        const double at = static_cast<const Date *>(o)->at;
        if (!std::isfinite(at))
            return nullptr;
        // Rounding down keeps the microseconds positive for dates before 2001: -5.25 becomes -6
        // seconds and 750000 microseconds.
        double sec = std::floor(at);
        double usec = std::round((at - sec) * 1e6);
        // Rounding can fill up the second: 2.9999999 gives 2 seconds and 1000000 microseconds,
        // which must become 3 and 0.
        if (usec >= 1e6) {
            sec += 1;
            usec = 0;
        }
        // Beyond the codec's 32-bit seconds, or within the second before the reference date
        // where it loses the sign, the date would be read back wrong.
        if (sec <= double(DateMin) || sec >= double(DateMax) || (at > -1.0 && at < 0.0))
            return nullptr;
        return plist_new_date(int32_t(sec), int32_t(usec));
    }
    case Uid::TypeId:
        return plist_new_uid(static_cast<const Uid *>(o)->value);
    case Array::TypeId: {
        PlistPtr array(plist_new_array());
        for (const Object *item : static_cast<const Array *>(o)->items) {
            plist_t child = toNode(item, depth + 1);
            if (!child)
                return nullptr;
            // The array node takes over the child, so the child is not freed here; an early return
            // frees the array with all children attached so far.
            plist_array_append_item(array.get(), child);
        }
        return array.release();
    }
    case Dictionary::TypeId: {
        PlistPtr dict(plist_new_dict());
        for (const auto &[key, value] : static_cast<const Dictionary *>(o)->entries) {
            if (key->typeId() != String::TypeId)
                return nullptr; // property lists have string keys only
            const std::string name = static_cast<const String *>(key)->toUtf8();
            // A key cut at the zero byte would be stored under a shorter name and could replace
            // another entry.
            if (name.find('\0') != std::string::npos)
                return nullptr;
            plist_t child = toNode(value, depth + 1);
            if (!child)
                return nullptr;
            plist_dict_set_item(dict.get(), name.c_str(), child);
        }
        return dict.release();
    }
    default:
        return nullptr; // null objects and time zones have no property-list form
    }
}

} // namespace

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
    CFPropertyListFormat format, CFOptionFlags, CFErrorRef *error)
{
    if (error)
        *error = nullptr;
    // With other formats refused here, each else branch below can only mean binary.
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0)
        return nullptr;
    PlistPtr root(toNode(object(propertyList), 0));
    if (!root)
        return nullptr;
    char *bytes = nullptr;
    uint32_t length = 0;
    if (format == kCFPropertyListXMLFormat_v1_0)
        plist_to_xml(root.get(), &bytes, &length);
    else
        plist_to_bin(root.get(), &bytes, &length);
    if (!bytes)
        return nullptr;
    // The bytes belong to the codec and must go back through the free function of the same format,
    // so they are copied first.
    std::string copy(bytes, length);
    if (format == kCFPropertyListXMLFormat_v1_0)
        plist_to_xml_free(bytes);
    else
        plist_to_bin_free(bytes);
    if (copy.empty())
        return nullptr;
    return reinterpret_cast<CFDataRef>(static_cast<const Object *>(new Data(std::move(copy))));
}

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data,
    CFOptionFlags options, CFPropertyListFormat *format, CFErrorRef *error)
{
    if (error)
        *error = nullptr;
    const Data *d = as<Data>(data);
    // as<Data> also turns away references of another type. The size limit has to fit in 32 bits,
    // because the length is cast to uint32_t for the codec.
    if (!d || d->bytes.empty() || d->bytes.size() > PlistLimits::MaxInput)
        return nullptr;
    const std::string &bytes = d->bytes;
    // Input shorter than six bytes compares unequal and takes the XML path.
    const bool binary = bytes.compare(0, 6, "bplist") == 0;
    plist_t parsed = nullptr;
    if (binary) {
        // The check must come before the codec sees the bytes, here as in the XML branch.
        if (!checkBinaryPlist(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size()))
            return nullptr;
        plist_from_bin(bytes.data(), uint32_t(bytes.size()), &parsed);
    } else {
        if (!checkXmlPlist(bytes.data(), bytes.size()))
            return nullptr;
        plist_from_xml(bytes.data(), uint32_t(bytes.size()), &parsed);
    }
    PlistPtr root(parsed);
    if (!root)
        return nullptr;
    // Both options have the same effect: containers become mutable, while strings and data are
    // constant objects in either case.
    const bool mutableContainers
        = (options & (kCFPropertyListMutableContainers | kCFPropertyListMutableContainersAndLeaves))
        != 0;
    const Object *result = fromNode(root.get(), 0, !binary, mutableContainers);
    // The format is reported only on success; after a failure the caller's variable keeps its old
    // value.
    if (result && format)
        *format = binary ? kCFPropertyListBinaryFormat_v1_0 : kCFPropertyListXMLFormat_v1_0;
    return result;
}
