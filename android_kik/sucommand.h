#pragma once

#include <QString>

class QIODevice;

// Root shell commands on a phone, run by the companion app over an open download or upload
// session (the "$sucmd:" conversation). Shared by the load and restore jobs; used on the
// session's own thread. The session's waits follow its thread's cancel scope and idle limit.

// Runs command as root on the phone and returns its exit code (a reply that is no number reads
// as 0). Logs the command and the code. Throws the protocol's exceptions.
int su_command(QIODevice *session, const QString &command);

// Copies source to target on the phone as root (dd) and makes the copy readable by everyone
// (chmod 777, whose code is ignored); returns dd's exit code, 0 when the copy worked. Both paths
// travel as quoted shell words (shellQuoteThrow). Throws as su_command does, and
// std::runtime_error, before anything is sent, for a path the shell cannot take.
int su_cpfile(QIODevice *session, const QString &source, const QString &target);

// Whether path exists on the phone, asked as root with the shell's "test -e" (path quoted as
// by shellQuoteThrow): exit code 0 means it is there, 1 that it is not. Throws
// std::runtime_error for any other code, and as su_command does.
bool su_existsThrow(QIODevice *session, const QString &path);

// text as one double-quoted word of the phone's shell: every double quote, backslash, dollar
// sign and backquote is preceded by a backslash, so that nothing in it can end the word or
// start another command. Throws std::runtime_error for a text holding a carriage return, a line
// feed or a NUL, which no command line can carry.
QString shellQuoteThrow(const QString &text);

// The folder root copies are staged in on the phone: storage1 + "/Kik/su", joined as text.
// Empty when storage1 is not a sound absolute path (storage1 comes from the phone, over WiFi
// from anyone who answers: it enters root commands only as such a path).
QString suFolderOf(const QString &storage1);

// True when text holds a control character (a line break, a NUL, ...).
bool hasControlCharacter(const QString &text);

// A name the program may give a file named after a phone's uid: the uid itself when it is made
// of letters, digits, ".", "_" and "-" only, else its MD5.
QString archiveNameOf(const QString &uid);
