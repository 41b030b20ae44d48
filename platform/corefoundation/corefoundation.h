#pragma once

// Declarations of the CoreFoundation entry points the program resolves by name at run time, as
// our own stand-in library (libCoreFoundation.so) exports them. The program never links against
// the library: it includes this header only for the types and the function signatures.
//
// Object model: every value is a reference-counted object. A function whose name contains
// "Create" returns an object the caller owns (one reference, released with CFRelease); a "Get"
// function returns a borrowed one. Wrong kinds of arguments give a neutral answer (0, null, no
// effect) instead of undefined behaviour.

#include <cstddef>
#include <cstdint>

#if defined(VINTELBAR_CF_BUILD)
#define VINTELBAR_CF_API extern "C" __attribute__((visibility("default")))
#else
#define VINTELBAR_CF_API extern "C"
#endif

typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef int32_t SInt32;
typedef uint32_t UInt32;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef unsigned long CFOptionFlags;
typedef double CFTimeInterval;
typedef CFTimeInterval CFAbsoluteTime; // seconds since 2001-01-01 00:00:00 UTC
typedef UInt32 CFStringEncoding;
typedef CFIndex CFNumberType;
typedef CFIndex CFPropertyListFormat;

typedef const void *CFTypeRef;
typedef const void *CFAllocatorRef;
typedef const void *CFPropertyListRef;
typedef const struct __CFBoolean *CFBooleanRef;
typedef const struct __CFNumber *CFNumberRef;
typedef const struct __CFString *CFStringRef;
typedef const struct __CFData *CFDataRef;
typedef const struct __CFDate *CFDateRef;
typedef const struct __CFTimeZone *CFTimeZoneRef;
typedef const struct __CFArray *CFArrayRef;
typedef struct __CFArray *CFMutableArrayRef;
typedef const struct __CFDictionary *CFDictionaryRef;
typedef struct __CFDictionary *CFMutableDictionaryRef;
typedef struct __CFError *CFErrorRef;

struct CFRange
{
    CFIndex location;
    CFIndex length;
};

struct CFGregorianDate
{
    SInt32 year;
    SInt8 month;
    SInt8 day;
    SInt8 hour;
    SInt8 minute;
    double second;
};

// Fixed type ids of the stand-in.
enum : CFTypeID {
    VintelbarCFNullTypeID = 1,
    VintelbarCFBooleanTypeID = 2,
    VintelbarCFNumberTypeID = 3,
    VintelbarCFStringTypeID = 4,
    VintelbarCFDataTypeID = 5,
    VintelbarCFDateTypeID = 6,
    VintelbarCFArrayTypeID = 7,
    VintelbarCFDictionaryTypeID = 8,
    VintelbarCFTimeZoneTypeID = 9,
    VintelbarCFKeyedArchiverUIDTypeID = 10,
};

// Number types.
enum : CFNumberType {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType = 15,
    kCFNumberCGFloatType = 16,
    kCFNumberSInt128Type = 17, // reported for integers above the signed 64-bit range
};

enum : CFStringEncoding { kCFStringEncodingUTF8 = 0x08000100 };

enum : CFPropertyListFormat {
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200,
};

// Options of CFPropertyListCreateWithData: 0 gives immutable containers.
enum : CFOptionFlags {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};

typedef const void *(*CFRetainCallBack)(CFAllocatorRef allocator, const void *value);
typedef void (*CFReleaseCallBack)(CFAllocatorRef allocator, const void *value);
typedef CFStringRef (*CFCopyDescriptionCallBack)(const void *value);
typedef Boolean (*CFEqualCallBack)(const void *value1, const void *value2);
typedef CFHashCode (*CFHashCallBack)(const void *value);

struct CFDictionaryKeyCallBacks
{
    CFIndex version;
    CFRetainCallBack retain;
    CFReleaseCallBack release;
    CFCopyDescriptionCallBack copyDescription;
    CFEqualCallBack equal;
    CFHashCallBack hash;
};

struct CFDictionaryValueCallBacks
{
    CFIndex version;
    CFRetainCallBack retain;
    CFReleaseCallBack release;
    CFCopyDescriptionCallBack copyDescription;
    CFEqualCallBack equal;
};

struct CFArrayCallBacks
{
    CFIndex version;
    CFRetainCallBack retain;
    CFReleaseCallBack release;
    CFCopyDescriptionCallBack copyDescription;
    CFEqualCallBack equal;
};

// Data symbols. The booleans are immortal objects: releasing them does nothing.
VINTELBAR_CF_API const CFBooleanRef kCFBooleanTrue;
VINTELBAR_CF_API const CFBooleanRef kCFBooleanFalse;
// The standard callbacks: containers created with them retain what they hold and compare keys
// by value. They are the only callbacks the containers accept.
VINTELBAR_CF_API const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
VINTELBAR_CF_API const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;
VINTELBAR_CF_API const CFArrayCallBacks kCFTypeArrayCallBacks;

// Objects and type ids. CFGetTypeID of a null reference is 0.
VINTELBAR_CF_API void CFRelease(CFTypeRef cf);
VINTELBAR_CF_API CFTypeID CFGetTypeID(CFTypeRef cf);
VINTELBAR_CF_API CFTypeID CFNullGetTypeID(void);
VINTELBAR_CF_API CFTypeID CFNumberGetTypeID(void);
VINTELBAR_CF_API CFTypeID CFBooleanGetTypeID(void);
VINTELBAR_CF_API CFTypeID CFStringGetTypeID(void);
VINTELBAR_CF_API CFTypeID CFDataGetTypeID(void);
VINTELBAR_CF_API CFTypeID CFDateGetTypeID(void);
VINTELBAR_CF_API CFTypeID CFDictionaryGetTypeID(void);
VINTELBAR_CF_API CFTypeID CFArrayGetTypeID(void);

// Numbers. CFNumberGetValue also reads a boolean (as 0 or 1). It writes the converted value and
// answers false when the conversion lost information (range or fraction).
VINTELBAR_CF_API CFNumberRef CFNumberCreate(
    CFAllocatorRef allocator, CFNumberType theType, const void *valuePtr);
VINTELBAR_CF_API Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void *valuePtr);
VINTELBAR_CF_API CFNumberType CFNumberGetType(CFNumberRef number);

// Strings: UTF-8 in and out; lengths and ranges count UTF-16 code units. Invalid UTF-8 gives null.
VINTELBAR_CF_API CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8 *bytes,
    CFIndex numBytes, CFStringEncoding encoding, Boolean isExternalRepresentation);
VINTELBAR_CF_API CFIndex CFStringGetLength(CFStringRef theString);
// Converts the range into buffer (or only measures when buffer is null); returns the number of
// UTF-16 units converted and the bytes used. A unit that cannot be converted becomes lossByte,
// or ends the conversion when lossByte is 0.
VINTELBAR_CF_API CFIndex CFStringGetBytes(CFStringRef theString, CFRange range,
    CFStringEncoding encoding, UInt8 lossByte, Boolean isExternalRepresentation, UInt8 *buffer,
    CFIndex maxBufLen, CFIndex *usedBufLen);

// Data.
VINTELBAR_CF_API CFDataRef CFDataCreate(
    CFAllocatorRef allocator, const UInt8 *bytes, CFIndex length);
VINTELBAR_CF_API CFIndex CFDataGetLength(CFDataRef theData);
// Copies the range into buffer; a range outside the data copies nothing.
VINTELBAR_CF_API void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8 *buffer);

// Dates and time zones. A null time zone means UTC.
VINTELBAR_CF_API CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime at);
VINTELBAR_CF_API CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef theDate);
VINTELBAR_CF_API CFGregorianDate CFAbsoluteTimeGetGregorianDate(
    CFAbsoluteTime at, CFTimeZoneRef tz);
VINTELBAR_CF_API CFAbsoluteTime CFGregorianDateGetAbsoluteTime(
    CFGregorianDate gdate, CFTimeZoneRef tz);
VINTELBAR_CF_API CFTimeZoneRef CFTimeZoneCreateWithTimeIntervalFromGMT(
    CFAllocatorRef allocator, CFTimeInterval ti);
// Names: "UTC", "GMT", zone ids of the system's time-zone database and "UTC+hh:mm" forms.
VINTELBAR_CF_API CFTimeZoneRef CFTimeZoneCreateWithName(
    CFAllocatorRef allocator, CFStringRef name, Boolean tryAbbrev);

// Dictionaries keep their keys in insertion order.
VINTELBAR_CF_API CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator,
    CFIndex capacity, const CFDictionaryKeyCallBacks *keyCallBacks,
    const CFDictionaryValueCallBacks *valueCallBacks);
VINTELBAR_CF_API CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
VINTELBAR_CF_API const void *CFDictionaryGetValue(CFDictionaryRef theDict, const void *key);
// Does nothing on an immutable dictionary or with a null key or value.
VINTELBAR_CF_API void CFDictionarySetValue(
    CFMutableDictionaryRef theDict, const void *key, const void *value);
VINTELBAR_CF_API void CFDictionaryGetKeysAndValues(
    CFDictionaryRef theDict, const void **keys, const void **values);

// Arrays.
VINTELBAR_CF_API CFMutableArrayRef CFArrayCreateMutable(
    CFAllocatorRef allocator, CFIndex capacity, const CFArrayCallBacks *callBacks);
VINTELBAR_CF_API CFIndex CFArrayGetCount(CFArrayRef theArray);
// Null for an index outside the array.
VINTELBAR_CF_API const void *CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
// Does nothing on an immutable array or with a null value.
VINTELBAR_CF_API void CFArrayAppendValue(CFMutableArrayRef theArray, const void *value);

// Property lists in XML (100) and binary (200) form. Keyed-archiver UIDs are values of their own
// type; in XML they are written as single-key "CF$UID" dictionaries and read back as UIDs. The
// error slot, when given, always receives null.
VINTELBAR_CF_API CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator,
    CFPropertyListRef propertyList, CFPropertyListFormat format, CFOptionFlags options,
    CFErrorRef *error);
VINTELBAR_CF_API CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator,
    CFDataRef data, CFOptionFlags options, CFPropertyListFormat *format, CFErrorRef *error);

// Ours, for tests: the number of objects alive (created and not yet destroyed).
VINTELBAR_CF_API CFIndex vintelbar_cf_live_objects(void);
