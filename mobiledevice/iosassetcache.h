#pragma once

#include "afcclient.h"
#include "iosafccacheddownload.h"
#include "iosassetdb.h"

#include <QString>

class IOSDevice;
class JobReporter;

// The photos and videos of a connected phone by asset identifier: a copy of the phone's Photos
// library database in the phone's cache folder (fetched once per object over the phone's file
// service) tells where an asset's file and thumbnail are, and single files are copied through
// the download cache "iphone.asset.manifest.db" of that folder. Used on one thread, which owns
// the file-service connection.
class IOSAssetCache
{
public:
    // Neither device nor ui is owned; both must outlive the object. ui receives the copier's
    // progress lines and its cancel flag stops a copy (null: no progress, never cancelled).
    // Nothing touches the phone. Throws std::runtime_error when the device's UDID cannot name a
    // cache folder.
    IOSAssetCache(IOSDevice *device, JobReporter *ui);
    // Closes the connection; the download cache commits.
    ~IOSAssetCache();
    IOSAssetCache(const IOSAssetCache &) = delete;
    IOSAssetCache &operator=(const IOSAssetCache &) = delete;

    // Opens the file service (again after a failure: its std::runtime_error passes out) and, the
    // first time only, copies "/PhotoData/Photos.sqlite" and its -shm and -wal from the phone.
    // Failures of that copy, a cancel included, are swallowed: the queries then fail or read what
    // arrived, and no partly written file is left.
    void ensureDatabaseThrow();
    // Copies the asset's file (or thumbnail) to localPath, skipping an unchanged file copied
    // before; false, copying nothing, when the phone has no such file. Database errors,
    // copy errors and a look at the phone file that fails for any other reason than "not found"
    // (std::runtime_error) and a cancel (the integer -1) pass out.
    bool downloadAssetThrow(const QString &uuid, const QString &localPath);
    bool downloadThumbnailThrow(const QString &uuid, const QString &localPath);
    // Whether the database copy knows the asset.
    bool hasAssetThrow(const QString &uuid);

    IOSDevice *device;
    IOSAfcCachedDownload downloader;
    bool connected;
    bool downloaded;
    AfcClient afc;
    QString dbPath;
    IOSAssetDb db;

private:
    bool downloadThrow(const QString &remotePath, const QString &localPath);
};
