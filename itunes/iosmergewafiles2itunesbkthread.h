#pragma once

#include <QList>
#include <QString>
#include <QThread>

class BackupManifest;
class JobReporter;

// The job that puts local files into a backup folder that is not encrypted, as if the phone
// had backed them up: each file goes into the folder under its hashed name, its Manifest.mbdb
// records are created or refreshed, and Manifest.mbdb is written anew.
//
// The change is staged: every copy is first written to a temporary file beside its target,
// the new Manifest.mbdb likewise, and only after the last item are the copies renamed over
// their targets, Manifest.mbdb last. A stop (cancel or error) removes the temporary files, so
// the backup is either wholly merged or left exactly as it was. A backup marked encrypted is
// refused before anything is read or written.
class IOSMergeWAFiles2iTunesBKThread : public QThread
{
    Q_OBJECT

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

    // manifest (only its folder and its encrypted mark are used) and ui are not owned and
    // must outlive the job; the items are copied.
    IOSMergeWAFiles2iTunesBKThread(BackupManifest *manifest, const QList<_FileItem> &files,
        JobReporter *ui, QObject *parent = nullptr);
    ~IOSMergeWAFiles2iTunesBKThread() override;

    BackupManifest *manifest;
    QList<_FileItem> files;
    JobReporter *ui;

protected:
    void run() override;

private:
    // Throws std::runtime_error with the user-facing text of a failure, or the integer -1 on
    // cancel; in both cases the backup folder is as it was.
    void mergeThrow();
};
