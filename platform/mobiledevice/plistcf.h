#pragma once

#include "amdevice.h"

#include <plist/plist.h>
#include <string>

// Conversion between libplist nodes and objects of our CoreFoundation library (the instance the
// program loads). Both directions bound the nesting depth; nothing here throws.

// A new CoreFoundation object for node (owned by the caller); null for a null node, a node too
// deeply nested or a node kind that has no CoreFoundation form.
AMCFTypeRef cfFromPlist(plist_t node);
// A new plist node for value (owned by the caller, free with plist_free); null for null, for a
// value too deeply nested and for kinds a property list cannot hold.
plist_t plistFromCf(AMCFTypeRef value);
// The UTF-8 text of a CoreFoundation string; false when value is not a string.
bool cfStringUtf8(AMCFTypeRef value, std::string *out);
// A new CoreFoundation string (owned) holding the UTF-8 text.
AMCFTypeRef cfStringFromUtf8(const std::string &text);
// Releases an owned object; nothing for null.
void cfRelease(AMCFTypeRef value);
