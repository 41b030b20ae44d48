// Messages of any loaded source written into the messenger's database on a connected iPhone:
// straight into the app's container when the phone lets the program in, otherwise merged into
// the phone's fresh backup, which the backup tool then restores to the phone.
#include "backupmanifest.h"
#include "common.h"
#include "datasourceselform.h"
#include "ioskikdb.h"
#include "iosmergewafiles2itunesbkthread.h"
#include "iosmobilebackupthread.h"
#include "iosmobilerestorethread.h"
#include "iosrestorekikmsgthread.h"
#include "itemmodelmain.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "progressform.h"
#include "settings.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <exception>

namespace {

// The maker's help page on turning Find My iPhone off, under the web host setting.
constexpr char kFindMyIPhoneGuide[] = "/guides/how-to-disable-find-my-iphone.html";

QString transferredText(int count)
{
    return QStringLiteral("Successfully transferred %1 messages to iPhone.").arg(count);
}

} // namespace

_IOSDeviceItemNode *MainWindow::connectedIPhoneNode(void *device) const
{
    if (!device)
        return nullptr;
    for (AbsTreeItemModel::_ItemNode *child : treeModel->deviceRoot->children) {
        if (child->type != NodeIOSDevice)
            continue;
        auto *node = static_cast<_IOSDeviceItemNode *>(child);
        if (!node->kept && node->device.device == device)
            return node;
    }
    return nullptr;
}

void MainWindow::transferToIphone(KikMessageList messages)
{
    const AbsTreeItemModel::_ItemNode *current = currentTreeNode();
    if (!current)
        return;
    // Held until the transfer is done: the source's node may go while the dialogs are open.
    const _AbsDBItemNode *sourceNode = currentSourceNode();
    const KikDataPtr hold = sourceNode ? sourceNode->data : KikDataPtr();

    // The source iPhone, compared by udid: never its own target.
    if (current->type == NodeChatSession && current->parent
        && current->parent->type == NodeIOSDevice)
        current = current->parent;
    const bool hasSource = current->type == NodeIOSDevice;
    const QString sourceUdid
        = hasSource ? static_cast<const _IOSDeviceItemNode *>(current)->device.udid : QString();

    // Kept copies have no device handle: only connected iPhones are offered.
    QList<_DataSourceItem> candidates;
    QList<IOSDevice> records;
    for (AbsTreeItemModel::_ItemNode *child : treeModel->deviceRoot->children) {
        if (child->type != NodeIOSDevice)
            continue;
        auto *phone = static_cast<_IOSDeviceItemNode *>(child);
        if (phone->kept || !phone->device.device || (hasSource && phone->device.udid == sourceUdid))
            continue;
        candidates.append(
            _DataSourceItem(QStringLiteral(":res/iphone.png"), phone->device.deviceName, phone));
        records.append(phone->device);
    }
    void *chosen = nullptr;
    {
        DataSourceSelForm form(this);
        chosen = form.selectItem(
            QCoreApplication::translate("QObject", "IDS_SEL_ONE_IOS_DEVICE"), candidates);
    }
    if (!chosen)
        return;
    // The launcher works on its own copy of the target's record (the chosen node may have gone
    // while the picker was open: its pointer is only compared, never followed).
    IOSDevice target;
    bool found = false;
    for (int i = 0; i < candidates.size() && !found; ++i) {
        if (candidates.at(i).data == chosen) {
            target = records.at(i);
            found = true;
        }
    }
    // Each dialog runs an event loop in which the target may leave: a phone no longer in the
    // tree is not worked on.
    if (!found || !connectedIPhoneNode(target.device))
        return;

    showInformation(tr("IDS_BEFORE_RESTORE_KIK_KILL_KIK_FIRST")
        + QStringLiteral("<br/><br/><img src=\":res/kill_kik.png\">"));
    if (!connectedIPhoneNode(target.device))
        return;
    bool needBackup = false;
    if (!iosDeviceLoad(target, needBackup) || !connectedIPhoneNode(target.device))
        return;

    int count = 0;
    QList<IOSMergeWAFiles2iTunesBKThread::_FileItem> files;
    {
        ProgressForm progress(QString(), this);
        IOSRestoreKikMsgThread job(target, messages, &progress, this);
        job.directMode = !needBackup;
        if (!runJob(progress, job))
            return;
        count = job.writtenCount;
        files = job.files;
    }

    if (!needBackup) {
        showInformation(transferredText(count));
        if (!connectedIPhoneNode(target.device))
            return;
        bool again = false;
        if (!iosDeviceLoad(target, again))
            return;
        reloadIPhoneNode(target);
        return;
    }

    showInformation(
        QStringLiteral(
            "Notes:<br/>1) If your iPhone is protected with a passcode, please enter your "
            "passcode on iPhone first.<br/>2) Please make sure you've turned off \"iCloud "
            "Backup\" on your iPhone.<br/>3) \"Find My iPhone\" must be disabled before "
            "restoring. Check <a href=\"%1\">detail</a>.")
            .arg(htmlAttributeEscape(Settings::webHost() + QLatin1String(kFindMyIPhoneGuide))));
    if (!target.checkBackupSettings(true, true) || !connectedIPhoneNode(target.device))
        return;

    const QDir backupRoot = iosBackupTempDir();
    BackupManifest manifest(QDir(backupRoot.absoluteFilePath(target.udid)).absolutePath());
    try {
        manifest.loadManifestPlistThrow();
        manifest.loadManifestMbdbThrow();
    } catch (const std::exception &e) {
        showError(htmlEscape(QString::fromUtf8(e.what())));
        return;
    }
    {
        ProgressForm progress(QString(), this);
        IOSMergeWAFiles2iTunesBKThread job(&manifest, files, &progress, this);
        if (!runJob(progress, job))
            return;
    }
    {
        // The phone restarts while its backup is restored: its node may go meanwhile, as for
        // any phone that leaves.
        ProgressForm progress(QString(), this);
        IOSMobileRestoreThread job(target, backupRoot, &progress, this);
        if (!runJob(progress, job))
            return;
    }
    showInformation(transferredText(count));
    iosDeviceDisconnected(target.device);
}

void MainWindow::reloadIPhoneNode(const IOSDevice &target)
{
    // The load's dialogs ran: the node is found again before the tree is touched.
    _IOSDeviceItemNode *node = connectedIPhoneNode(target.device);
    if (!node)
        return;
    // The panes may show a chat of the data set that goes.
    const AbsTreeItemModel::_ItemNode *current = currentTreeNode();
    if (current && (current == node || current->parent == node)) {
        ui->treeViewDS->setCurrentIndex(QModelIndex());
        clearChatView();
    }
    try {
        IOSKikDb db(target.kikCacheDir());
        treeModel->removeChildren(node);
        KikDataPtr data;
        db.loadThrow(data);
        node->data = data;
        treeModel->addChatNodes(node);
        db.close();
    } catch (const std::exception &e) {
        showError(htmlEscape(QString::fromUtf8(e.what())));
    }
}
