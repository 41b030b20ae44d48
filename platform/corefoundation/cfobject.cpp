/*
 * Implements reference-counted values, the conversion between UTF-8 and UTF-16, zone offsets, and
 * comparison and hashing by value. A dictionary finds a key by taking candidates from an index
 * under hash() and confirming them with equal(), so objects that compare equal must hash alike; a
 * change to one function needs the matching change in the other. Containers own a reference to
 * what they hold, and destroying one may free a whole tree. Reference counts are atomic, but the
 * contents of containers are changed without a lock.
 */
#include "cfobject.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace cf {

namespace {

// Number of existing objects that are not immortal. It orders no other memory access, so relaxed
// operations are enough.
std::atomic<long> g_live { 0 };

} // namespace

Object::Object(CFTypeID type, bool immortal)
    : m_type(type)
    , m_immortal(immortal)
{
    if (!m_immortal)
        g_live.fetch_add(1, std::memory_order_relaxed);
}

Object::~Object()
{
    if (!m_immortal)
        g_live.fetch_sub(1, std::memory_order_relaxed);
}

void Object::retain() const
{
    // Relaxed is enough because the caller must already hold a reference, which keeps the object
    // alive during the call.
    if (!m_immortal)
        m_refs.fetch_add(1, std::memory_order_relaxed);
}

void Object::release() const
{
    if (m_immortal)
        return;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes the other threads' earlier use of the object finish before
    // it is deleted.
    if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

long liveObjects()
{
    return g_live.load(std::memory_order_relaxed);
}

const Bool trueObject(true);
const Bool falseObject(false);

Number::Number(CFNumberType reported, int64_t v)
    : Object(TypeId)
    , reported(reported)
    , kind(Kind::Signed)
    , i(v)
{
}

// For values above the signed 64-bit range. A smaller one belongs in the signed constructor, since
// equal() treats an unsigned 5 and a signed 5 as different.
Number::Number(uint64_t v)
    : Object(TypeId)
    , reported(kCFNumberSInt128Type)
    , kind(Kind::Unsigned)
    , u(v)
{
}

Number::Number(CFNumberType reported, double v)
    : Object(TypeId)
    , reported(reported)
    , kind(Kind::Real)
    , d(v)
{
}

std::string String::toUtf8() const
{
    std::string out;
    out.reserve(units.size());
    for (size_t k = 0; k < units.size(); ++k) {
        uint32_t c = units[k];
        if (c >= 0xD800 && c <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00
            && units[k + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            // The second unit is skipped here, on top of the loop's own step.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[k + 1] - 0xDC00);
            ++k;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form; replacing it keeps the output
            // valid, but the original unit is lost.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// In strict mode the first malformed sequence ends the conversion with false, and out then holds
// only the text before it. In lenient mode each malformed sequence becomes one U+FFFD and the
// result is true.
bool utf8ToUtf16(const char *bytes, size_t size, std::u16string *out, bool lenient)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes);
    out->clear();
    // Enough for any input: a sequence of one to three bytes gives one unit and one of four bytes
    // gives two.
    out->reserve(size);
    size_t k = 0;
    while (k < size) {
        const unsigned char b = p[k];
        uint32_t c = 0;
        size_t extra = 0;
        uint32_t min = 0;
        if (b < 0x80) {
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            c = b & 0x1F, extra = 1, min = 0x80;
        } else if (b >= 0xE0 && b <= 0xEF) {
            c = b & 0x0F, extra = 2, min = 0x800;
        } else if (b >= 0xF0 && b <= 0xF4) {
            c = b & 0x07, extra = 3, min = 0x10000;
        } else {
            // Reached by stray continuation bytes (80 to BF), by C0 and C1, which could only start
            // overlong forms, and by F5 to FF, which would exceed U+10FFFF.
            if (!lenient)
                return false;
            out->push_back(u'\xFFFD');
            ++k;
            continue;
        }
        size_t taken = 1;
        bool ok = true;
        for (size_t e = 0; e < extra; ++e) {
            // The byte that breaks a sequence is not counted in taken, so it is decoded afresh: E2
            // 82 41 gives one U+FFFD and then "A".
            if (k + taken >= size || (p[k + taken] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (p[k + taken] & 0x3F);
            ++taken;
        }
        // min rejects overlong forms: E0 80 AF decodes to 0x2F, which is below 0x800. Surrogates
        // written as UTF-8 are rejected too.
        if (ok && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            ok = false;
        if (!ok) {
            if (!lenient)
                return false;
            out->push_back(u'\xFFFD');
            k += taken;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out->push_back(char16_t(0xD800 + (c >> 10)));
            out->push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out->push_back(char16_t(c));
        }
        k += taken;
    }
    return true;
}

int TimeZone::offsetAt(CFAbsoluteTime at) const
{
    // Without a valid named zone the offset is the same at every instant.
    if (!zone.isValid() || !std::isfinite(at))
        return fixedOffset;
    // QDateTime covers far more than any plausible date; clamp to keep the conversion defined.
    const double unixSeconds = std::clamp(std::floor(at) + double(UnixToAbsolute), -1e13, 1e13);
    return zone.offsetFromUtc(QDateTime::fromSecsSinceEpoch(qint64(unixSeconds), Qt::UTC));
}

Array::~Array()
{
    for (const Object *o : items)
        o->release();
}

Dictionary::~Dictionary()
{
    for (const auto &[key, value] : entries) {
        key->release();
        value->release();
    }
}

const Object *Dictionary::find(const Object *key) const
{
    // Different keys may share a hash, so each candidate is compared. The index holds positions in
    // entries, which stay right when entries grows.
    auto [begin, end] = m_index.equal_range(hash(key));
    for (auto it = begin; it != end; ++it) {
        if (equal(entries[it->second].first, key))
            return entries[it->second].second;
    }
    return nullptr;
}

void Dictionary::set(const Object *key, const Object *value)
{
    const CFHashCode h = hash(key);
    auto [begin, end] = m_index.equal_range(h);
    for (auto it = begin; it != end; ++it) {
        auto &entry = entries[it->second];
        if (equal(entry.first, key)) {
            // Retained before the old value is released: if both are the same object and the
            // dictionary holds its last reference, the other order would delete it. The stored key
            // stays the original one.
            value->retain();
            entry.second->release();
            entry.second = value;
            return;
        }
    }
    key->retain();
    value->retain();
    entries.emplace_back(key, value);
    // The hash is recorded once, so a key must not change its value while it is in the dictionary.
    m_index.emplace(h, entries.size() - 1);
}

bool equal(const Object *a, const Object *b, int depth)
{
    if (a == b)
        return true;
    // The depth limit bounds the recursion; different objects nested deeper count as unequal.
    if (!a || !b || a->typeId() != b->typeId() || depth > MaxDepth)
        return false;
    switch (a->typeId()) {
    case Number::TypeId: {
        const auto *x = static_cast<const Number *>(a);
        const auto *y = static_cast<const Number *>(b);
        if (x->kind != y->kind) {
            // An integral real equals the signed integer of the same value (and hashes like it);
            // numbers above the signed range equal only each other.
            const auto *r = x->kind == Number::Kind::Real ? x : y;
            const auto *n = r == x ? y : x;
            if (r->kind != Number::Kind::Real || n->kind != Number::Kind::Signed)
                return false;
            // The bound lies just below 2^63, about 9.22e18, which keeps the cast defined. NaN
            // fails the first test and infinity the second.
            return std::trunc(r->d) == r->d && std::fabs(r->d) < 9.2e18 && int64_t(r->d) == n->i;
        }
        if (x->kind == Number::Kind::Real)
            return x->d == y->d;
        return x->kind == Number::Kind::Signed ? x->i == y->i : x->u == y->u;
    }
    case String::TypeId:
        return static_cast<const String *>(a)->units == static_cast<const String *>(b)->units;
    case Data::TypeId:
        return static_cast<const Data *>(a)->bytes == static_cast<const Data *>(b)->bytes;
    case Date::TypeId:
        return static_cast<const Date *>(a)->at == static_cast<const Date *>(b)->at;
    case Uid::TypeId:
        return static_cast<const Uid *>(a)->value == static_cast<const Uid *>(b)->value;
    case Array::TypeId: {
        const auto &x = static_cast<const Array *>(a)->items;
        const auto &y = static_cast<const Array *>(b)->items;
        if (x.size() != y.size())
            return false;
        for (size_t k = 0; k < x.size(); ++k) {
            if (!equal(x[k], y[k], depth + 1))
                return false;
        }
        return true;
    }
    case Dictionary::TypeId: {
        const auto *x = static_cast<const Dictionary *>(a);
        const auto *y = static_cast<const Dictionary *>(b);
        if (x->entries.size() != y->entries.size())
            return false;
        for (const auto &[key, value] : x->entries) {
            // A key missing from y gives null, which equals no stored value. Keys are unique
            // within a dictionary, so with equal sizes checking one direction is enough, whatever
            // the order of entries.
            if (!equal(value, y->find(key), depth + 1))
                return false;
        }
        return true;
    }
    default:
        return false; // booleans are the two immortal objects; time zones compare by identity
    }
}

CFHashCode hash(const Object *o)
{
    if (!o)
        return 0;
    switch (o->typeId()) {
    case Number::TypeId: {
        const auto *n = static_cast<const Number *>(o);
        // Integral reals hash like the integer they equal.
        if (n->kind == Number::Kind::Real) {
            // The test must match the one in equal(): 3.0 and the integer 3 compare equal, so both
            // hash as the integer.
            if (std::trunc(n->d) == n->d && std::fabs(n->d) < 9.2e18)
                return std::hash<int64_t>()(int64_t(n->d));
            return std::hash<double>()(n->d);
        }
        return n->kind == Number::Kind::Signed ? std::hash<int64_t>()(n->i)
                                               : std::hash<uint64_t>()(n->u);
    }
    case String::TypeId:
        return std::hash<std::u16string>()(static_cast<const String *>(o)->units);
    case Data::TypeId:
        return std::hash<std::string>()(static_cast<const Data *>(o)->bytes);
    case Date::TypeId:
        return std::hash<double>()(static_cast<const Date *>(o)->at);
    case Uid::TypeId:
        return std::hash<uint64_t>()(static_cast<const Uid *>(o)->value);
    case Array::TypeId:
        // Containers hash by size alone, which agrees with equal() and needs no recursion; those
        // of the same size collide and are told apart by comparison.
        return static_cast<const Array *>(o)->items.size();
    case Dictionary::TypeId:
        return static_cast<const Dictionary *>(o)->entries.size();
    default:
        // Types that equal() compares by identity hash by address.
        return std::hash<const void *>()(o);
    }
}

} // namespace cf
