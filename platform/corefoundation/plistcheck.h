#pragma once

// Structural checks run on property-list bytes before the codec parses them. The bytes come
// from phones and files: only input whose nesting, offsets, counts and expanded size stay within
// the limits below reaches the parser.

#include <cstddef>
#include <cstdint>

namespace cf {

struct PlistLimits
{
    static constexpr size_t MaxInput = size_t(256) << 20; // bytes of one property list
    static constexpr uint64_t MaxNodes = uint64_t(1) << 20; // values after expanding references
    static constexpr uint64_t MaxPayload = uint64_t(256) << 20; // string and data bytes, expanded
};

// A binary property list ("bplist00"): trailer, offset table, every reachable object's header
// and length, reference indexes, string keys, no cycles, bounded depth and expanded size.
bool checkBinaryPlist(const unsigned char *bytes, size_t size);

// An XML property list: a conservative bound of container nesting and element count. It does
// not judge well-formedness; the parser does.
bool checkXmlPlist(const char *bytes, size_t size);

} // namespace cf
