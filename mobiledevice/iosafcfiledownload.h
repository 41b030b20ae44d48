#pragma once

#include <QByteArray>
#include <QString>

class AfcClient;
class JobReporter;

// Copies local files to phone paths over an AfcClient (the uploader), with progress lines to the
// job's reporter. A cancel is honoured on entry only: a file that started is finished or fails.
class IOSAfcFileDownload
{
public:
    // ui may be null (no progress, never cancelled).
    explicit IOSAfcFileDownload(JobReporter *ui);

    // Copies localPath to the absolute phone path remotePath, creating its folder when missing.
    // A missing local file or an empty remotePath does nothing; without overwrite a non-empty
    // phone file stays. Throws the integer -1 when cancelled and std::runtime_error on failure;
    // the phone is not touched when the local file cannot be read or remotePath is not a plain
    // absolute path.
    void uploadFileThrow(
        AfcClient &afc, const QString &localPath, const QString &remotePath, bool overwrite);

    JobReporter *ui;
    QByteArray buffer;
};
