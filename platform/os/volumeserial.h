#pragma once

#include <QtGlobal>
#include <functional>
#include <optional>

// The serial number of the volume the program runs from, sent with the manual update check.
namespace Os {

// A stable 32-bit number of the file system that holds the current folder (on this system
// the file system id that statvfs reports, its two halves folded into one); nothing when it
// cannot be read or the file system reports no id.
std::optional<quint32> volumeSerialNumber();

// The one place that decides where the number comes from. Tests install a function that
// answers instead; an empty function restores the default. Returns the reader installed
// before. Not thread-safe: install before the code under test runs.
using VolumeSerialReader = std::function<std::optional<quint32>()>;
VolumeSerialReader setVolumeSerialReader(VolumeSerialReader reader);

} // namespace Os
