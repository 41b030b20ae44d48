/*
 * Finds a phone's photos by asset identifier in two stages: the phone's library database is first
 * copied into the cache folder, then queried for a phone path, and the file at that path is copied
 * through the caching downloader. The public queries go through ensureDatabaseThrow first, which
 * opens the connection and makes the copy; two flags keep later calls from repeating either. The
 * same AfcClient serves the database copy and the asset copies.
 */
#include "iosassetcache.h"

#include "iosdevice.h"

#include <QFile>
#include <exception>

// The class declares dbPath before db, and members are built in declaration order, so dbPath holds
// its value when db is made from it. Keep that order.
IOSAssetCache::IOSAssetCache(IOSDevice *device, JobReporter *ui)
    : device(device)
    , downloader(
          device->cacheDir().absoluteFilePath(QStringLiteral("iphone.asset.manifest.db")), ui)
    , connected(false)
    , downloaded(false)
    , afc(device->device)
    , dbPath(device->cacheDir().absoluteFilePath(QStringLiteral("Photos.sqlite")))
    , db(dbPath)
{
}

IOSAssetCache::~IOSAssetCache()
{
    afc.close();
}

void IOSAssetCache::ensureDatabaseThrow()
{
    if (!connected) {
        afc.startThrow(QString());
        connected = true;
    }
    if (downloaded)
        return;

    // A side file left from an earlier copy must never meet a newer database file.
    QFile::remove(dbPath);
    QFile::remove(dbPath + QStringLiteral("-shm"));
    QFile::remove(dbPath + QStringLiteral("-wal"));

    static const char *const kFiles[][2] = {
        { "Photos.sqlite", "/PhotoData/Photos.sqlite" },
        { "Photos.sqlite-shm", "/PhotoData/Photos.sqlite-shm" },
        { "Photos.sqlite-wal", "/PhotoData/Photos.sqlite-wal" },
    };
    const QDir cache = device->cacheDir();
    QString current;
    try {
        for (const auto &file : kFiles) {
            // Set before the phone is asked, so the handler knows which file to remove. The first
            // failure ends the loop: if the -shm copy fails, Photos.sqlite stays and the -wal is
            // not tried.
            current = cache.absoluteFilePath(QLatin1String(file[0]));
            downloader.downloadFileThrow(
                afc, afc.statThrow(QLatin1String(file[1])), current, false);
        }
    } catch (...) {
        // The copy is attempted once; what failed is dropped (a failed local write would keep
        // its partial file), what arrived before it stays.
        QFile::remove(current);
    }
    downloaded = true;
}

bool IOSAssetCache::downloadThrow(const QString &remotePath, const QString &localPath)
{
    // IOSAssetDb answers with an empty path when there is no row or no thumbnail name.
    if (remotePath.isEmpty())
        return false;
    const _AfcFileInfo remote = afc.statThrow(remotePath);
    if (!remote.isFile())
        return false;
    downloader.downloadFileThrow(afc, remote, localPath, true);
    return true;
}

bool IOSAssetCache::downloadAssetThrow(const QString &uuid, const QString &localPath)
{
    ensureDatabaseThrow();
    return downloadThrow(db.assetPathThrow(uuid), localPath);
}

bool IOSAssetCache::downloadThumbnailThrow(const QString &uuid, const QString &localPath)
{
    ensureDatabaseThrow();
    return downloadThrow(db.thumbnailPathThrow(uuid), localPath);
}

bool IOSAssetCache::hasAssetThrow(const QString &uuid)
{
    ensureDatabaseThrow();
    return db.hasAssetThrow(uuid);
}
