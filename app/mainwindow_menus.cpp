/*
 * Builds the window's commands and decides which of them the user can reach. The menu bar and
 * toolbar share action objects kept in members, so createMenus must run before
 * enableToolbarActions, which dereferences them. The right-click menus are built anew for each
 * request from the type of the tree's current node and, for a chat, the type of its parent.
 * Transfers to an iPhone also depend on a count taken from the device branch of the tree model,
 * which must exist by then. The commands receive no node from the menus.
 */
#include "itemmodelmain.h"
#include "mainwindow.h"
#include "mytreeview.h"
#include "ui_mainwindow.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <memory>

namespace {

// Paths starting with ":" are looked up in the Qt resources built into the program, not on disk.
// They are read as Latin-1, so a resource name must keep to that character set.
QIcon icon(const char *path)
{
    return QIcon(QString::fromLatin1(path));
}

} // namespace

// The menu bar's three menus and the toolbar, which repeats six File commands through shared
// actions. The six shared actions start disabled; the selection of the tree enables them.
// No entry has a keyboard shortcut.
void MainWindow::createMenus()
{
    QMenu *file = ui->menuBar->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("menuFile"));
    // The File menu creates and owns the action; the member only borrows the pointer, as do the
    // five others. They stay valid as long as that menu lives.
    actBackupToolbar = file->addAction(
        icon(":res/backup.png"), tr("IDS_MI_BACKUP_TOOLBAR"), this, &MainWindow::miBackupToolbar);
    actA2iToolbar = file->addAction(
        icon(":res/a2i.png"), tr("IDS_MI_A2I_TOOLBAR"), this, &MainWindow::miA2iToolbar);
    actDb2iToolbar = file->addAction(
        icon(":res/db2i.png"), tr("IDS_MI_DB2I_TOOLBAR"), this, &MainWindow::miDb2iToolbar);
    file->addSeparator();
    actExportToolbar = file->addAction(
        icon(":res/export.png"), tr("IDS_MI_EXPORT_TOOLBAR"), this, &MainWindow::miExportToolbar);
    actPrintToolbar = file->addAction(
        icon(":res/print.png"), tr("IDS_MI_PRINT_TOOLBAR"), this, &MainWindow::miPrintToolbar);
    actDeleteToolbar = file->addAction(
        icon(":res/delete.png"), tr("IDS_MI_DELETE_TOOLBAR"), this, &MainWindow::miDeleteToolbar);
    file->addSeparator();
    file->addAction(icon(":res/open_db_folder.png"), tr("IDS_MI_OPEN_DB_FOLDER"), this,
        &MainWindow::miOpenDBFolder);
    file->addSeparator();
    // Leaves through the window's close event, so whatever handles or refuses a close applies here
    // as well.
    file->addAction(icon(":res/exit.png"), tr("IDS_MI_EXIT"), this, &QWidget::close);
    // No source has been examined yet, so the state must match what enableToolbarActions gives for
    // no source. One call per action is enough for both the menu entry and the toolbar button.
    for (QAction *action : { actBackupToolbar, actA2iToolbar, actDb2iToolbar, actExportToolbar,
             actPrintToolbar, actDeleteToolbar })
        action->setEnabled(false);

    QMenu *tools = ui->menuBar->addMenu(QStringLiteral("Tools"));
    tools->setObjectName(QStringLiteral("menuTools"));
    tools->addAction(
        icon(":res/check-update.png"), tr("IDS_MI_CHECK_UPDATE"), this, &MainWindow::miCheckUpdate);
    tools->addAction(
        icon(":res/clear-cache.png"), tr("IDS_CLEAR_CACHE"), this, &MainWindow::miClearCache);
    tools->addAction(icon(":res/connect-via-wifi.png"),
        QStringLiteral("Connect Android Phone via WiFi (Root Required)"), this,
        &MainWindow::miConnectWifi);

    QMenu *help = ui->menuBar->addMenu(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("menuHelp"));
    help->addAction(icon(":res/help.png"), tr("IDS_MI_HELP"), this, &MainWindow::miHelp);
    help->addAction(
        icon(":res/feedback.png"), tr("IDS_MI_FEEDBACK"), this, &MainWindow::miFeedback);
    help->addAction(icon(":res/about.png"), tr("IDS_MI_ABOUT"), this, &MainWindow::miAbout);

    QToolBar *bar = ui->mainToolBar;
    // Adding an existing action to a toolbar does not transfer ownership. New actions here would
    // need their own enabling and their own connections.
    bar->addAction(actBackupToolbar);
    bar->addAction(actA2iToolbar);
    bar->addAction(actDb2iToolbar);
    bar->addSeparator();
    bar->addAction(actExportToolbar);
    bar->addAction(actPrintToolbar);
    bar->addAction(actDeleteToolbar);

    // Both views ask for their menus on a right click.
    connect(
        ui->treeViewDS, &MyTreeView::createContextMenu, this, &MainWindow::onMainTreeContextMenu);
    // The signal leads to a handler that looks at the tree, so the message list's menu depends on
    // the node selected there and not on the message under the mouse.
    connect(ui->treeViewSMS, &MyTreeView::createContextMenu, this, &MainWindow::onSMSContextMenu);
}

// Only the node type is passed on. Whether an iPhone is a kept copy or has a device handle is
// tested separately, where transferToIphone collects its possible targets.
int MainWindow::phoneCount(int type) const
{
    return treeModel->deviceRoot->countOfType(type);
}

// Returns a menu the caller must delete, or null when the node is null or has no commands. A chat
// is judged by its parent: under a local database it gets five entries, under an Android phone
// four, under an iPhone none.
QMenu *MainWindow::buildMainTreeContextMenu(AbsTreeItemModel::_ItemNode *node)
{
    if (!node)
        return nullptr;
    const bool iPhones = phoneCount(NodeIOSDevice) > 0;
    // The menu has no parent widget, so nothing else would free it. Holding it here lets the
    // branches that return null discard it.
    auto menu = std::make_unique<QMenu>();
    switch (node->type) {
    case NodeRootLocalDb:
        menu->addAction(icon(":res/open_db_folder.png"), tr("IDS_MI_OPEN_DB_FOLDER"), this,
            &MainWindow::miOpenDBFolder);
        break;
    case NodeIOSDevice:
        menu->addAction(icon(":res/view-cache.png"), tr("View Cache Files"), this,
            &MainWindow::miViewIOSCacheFiles);
        break;
    case NodeAndroidDevice:
        menu->addAction(
            icon(":res/backup.png"), tr("IDS_MI_BACKUP_ALL"), this, &MainWindow::miBackupAll);
        // addAction returns the new action, which allows the chained call. Without an iPhone the
        // entry stays visible but greyed out.
        menu->addAction(icon(":res/a2i.png"), tr("IDS_MI_A2I_ALL"), this, &MainWindow::miA2iAll)
            ->setEnabled(iPhones);
        menu->addAction(
            icon(":res/export.png"), tr("IDS_MI_EXPORT_ALL"), this, &MainWindow::miExportAll);
        menu->addAction(
            icon(":res/print.png"), tr("IDS_MI_PRINT_ALL"), this, &MainWindow::miPrintAll);
        menu->addAction(icon(":res/unmount.png"), tr("IDS_MI_UNMOUNT_DEVICE"), this,
            &MainWindow::miUnmoutDevice);
        menu->addAction(tr("View Cache Files"), this, &MainWindow::miViewAndroidCacheFiles);
        break;
    case NodeLocalDb:
        menu->addAction(icon(":res/db2i.png"), tr("IDS_MI_DB2I_ALL"), this, &MainWindow::miDb2iAll)
            ->setEnabled(iPhones);
        menu->addAction(
            icon(":res/export.png"), tr("IDS_MI_EXPORT_ALL"), this, &MainWindow::miExportAll);
        menu->addAction(
            icon(":res/print.png"), tr("IDS_MI_PRINT_ALL"), this, &MainWindow::miPrintAll);
        menu->addAction(
            icon(":res/delete.png"), tr("IDS_MI_DELETE_ALL"), this, &MainWindow::miDeleteAll);
        // QObject::tr searches the translation context "QObject"; a plain tr would search another
        // one and could miss the translated text.
        menu->addAction(QObject::tr("Export Messages to iTunes Backup"), this,
            &MainWindow::miExport2ITunesBKAll);
        break;
    case NodeChatSession:
        // The parent is tested for null before its type is read; a chat without a parent falls
        // through to the last branch and gets no menu.
        if (node->parent && node->parent->type == NodeAndroidDevice) {
            menu->addAction(
                icon(":res/backup.png"), tr("IDS_MI_BACKUP_CHAT"), this, &MainWindow::miBackupChat);
            menu->addAction(
                    icon(":res/a2i.png"), tr("IDS_MI_A2I_CHAT"), this, &MainWindow::miA2iChat)
                ->setEnabled(iPhones);
            menu->addAction(
                icon(":res/export.png"), tr("IDS_MI_EXPORT_CHAT"), this, &MainWindow::miExportChat);
            menu->addAction(
                icon(":res/print.png"), tr("IDS_MI_PRINT_CHAT"), this, &MainWindow::miPrintChat);
        } else if (node->parent && node->parent->type == NodeLocalDb) {
            menu->addAction(
                    icon(":res/db2i.png"), tr("IDS_MI_DB2I_CHAT"), this, &MainWindow::miDb2iChat)
                ->setEnabled(iPhones);
            menu->addAction(
                icon(":res/export.png"), tr("IDS_MI_EXPORT_CHAT"), this, &MainWindow::miExportChat);
            menu->addAction(
                icon(":res/print.png"), tr("IDS_MI_PRINT_CHAT"), this, &MainWindow::miPrintChat);
            menu->addAction(
                icon(":res/delete.png"), tr("IDS_MI_DELETE_CHAT"), this, &MainWindow::miDeleteChat);
            menu->addAction(QObject::tr("Export Messages with this contact to iTunes Backup"), this,
                &MainWindow::miExport2ITunesBKChat);
        } else {
            return nullptr;
        }
        break;
    default:
        return nullptr;
    }
    // Gives up ownership without deleting, so from here on the caller must free the menu.
    return menu.release();
}

// Works out the source first, then offers the commands for selected messages. With a chat of an
// Android phone current, the source is that phone and the menu has four entries; a local database
// gives five. As above, the caller owns the result, and null means no menu.
QMenu *MainWindow::buildSMSContextMenu(AbsTreeItemModel::_ItemNode *node)
{
    if (!node)
        return nullptr;
    // Stays null for node types that hold no messages, and becomes null for a chat without a
    // parent; the one check below covers both.
    AbsTreeItemModel::_ItemNode *source = nullptr;
    if (node->type == NodeIOSDevice || node->type == NodeAndroidDevice || node->type == NodeLocalDb)
        source = node;
    else if (node->type == NodeChatSession)
        source = node->parent;
    if (!source)
        return nullptr;
    const bool iPhones = phoneCount(NodeIOSDevice) > 0;
    auto menu = std::make_unique<QMenu>();
    if (source->type == NodeAndroidDevice) {
        menu->addAction(
            icon(":res/backup.png"), tr("IDS_MI_BACKUP_SEL"), this, &MainWindow::miBackup);
        menu->addAction(icon(":res/a2i.png"), tr("IDS_MI_A2I_SEL"), this, &MainWindow::miA2i)
            ->setEnabled(iPhones);
        menu->addAction(
            icon(":res/export.png"), tr("IDS_MI_EXPORT_SEL"), this, &MainWindow::miExport);
        menu->addAction(icon(":res/print.png"), tr("IDS_MI_PRINT_SEL"), this, &MainWindow::miPrint);
    } else if (source->type == NodeLocalDb) {
        menu->addAction(icon(":res/db2i.png"), tr("IDS_MI_DB2I_SEL"), this, &MainWindow::miDb2i)
            ->setEnabled(iPhones);
        menu->addAction(
            icon(":res/export.png"), tr("IDS_MI_EXPORT_SEL"), this, &MainWindow::miExport);
        menu->addAction(icon(":res/print.png"), tr("IDS_MI_PRINT_SEL"), this, &MainWindow::miPrint);
        menu->addAction(
            icon(":res/delete.png"), tr("IDS_MI_DELETE_SEL"), this, &MainWindow::miDelete);
        menu->addAction(QObject::tr("Export selected Messages to iTunes Backup"), this,
            &MainWindow::miExport2ITunesBKSel);
    } else {
        return nullptr; // an iPhone's messages have no commands here
    }
    return menu.release();
}

void MainWindow::onMainTreeContextMenu()
{
    // A null current node is passed on as it is, since the builder answers it with null. The
    // pointer deletes the menu when the handler ends.
    const std::unique_ptr<QMenu> menu(buildMainTreeContextMenu(currentTreeNode()));
    // exec runs its own event loop until the menu closes, and the chosen command runs inside it.
    // The tree may have changed by the time it returns, so no node is used afterwards.
    if (menu)
        menu->exec(QCursor::pos());
}

void MainWindow::onSMSContextMenu()
{
    const std::unique_ptr<QMenu> menu(buildSMSContextMenu(currentTreeNode()));
    if (menu)
        menu->exec(QCursor::pos());
}

// The six shared actions follow the current source: nothing for an iPhone or no source; an
// Android phone backs up, exports and prints (and transfers when an iPhone is there too); a
// local database exports, prints and deletes (and transfers when an iPhone is there).
void MainWindow::enableToolbarActions()
{
    // Clearing all six first means that each branch below only switches on what it allows, and
    // that the early return leaves nothing enabled from the previous source.
    for (QAction *action : { actBackupToolbar, actA2iToolbar, actDb2iToolbar, actExportToolbar,
             actPrintToolbar, actDeleteToolbar })
        action->setEnabled(false);
    const _AbsDBItemNode *node = currentSourceNode();
    if (!node)
        return;
    // The counts are read only at this moment, so this method has to run again when a phone joins
    // or leaves, not just when the selection changes. With one Android phone and no iPhone the
    // counts are 1 and 0 and the transfer stays off; with 1 and 1 it is on.
    const int iPhones = phoneCount(NodeIOSDevice);
    const int androids = phoneCount(NodeAndroidDevice);
    if (node->type == NodeAndroidDevice) {
        actBackupToolbar->setEnabled(true);
        actA2iToolbar->setEnabled(androids > 0 && iPhones > 0);
        actExportToolbar->setEnabled(true);
        actPrintToolbar->setEnabled(true);
    } else if (node->type == NodeLocalDb) {
        // Only the transfer depends on an iPhone; the other three work on the database alone.
        // Backup stays off, as cleared above.
        actDb2iToolbar->setEnabled(iPhones > 0);
        actExportToolbar->setEnabled(true);
        actPrintToolbar->setEnabled(true);
        actDeleteToolbar->setEnabled(true);
    }
}
