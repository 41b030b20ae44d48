// Values a phone sends become objects of our CoreFoundation library and back. The input bytes
// describe a property-list tree (one operation per byte, arguments from the bytes that follow);
// the conversion must neither crash nor leak a CoreFoundation object.

#include "corefoundation.h"
#include "plistcf.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Running out of input is no error here: reads past the end yield zeros, so any input, even an
// empty one, describes a complete tree.
struct Reader
{
    const uint8_t *p;
    size_t left;
    uint8_t byte() { return left ? (--left, *p++) : 0; }
    // Reads big-endian and pads a short input with zero bytes: asked for 4 bytes with only 01 02
    // left, it returns 0x01020000.
    uint64_t number(int bytes)
    {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | byte();
        return v;
    }
    std::string text()
    {
        size_t n = byte() % 24;
        std::string s;
        while (n-- && left)
            s.push_back(char(byte()));
        return s;
    }
};

// Returns a node the caller must free. A child passes to its container, so freeing the root frees
// the whole tree. Containers at depth 80 stay empty, which bounds the recursion here and the
// nesting the conversions have to follow.
plist_t build(Reader &r, int depth)
{
    switch (r.byte() % 9) {
    case 0:
        return plist_new_string(r.text().c_str());
    case 1:
        return plist_new_uint(r.number(8));
    case 2: {
        const uint64_t bits = r.number(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return plist_new_real(d);
    }
    case 3:
        return plist_new_bool(r.byte() & 1);
    case 4: {
        const std::string s = r.text();
        return plist_new_data(s.data(), s.size());
    }
    case 5:
        return plist_new_date(int32_t(r.number(4)), int32_t(r.number(2) % 1000000));
    case 6:
        return plist_new_uid(r.number(4));
    case 7: {
        plist_t a = plist_new_array();
        const int n = r.byte() % 6;
        for (int i = 0; i < n && r.left && depth < 80; ++i)
            plist_array_append_item(a, build(r, depth + 1));
        return a;
    }
    default: {
        plist_t d = plist_new_dict();
        const int n = r.byte() % 6;
        for (int i = 0; i < n && r.left && depth < 80; ++i) {
            // Read in a statement of its own so that the key's bytes come before the value's: the
            // evaluation order of call arguments is unspecified.
            const std::string key = r.text();
            plist_dict_set_item(d, key.c_str(), build(r, depth + 1));
        }
        return d;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Reader r { data, size };
    plist_t tree = build(r, 0);
    // Counted right around the conversion; the count must balance even when cfFromPlist() returns
    // null.
    const CFIndex live = vintelbar_cf_live_objects();
    AMCFTypeRef value = cfFromPlist(tree);
    if (value) {
        plist_t back = plistFromCf(value);
        if (back)
            plist_free(back);
        cfRelease(value);
    }
    if (vintelbar_cf_live_objects() != live)
        __builtin_trap();
    plist_free(tree);
    return 0;
}
