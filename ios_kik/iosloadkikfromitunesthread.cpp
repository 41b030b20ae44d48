/*
 * Rebuilds the messenger's "Documents" folder in the cache from the file tree of an iTunes backup.
 * run finds the app's node, empties the old mirror and hands each wanted child to cacheNodeThrow,
 * which walks down the tree and extracts file by file. A cancel travels up as an int and a failure
 * as a std::exception, so run can tell them apart. Read hasKikDb only after the job has ended.
 */
#include "iosloadkikfromitunesthread.h"

#include "common.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtDebug>
#include <exception>

namespace {

QString tr(const char *key)
{
    return QCoreApplication::translate("IOSLoadKikFromiTunesThread", key);
}

// Looks at direct children only and returns the first match, or null; the node stays part of the
// manifest's tree.
const BackupManifest::_FileNode *childNamed(const BackupManifest::_FileNode *node, const QString &name)
{
    for (const BackupManifest::_FileNode *child : node->children) {
        if (child->name.compare(name, Qt::CaseInsensitive) == 0)
            return child;
    }
    return nullptr;
}

} // namespace

IOSLoadKikFromiTunesThread::IOSLoadKikFromiTunesThread(
    BackupManifest *manifest, JobReporter *ui, const QString &cacheDir, QObject *parent)
    : QThread(parent)
    , manifest(manifest)
    , ui(ui)
    , cacheDir(cacheDir.isEmpty()
              ? QDir(privateTempDir()).filePath(QStringLiteral("quillmarten-itunes_cache/") + manifest->backupId())
              : cacheDir)
{
}

IOSLoadKikFromiTunesThread::~IOSLoadKikFromiTunesThread() = default;

void IOSLoadKikFromiTunesThread::cacheNodeThrow(
    const BackupManifest::_FileNode *node, const QDir &dir, bool force)
{
    ui->postUpdateProgress(QString(), -1, tr("IDS_CACHING_BACKUP_FILE_%1").arg(node->name));
    // Tested at every node before anything is written for it; run catches the int and posts no
    // error.
    if (ui->cancelled)
        throw -1;
    // Names come from the backup: only plain names, and only inside the cache folder.
    const QString root = cacheDir.absolutePath();
    // A record of size 0 counts as a folder, but an empty file whose mode says so stays a file:
    // an empty "kik.sqlite-wal" made a folder would keep SQLite from opening the database.
    const bool regularFile = (node->record.mode & 0170000) == 0100000;
    // Mode 0100644 masked with 0170000 gives 0100000, a file even at size 0; 0040755 gives
    // 0040000, so isDir decides.
    if (node->record.isDir() && !regularFile) {
        const QString folder = dir.filePath(node->name);
        if (!isPlainName(node->name) || !isPathInside(root, folder)) {
            qWarning() << "skipping a backup folder with an unusable name";
            return;
        }
        dir.mkdir(node->name);
        for (const BackupManifest::_FileNode *child : node->children)
            cacheNodeThrow(child, QDir(folder), force);
        return;
    }
    // A file the manifest lists but the backup folder lacks is passed over, not treated as a
    // failure.
    if (!QFileInfo(manifest->folder.filePath(node->record.backupFileName())).isFile())
        return;
    const QString local = dir.filePath(validFileName(node->name));
    if (!isPlainName(validFileName(node->name)) || !isPathInside(root, local)) {
        qWarning() << "skipping a backup file with an unusable name";
        return;
    }
    // QFileInfo reports size 0 for a missing file too, so only a copy that holds bytes is kept.
    if (!force && QFileInfo(local).size() > 0)
        return;
    manifest->extractFileThrow(node, local);
}

void IOSLoadKikFromiTunesThread::run()
{
    hasKikDb = false;
    ui->postUpdateProgress(tr("IDS_LOADING_ITUNES_BACKUP"), 99, QString());
    const BackupManifest::_FileNode *app = nullptr;
    // The search goes on after a match, so with several such nodes the last one holding the app
    // counts.
    for (const BackupManifest::_FileNode *child : manifest->root.children) {
        if (child->name.compare(QLatin1String("Applications"), Qt::CaseInsensitive) != 0)
            continue;
        if (const BackupManifest::_FileNode *found = childNamed(child, QStringLiteral("com.kik.chat")))
            app = found;
    }
    if (!app) {
        ui->postErrorOccurred(QStringLiteral("Found no Kik data in your iTunes Backup. Please check if "
                                             "you have installed and verified Kik Messenger on your iPhone."));
        return;
    }
    cacheDir.mkpath(QStringLiteral("."));
    try {
        // Old files go first: SQLite would read a "-wal" left by an earlier load together with the
        // new database.
        const QDir documents(kikAppDir().filePath(QStringLiteral("Documents")));
        if (documents.exists())
            removeDir(documents.absolutePath());
        documents.mkpath(QStringLiteral("."));
        if (const BackupManifest::_FileNode *docs = childNamed(app, QStringLiteral("Documents"))) {
            for (const BackupManifest::_FileNode *child : docs->children) {
                // Media folders match by whole name in any case, the database files by a
                // case-sensitive prefix that takes in "kik.sqlite-wal".
                const QString &name = child->name;
                if (name.compare(QLatin1String("attachments"), Qt::CaseInsensitive) == 0
                    || name.compare(QLatin1String("content_manager"), Qt::CaseInsensitive) == 0
                    || name.compare(QLatin1String("profpix"), Qt::CaseInsensitive) == 0)
                    cacheNodeThrow(child, documents, false);
                else if (name.startsWith(QLatin1String("kik.sqlite")))
                    cacheNodeThrow(child, documents, true);
            }
        }
        // The job also succeeds without a usable database, so the caller has to look at this flag.
        hasKikDb = QFileInfo(documents.filePath(QStringLiteral("kik.sqlite"))).size() > 0;
        ui->postSucceed(QString());
    } catch (int) {
        removeDir(cacheDir.absolutePath());
    } catch (const std::exception &e) {
        removeDir(cacheDir.absolutePath());
        ui->postErrorOccurred(QString::fromUtf8(e.what()));
    }
}
