#pragma once

#include "keybag.h"
#include "mbdb.h"

#include <QDateTime>
#include <QDir>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

// Called after every extracted chunk with the stored file's size, the bytes read so far and
// the caller's userData.
typedef void (*ExtractProgressFn)(qint64 total, qint64 done, int userData);

// The folder under which the computer keeps its device backups:
// <home>/AppData/Roaming/Apple Computer/MobileSync/Backup when <home>/AppData/Roaming exists,
// else the same below <home>/Application Data. The folder itself need not exist.
QDir defaultBackupRoot();

// One backup folder of a device: its device information from Manifest.plist, its file tree
// from Manifest.mbdb, its keybag and the extraction of single files. Reading happens on the
// GUI thread; afterwards one job thread at a time reads the tree and keybag. Nothing here
// shows UI; failures are std::runtime_error with a user-facing text.
class BackupManifest : public QObject
{
    Q_OBJECT

public:
    struct _BackupInfo
    {
        QString UniqueDeviceID;
        QString DeviceName;
        QDateTime Date;
        QString ProductType;
        QString ProductVersion;
        QString SerialNumber;
        bool IsEncrypted = false;
        QByteArray BackupKeyBag;
    };

    // One node of the file tree. Owns its children; the root and synthetic folders carry a
    // default record. A node is a folder when its record's isDir() is true.
    struct _FileNode
    {
        _FileNode(_FileNode *parent, const MbdbRecord &record, const QString &name);
        ~_FileNode();
        _FileNode(const _FileNode &) = delete;
        _FileNode &operator=(const _FileNode &) = delete;

        QString name;
        MbdbRecord record;
        _FileNode *parent;
        QList<_FileNode *> children;
    };

    // The empty manifest of a folder; nothing is read and the folder need not exist.
    explicit BackupManifest(const QString &folder, QObject *parent = nullptr);
    ~BackupManifest() override;
    BackupManifest(const BackupManifest &) = delete;
    BackupManifest &operator=(const BackupManifest &) = delete;

    // Reads Manifest.plist of the folder into info and sets displayName. Throws
    // "Cannot find <path>" when the file is missing, or its error string when it cannot be
    // opened (fields untouched). A file that is not a property list gives default fields.
    void loadManifestPlistThrow();

    // Builds the file tree and its views from Manifest.mbdb; does nothing once the root has
    // children. Throws what readMbdbThrow throws, and a clear "not supported" text for a
    // folder holding Manifest.db without Manifest.mbdb. Records whose domain or path has an
    // empty, "." or ".." component make no node.
    void loadManifestMbdbThrow();

    // Parses info.BackupKeyBag afresh (wiping keys of an earlier attempt) and unlocks it with
    // the password's UTF-8 bytes. False for a wrong password and for an unsupported keybag
    // (see unsupportedKeybagText). The password is neither kept nor logged.
    bool unlock(const QString &password);
    // Non-empty when the backup's keybag cannot be unlocked by this program whatever the
    // password; the text says so to the user.
    QString unsupportedKeybagText() const;

    // Copies the file of node to destPath (creating its folder), decrypting it when the
    // backup is encrypted and the file key unwraps, and gives it the record's mtime. The
    // copy is written under a temporary name and renamed into place when complete, so a
    // failure leaves no cut file at destPath. progress, when given, is called after every
    // chunk. Throws std::runtime_error: "can not open %1. %2", "can not create %1. %2",
    // "can not write %1. %2", "can not read %1. %2", "%1, POLARSSL_ERR_AES_INVALID_INPUT_LENGTH."
    // and "%1 is shorter than its recorded size.".
    void extractFileThrow(const _FileNode *node, const QString &destPath, int userData = 0,
        ExtractProgressFn progress = nullptr);

    // Lower-case hex MD5 of the UTF-8 of the folder's absolute path.
    QString backupId() const;

    _BackupInfo info;
    QString displayName;
    QDir folder;
    _FileNode root;
    _KeybagMaps keybag;

    QList<_FileNode *> cameraRollPictures;
    QList<_FileNode *> cameraRollVideos;
    QMap<QString, _FileNode *> cameraRollThumbnails;
    QMap<QString, _FileNode *> smsParts;
    QMap<QString, _FileNode *> smsAttachments;
    QMap<QString, _FileNode *> smsFiles;
    _FileNode *smsDb = nullptr;
    _FileNode *addressBookDb = nullptr;
    _FileNode *addressBookImagesDb = nullptr;
    _FileNode *notesDb = nullptr;
    _FileNode *calendarDb = nullptr;
    _FileNode *calendarExtrasDb = nullptr;
    _FileNode *recordingsDb = nullptr;
    _FileNode *voicemailDb = nullptr;
    _FileNode *safariBookmarksDb = nullptr;
    _FileNode *callHistoryDb = nullptr;
    _FileNode *callHistoryStoreData = nullptr;
    QMap<QString, _FileNode *> recordings;
    QMap<int, _FileNode *> voicemails;

    // The display name for a folder name and the device's UDID and name: the folder name
    // with the UDID replaced by the device name when it holds it; else the device name, "-"
    // and the folder name; the folder name alone when both are empty.
    static QString makeDisplayName(
        const QString &dirName, const QString &udid, const QString &deviceName);

private:
    void addToViews(_FileNode *node, const QString &domain, const QString &path);
};
