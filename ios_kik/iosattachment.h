#pragma once

#include "cftype.h"

#include <QByteArray>
#include <QDir>
#include <QHash>
#include <QString>

struct _KikMessage;

// The iPhone messenger keeps a content message's attachment outside its database: a property
// list (XML or binary) named by the content id in "Documents/attachments", and, for camera,
// gallery and video content, a keyed archive of metadata named the same in
// "Documents/content_manager/metadata_cache". These functions read both into the typed
// attachment hash every source of the program fills, and build the metadata archive that a
// transfer into an iPhone writes. The CoreFoundation library must be loaded.

// Fills message->app_id and message->attachment from root/"Documents/attachments/<content id>":
// "app-id" becomes app_id; each {key, val} of "extra" "extra:<key>"; each {name, value} of
// "string" "string:<name>"; each {name, value (data)} of "image" "image:<name>", whose value
// is the name of the file in `thumbs` (created when missing) that holds the bytes (the dashed
// MD5 of the bytes, so a picture shared by several messages is stored once; a non-empty file is
// never rewritten); "uri" a list of string hashes. A camera, gallery or video attachment without
// "string:file-url" takes it from the metadata archive's "fileURL". A missing or unreadable
// list, or a content id that is not a plain file name, leaves the message as it is. Nothing
// else is written. Never throws.
void loadIosAttachment(const QDir &root, const QDir &thumbs, _KikMessage *message);

// The keys and values of a keyed archive of one dictionary: "$objects"[1] is the dictionary
// record with n "NS.keys"; objects 2..n+1 are the keys and n+2..2n+1 the values, read by position
// as text. Empty when the file cannot be read, holds no such record, or is too short for the
// positions its record names.
QHash<QString, QString> keyedArchiveToHash(const QString &path);
QHash<QString, QString> keyedArchiveToHash(const CFType &archive);
// The same for property-list bytes.
QHash<QString, QString> keyedArchiveDataToHash(const QByteArray &bytes);

// The metadata archive of a message's content, made from the template
// ":/res/ios_meta_cache_demo.plist" with the content id, app id and file URL of the message in
// place of the template's: a new, owned dictionary; a null value when the template cannot be read.
// Write it with toPlistData(200).
CFType iosMetadataCacheDictionary(const _KikMessage *message);
