#include "androidkikdb.h"
#include "common.h"
#include "ioskikdb.h"
#include "itemmodelmain.h"
#include "kiklocaldb.h"
#include "mainwindow.h"
#include "messagebox.h"

#include <QFileInfo>
#include <exception>

namespace {

constexpr char kLocalDbFile[] = "quillmarten-kik.db";
constexpr char kAndroidKikDb[] = "apps/kik.android/db/kikDatabase.db";

// The folders directly inside dataDir()/name, by name; none when that folder is missing (it is
// not created: the program never writes there).
QFileInfoList keptCopyFolders(const QString &name)
{
    const QDir dir(dataDir().absoluteFilePath(name));
    if (!dir.exists())
        return {};
    return dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// Where the pictures taken out of a kept iPhone copy's attachment lists go: the copy itself is
// never written, so they live in the cache, in a folder named by the copy's path.
QDir keptCopyThumbsDir(const QFileInfo &folder)
{
    return QDir(dataCacheDir().filePath(QStringLiteral("virtual_ios/")
        + md5Hex(folder.absoluteFilePath()) + QStringLiteral("/thumbs")));
}

// The error box's text for a kept copy that cannot be read: the copy's folder name first, so the
// user knows which one to look at. Both parts come from outside and are shown as they are.
QString keptCopyFailure(const QFileInfo &folder, const std::exception &e)
{
    return htmlEscape(folder.fileName() + QStringLiteral(": ") + QString::fromUtf8(e.what()));
}

} // namespace

void MainWindow::scanLocalDatabases()
{
    const QFileInfoList folders
        = localDatabasesDir().entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &folder : folders) {
        if (QFileInfo::exists(QDir(folder.absoluteFilePath()).filePath(kLocalDbFile)))
            treeModel->addLocalDb(folder.fileName());
    }
}

void MainWindow::scanKeptIOSCopies()
{
    for (const QFileInfo &folder : keptCopyFolders(QStringLiteral("virtual_ios"))) {
        // A kept copy has no device handle. Its identity would name a cache folder, so it is
        // made from the folder's path (a plain hexadecimal name) instead of being the path.
        IOSDevice device;
        device.deviceName = folder.fileName();
        device.udid = QStringLiteral("virtual_") + md5Hex(folder.absoluteFilePath());
        _IOSDeviceItemNode *node = treeModel->addIOSDevice(device, true);
        const QDir root(folder.absoluteFilePath());
        try {
            KikDataPtr data;
            // The program never writes a kept copy.
            if (QFileInfo::exists(root.filePath(kLocalDbFile))) {
                KikLocalDb db(root, KikLocalDb::OpenMode::ReadOnly);
                db.loadThrow(data);
            } else {
                IOSKikDb db(root, IOSKikDb::OpenMode::ReadOnly, keptCopyThumbsDir(folder));
                db.loadThrow(data);
            }
            node->data = data;
            treeModel->addChatNodes(node);
        } catch (const std::exception &e) {
            showError(keptCopyFailure(folder, e));
        }
    }
}

void MainWindow::scanKeptAndroidCopies()
{
    for (const QFileInfo &folder : keptCopyFolders(QStringLiteral("virtual_android"))) {
        AndroidDevice device;
        device.model = folder.fileName();
        device.uid = md5Hex(folder.absoluteFilePath());
        _AndroidDeviceItemNode *node = treeModel->addAndroidDevice(device, true);
        const QDir root(folder.absoluteFilePath());
        try {
            KikDataPtr data;
            if (QFileInfo(root.filePath(kAndroidKikDb)).isFile()) {
                // The program never writes a kept copy.
                AndroidKikDb db(root, QString(), AndroidKikDb::OpenMode::ReadOnly);
                db.loadThrow(data);
            } else {
                KikLocalDb db(root, KikLocalDb::OpenMode::ReadOnly);
                db.loadThrow(data);
            }
            node->data = data;
            treeModel->addChatNodes(node);
        } catch (const std::exception &e) {
            showError(keptCopyFailure(folder, e));
        }
    }
}
