#pragma once

#include "devicenotify.h"

#include <QDir>
#include <QList>
#include <QString>

// The program's record of one connected iPhone (or of an iTunes backup used as a target, whose
// udid is "virtual_" + the backup's identifier and whose handle is null). A plain value, copied
// freely; it does not own the device handle.
class IOSDevice
{
public:
    IOSDevice();

    // Reads the five identity values of a connected phone (one lockdown session) into a new
    // record with handle device. Throws std::runtime_error with the session's text when the phone
    // cannot be asked, and "The iPhone reported an invalid device identifier." when its UDID is
    // not usable as a folder name (see isValidUdid).
    static IOSDevice fromDeviceThrow(AMDeviceRef device);

    // Whether udid may name a cache folder: 1 to 64 characters of hexadecimal digits and "-",
    // optionally after the prefix "virtual_" (records of iTunes backups).
    static bool isValidUdid(const QString &udid);

    // dataDir()/"ios_cache/<udid>", made with its missing parents when it does not exist. Throws
    // std::runtime_error when udid is not valid (nothing is created then).
    QDir cacheDir() const;
    // cacheDir()/"com.kik.chat", the mirror of the messenger's app container; the cache folder is
    // made as by cacheDir, the mirror folder itself is not.
    QDir kikCacheDir() const;

    // Checks, before a backup or a transfer, that the phone's iCloud backup (checkICloud) and the
    // encryption of its local backups (checkEncryption) are off. On a setting that is on, shows a
    // warning box with a picture of the setting and returns false; otherwise true. A phone that
    // cannot be asked counts as having both off. GUI thread only.
    bool checkBackupSettings(bool checkICloud, bool checkEncryption) const;

    // The numbers of productVersion ("9.3.1" gives 9, 3, 1).
    QList<int> versionNumbers() const;

    QString deviceName;
    QString udid;
    QString countryCode;
    QString productVersion;
    QString productType;
    AMDeviceRef device;
};
