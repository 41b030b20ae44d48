#pragma once

#include "cachemanifestdb.h"

#include <QByteArray>
#include <QDir>
#include <QString>

class AfcClient;
class JobReporter;
class _AfcFileInfo;

// Copies phone files and folders into a local folder over an AfcClient, skipping files whose
// phone modification time matches the download cache. Progress goes to the job's reporter, whose
// `cancelled` flag stops a copy by throwing the integer -1 (also in the middle of a wait for the
// phone). Failures throw std::runtime_error with the user's text.
class IOSAfcCachedDownload
{
public:
    // ui may be null (no progress, never cancelled). Nothing is opened yet.
    IOSAfcCachedDownload(const QString &manifestDbPath, JobReporter *ui);

    // Copies the phone file `remote` (as stat or list described it) to localPath. Folders, other
    // kinds and empty records are skipped; with useCache an unchanged file whose local copy
    // exists is skipped too. A failed or cancelled copy leaves no local file and no cache row;
    // a failed local write keeps its partial file without a row.
    void downloadFileThrow(
        AfcClient &afc, const _AfcFileInfo &remote, const QString &localPath, bool useCache);
    // Copies the phone folder remoteDir and everything below it into a folder of the same name
    // (made safe as a local name) inside localParent. Nothing is written outside localParent;
    // folders more than 64 levels deep fail, and so does a folder or entry whose listing or
    // information the phone refuses for any other reason than "not found"
    // (AfcClient::listThrow).
    void downloadDirThrow(
        AfcClient &afc, const _AfcFileInfo &remoteDir, const QDir &localParent, bool useCache);

    JobReporter *ui;
    CacheManifestDb manifest;
    QByteArray buffer;

private:
    void downloadDirInsideThrow(AfcClient &afc, const _AfcFileInfo &remoteDir,
        const QString &localParent, const QString &root, int depth, bool useCache);
    void checkCancelThrow() const;
};
