/*
 * Takes the number from an installed reader or, when none is installed, from statvfs on the
 * current folder; the reader lives in one function-local static that both the query and the setter
 * reach.
 */
#include "volumeserial.h"

#include <sys/statvfs.h>

namespace {

Os::VolumeSerialReader &installedReader()
{
    static Os::VolumeSerialReader reader;
    return reader;
}

std::optional<quint32> fileSystemId()
{
    struct statvfs info
    {
    };
    if (::statvfs(".", &info) != 0)
        return std::nullopt;
    const auto id = static_cast<quint64>(info.f_fsid);
    // The cast keeps the low half: 0x0000000100000002 gives 2 ^ 1 = 3. Equal halves cancel to 0.
    const auto folded = static_cast<quint32>(id ^ (id >> 32));
    // Some file systems (tmpfs, overlays) report no id: that is no serial either.
    if (folded == 0)
        return std::nullopt;
    return folded;
}

} // namespace

namespace Os {

std::optional<quint32> volumeSerialNumber()
{
    if (const VolumeSerialReader &reader = installedReader())
        return reader();
    return fileSystemId();
}

VolumeSerialReader setVolumeSerialReader(VolumeSerialReader reader)
{
    VolumeSerialReader previous = std::move(installedReader());
    installedReader() = std::move(reader);
    return previous;
}

} // namespace Os
