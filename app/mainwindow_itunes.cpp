// iTunes backups on this computer, as a source and as a target. As a source: the backup the
// user picks is opened (unlocked with its password when encrypted), the messenger's files are
// copied out of it into a private temporary folder, and its messages are backed up into a local
// database. As a target: the messenger's files of a backup that is not encrypted are copied into
// a temporary mirror, the messages are written into the mirror's database, and the changed
// files are merged back into the backup.
#include "backupmanifest.h"
#include "common.h"
#include "iosdevice.h"
#include "ioskikdb.h"
#include "iosloadkikfromitunesthread.h"
#include "iosmergewafiles2itunesbkthread.h"
#include "iosrestorekikmsgthread.h"
#include "itemmodelmain.h"
#include "loaditunesbackupdlg.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "passcodedlg.h"
#include "progressform.h"

#include <QDir>
#include <exception>

namespace {

// Removes the copy of a backup's messenger files that a launcher made (decrypted messages among
// it when the backup is encrypted) when the launcher ends, and the folder of such copies once
// it is empty.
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

// Runs the backup chooser: the chosen backup, null when none was chosen.
QSharedPointer<BackupManifest> chooseBackup(QWidget *parent)
{
    LoadItunesBackupDlg dialog(parent);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selected;
}

// Reads the backup's file list; false, after the error box, when it cannot be read.
bool readFileList(BackupManifest &manifest)
{
    try {
        manifest.loadManifestMbdbThrow();
        return true;
    } catch (const std::exception &e) {
        showError(htmlEscape(QString::fromUtf8(e.what())));
        return false;
    }
}

} // namespace

void MainWindow::loadItunesBackup(QString &name)
{
    const QSharedPointer<BackupManifest> manifest = chooseBackup(this);
    if (!manifest)
        return;
    if (manifest->info.IsEncrypted) {
        PasscodeDlg dialog(manifest.data(), this);
        if (dialog.exec() != QDialog::Accepted)
            return;
    }
    if (!readFileList(*manifest))
        return;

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

void MainWindow::transferToItunesBackup(KikMessageList messages)
{
    // The messages belong to the current source's data set: held across the dialogs, during
    // which a phone may leave and take its node with it.
    const KikDataPtr hold = currentSourceData();
    const QSharedPointer<BackupManifest> manifest = chooseBackup(this);
    if (!manifest)
        return;
    if (manifest->info.IsEncrypted) {
        showWarning(QStringLiteral("Failed to export messages to iTunes backup because your "
                                   "current iTunes backup is encrypted."));
        return;
    }
    if (!readFileList(*manifest))
        return;

    // The backup stands in for the phone: its mirror is "ios_cache/virtual_<backup id>". The id
    // is a hash of the backup's path, so it always names one plain folder; cacheDir checks it.
    IOSDevice target;
    target.udid = QStringLiteral("virtual_") + manifest->backupId();
    QDir cache;
    try {
        cache = target.cacheDir();
    } catch (const std::exception &e) {
        showError(htmlEscape(QString::fromUtf8(e.what())));
        return;
    }
    // The mirror is a temporary copy of private messages: it goes on every ending, also when
    // the backup turns out to hold no messenger database (the backup itself keeps everything).
    const CacheRemover removeMirror(cache);

    {
        ProgressForm progress(QString(), this);
        IOSLoadKikFromiTunesThread job(manifest.data(), &progress, cache.absolutePath(), this);
        if (!runJob(progress, job))
            return;
        if (!job.hasKikDb) {
            showError(QStringLiteral("Found no Kik data in your iTunes Backup. Please check if you "
                                     "have installed and verified Kik Messenger on your iPhone."));
            return;
        }
    }

    QList<IOSMergeWAFiles2iTunesBKThread::_FileItem> files;
    int written = 0;
    {
        ProgressForm progress(QString(), this);
        IOSRestoreKikMsgThread job(target, messages, &progress, this);
        job.directMode = false;
        if (!runJob(progress, job))
            return;
        files = job.files;
        written = job.writtenCount;
    }

    ProgressForm progress(QString(), this);
    IOSMergeWAFiles2iTunesBKThread job(manifest.data(), files, &progress, this);
    if (runJob(progress, job))
        showInformation(
            QStringLiteral("Successfully transferred %1 messages to iPhone.").arg(written));
}
