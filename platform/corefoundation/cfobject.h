#pragma once

// The stand-in's object model: one C++ object behind every CFTypeRef.

#include "corefoundation.h"

#include <QTimeZone>
#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cf {

// Nesting limit of containers read from or written to a property list, and of comparisons.
constexpr int MaxDepth = 256;

class Object
{
public:
    // A counted object starts with one reference; an immortal one ignores retain and release.
    explicit Object(CFTypeID type, bool immortal = false);
    virtual ~Object();
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

    CFTypeID typeId() const { return m_type; }
    void retain() const;
    void release() const;

private:
    mutable std::atomic<long> m_refs { 1 };
    const CFTypeID m_type;
    const bool m_immortal;
};

// The object behind a reference, or null for a null reference.
inline const Object *object(CFTypeRef ref)
{
    return static_cast<const Object *>(ref);
}
// The object when it is of the given type, else null.
template <typename T> const T *as(CFTypeRef ref)
{
    const Object *o = object(ref);
    return o && o->typeId() == T::TypeId ? static_cast<const T *>(o) : nullptr;
}
template <typename T> T *asMutable(CFTypeRef ref)
{
    return const_cast<T *>(as<T>(ref));
}

long liveObjects();

class Bool final : public Object
{
public:
    static constexpr CFTypeID TypeId = VintelbarCFBooleanTypeID;
    explicit Bool(bool value)
        : Object(TypeId, true)
        , value(value)
    {
    }
    const bool value;
};

class Number final : public Object
{
public:
    static constexpr CFTypeID TypeId = VintelbarCFNumberTypeID;
    enum class Kind { Signed, Unsigned, Real };
    Number(CFNumberType reported, int64_t v);
    Number(uint64_t v); // above the signed 64-bit range
    Number(CFNumberType reported, double v);

    const CFNumberType reported; // what CFNumberGetType answers
    const Kind kind;
    const int64_t i = 0;
    const uint64_t u = 0;
    const double d = 0;
};

class String final : public Object
{
public:
    static constexpr CFTypeID TypeId = VintelbarCFStringTypeID;
    explicit String(std::u16string units)
        : Object(TypeId)
        , units(std::move(units))
    {
    }
    const std::u16string units; // never holds an unpaired surrogate
    std::string toUtf8() const;
};

class Data final : public Object
{
public:
    static constexpr CFTypeID TypeId = VintelbarCFDataTypeID;
    explicit Data(std::string bytes)
        : Object(TypeId)
        , bytes(std::move(bytes))
    {
    }
    const std::string bytes;
};

class Date final : public Object
{
public:
    static constexpr CFTypeID TypeId = VintelbarCFDateTypeID;
    explicit Date(CFAbsoluteTime at)
        : Object(TypeId)
        , at(at)
    {
    }
    const CFAbsoluteTime at;
};

class Uid final : public Object
{
public:
    static constexpr CFTypeID TypeId = VintelbarCFKeyedArchiverUIDTypeID;
    explicit Uid(uint64_t value)
        : Object(TypeId)
        , value(value)
    {
    }
    const uint64_t value;
};

class TimeZone final : public Object
{
public:
    static constexpr CFTypeID TypeId = VintelbarCFTimeZoneTypeID;
    explicit TimeZone(int fixedOffset)
        : Object(TypeId)
        , fixedOffset(fixedOffset)
    {
    }
    explicit TimeZone(QTimeZone zone)
        : Object(TypeId)
        , zone(std::move(zone))
    {
    }
    // Seconds east of UTC at the given instant.
    int offsetAt(CFAbsoluteTime at) const;

private:
    const int fixedOffset = 0;
    const QTimeZone zone; // invalid for a fixed offset
};

class Array final : public Object
{
public:
    static constexpr CFTypeID TypeId = VintelbarCFArrayTypeID;
    explicit Array(bool isMutable)
        : Object(TypeId)
        , isMutable(isMutable)
    {
    }
    ~Array() override;
    // Takes over one reference of value.
    void appendAdopted(const Object *value) { items.push_back(value); }

    const bool isMutable;
    std::vector<const Object *> items;
};

class Dictionary final : public Object
{
public:
    static constexpr CFTypeID TypeId = VintelbarCFDictionaryTypeID;
    explicit Dictionary(bool isMutable)
        : Object(TypeId)
        , isMutable(isMutable)
    {
    }
    ~Dictionary() override;
    const Object *find(const Object *key) const;
    // Retains key and value; an equal key keeps its object and gets the new value.
    void set(const Object *key, const Object *value);

    const bool isMutable;
    std::vector<std::pair<const Object *, const Object *>> entries; // insertion order

private:
    std::unordered_multimap<CFHashCode, size_t> m_index;
};

// Value equality and a hash that agrees with it.
bool equal(const Object *a, const Object *b, int depth = 0);
CFHashCode hash(const Object *o);

extern const Bool trueObject;
extern const Bool falseObject;

// UTF-8 to UTF-16. Strict: invalid input gives false. Lenient: invalid sequences become U+FFFD.
bool utf8ToUtf16(const char *bytes, size_t size, std::u16string *out, bool lenient);

// Seconds between 1970-01-01 and 2001-01-01.
constexpr int64_t UnixToAbsolute = 978307200;

} // namespace cf
