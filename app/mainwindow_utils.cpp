// The main window's small commands: the chat picture, folders and pages opened in the desktop's
// programs, the tip shown when no Android phone was found, removing a device node, clearing the
// caches and deleting a local database.
#include "androidmonitor.h"
#include "common.h"
#include "iosmobilebackupthread.h"
#include "itemmodelmain.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "settings.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

namespace {

// A page on the maker's web host; nothing is opened while no host is set.
void openWebPage(const char *page)
{
    const QString host = Settings::webHost();
    if (host.isEmpty()) {
        qInfo("open: no web host is set; \"%s\" not opened", page);
        return;
    }
    shellOpen(host + QLatin1String(page));
}

// True when `name` names an entry directly inside its folder: no separators, not "." or "..",
// not dots only.
bool isEntryName(const QString &name)
{
    return isPlainName(name) && name.count(QLatin1Char('.')) != name.size();
}

} // namespace

bool MainWindow::eventFilter(QObject *object, QEvent *event)
{
    if (ui && object == ui->lbChatImg && event->type() == QEvent::MouseButtonPress && currentChat
        && currentChat->user && !currentChat->user->is_group) {
        const QString photo = currentChat->user->photoPath;
        if (QFileInfo(photo).size() > 0) {
            // An earlier click's copy stays and is opened again.
            const QString target
                = QDir(privateTempDir()).absoluteFilePath(md5Hex(photo) + QStringLiteral(".jpg"));
            QFile::copy(photo, target);
            openInExplorer(target);
        }
    }
    return QMainWindow::eventFilter(object, event);
}

void MainWindow::miOpenDBFolder()
{
    openInExplorer(localDatabasesDir().absolutePath());
}

void MainWindow::miViewIOSCacheFiles()
{
    auto *node = currentTreeNode();
    if (!node || node->type != NodeIOSDevice)
        return;
    try {
        openInExplorer(static_cast<_IOSDeviceItemNode *>(node)->device.cacheDir().absolutePath());
    } catch (const std::exception &e) {
        // A kept copy has no device identity and so no cache folder.
        qWarning("view cache: %s", e.what());
    }
}

void MainWindow::miViewAndroidCacheFiles()
{
    auto *node = currentTreeNode();
    if (!node || node->type != NodeAndroidDevice)
        return;
    openInExplorer(static_cast<_AndroidDeviceItemNode *>(node)->device.cacheDir().absolutePath());
}

void MainWindow::miHelp()
{
    openWebPage("/vintelbar/help.html");
}

void MainWindow::miFeedback()
{
    openWebPage("/support.html");
}

void MainWindow::miHome()
{
    openWebPage("/vintelbar.html");
}

void MainWindow::androidUsbTips()
{
    if (androidMonitor && androidMonitor->hasConnectedDevices())
        return;
    const QString host = Settings::webHost();
    const QString manager = QDir(QCoreApplication::applicationDirPath())
                                .absoluteFilePath(QStringLiteral("QuillmartenDeviceManager.exe"));
    showInformation(QStringLiteral("<b>Android device not found.</b><br/><br/>")
        + QStringLiteral(
            "Want to connect Android device? If yes, please follow these steps:<br/><br/>")
        + QStringLiteral(
            "* Enable USB debugging on your Android device. <a href=\"%1\">How to</a>?<br/><br/>")
              .arg(host + QStringLiteral("/tutorial/enable-usb-debugging-on-android.html"))
        + QStringLiteral(
            "* Install USB driver software on your computer. <a href=\"%1\">How to</a>?<br/><br/>")
              .arg(host + QStringLiteral("/install-usb-driver-software-for-android.html"))
        + QStringLiteral("* Click <a href=\"file:///%1\">HERE</a> to run Quillmarten Device "
                         "Manager to try again.<br/><br/>")
              .arg(manager));
}

void MainWindow::miUnmoutDevice()
{
    auto *node = currentTreeNode();
    if (!node || (node->type != NodeIOSDevice && node->type != NodeAndroidDevice))
        return;
    ui->treeViewDS->setCurrentIndex(QModelIndex());
    clearChatView();
    treeModel->removeNode(node);
}

void MainWindow::miClearCache()
{
    // Fixed names inside the data folder; a link in their place is removed, never followed.
    removeDir(dataDir().absoluteFilePath(QStringLiteral("ios_cache")));
    removeIosBackupTempDir();
    removeDir(dataDir().absoluteFilePath(QStringLiteral("android_cache")));
    showInformation(tr("IDS_SUC_CLEAR_CACHE"));
}

void MainWindow::miDeleteAll()
{
    auto *node = currentTreeNode();
    if (!node || node->type != NodeLocalDb)
        return;
    if (!showQuestion(tr("IDS_CONFIRM_DEL_THIS_LOCALDB")))
        return;
    // Only an entry directly inside "local_databases" is deleted: a name such as ".." must never
    // lead the deletion elsewhere, and a link in its place goes as a link (removeDir never
    // follows one).
    const QDir databases = localDatabasesDir();
    if (isEntryName(node->text))
        removeDir(databases.absoluteFilePath(node->text));
    else
        qWarning("delete database: \"%s\" is not a database folder; nothing deleted",
            qUtf8Printable(node->text));
    ui->treeViewDS->setCurrentIndex(QModelIndex());
    clearChatView();
    treeModel->removeNode(node);
    showInformation(tr("IDS_DEL_LOCALDB_SUC"));
}

void MainWindow::selectTreeNode(AbsTreeItemModel::_ItemNode *node)
{
    const QModelIndex index = treeModel->indexFromNode(node);
    ui->treeViewDS->expand(index);
    // A persistent index: the tree may change before the queued call arrives.
    QTreeView *view = ui->treeViewDS;
    QMetaObject::invokeMethod(
        view,
        [view, target = QPersistentModelIndex(index)] {
            if (target.isValid())
                view->setCurrentIndex(target);
        },
        Qt::QueuedConnection);
}

KikDataPtr MainWindow::currentSourceData() const
{
    const _AbsDBItemNode *source = currentSourceNode();
    return source ? source->data : KikDataPtr();
}
