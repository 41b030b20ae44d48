#pragma once

#include <QDir>

// The work folder for device backups (the same folder for backup, merge and restore): the
// folder "__quillmarten_iosbk_temp" in a root that is chosen once and recorded as UTF-8 in
// "__quillmarten_iosbk_temp.path" of the data folder. A recorded absolute path is used whether or
// not it still exists. Otherwise the root is the mount point with the most space free among the
// writable block-device volumes where a probe folder can be made (the probe is removed again),
// else the data folder; the choice is recorded when the file can be written. The work folder
// itself is not created. A phone's backup is the folder named by its UDID inside it.
QDir iosBackupTempDir();

// Deletes the work folder with everything in it (links removed, never followed), then the file
// that records its place. Nothing is reported.
void removeIosBackupTempDir();
