// iPhones arriving in the tree of sources: the messenger's container is copied from the phone, or
// through a fresh backup when the phone refuses that, and its chats are shown under a new node.
#include "backupmanifest.h"
#include "cftype.h"
#include "common.h"
#include "devicesession.h"
#include "iosloadkikfromitunesthread.h"
#include "iosloadkikmessagesthread.h"
#include "iosmobilebackupthread.h"
#include "ioskikdb.h"
#include "itemmodelmain.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "passcodedlg.h"
#include "progressform.h"
#include "ui_mainwindow.h"

#include <exception>

void MainWindow::iosDeviceConnected(void *device)
{
    m_iPhonesGone.remove(device);
    IOSDevice record;
    try {
        const QList<CFType> values = mobiledevice_copy_values_throw(static_cast<AMDeviceRef>(device),
            { QStringLiteral("UniqueDeviceID"), QStringLiteral("DeviceName"),
                QStringLiteral("MobileSubscriberCountryCode"), QStringLiteral("ProductVersion"),
                QStringLiteral("ProductType") },
            QString());
        record.udid = values.value(0).toQString();
        record.deviceName = values.value(1).toQString();
        record.countryCode = values.value(2).toQString();
        record.productVersion = values.value(3).toQString();
        record.productType = values.value(4).toQString();
        record.device = static_cast<AMDeviceRef>(device);
    } catch (const std::exception &e) {
        showError(QString::fromUtf8(e.what()));
        return;
    }
    // The UDID names the phone's cache folder: never join one that is not a plain identifier.
    if (!IOSDevice::isValidUdid(record.udid) || record.udid.startsWith(QLatin1String("virtual_"))) {
        showError(QStringLiteral("The iPhone reported an invalid device identifier."));
        return;
    }

    showInformation(QStringLiteral(
        "<p><b>Notes:</b></p><p><nobr><b>1.</b>  If your iPhone is protected with a passcode, "
        "please enter your passcode on iPhone first.</nobr></p><p><nobr><b>2.</b>  Please make "
        "sure you have installed and verified Kik on your iPhone.</nobr></p>"));
    bool needBackup = false;
    if (!iosDeviceLoad(record, needBackup))
        return;
    // The dialogs' event loops ran: a phone that left meanwhile gets no node.
    if (m_iPhonesGone.contains(device))
        return;

    try {
        IOSKikDb db(record.kikCacheDir());
        _IOSDeviceItemNode *node = treeModel->addIOSDevice(record);
        KikDataPtr data;
        db.loadThrow(data);
        node->data = data;
        treeModel->addChatNodes(node);
        selectTreeNode(node);
        db.close();
    } catch (const std::exception &e) {
        showError(htmlEscape(QString::fromUtf8(e.what())));
    }
}

bool MainWindow::iosDeviceLoad(const IOSDevice &device, bool &needBackup)
{
    needBackup = false;
    {
        ProgressForm progress(QString(), this);
        IOSLoadKikMessagesThread job(device, &progress, this);
        if (!runJob(progress, job))
            return false;
        needBackup = job.needBackup;
        // The job (its download cache) ends here, before the backup route may replace the
        // phone's cache folder.
    }
    if (!needBackup)
        return true;

    if (!device.checkBackupSettings(true, false))
        return false;
    QDir workDir;
    {
        ProgressForm progress(QString(), this);
        IOSMobileBackupThread job(device, &progress, this);
        if (!runJob(progress, job))
            return false;
        workDir = job.workDir();
    }

    BackupManifest manifest(QDir(workDir.absoluteFilePath(device.udid)).absolutePath());
    try {
        manifest.loadManifestPlistThrow();
        if (manifest.info.IsEncrypted) {
            PasscodeDlg dialog(&manifest, this);
            if (dialog.exec() != 1)
                return false;
        }
        manifest.loadManifestMbdbThrow();
    } catch (const std::exception &e) {
        showError(htmlEscape(QString::fromUtf8(e.what())));
        return false;
    }
    ProgressForm progress(QString(), this);
    IOSLoadKikFromiTunesThread job(&manifest, &progress, device.cacheDir().absolutePath(), this);
    return runJob(progress, job);
}
