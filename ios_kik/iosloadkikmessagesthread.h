#pragma once

#include "afcclient.h"
#include "iosafccacheddownload.h"
#include "iosdevice.h"
#include "jobreporter.h"

#include <QDir>
#include <QThread>
#include <memory>

// The job that copies the messenger's app container from a connected iPhone (through
// house_arrest) into the phone's cache folder: "Documents/kik.sqlite" with its -shm, -wal and
// -journal always whole, the media folders "profpix", "attachments" and "content_manager" through
// the download cache (unchanged files are not copied again). Only what the phone reports as not
// found is skipped: any other failure to read a file's or folder's information fails the job.
// A hot -journal the messenger left (it stopped in the middle of a change) is played back in the
// copy, never on the phone, so the copy is the database the messenger sees; when that fails or
// leaves an inconsistent file, or the copied journal cannot be read, the job fails and removes
// the copy. A journal whose first byte is zero holds nothing to undo: it is copied and left as
// it is. When the phone refuses house_arrest the job succeeds with `needBackup` set and copies
// nothing: the caller then goes through a backup.
class IOSLoadKikMessagesThread : public QThread
{
    Q_OBJECT

public:
    // Keeps a copy of the phone's record; `ui` is not owned and must outlive the job. Makes the
    // phone's cache folder; nothing touches the phone yet.
    IOSLoadKikMessagesThread(const IOSDevice &device, JobReporter *ui, QObject *parent = nullptr);
    // Commits the download cache and closes the phone connection.
    ~IOSLoadKikMessagesThread() override;

    IOSDevice device;
    JobReporter *ui;
    QDir dir; // the container mirror, set by run
    AfcClient afc;
    std::unique_ptr<IOSAfcCachedDownload> downloader; // null when the UDID names no folder
    bool needBackup = false;

protected:
    void run() override;
};
