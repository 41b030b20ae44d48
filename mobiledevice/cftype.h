#pragma once

#include "corefoundation.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSharedPointer>
#include <QString>

// Ownership record of one wrapped CoreFoundation object, shared by every CFType copy that wraps
// it. Its destructor releases ref when ref is set and owned.
struct _CFRef
{
    _CFRef(CFTypeRef ref, bool owned)
        : ref(ref)
        , owned(owned)
    {
    }
    ~_CFRef();
    _CFRef(const _CFRef &) = delete;
    _CFRef &operator=(const _CFRef &) = delete;

    CFTypeRef ref;
    bool owned;
};

// The program's representation of one CoreFoundation property-list value, converting to and
// from Qt values and property-list bytes. Every CoreFoundation call is looked up by name in the
// loaded library at the moment of the call; a missing entry point logs its name and the
// operation gives its fixed answer. Nothing here throws.
//
// Ownership: values from a "Create"/"Copy" function are owned and released with the last copy
// of the wrapper; values read out of a container (get, value, at, keys) are borrowed and valid
// only while the container lives: keep the container's wrapper, or take a deepCopy.
// Copies share the object (no retain). A dictionary or array wrapper also keeps alive every key,
// value and item set or appended through it (or a copy of it).
// Readers answer values of the wrong kind, and null values, with the fixed defaults noted.
class CFType
{
public:
    // Wraps nothing (a null value).
    CFType();
    CFType(CFTypeRef ref, bool owned);
    virtual ~CFType();

    static CFType fromBool(bool value); // the shared boolean constants, not owned
    static CFType fromNumber(qint8 value);
    static CFType fromNumber(qint16 value);
    static CFType fromNumber(qint32 value);
    static CFType fromNumber(qint64 value);
    static CFType fromNumber(float value);
    static CFType fromNumber(double value);
    static CFType fromNumber(long value); // as the platform's CFIndex
    static CFType fromString(const QString &text); // UTF-8; an empty text gives an empty string
    static CFType fromByteArray(const QByteArray &bytes);
    // The date's and time's fields as a UTC calendar date, to the whole second.
    static CFType fromDateTime(const QDateTime &dateTime);
    static CFType createDictionary(); // mutable, standard callbacks
    static CFType createArray(); // mutable, standard callbacks
    // An immutable value parsed from XML or binary property-list bytes; null when they do not
    // parse.
    static CFType fromPlistData(const QByteArray &bytes);
    // The same for a whole file; null when it cannot be read (or exceeds the parser's size cap).
    static CFType fromPlistFile(const QString &path);
    // An independent copy (owned) holding what the value's property-list form holds: integers as
    // 64-bit ones, reals as 64-bit reals, dates in whole seconds cut toward zero. Its containers
    // are new mutable ones, its texts and data new objects; a text or data held in several places
    // is copied once. Null for a null value and when the value cannot be written as a property
    // list.
    static CFType deepCopy(const CFType &value);

    CFTypeRef ref() const;
    CFTypeID typeId() const; // the null type id for a null value
    bool isNumber() const;
    bool isBoolean() const;
    bool isString() const;
    bool isData() const;
    bool isDate() const;
    bool isDictionary() const;
    bool isArray() const;

    int toInt(int defaultValue) const; // 32-bit; the default when not exact
    qint64 toInt64(qint64 defaultValue) const; // 64-bit
    double toDouble(double defaultValue) const; // 64-bit float
    bool toBool(bool defaultValue) const; // booleans only; a number gives the default
    int stringLength() const; // UTF-16 units; 0 when not a string
    QString toQString() const; // "" (never null) when not a string
    int dataLength() const; // 0 when not data
    QByteArray toByteArray() const; // null when not data or empty
    // A date's calendar fields in the given zone (UTC when null), labelled local time, whole
    // seconds; invalid when not a date. Fields in a local daylight-saving gap are kept as they
    // are, with the local standard offset, instead of being moved.
    QDateTime toDateTime(CFTimeZoneRef zone = nullptr) const;
    QDateTime toDateTime(int secondsFromGmt) const;
    QDateTime toDateTime(const QString &zoneName) const; // empty name: UTC
    // A scalar as text: strings as they are, numbers in decimal (reals with 6 significant
    // digits), booleans "1"/"0", dates as "ddd MMM d hh:mm:ss yyyy" (C locale, UTC fields),
    // data decoded as UTF-8; "" for containers and null.
    QString toString() const;

    int dictionaryCount() const;
    int arrayCount() const;
    CFType get(const CFType &key) const; // borrowed; null when absent or not a dictionary
    CFType value(const QString &key) const;
    CFType at(int index) const; // borrowed; null outside the array
    QList<CFType> keys() const; // borrowed, in the dictionary's order
    CFType plistData(int format) const; // owned data; format 100 XML, 200 binary
    QByteArray toPlistData(int format) const; // null when the value cannot be written

    // Writers change a mutable container and return this wrapper, so that calls chain; they do
    // nothing on a value of another kind. Key, value and item must wrap an object.
    CFType &set(const CFType &key, const CFType &value);
    CFType &setValue(const QString &key, const CFType &value);
    CFType &append(const CFType &item);

private:
    QDateTime toDateTimeIn(CFTypeRef zone) const;
    bool hasType(const char *typeIdFunction) const;

    // Destroyed in reverse order: the items, then the entries, then the record.
    QSharedPointer<_CFRef> m_ref;
    QMap<const _CFRef *, QPair<QSharedPointer<_CFRef>, QSharedPointer<_CFRef>>> m_entries;
    QList<QSharedPointer<_CFRef>> m_items;
};
