#pragma once

#include <QString>

// Copies the file from into a new file to. Returns false, leaving nothing at to, when to already
// exists or the copy fails: an existing file is never replaced. Much cheaper than QFile::copy
// (which goes through a temporary file) for the thousands of small pictures of an HTML export.
bool copyNewFile(const QString &from, const QString &to);
