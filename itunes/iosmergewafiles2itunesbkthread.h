#pragma once

#include <QString>

// The job that puts local files into a backup folder that is not encrypted, as if the phone
// had backed them up. This header holds the record of one such file, which the iPhone restore
// job queues and the merge job consumes.
class IOSMergeWAFiles2iTunesBKThread
{
public:
    // One local file to go into a backup: its backup domain, the local file, its path inside
    // the domain without a leading "/" (stored as given) and whether a file already in the
    // backup is replaced.
    struct _FileItem
    {
        _FileItem() = default;
        _FileItem(const QString &domain, const QString &localPath, const QString &relativePath,
            bool overwrite)
            : domain(domain)
            , localPath(localPath)
            , relativePath(relativePath)
            , overwrite(overwrite)
        {
        }

        QString domain;
        QString localPath;
        QString relativePath;
        bool overwrite = false;
    };
};
