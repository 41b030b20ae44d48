#pragma once

#include <QStringList>

// Every entry below root (hidden ones included), one line each, sorted: the relative path, then
// for a folder "dir" and its modification time (which changes when an entry is added or
// removed, even one removed again), for a file its size, modification time and SHA-1. Two
// snapshots are equal when nothing below root was created, removed or written.
QStringList folderSnapshot(const QString &root);

// Sets the modification time of root and of everything below it to a fixed time long past, so
// that a change made a moment later shows in folderSnapshot even where the file system's clock
// is coarse. Returns false when a time could not be set (never on a system it cannot do).
bool backdateFolder(const QString &root);

// Takes the write permission from root and everything below it (writable false), or gives it
// back to the owner. Returns false when a permission could not be set. A process running as
// root writes regardless: compare snapshots to see whether anything was written.
bool setTreeWritable(const QString &root, bool writable);
