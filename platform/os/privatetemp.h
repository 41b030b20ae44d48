#pragma once

#include <QString>

namespace Os {

// The program's private temporary folder: "vintelbar-<user id>" under QDir::tempPath(), a
// real folder (not a symbolic link) owned by the current user with mode 0700. Created on the
// first call and again when something removed it since. When that name is taken by something
// the user does not own, or cannot be made private, a fresh uniquely named private folder is
// used for the rest of the run instead. Returns an absolute path; empty only when no private
// folder can be made at all. Thread-safe.
QString privateTempDir();

} // namespace Os
