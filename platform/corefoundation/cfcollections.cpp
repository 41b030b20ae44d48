// Exported entry points for dictionaries, arrays and their standard callbacks.

#include "cfobject.h"

using namespace cf;

namespace {

// The allocator is ignored here and in the release callback; a value for which object() gives null
// is passed back uncounted.
const void *retainValue(CFAllocatorRef, const void *value)
{
    if (const Object *o = object(value))
        o->retain();
    return value;
}

void releaseValue(CFAllocatorRef, const void *value)
{
    if (const Object *o = object(value))
        o->release();
}

Boolean equalValues(const void *a, const void *b)
{
    return cf::equal(object(a), object(b));
}

CFHashCode hashValue(const void *value)
{
    return cf::hash(object(value));
}

// The containers hold only objects of this library, retained, compared by value: they accept
// the standard callbacks (or copies of them) and nothing else.
bool isStandard(const CFDictionaryKeyCallBacks *k)
{
    // The members are compared instead of the structure's address. The description callback is not
    // among them, so a copy may differ there and still be accepted.
    return k && k->version == 0 && k->retain == retainValue && k->release == releaseValue
        && k->equal == equalValues && k->hash == hashValue;
}

bool isStandard(const CFDictionaryValueCallBacks *v)
{
    return v && v->version == 0 && v->retain == retainValue && v->release == releaseValue
        && v->equal == equalValues;
}

bool isStandard(const CFArrayCallBacks *a)
{
    return a && a->version == 0 && a->retain == retainValue && a->release == releaseValue
        && a->equal == equalValues;
}

} // namespace

extern "C" const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks
    = { 0, retainValue, releaseValue, nullptr, equalValues, hashValue };
extern "C" const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks
    = { 0, retainValue, releaseValue, nullptr, equalValues };
extern "C" const CFArrayCallBacks kCFTypeArrayCallBacks
    = { 0, retainValue, releaseValue, nullptr, equalValues };

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
    const CFDictionaryKeyCallBacks *keyCallBacks, const CFDictionaryValueCallBacks *valueCallBacks)
{
    // A null callback pointer fails this test as well, so a container that does not retain its
    // contents cannot be created. The capacity argument has no effect.
    if (!isStandard(keyCallBacks) || !isStandard(valueCallBacks))
        return nullptr;
    return reinterpret_cast<CFMutableDictionaryRef>(static_cast<Object *>(new Dictionary(true)));
}

CFIndex CFDictionaryGetCount(CFDictionaryRef ref)
{
    const Dictionary *d = as<Dictionary>(ref);
    return d ? CFIndex(d->entries.size()) : 0;
}

const void *CFDictionaryGetValue(CFDictionaryRef ref, const void *key)
{
    const Dictionary *d = as<Dictionary>(ref);
    // The value is returned without a retain: it stays owned by the dictionary, and a caller that
    // needs it longer must retain it.
    return d && key ? d->find(object(key)) : nullptr;
}

void CFDictionarySetValue(CFMutableDictionaryRef ref, const void *key, const void *value)
{
    Dictionary *d = asMutable<Dictionary>(ref);
    // A null key or value, or a dictionary that is not mutable, makes the call do nothing.
    // Dictionary::set() takes its own references, so the caller keeps those it had.
    if (d && d->isMutable && key && value)
        d->set(object(key), object(value));
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef ref, const void **keys, const void **values)
{
    const Dictionary *d = as<Dictionary>(ref);
    if (!d)
        return;
    // One counter serves both arrays, so keys[k] and values[k] belong to the same entry. Each
    // array given needs room for CFDictionaryGetCount() pointers, and the pointers stored there
    // are not retained.
    size_t k = 0;
    for (const auto &[key, value] : d->entries) {
        if (keys)
            keys[k] = key;
        if (values)
            values[k] = value;
        ++k;
    }
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks *callBacks)
{
    if (!isStandard(callBacks))
        return nullptr;
    return reinterpret_cast<CFMutableArrayRef>(static_cast<Object *>(new Array(true)));
}

CFIndex CFArrayGetCount(CFArrayRef ref)
{
    const Array *a = as<Array>(ref);
    return a ? CFIndex(a->items.size()) : 0;
}

const void *CFArrayGetValueAtIndex(CFArrayRef ref, CFIndex idx)
{
    const Array *a = as<Array>(ref);
    // With three items the indexes 0 to 2 are valid; -1 and 3 give null. The item returned is
    // borrowed, as in a dictionary lookup.
    if (!a || idx < 0 || size_t(idx) >= a->items.size())
        return nullptr;
    return a->items[size_t(idx)];
}

void CFArrayAppendValue(CFMutableArrayRef ref, const void *value)
{
    Array *a = asMutable<Array>(ref);
    if (!a || !a->isMutable || !value)
        return;
    // This reference belongs to the array from here on: ~Array() releases each item once, so
    // without the retain it would give back a reference of the caller.
    object(value)->retain();
    a->appendAdopted(object(value));
}
