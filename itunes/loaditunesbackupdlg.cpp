/*
 * Fills a list with the backups found under the default backup root and hands the one the user
 * picks to the caller. The constructor scans the folders, and readManifestPlist, which the
 * add-other link uses too, reads each plist, so a manifest enters the model only after that read
 * succeeded. The load button and a double click both end in btnLoadClicked, which takes the
 * manifest of the current row and accepts the dialog.
 */
#include "loaditunesbackupdlg.h"

#include "backupmanifest.h"
#include "common.h"
#include "filedialog.h"
#include "messagebox.h"
#include "ui_loaditunesbackupdlg.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QtDebug>
#include <exception>

namespace {

// Reads the Manifest.plist of manifest; on failure logs it, shows the error box and answers
// false.
bool readManifestPlist(BackupManifest &manifest, const QString &path)
{
    // Catching here keeps one unreadable backup from ending the constructor's scan: the loop goes
    // on with the next folder.
    try {
        manifest.loadManifestPlistThrow();
        return true;
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        qWarning().noquote() << text;
        // Folder names come from the disk: shown as text, never as markup.
        showError(QStringLiteral("load %1 error. %2").arg(htmlEscape(path), htmlEscape(text)));
        return false;
    }
}

} // namespace

LoadItunesBackupDlg::LoadItunesBackupDlg(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui_LoadItunesBackupDlg)
    , mover(this)
    , model(this)
{
    ui->setupUi(this);
    connect(ui->lbAddOther, &QLabel::linkActivated, this, &LoadItunesBackupDlg::btnAddOtherClicked);
    connect(ui->btnLoad, &QPushButton::pressed, this, &LoadItunesBackupDlg::btnLoadClicked);
    connect(ui->listBackups, &QTreeView::doubleClicked, this, &LoadItunesBackupDlg::btnLoadClicked);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setStyleSheet(::styleSheet()); // the application style sheet, not the widget's own
    ui->listBackups->setModel(&model);

    // Oldest folder first, so that backups of equal date are listed in the order they were made.
    const QDir root = defaultBackupRoot();
    const QFileInfoList folders
        = root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed);
    for (const QFileInfo &folder : folders) {
        const QDir dir(folder.absoluteFilePath());
        // A folder with only one of the two files is passed over without a message, unlike one
        // whose plist fails to read.
        if (!dir.exists(QStringLiteral("Manifest.mbdb"))
            || !dir.exists(QStringLiteral("Manifest.plist")))
            continue;
        const auto manifest = QSharedPointer<BackupManifest>::create(dir.absolutePath());
        if (readManifestPlist(*manifest, dir.absolutePath()))
            model.addBackup(manifest);
    }
    // Clears the current row, so no backup is preselected.
    ui->listBackups->setCurrentIndex(QModelIndex());
}

LoadItunesBackupDlg::~LoadItunesBackupDlg()
{
    delete ui;
}

void LoadItunesBackupDlg::btnLoadClicked()
{
    // The cast relies on the rows of this model being _BKItemNode objects.
    const auto *node = static_cast<const ItemModelLoadBk::_BKItemNode *>(
        AbsTreeItemModel::nodeFromIndex(ui->listBackups->currentIndex()));
    if (!node) {
        showWarning(tr("IDS_PLEASE_SELECT_ONE_ITUNES_BACKUP"));
        return;
    }
    // Set before accept(), so that the choice is in place when exec() returns.
    selected = node->manifest;
    accept();
}

void LoadItunesBackupDlg::btnAddOtherClicked(const QString &)
{
    const QString path = getExistingDirectory(nullptr, QString(), QDir::home().absolutePath());
    if (path.isEmpty())
        return;
    const auto manifest = QSharedPointer<BackupManifest>::create(path);
    // Comparing ids before the plist is read turns away a listed backup without loading it.
    const QString id = manifest->backupId();
    for (AbsTreeItemModel::_ItemNode *row : model.allNodes()) {
        if (static_cast<const ItemModelLoadBk::_BKItemNode *>(row)->manifest->backupId() == id) {
            showWarning(tr("IDS_LOAD_BK_EXISTS"));
            return;
        }
    }
    if (!readManifestPlist(*manifest, path))
        return;
    ItemModelLoadBk::_BKItemNode *node = model.addBackup(manifest);
    ui->listBackups->setCurrentIndex(model.indexFromNode(node));
}

void LoadItunesBackupDlg::resizeEvent(QResizeEvent *event)
{
    // 80 pixels are held back and the columns share the rest: a width of 1080 leaves 1000, split
    // into 400, 250 and 350.
    const int w = event->size().width() - 80;
    QHeaderView *header = ui->listBackups->header();
    header->resizeSection(0, int(0.40 * w));
    header->resizeSection(1, int(0.25 * w));
    header->resizeSection(2, int(0.35 * w));
}
