#pragma once

#include "sqlite_qt.h"

#include <QString>

// A local copy of the phone's Photos library database ("Photos.sqlite", table ZGENERICASSET),
// read by asset identifier (ZUUID). The file is opened on the first query and must exist by then
// (it is never created). Operations ending in Throw throw the wrapper's std::runtime_error (a
// missing or damaged copy).
class IOSAssetDb : public Sqlite3DB
{
public:
    // Keeps path; opens nothing.
    explicit IOSAssetDb(const QString &path);
    ~IOSAssetDb() override;

    // Opens path (an existing file, read and write) unless already open.
    void ensureOpenThrow();
    // Whether the table holds a row for uuid.
    bool hasAssetThrow(const QString &uuid);
    // The phone path "/<ZDIRECTORY>/<ZFILENAME>" of the asset's file; "" without a row.
    QString assetPathThrow(const QString &uuid);
    // The phone path of the asset's thumbnail: for a photo (ZKIND 0)
    // "/DCIM/.THMB/<t % 100>/<DCIM folder>___<ZFILENAME>.<t>" with t the modification time in
    // seconds since 1970 as a 32-bit number, for a video (ZKIND 1)
    // "/PhotoData/Metadata/DCIM/<DCIM folder>/<base name>.THM"; "" without a row, when ZDIRECTORY
    // does not end in a DCIM folder name ("<digits>APPLE", any case) or for another kind.
    QString thumbnailPathThrow(const QString &uuid);

    QString path;
};
