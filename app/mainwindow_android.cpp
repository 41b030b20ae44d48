// Android phones arriving in the tree of sources: over USB from the device monitor, or over
// WiFi from the Tools menu; each is connected, loaded behind the progress dialog and shown.
#include "androidconnectwithusbthread.h"
#include "androidkikdb.h"
#include "androidloadkikthread.h"
#include "androidrestorekikthread.h"
#include "datasourceselform.h"
#include "androidwifiform.h"
#include "common.h"
#include "itemmodelmain.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "mytreeview.h"
#include "progressform.h"
#include "ui_mainwindow.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <exception>

void MainWindow::androidDeviceConnected(AdbDevice device)
{
    if (!device.isOnline()) {
        showWarning(QStringLiteral("Can't connect to your Android Phone.<br/><br/>")
            + QStringLiteral("Please try the following:<br/><br/>")
            + QStringLiteral("1 If you are presented with the pop up to allow debugging with the "
                             "computer on your Android device screen. Please simply check "
                             "\"Always allow from this computer\" and then click \"OK\" to "
                             "finish.<br/><br/>")
            + QStringLiteral("2 Re-enable USB debugging on your Android Phone.<br/><br/>")
            + QStringLiteral("3 Restart your Android Phone.<br/><br/>")
            // adb's line is shown as text.
            + QStringLiteral("Error:") + htmlEscape(device.line));
    }
    bool ok = false;
    AndroidDevice connected;
    {
        ProgressForm progress(QString(), this);
        AndroidConnectWithUSBThread job(device.serial, &progress, this);
        ok = runJob(progress, job);
        connected = job.device;
    }
    if (ok)
        androidDeviceLoad(connected);
}

void MainWindow::androidDeviceLoad(AndroidDevice device)
{
    if (device.storage1.isEmpty()
        && !showQuestion(tr("IDS_ANDROID_NO_EXTERNAL_STORAGE_CANNOT_READ_MEDIA")))
        return;

    bool ok = false;
    int skipped = 0;
    {
        ProgressForm progress(QString(), this);
        AndroidLoadKikThread job(&device, QDir(privateTempDir()), true, &progress, this);
        if (androidLoadSetup)
            androidLoadSetup(job);
        ok = runJob(progress, job);
        skipped = job.skippedCount;
        // The archive holds the phone's private chats: it goes in every outcome.
        if (!job.abFile.isEmpty()
            && (QFileInfo::exists(job.abFile) || QFileInfo(job.abFile).isSymLink()))
            QFile::remove(job.abFile);
    }
    if (!ok)
        return;

    try {
        // The dialog's event loop ran: the phone's earlier node is looked up only now. Only a
        // connected phone's node with the same identity is replaced, never a kept copy.
        for (AbsTreeItemModel::_ItemNode *child : treeModel->deviceRoot->children) {
            if (child->type != NodeAndroidDevice)
                continue;
            auto *old = static_cast<_AndroidDeviceItemNode *>(child);
            if (old->kept || device.uid.isEmpty() || old->device.uid != device.uid)
                continue;
            ui->treeViewDS->setCurrentIndex(QModelIndex());
            clearChatView();
            treeModel->removeNode(old);
            break;
        }
        AndroidKikDb db(
            QDir(device.cacheDir().absoluteFilePath(QStringLiteral("ab-extract"))), QString());
        _AndroidDeviceItemNode *node = treeModel->addAndroidDevice(device);
        KikDataPtr data;
        db.loadThrow(data);
        node->data = data;
        treeModel->addChatNodes(node);
        selectTreeNode(node);
        db.close();
    } catch (const std::exception &e) {
        showError(htmlEscape(QString::fromUtf8(e.what())));
        return;
    }
    if (skipped > 0)
        showInformation(
            QStringLiteral("Loaded successfully and %1 attachments skipped.").arg(skipped));
}

void MainWindow::miConnectWifi()
{
    AndroidDevice device;
    {
        AndroidWIFIForm form(this);
        form.controlPort = wifiControlPort;
        if (form.exec() != QDialog::Accepted)
            return;
        device = form.device;
    }
    // The phone's earlier node goes only once the new load has succeeded.
    androidDeviceLoad(device);
}

void MainWindow::transferToAndroid(KikMessageList messages)
{
    const QModelIndex current = ui->treeViewDS->currentIndex();
    if (!current.isValid())
        return;
    // Held until the transfer is done: the source's node may go while the dialogs are open.
    const _AbsDBItemNode *sourceNode = currentSourceNode();
    const KikDataPtr hold = sourceNode ? sourceNode->data : KikDataPtr();

    // The source phone, compared by uid: never its own target.
    QString sourceUid;
    bool hasSource = false;
    const AbsTreeItemModel::_ItemNode *node = AbsTreeItemModel::nodeFromIndex(current);
    if (node && node->type == NodeChatSession && node->parent
        && node->parent->type == NodeAndroidDevice)
        node = node->parent;
    if (node && node->type == NodeAndroidDevice) {
        hasSource = true;
        sourceUid = static_cast<const _AndroidDeviceItemNode *>(node)->device.uid;
    }

    // Kept copies are no phone: never targets. A phone reached over WiFi has no serial and is one.
    QList<_DataSourceItem> candidates;
    for (AbsTreeItemModel::_ItemNode *child : treeModel->deviceRoot->children) {
        if (child->type != NodeAndroidDevice)
            continue;
        auto *phone = static_cast<_AndroidDeviceItemNode *>(child);
        if (phone->kept || (hasSource && phone->device.uid == sourceUid))
            continue;
        candidates.append(
            _DataSourceItem(QStringLiteral(":res/android.png"), phone->device.displayName(), phone));
    }
    AndroidDevice device;
    {
        DataSourceSelForm form(this);
        void *chosen = form.selectItem(
            QCoreApplication::translate("QObject", "IDS_SEL_ONE_ANDROID_DEVICE"), candidates);
        if (!chosen)
            return;
        // The dialog's event loop ran: the chosen node is used only if it is still in the tree.
        bool found = false;
        for (AbsTreeItemModel::_ItemNode *child : treeModel->deviceRoot->children) {
            if (child == chosen && child->type == NodeAndroidDevice) {
                device = static_cast<_AndroidDeviceItemNode *>(child)->device;
                found = true;
            }
        }
        if (!found)
            return;
    }
    const QDir cache = device.cacheDir();

    // Safety copy 1: the archive of the load's adb backup route. The 10 oldest are kept.
    const QDir archives(cache.absoluteFilePath(QStringLiteral("abfiles-before-restore")));
    QDir().mkpath(archives.absolutePath());
    {
        QFileInfoList files = archives.entryInfoList(
            { QStringLiteral("*.ab") }, QDir::Files | QDir::Hidden, QDir::Time);
        while (files.size() > 10)
            QFile::remove(files.takeFirst().absoluteFilePath());
    }

    bool ok = false;
    {
        ProgressForm progress(QString(), this);
        AndroidLoadKikThread job(&device, archives, true, &progress, this);
        if (androidLoadSetup)
            androidLoadSetup(job);
        ok = runJob(progress, job);
    }
    if (!ok)
        return;

    // Safety copy 2: the database files as fetched. The 10 newest by name are kept.
    const QDir copies(cache.absoluteFilePath(QStringLiteral("dbfiles-before-restore")));
    QDir().mkpath(copies.absolutePath());
    {
        QStringList names = copies.entryList(
            { QStringLiteral("*.dbdir") }, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        while (names.size() > 10)
            removeDir(copies.absoluteFilePath(names.takeFirst()));
    }
    const QDir copy(copies.absoluteFilePath(
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")) + ".dbdir"));
    QDir().mkpath(copy.absolutePath());
    const QDir fetched(cache.absoluteFilePath(QStringLiteral("ab-extract/apps/kik.android/db")));
    for (const QFileInfo &file : fetched.entryInfoList(QDir::Files | QDir::Hidden)) {
        const QString target = copy.absoluteFilePath(file.fileName());
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        QFile source(file.absoluteFilePath());
        if (!source.copy(target)) {
            showError(htmlEscape(
                QStringLiteral("Can not copy %1. %2").arg(file.absoluteFilePath(), source.errorString())));
            return;
        }
    }

    {
        ProgressForm progress(QString(), this);
        AndroidRestoreKikThread job(&device, messages, &progress, this);
        if (androidRestoreSetup)
            androidRestoreSetup(job);
        ok = runJob(progress, job);
    }
    if (!ok)
        return;

    // Only checks the copy the restore job sent to the phone.
    {
        ProgressForm progress(QString(), this);
        AndroidLoadKikThread job(&device, QDir(QDir::tempPath()), false, &progress, this);
        if (androidLoadSetup)
            androidLoadSetup(job);
        ok = runJob(progress, job);
    }
    if (!ok)
        return;

    try {
        // The dialogs' event loops ran: the target's node is found again by its uid.
        _AndroidDeviceItemNode *target = nullptr;
        for (AbsTreeItemModel::_ItemNode *child : treeModel->deviceRoot->children) {
            if (child->type != NodeAndroidDevice)
                continue;
            auto *phone = static_cast<_AndroidDeviceItemNode *>(child);
            if (!phone->kept && phone->device.uid == device.uid) {
                target = phone;
                break;
            }
        }
        if (!target)
            return;
        ui->treeViewDS->setCurrentIndex(QModelIndex());
        clearChatView();
        treeModel->removeChildren(target);
        AndroidKikDb db(QDir(cache.absoluteFilePath(QStringLiteral("ab-extract"))), QString());
        KikDataPtr data;
        db.loadThrow(data);
        target->data = data;
        treeModel->addChatNodes(target);
        selectTreeNode(target);
        db.close();
    } catch (const std::exception &e) {
        showError(htmlEscape(QString::fromUtf8(e.what())));
    }
}
