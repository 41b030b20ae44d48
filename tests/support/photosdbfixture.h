#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// One row of the phone's Photos library table ZGENERICASSET.
struct PhotoAsset
{
    QString uuid;
    QString directory; // below the media root, e.g. "DCIM/100APPLE"
    QString fileName;
    int kind = 0; // 0 photo, 1 video
    QVariant modificationDate; // seconds since 2001 as stored (the phone keeps a real); null: NULL
};

// Writes mediaFolder/"PhotoData/Photos.sqlite" as the phone keeps it (WAL mode, a "-shm"
// beside it), replacing the file and its side files there, straight through SQLite. The table
// ZGENERICASSET (with a few columns nobody reads) holds `assets` in the database file; the rows
// of walAssets are committed into "Photos.sqlite-wal" only and never checkpointed. Without
// walAssets there is no -wal. Returns SQLite's error, empty on success.
QString writePhotosDb(const QString &mediaFolder, const QList<PhotoAsset> &assets,
    const QList<PhotoAsset> &walAssets = {});
