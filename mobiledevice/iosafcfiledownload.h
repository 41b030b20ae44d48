#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

class AfcClient;
class JobReporter;

// Copies local files to phone paths over an AfcClient (the uploader), with progress lines to the
// job's reporter. A cancel is honoured on entry only: a file that started is finished or fails.
// The phone folders it has seen or made are remembered and not looked at again before the next
// file goes into them; when such a folder has gone, the open of the file fails, and the folder is
// then looked at (and made) again and the open retried, so a file goes where it went before.
class IOSAfcFileDownload
{
public:
    // ui may be null (no progress, never cancelled).
    explicit IOSAfcFileDownload(JobReporter *ui);

    // Copies localPath to the absolute phone path remotePath, creating its folder when missing.
    // A missing local file or an empty remotePath does nothing; without overwrite a non-empty
    // phone file stays. Throws the integer -1 when cancelled and std::runtime_error on failure
    // (also when the phone answers a look at the file or its folder with anything but "not
    // found"); the phone is not touched when the local file cannot be read or remotePath is not
    // a plain absolute path.
    void uploadFileThrow(
        AfcClient &afc, const QString &localPath, const QString &remotePath, bool overwrite);

    JobReporter *ui;
    QByteArray buffer;

private:
    // Makes folder unless the phone has it, and remembers it when it is there afterwards; true
    // when it was missing (whether or not it could be made). Throws AfcClient::statThrow's
    // failure.
    bool makeFolder(AfcClient &afc, const QString &folder);

    QSet<QString> m_folders; // phone folders seen or made by this uploader
};
