#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

// Helpers every part of the program shares: where the program keeps its files, file names,
// digests, HTML escaping, folder removal and opening things on the desktop. None of them
// reports a failure; they hold no state except the cached data-folder path.

// The maker folder "QuillMarten" inside the user's data home (the XDG data home, normally
// ~/.local/share), as an absolute path. Creates nothing.
QString makerDataRoot();

// The folder named by the redirect file "<maker folder>/7D1F0C93B54E2A86F0B7C31D9E42A5F8.redirect"
// (its whole content as UTF-8 up to the first NUL byte, not trimmed), or "" when the file is
// missing, unreadable, larger than a path can be, or names no existing folder.
QString readDataDirRedirect();

// Writes folder into the redirect file (UTF-8, no terminator), replacing what it held. Does
// nothing when the file cannot be opened; the maker folder is not created.
void writeDataDirRedirect(const QString &folder);

// The data folder: "7D1F0C93B54E2A86F0B7C31D9E42A5F8" inside the redirect target, or inside
// the maker folder when there is no usable redirect. The path is decided by the first call and
// kept for the run; every call creates the folder when it is missing. Thread-safe.
QDir dataDir();

// For tests only: forgets the cached data-folder path, so that the next dataDir() decides it
// again (after the test changed the data home or the redirect file).
void resetDataDirCache();

// dataDir()/"local_databases" (one folder per local database), created when missing.
QDir localDatabasesDir();

// dataDir()/"cache"; not created.
QDir dataCacheDir();

// path when no file exists there; otherwise the first free "<base>(<n>)[.<suffix>]" in the
// same folder, n = 1, 2, …, where base is the name up to its first dot and suffix the part
// after its last dot ("a.tar.gz" gives "a(1).gz").
QString uniqueFilePath(const QString &path);
// The same search begun at `number` (0 is path itself, n is "<base>(<n>)"), for a caller that
// asks for one name again and again and knows the lower numbers are taken; `number` is set to
// the result's.
QString uniqueFilePath(const QString &path, qint64 &number);

// A file name that Windows accepts as well: a reserved device name (CON, PRN, AUX, CLOCK$,
// NUL, COM1-COM9, LPT1, as the part before the first dot, any case) becomes "$$<base>$$" plus
// ".<suffix>"; otherwise every \ / : * ? " < > | and line feed, carriage return and tab is
// removed and the result trimmed. The result may be empty, "." or "..": a caller that joins it
// to a folder checks it with isPlainName first.
QString validFileName(const QString &name);

// 32 lower-case hex digits of the MD5 of text's UTF-8 bytes.
QString md5Hex(const QString &text);

// 32 lower-case hex digits of the MD5 of data; with dashed, grouped 8-4-4-4-12 with "-"
// between the groups (36 characters).
QString md5HexOfBytes(const QByteArray &data, bool dashed = false);

// text with "&", "<", ">" replaced by their entities and "\n" by "<br/>", for element content.
// Quotes are left alone: not for attribute values.
QString htmlEscape(const QString &text);

// text with "&", "<", ">", '"' and "'" replaced by their entities, for a value inside a quoted
// HTML attribute. Every value taken from message data that goes into an attribute passes here.
QString htmlAttributeEscape(const QString &text);

// text as a tool tip (which takes anything that looks like markup for rich text) shows it
// literally: unchanged when it would be shown as plain text anyway, else escaped into a
// paragraph. Tool tips of names and texts from phones and databases pass here.
QString plainToolTip(const QString &text);

// Deletes folder with everything in it, hidden entries included. Symbolic links are removed
// as links and never followed, so nothing outside the folder is touched; when folder itself
// is a symbolic link, only the link is removed. Failures are silent: what cannot be deleted
// stays.
void removeDir(const QString &folder);

// Opens a local file or folder with the user's file manager or the file's program.
void openInExplorer(const QString &path);

// Opens a URL (http, https or file only; other schemes are refused and logged) or a local
// path with its program.
void shellOpen(const QString &target);

// True when name can be used as one file name inside a folder: not empty, not "." or "..",
// and free of "/", "\" and NUL. Every name taken from outside data (archive entries, backup
// paths, phone file names, content ids, device ids, database names) is checked with it before
// it is joined to a folder.
bool isPlainName(const QString &name);

// True when path, made absolute (a relative path is taken relative to root) and cleaned of
// "." and ".." segments, lies below root (itself made absolute and cleaned). root itself is
// not inside root. Works on the text only: symbolic links are not resolved, so a caller that
// writes also refuses to follow links it did not create.
bool isPathInside(const QString &root, const QString &path);

// The program's private temporary folder: a per-user folder with mode 0700 under
// QDir::tempPath(), created on first use. Temporary archives and copies of attachments go
// there and are removed after use.
QString privateTempDir();
