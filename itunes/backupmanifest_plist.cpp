/*
 * Fills a backup's device information from the property list in its folder. The file is read whole
 * and parsed once; the device fields come from the Lockdown dictionary, while the date, encryption
 * flag and keybag bytes sit at the top level. The keybag is only stored here, for unlock() to
 * parse.
 */
#include "backupmanifest.h"
#include "cftype.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

void BackupManifest::loadManifestPlistThrow()
{
    const QString path = folder.absoluteFilePath(QStringLiteral("Manifest.plist"));
    if (!QFileInfo::exists(path))
        throw std::runtime_error((QStringLiteral("Cannot find ") + path).toUtf8().toStdString());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toUtf8().toStdString());
    const CFType plist = CFType::fromPlistData(file.readAll());
    file.close();

    const CFType lockdown = plist.value(QStringLiteral("Lockdown"));
    info.UniqueDeviceID = lockdown.value(QStringLiteral("UniqueDeviceID")).toQString();
    info.DeviceName = lockdown.value(QStringLiteral("DeviceName")).toQString();
    info.ProductType = lockdown.value(QStringLiteral("ProductType")).toQString();
    info.ProductVersion = lockdown.value(QStringLiteral("ProductVersion")).toQString();
    info.SerialNumber = lockdown.value(QStringLiteral("SerialNumber")).toQString();
    info.Date = plist.value(QStringLiteral("Date")).toDateTime();
    info.IsEncrypted = plist.value(QStringLiteral("IsEncrypted")).toBool(false);
    info.BackupKeyBag = plist.value(QStringLiteral("BackupKeyBag")).toByteArray();
    // Comes last because it needs the identifier and name just read: folder "abc-old", UDID "abc"
    // and device "Phone" give "Phone-old".
    displayName = makeDisplayName(folder.dirName(), info.UniqueDeviceID, info.DeviceName);
}
