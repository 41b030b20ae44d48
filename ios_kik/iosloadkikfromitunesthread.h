#pragma once

#include "backupmanifest.h"
#include "jobreporter.h"

#include <QDir>
#include <QThread>

// The job that copies the messenger's container out of an opened backup (Manifest.plist and
// Manifest.mbdb read, the keybag unlocked when encrypted) into "com.kik.chat" of a cache folder,
// laid out as the iPhone load job lays out its mirror: "Documents" with the "kik.sqlite" files
// and the folders "attachments", "content_manager" and "profpix". Folders of the backup are
// followed only under plain names and every file lands inside the cache folder; other nodes are
// skipped. A cancel or a failure deletes the whole cache folder.
class IOSLoadKikFromiTunesThread : public QThread
{
    Q_OBJECT

public:
    // An empty cacheDir means "quillmarten-itunes_cache/<backup id>" in the private temporary
    // folder. Nothing is created here. manifest and ui are not owned and must outlive the job.
    IOSLoadKikFromiTunesThread(BackupManifest *manifest, JobReporter *ui, const QString &cacheDir,
        QObject *parent = nullptr);
    ~IOSLoadKikFromiTunesThread() override;

    QDir kikAppDir() const { return QDir(cacheDir.filePath(QStringLiteral("com.kik.chat"))); }
    // Copies node (and everything below it) into dir. Throws -1 on cancel and the extraction's
    // std::runtime_error.
    void cacheNodeThrow(const BackupManifest::_FileNode *node, const QDir &dir, bool force);

    BackupManifest *manifest;
    JobReporter *ui;
    QDir cacheDir;
    bool hasKikDb = false;

protected:
    void run() override;
};
