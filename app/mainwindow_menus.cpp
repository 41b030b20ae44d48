#include "mainwindow.h"
#include "itemmodelmain.h"
#include "ui_mainwindow.h"

#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

// The menu bar's three menus and the toolbar, which repeats six File commands through shared
// actions. The six shared actions start disabled; the selection of the tree enables them.
void MainWindow::createMenus()
{
    const auto icon = [](const char *path) { return QIcon(QString::fromLatin1(path)); };

    QMenu *file = ui->menuBar->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("menuFile"));
    actBackupToolbar = file->addAction(icon(":res/backup.png"), tr("IDS_MI_BACKUP_TOOLBAR"));
    actA2iToolbar = file->addAction(icon(":res/a2i.png"), tr("IDS_MI_A2I_TOOLBAR"));
    actDb2iToolbar = file->addAction(icon(":res/db2i.png"), tr("IDS_MI_DB2I_TOOLBAR"));
    file->addSeparator();
    actExportToolbar = file->addAction(icon(":res/export.png"), tr("IDS_MI_EXPORT_TOOLBAR"));
    actPrintToolbar = file->addAction(icon(":res/print.png"), tr("IDS_MI_PRINT_TOOLBAR"));
    actDeleteToolbar = file->addAction(icon(":res/delete.png"), tr("IDS_MI_DELETE_TOOLBAR"));
    file->addSeparator();
    file->addAction(icon(":res/open_db_folder.png"), tr("IDS_MI_OPEN_DB_FOLDER"));
    file->addSeparator();
    file->addAction(icon(":res/exit.png"), tr("IDS_MI_EXIT"), this, &QWidget::close);
    for (QAction *action : { actBackupToolbar, actA2iToolbar, actDb2iToolbar, actExportToolbar,
             actPrintToolbar, actDeleteToolbar })
        action->setEnabled(false);

    QMenu *tools = ui->menuBar->addMenu(QStringLiteral("Tools"));
    tools->setObjectName(QStringLiteral("menuTools"));
    tools->addAction(icon(":res/check-update.png"), tr("IDS_MI_CHECK_UPDATE"));
    tools->addAction(icon(":res/clear-cache.png"), tr("IDS_CLEAR_CACHE"));
    tools->addAction(icon(":res/connect-via-wifi.png"),
        QStringLiteral("Connect Android Phone via WiFi (Root Required)"));

    QMenu *help = ui->menuBar->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("menuHelp"));
    help->addAction(icon(":res/help.png"), tr("IDS_MI_HELP"));
    help->addAction(icon(":res/feedback.png"), tr("IDS_MI_FEEDBACK"));
    help->addAction(icon(":res/about.png"), tr("IDS_MI_ABOUT"));

    QToolBar *bar = ui->mainToolBar;
    bar->addAction(actBackupToolbar);
    bar->addAction(actA2iToolbar);
    bar->addAction(actDb2iToolbar);
    bar->addSeparator();
    bar->addAction(actExportToolbar);
    bar->addAction(actPrintToolbar);
    bar->addAction(actDeleteToolbar);
}

// The six shared actions follow the current source: nothing for an iPhone or no source; an
// Android phone backs up, exports and prints (and transfers when an iPhone is there too); a
// local database exports, prints and deletes (and transfers when an iPhone is there).
void MainWindow::enableToolbarActions()
{
    for (QAction *action : { actBackupToolbar, actA2iToolbar, actDb2iToolbar, actExportToolbar,
             actPrintToolbar, actDeleteToolbar })
        action->setEnabled(false);
    AbsTreeItemModel::_ItemNode *node
        = AbsTreeItemModel::nodeFromIndex(ui->treeViewDS->currentIndex());
    if (node && node->type == NodeChatSession)
        node = node->parent;
    if (!node)
        return;
    const int iPhones = treeModel->deviceRoot->countOfType(NodeIOSDevice);
    const int androids = treeModel->deviceRoot->countOfType(NodeAndroidDevice);
    if (node->type == NodeAndroidDevice) {
        actBackupToolbar->setEnabled(true);
        actA2iToolbar->setEnabled(androids > 0 && iPhones > 0);
        actExportToolbar->setEnabled(true);
        actPrintToolbar->setEnabled(true);
    } else if (node->type == NodeLocalDb) {
        actDb2iToolbar->setEnabled(iPhones > 0);
        actExportToolbar->setEnabled(true);
        actPrintToolbar->setEnabled(true);
        actDeleteToolbar->setEnabled(true);
    }
}
