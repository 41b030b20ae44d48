// Android phones arriving in the tree of sources: over USB from the device monitor, or over
// WiFi from the Tools menu; each is connected, loaded behind the progress dialog and shown.
#include "androidconnectwithusbthread.h"
#include "androidkikdb.h"
#include "androidloadkikthread.h"
#include "androidwifiform.h"
#include "common.h"
#include "itemmodelmain.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "mytreeview.h"
#include "progressform.h"
#include "ui_mainwindow.h"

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
        showError(QString::fromUtf8(e.what()));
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
