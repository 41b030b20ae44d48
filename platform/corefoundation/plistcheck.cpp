#include "plistcheck.h"

#include "cfobject.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace cf {

namespace {

class BinaryCheck
{
public:
    BinaryCheck(const unsigned char *p, size_t n)
        : m_p(p)
        , m_n(n)
    {
    }

    bool run()
    {
        if (m_n < 8 + 32 || m_n > PlistLimits::MaxInput || std::memcmp(m_p, "bplist00", 8) != 0)
            return false;
        const unsigned char *t = m_p + m_n - 32;
        m_offsetSize = t[6];
        m_refSize = t[7];
        const uint64_t count = be(t + 8, 8);
        const uint64_t top = be(t + 16, 8);
        const uint64_t table = be(t + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return false;
        if (count == 0 || count > PlistLimits::MaxNodes || top >= count)
            return false;
        if (table < 9 || table > m_n - 32 || count > (m_n - 32 - table) / m_offsetSize)
            return false;
        if (m_refSize < 8 && count > (uint64_t(1) << (8 * m_refSize)))
            return false;
        m_count = count;
        m_table = size_t(table);
        m_state.assign(size_t(count), 0);
        m_nodes.assign(size_t(count), 0);
        m_payload.assign(size_t(count), 0);
        m_height.assign(size_t(count), 0);
        return visit(top, 0);
    }

private:
    struct Header
    {
        unsigned type = 0;
        uint64_t count = 0; // items of a container, bytes or units of a string or data
        size_t body = 0; // first byte after the marker and the count
        size_t width = 0; // bytes of the body
    };

    uint64_t be(const unsigned char *q, size_t width) const
    {
        uint64_t v = 0;
        for (size_t k = 0; k < width; ++k)
            v = (v << 8) | q[k];
        return v;
    }

    bool offsetOf(uint64_t index, size_t *offset) const
    {
        const uint64_t o = be(m_p + m_table + size_t(index) * m_offsetSize, m_offsetSize);
        if (o < 8 || o >= m_table)
            return false;
        *offset = size_t(o);
        return true;
    }

    // Reads the marker at offset; every length is checked against the object area.
    bool header(size_t offset, Header *h) const
    {
        const unsigned marker = m_p[offset];
        const unsigned low = marker & 0x0F;
        h->type = marker >> 4;
        size_t pos = offset + 1;
        auto readCount = [&]() -> bool {
            if (low != 0x0F) {
                h->count = low;
                return true;
            }
            if (pos >= m_table)
                return false;
            const unsigned im = m_p[pos];
            if ((im >> 4) != 1 || (im & 0x0F) > 3)
                return false;
            const size_t w = size_t(1) << (im & 0x0F);
            if (m_table - (pos + 1) < w)
                return false;
            h->count = be(m_p + pos + 1, w);
            pos += 1 + w;
            return true;
        };
        uint64_t width = 0;
        switch (h->type) {
        case 0x0: // booleans only; null and fill are not values of ours
            if (low != 0x8 && low != 0x9)
                return false;
            break;
        case 0x1: // integers of 1, 2, 4, 8 or 16 bytes
            if (low > 4)
                return false;
            width = uint64_t(1) << low;
            break;
        case 0x2: // reals of 4 or 8 bytes
            if (low != 2 && low != 3)
                return false;
            width = uint64_t(1) << low;
            break;
        case 0x3: // dates
            if (low != 3)
                return false;
            width = 8;
            break;
        case 0x4: // data
        case 0x5: // ASCII string
            if (!readCount())
                return false;
            width = h->count;
            break;
        case 0x6: // UTF-16 string, count in code units
            if (!readCount() || h->count > (m_table - pos) / 2)
                return false;
            width = h->count * 2;
            break;
        case 0x8: // keyed-archiver UID of 1, 2, 4 or 8 bytes
            if (low != 0 && low != 1 && low != 3 && low != 7)
                return false;
            width = low + 1;
            break;
        case 0xA: // array
            if (!readCount() || h->count > (m_table - pos) / m_refSize)
                return false;
            width = h->count * m_refSize;
            break;
        case 0xD: // dictionary: the key references, then the value references
            if (!readCount() || h->count > (m_table - pos) / (2 * size_t(m_refSize)))
                return false;
            width = h->count * 2 * m_refSize;
            break;
        default:
            return false;
        }
        if (pos > m_table || width > m_table - pos)
            return false;
        if (h->type == 0x3) {
            // The codec hands dates out as 32-bit seconds since 2001: a date it would misread
            // is refused.
            const uint64_t bits = be(m_p + pos, 8);
            double at = 0;
            std::memcpy(&at, &bits, sizeof at);
            if (!(at > -2147483648.0 && at < 2147483647.0))
                return false;
            // Within the second before the reference date the codec loses the sign.
            if (at > -1.0 && at < 0.0)
                return false;
        }
        h->body = pos;
        h->width = size_t(width);
        return true;
    }

    // A dictionary key: a string without a zero character (the codec cannot hold one in a key).
    bool isKey(uint64_t index) const
    {
        size_t offset = 0;
        Header h;
        if (!offsetOf(index, &offset) || !header(offset, &h))
            return false;
        if (h.type == 0x5)
            return std::memchr(m_p + h.body, 0, h.width) == nullptr;
        if (h.type != 0x6)
            return false;
        for (size_t k = 0; k + 1 < h.width; k += 2) {
            if (m_p[h.body + k] == 0 && m_p[h.body + k + 1] == 0)
                return false;
        }
        return true;
    }

    bool visit(uint64_t index, int depth)
    {
        if (depth > MaxDepth)
            return false;
        const size_t i = size_t(index);
        if (m_state[i] == OnPath)
            return false; // a cycle
        if (m_state[i] == Done)
            return depth + m_height[i] <= MaxDepth;
        m_state[i] = OnPath;
        size_t offset = 0;
        Header h;
        if (!offsetOf(index, &offset) || !header(offset, &h))
            return false;
        uint64_t nodes = 1;
        uint64_t payload = (h.type == 0x4 || h.type == 0x5 || h.type == 0x6) ? h.width : 0;
        unsigned height = 0;
        if (h.type == 0xA || h.type == 0xD) {
            const uint64_t refs = h.type == 0xA ? h.count : h.count * 2;
            for (uint64_t k = 0; k < refs; ++k) {
                const uint64_t child = be(m_p + h.body + size_t(k) * m_refSize, m_refSize);
                if (child >= m_count)
                    return false;
                if (h.type == 0xD && k < h.count && !isKey(child))
                    return false;
                if (!visit(child, depth + 1))
                    return false;
                const size_t c = size_t(child);
                nodes = std::min(nodes + m_nodes[c], PlistLimits::MaxNodes + 1);
                payload = std::min(payload + m_payload[c], PlistLimits::MaxPayload + 1);
                height = std::max(height, unsigned(m_height[c]) + 1);
                if (nodes > PlistLimits::MaxNodes || payload > PlistLimits::MaxPayload)
                    return false;
            }
        }
        if (nodes > PlistLimits::MaxNodes || payload > PlistLimits::MaxPayload)
            return false;
        m_nodes[i] = nodes;
        m_payload[i] = payload;
        m_height[i] = uint16_t(height);
        m_state[i] = Done;
        return true;
    }

    enum : uint8_t { Unseen = 0, OnPath = 1, Done = 2 };

    const unsigned char *m_p;
    const size_t m_n;
    unsigned m_offsetSize = 0;
    unsigned m_refSize = 0;
    uint64_t m_count = 0;
    size_t m_table = 0;
    std::vector<uint8_t> m_state;
    std::vector<uint64_t> m_nodes;
    std::vector<uint64_t> m_payload;
    std::vector<uint16_t> m_height;
};

bool startsWithNoCase(const char *p, const char *end, const char *word)
{
    const size_t len = std::strlen(word);
    if (size_t(end - p) < len)
        return false;
    for (size_t k = 0; k < len; ++k) {
        char c = p[k];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != word[k])
            return false;
    }
    return true;
}

bool endsName(const char *p, const char *end)
{
    return p == end || *p == '>' || *p == '/' || *p == ' ' || *p == '\t' || *p == '\n'
        || *p == '\r';
}

// "<dict" or "<array" (any case) as a whole tag name at p, which points at '<'.
bool isContainerTag(const char *p, const char *end, size_t skip)
{
    const char *name = p + skip;
    if (startsWithNoCase(name, end, "dict"))
        return endsName(name + 4, end);
    if (startsWithNoCase(name, end, "array"))
        return endsName(name + 5, end);
    return false;
}

// Container openers anywhere in [p, end): they count against the depth whatever the parser
// makes of the text around them.
size_t openersIn(const char *p, const char *end)
{
    size_t n = 0;
    for (const char *q = p; q < end; ++q) {
        if (*q == '<' && isContainerTag(q, end, 1))
            ++n;
    }
    return n;
}

// A character reference "&#...;" or "&#x...;" at p: false when it names the zero character or
// nothing Unicode has, which the codec would turn into a zero byte or worse.
bool plausibleReference(const char *p, const char *end)
{
    const char *q = p + 2;
    const bool hex = q < end && (*q == 'x' || *q == 'X');
    if (hex)
        ++q;
    uint32_t value = 0;
    int digits = 0;
    for (; q < end && *q != ';'; ++q) {
        int d = -1;
        if (*q >= '0' && *q <= '9')
            d = *q - '0';
        else if (hex && *q >= 'a' && *q <= 'f')
            d = *q - 'a' + 10;
        else if (hex && *q >= 'A' && *q <= 'F')
            d = *q - 'A' + 10;
        if (d < 0 || ++digits > 8)
            return false;
        value = value * (hex ? 16 : 10) + uint32_t(d);
    }
    return value != 0 && value <= 0x10FFFF;
}

const char *find(const char *p, const char *end, const char *needle)
{
    const size_t len = std::strlen(needle);
    const char *hit = std::search(p, end, needle, needle + len);
    return hit == end ? nullptr : hit;
}

} // namespace

bool checkBinaryPlist(const unsigned char *bytes, size_t size)
{
    return BinaryCheck(bytes, size).run();
}

bool checkXmlPlist(const char *bytes, size_t size)
{
    if (size > PlistLimits::MaxInput || std::memchr(bytes, 0, size))
        return false; // no zero byte belongs in XML
    const char *p = bytes;
    const char *end = bytes + size;
    for (const char *amp = find(p, end, "&#"); amp; amp = find(amp + 2, end, "&#")) {
        if (!plausibleReference(amp, end))
            return false;
    }
    long depth = 0; // open containers, as the tags say
    size_t hidden = 0; // openers inside comments, sections, declarations and tag bodies
    uint64_t elements = 0;
    while (p < end) {
        p = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
        if (!p)
            break;
        const char *close = nullptr;
        size_t closeLen = 1;
        if (startsWithNoCase(p, end, "<!--")) {
            close = find(p + 4, end, "-->");
            closeLen = 3;
        } else if (startsWithNoCase(p, end, "<![cdata[")) {
            close = find(p + 9, end, "]]>");
            closeLen = 3;
        } else if (startsWithNoCase(p, end, "<?")) {
            close = find(p + 2, end, "?>");
            closeLen = 2;
        } else if (startsWithNoCase(p, end, "<!")) {
            // A declaration, possibly with an internal subset in brackets. It counts as an element,
            // and its subset is looked for only before its first '>', so that a run of
            // declarations costs no more than its own length.
            if (++elements > 2 * PlistLimits::MaxNodes + 16)
                return false;
            const char *gt = find(p + 2, end, ">");
            const char *bracket = gt ? find(p + 2, gt, "[") : nullptr;
            if (bracket) {
                const char *sub = find(bracket, end, "]");
                close = sub ? find(sub, end, ">") : nullptr;
            } else {
                close = gt;
            }
        } else if (startsWithNoCase(p, end, "</")) {
            close = find(p + 2, end, ">");
            if (close && isContainerTag(p, end, 2) && depth > 0)
                --depth;
        } else {
            close = find(p + 1, end, ">");
            if (++elements > 2 * PlistLimits::MaxNodes + 16)
                return false;
            if (close && isContainerTag(p, end, 1) && close[-1] != '/')
                ++depth;
        }
        if (!close)
            return false; // an unterminated construct: not a property list
        hidden += openersIn(p + 1, close);
        if (depth + hidden > size_t(MaxDepth) + 1) // the root container is depth 0
            return false;
        p = close + closeLen;
    }
    return true;
}

} // namespace cf
