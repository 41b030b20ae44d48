#pragma once

#include <QDir>
#include <QString>

struct archive;

// Android backup archives (".ab"): four header lines ("ANDROID BACKUP", version, compression
// flag, encryption name) followed by one zlib stream of a ustar tar archive. Only unencrypted
// archives are handled. Every failure is a std::runtime_error with a UTF-8 text.

// Unpacks the archive at `abPath` into `outDir`, creating folders as needed and replacing files
// of the same name. The header is read with a cap on each line: a file that ends (or runs on)
// before its fourth line ends throws "The backup file is not a complete Android backup.", a
// first line other than "ANDROID BACKUP" throws "The backup file is not an Android backup.",
// and an encryption line other than "none" throws "Your backup file is encrypted. Please backup
// again without entering a password.". The compressed stream is inflated to a private temporary
// file and the tar archive in it is read through once before anything is written into `outDir`:
// a stream that is damaged, cut short or inflates to nothing, and a tar archive that is damaged,
// cut inside an entry or holds no entry, throw `corruptMessage` and write nothing. Entries other
// than files and folders are skipped, and so are entries whose name is absolute or has an empty,
// "." or ".." part, or that would lead through a symbolic link; nothing is ever written outside
// `outDir`.
void extractAbFileThrow(const QString &abPath, const QDir &outDir, const QString &corruptMessage);

// Writes a new archive of every regular file under `sourceDir` (hidden ones included; folders
// get no entries, symbolic links and special files are left out) to `abPath`. The file is
// written under a temporary name and replaces `abPath` only when complete, so a failure leaves
// whatever stood there before.
void createAbFileThrow(const QDir &sourceDir, const QString &abPath);

// Adds the files of `sourceDir` and, depth first, of its subfolders to an open libarchive
// writer: files sorted by name, then subfolders sorted by name. `entryDir` is the path of
// `sourceDir` inside the archive as an absolute path ("/" for the top); entry names are
// relative UTF-8 paths. Every libarchive result is checked.
void addDirToArchiveThrow(struct archive *writer, const QDir &sourceDir, const QDir &entryDir);
