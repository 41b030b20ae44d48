/*
 * Locates the default backup folder and holds what belongs to one backup folder: its display name,
 * its id, its tree of file nodes and its keybag. The key material lives in one member that unlock
 * refills and the destructor wipes.
 */
#include "backupmanifest.h"

#include <QCryptographicHash>

QDir defaultBackupRoot()
{
    const QDir home(QDir::homePath());
    const QString base = home.exists(QStringLiteral("AppData/Roaming"))
        ? home.filePath(QStringLiteral("AppData/Roaming"))
        : home.filePath(QStringLiteral("Application Data"));
    return QDir(QDir(base).filePath(QStringLiteral("Apple Computer/MobileSync/Backup")));
}

BackupManifest::_FileNode::_FileNode(
    _FileNode *parent, const MbdbRecord &record, const QString &name)
    : name(name)
    , record(record)
    , parent(parent)
{
}

BackupManifest::_FileNode::~_FileNode()
{
    // Each child deletes its own children in turn, so destroying the root, a plain member of the
    // manifest, frees the whole tree.
    qDeleteAll(children);
}

BackupManifest::BackupManifest(const QString &folder, QObject *parent)
    : QObject(parent)
    , folder(folder)
    , root(nullptr, MbdbRecord(), QString())
{
}

BackupManifest::~BackupManifest()
{
    wipeKeybagKeys(keybag);
}

QString BackupManifest::makeDisplayName(
    const QString &dirName, const QString &udid, const QString &deviceName)
{
    // Replacing an empty UDID would put the device name between every character.
    if (udid.isEmpty())
        return deviceName.isEmpty() ? dirName : deviceName + QLatin1Char('-') + dirName;
    // With UDID "abc" and device name "Phone", "abc-1" becomes "Phone-1", while "xyz" becomes
    // "Phone-xyz" below.
    if (dirName.contains(udid, Qt::CaseSensitive))
        return QString(dirName).replace(udid, deviceName, Qt::CaseSensitive);
    return deviceName + QLatin1Char('-') + dirName;
}

// Depends on the absolute path alone, so a moved backup folder gets another id.
QString BackupManifest::backupId() const
{
    return QString::fromLatin1(
        QCryptographicHash::hash(folder.absolutePath().toUtf8(), QCryptographicHash::Md5).toHex());
}

bool BackupManifest::unlock(const QString &password)
{
    // Wiped before the keybag is replaced, so a failed attempt also gives up keys from an earlier
    // unlock.
    wipeKeybagKeys(keybag);
    keybag = parseKeybag(info.BackupKeyBag);
    QByteArray utf8 = password.toUtf8();
    const bool ok = unlockKeybag(utf8, keybag);
    wipeBytes(utf8);
    return ok;
}

QString BackupManifest::unsupportedKeybagText() const
{
    return keybagUnsupportedText(parseKeybag(info.BackupKeyBag));
}
