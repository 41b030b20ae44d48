/*
 * Builds the main window, connects its models and panes to its slots, starts the watch for phones
 * and takes phones that leave out of the tree. The constructor depends on its order: models, panes
 * and actions first, then the selection signals, the device watchers and the scans of the data
 * folder. Both kinds of phone leave by the same steps: the current index is dropped, the panes are
 * emptied and the node is removed. A time stored in a small file decides whether the constructor
 * also starts the version check.
 */
#include "mainwindow.h"

#include "adbdevice.h"
#include "androidmonitor.h"
#include "common.h"
#include "devicenotify.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "messagebox.h"
#include "mobiledeviceloader.h"
#include "settings.h"
#include "ui_mainwindow.h"
#include "version.h"

#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QToolButton>

namespace {

int usbTipsDelay = 10000;

} // namespace

void MainWindow::setUsbTipsDelay(int ms)
{
    usbTipsDelay = ms;
}

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui_MainWindow)
{
    ui->setupUi(this);
    setStyleSheet(::styleSheet()); // the application style sheet, not the widget's own

    connect(ui->btnSearchHandle, &QToolButton::pressed, this, &MainWindow::searchCotnact);
    connect(ui->txtHandleKeyword, &QLineEdit::returnPressed, this, &MainWindow::searchCotnact);
    connect(ui->btnSearchSMS, &QToolButton::pressed, this, &MainWindow::searchMessages);
    connect(ui->txtSMSKeyword, &QLineEdit::returnPressed, this, &MainWindow::searchMessages);

    ui->splitter->setSizes({ 200, 450, 350 });

    treeModel = new ItemModelMain(this);
    ui->treeViewDS->setModel(treeModel);

    smsModel = new ItemModelSms(this);
    ui->treeViewSMS->setModel(smsModel);
    QHeaderView *header = ui->treeViewSMS->header();
    header->resizeSection(0, 160);
    header->resizeSection(1, 50);
    header->resizeSection(2, 120);
    ui->treeViewSMS->setSortingEnabled(true);
    header->setSectionsMovable(false);
    header->setSortIndicator(0, Qt::AscendingOrder);
    // Connected after the indicator is set, so the initial date sorting does not run the slot.
    connect(
        header, &QHeaderView::sortIndicatorChanged, this, &MainWindow::onSMSSortIndicatorChanged);

    bubbleMgr.setWebView(ui->webViewSMS);

    setWindowTitle(productTitle());
    clearChatView();
    ui->lbChatImg->installEventFilter(this);
    createMenus();
    // Connected once the models, the panes and the actions exist: setting a model already
    // reports a selection change.
    connect(ui->treeViewDS, &MyTreeView::onSelectionChanged, this, &MainWindow::onMainTreeSelected);
    connect(ui->treeViewSMS, &MyTreeView::onSelectionChanged, this, &MainWindow::onSMSItemSelected);
    subscribeToIPhones();

    androidMonitor = new AndroidMonitor(this);
    // The queued connection below carries an AdbDevice through the meta-type system, so the type
    // is registered first.
    AdbDevice::registerMetaType();
    connect(androidMonitor, &AndroidMonitor::deviceDisconnected, this,
        &MainWindow::androidDeviceDisconnected);
    // Queued because the slot runs modal dialogs: the monitor's signal returns at once instead of
    // waiting for them to close.
    connect(androidMonitor, &AndroidMonitor::deviceConnected, this,
        &MainWindow::androidDeviceConnected, Qt::QueuedConnection);
    androidMonitor->startMonitor();
    if (usbTipsDelay >= 0)
        QTimer::singleShot(usbTipsDelay, this, &MainWindow::androidUsbTips);

    scanLocalDatabases();
    ui->treeViewDS->expand(treeModel->indexFromNode(treeModel->localDbRoot));
    scanKeptIOSCopies();
    scanKeptAndroidCopies();

    // The label of the advertising link: rich text only for the link the program builds from the
    // web service's reply; the link opens in the browser when it is a web page.
    lbAdvLink = new QLabel(this);
    lbAdvLink->setObjectName(QStringLiteral("lbAdvLink"));
    lbAdvLink->setTextFormat(Qt::RichText);
    lbAdvLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(lbAdvLink, &QLabel::linkActivated, this, &MainWindow::onAdvLinkActivated);
    ui->statusBar->addPermanentWidget(lbAdvLink);

    decideVersionCheck();
    if (m_wantsVersionCheck)
        startVersionCheck();
}

MainWindow::~MainWindow()
{
    // The subscription outlives the window: later notifications find no receiver.
    if (deviceNotifyContext.receiver == this)
        deviceNotifyContext.receiver = nullptr;
    // Replies that are still on their way find no window.
    delete m_network;
    m_network = nullptr;
    // Frees only the struct of pointers. The widgets and both models are children of the window
    // and go later, in the base class destructor.
    delete ui;
    ui = nullptr;
    // The monitor stops its loop and the adb server before any model or widget goes.
    delete androidMonitor;
    androidMonitor = nullptr;
}

void MainWindow::subscribeToIPhones()
{
    if (!mobiledevice_is_loaded())
        return;
    // The slots are given as strings, so the compiler does not notice when one of them is renamed.
    deviceNotifyContext = _DeviceNotifyContext(this, "iosDeviceConnected", "iosDeviceDisconnected");
    try {
        mobiledevice_subscribe_throw(&deviceNotifyContext);
    } catch (const std::exception &e) {
        showError(QString::fromUtf8(e.what()));
    }
}

void MainWindow::iosDeviceDisconnected(void *device)
{
    // Recorded before the lookup: a phone gets its node only after loading, so it can leave while
    // it has none.
    m_iPhonesGone.insert(device);
    _IOSDeviceItemNode *node = connectedIPhoneNode(device);
    if (!node)
        return;
    ui->treeViewDS->setCurrentIndex(QModelIndex());
    // currentChat and the bubble view's messages point into a node's data set without owning it,
    // so the panes let go of them before the node is removed.
    clearChatView();
    treeModel->removeNode(node);
}

void MainWindow::androidDeviceDisconnected(QString serial)
{
    for (AbsTreeItemModel::_ItemNode *child : treeModel->deviceRoot->children) {
        if (child->type != NodeAndroidDevice)
            continue;
        auto *node = static_cast<_AndroidDeviceItemNode *>(child);
        if (node->kept || node->device.id() != serial)
            continue;
        ui->treeViewDS->setCurrentIndex(QModelIndex());
        clearChatView();
        treeModel->removeNode(node);
        // Leaves the loop at once, since removeNode changes the list of children being walked.
        return;
    }
}

bool MainWindow::versionCheckDue(const QByteArray *lastCheckFile, const QDateTime &now)
{
    if (!lastCheckFile)
        return true;
    QByteArray text = *lastCheckFile;
    // Only the text before the first NUL byte counts: "1700000000", a NUL and leftover bytes still
    // read as 1700000000.
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text.truncate(nul);
    bool ok = false;
    const qint64 last = text.toLongLong(&ok, 10);
    if (!ok || last == 0)
        return true;
    // In seconds: an age of 86400 is not yet due, 86401 is, and a stored time 1000 seconds ahead
    // gives -1000, which is due.
    const qint64 age = now.toSecsSinceEpoch() - last;
    // A stored time later than now is due as well.
    return age < 0 || age > 86400;
}

void MainWindow::decideVersionCheck()
{
    QFile file(dataDir().absoluteFilePath(QStringLiteral("last-check-version-time")));
    QByteArray content;
    const bool readable = file.open(QIODevice::ReadOnly);
    // 64 bytes are ample, as a 64-bit number takes at most 20 characters with its sign. The file
    // is only read here; no new time is stored.
    if (readable)
        content = file.read(64);
    // An unreadable file goes in as null and counts as due, while an empty one fails the number
    // conversion with the same result. Without a web host there is no check either way.
    m_wantsVersionCheck
        = versionCheckDue(readable ? &content : nullptr, QDateTime::currentDateTime())
        && !Settings::webHost().isEmpty();
}
