// iTunes backups on this computer as a source: the backup the user picks is opened (unlocked
// with its password when encrypted), the messenger's files are copied out of it into a private
// temporary folder, and its messages are backed up into a local database.
#include "backupmanifest.h"
#include "common.h"
#include "ioskikdb.h"
#include "iosloadkikfromitunesthread.h"
#include "itemmodelmain.h"
#include "loaditunesbackupdlg.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "passcodedlg.h"
#include "progressform.h"

#include <QDir>
#include <exception>

namespace {

// Removes the copy a backup load left (decrypted messages among it) when the launcher ends,
// and the folder of such copies once it is empty.
class CacheRemover
{
public:
    explicit CacheRemover(const QDir &cache)
        : m_cache(cache)
    {
    }
    ~CacheRemover()
    {
        removeDir(m_cache.absolutePath());
        QDir parent(m_cache.absolutePath());
        if (parent.cdUp())
            parent.rmdir(parent.absolutePath());
    }
    CacheRemover(const CacheRemover &) = delete;
    CacheRemover &operator=(const CacheRemover &) = delete;

private:
    QDir m_cache;
};

} // namespace

void MainWindow::loadItunesBackup(QString &name)
{
    QSharedPointer<BackupManifest> manifest;
    {
        LoadItunesBackupDlg dialog(this);
        if (dialog.exec() != QDialog::Accepted)
            return;
        manifest = dialog.selected;
    }
    if (!manifest)
        return;
    if (manifest->info.IsEncrypted) {
        PasscodeDlg dialog(manifest.data(), this);
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    try {
        manifest->loadManifestMbdbThrow();
    } catch (const std::exception &e) {
        showError(htmlEscape(QString::fromUtf8(e.what())));
        return;
    }

    ProgressForm progress(QString(), this);
    IOSLoadKikFromiTunesThread job(manifest.data(), &progress, QString(), this);
    const CacheRemover removeCache(job.cacheDir);
    // A cancel or a failure was reported by the job itself (or needs no word): only a run that
    // went through without the messenger's database means the backup holds none.
    if (!runJob(progress, job))
        return;
    if (!job.hasKikDb) {
        showError(QStringLiteral("Found no Kik data in your iTunes Backup."));
        return;
    }

    try {
        IOSKikDb db(job.kikAppDir());
        if (name.isEmpty())
            name = manifest->info.DeviceName + QStringLiteral("_Backup");
        KikDataPtr data;
        db.loadThrow(data);
        db.close();
        backupToLocalDb(name, data.messages());
    } catch (const std::exception &e) {
        showError(htmlEscape(QString::fromUtf8(e.what())));
    }
}

void MainWindow::miImportiTunes()
{
    QString name;
    loadItunesBackup(name);
}

void MainWindow::miImportiTunesToLocalDb()
{
    const AbsTreeItemModel::_ItemNode *node = currentTreeNode();
    if (!node || node->type != NodeLocalDb)
        return;
    QString name = node->text;
    loadItunesBackup(name);
}
