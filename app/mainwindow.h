#pragma once

#include "abstreeitemmodel.h"
#include "adbdevice.h"
#include "androiddevice.h"
#include "companionapp.h"
#include "iosdevice.h"
#include "kikbubbleviewmgr.h"
#include "kikentity.h"

#include <QDateTime>
#include <QDir>
#include <QItemSelection>
#include <QMainWindow>
#include <QSet>
#include <functional>
#include <optional>

class AndroidLoadKikThread;
class AndroidRestoreKikThread;
class AndroidMonitor;
class ItemModelMain;
class ItemModelSms;
class KikLocalDb;
class _LocalDbItemNode;
class QAction;
class QLabel;
class QMenu;
class QNetworkAccessManager;
class QNetworkReply;
class QThread;
class QUrlQuery;
class ProgressForm;
class _AbsDBItemNode;
class _IOSDeviceItemNode;
class Ui_MainWindow;

// The program's one application window: the tree of sources (connected phones, kept device
// copies, local databases, each with its chats), the message list of the current chat, the
// conversation pane, the menus and the toolbar. It owns the models, the Android device monitor
// and, through Qt's parent ownership, every widget. GUI thread only.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Builds the window and its models, starts the device watchers and lists every local
    // database and kept device copy of the data folder (a copy that fails to load is reported
    // in the error box and stays in the tree without chats).
    explicit MainWindow(QWidget *parent = nullptr);
    // Stops the Android device monitor (and the adb server) before anything else goes.
    ~MainWindow() override;

    // Whether the daily version check is due, from the content of "last-check-version-time"
    // (null when the file is missing or unreadable) and the current time: not due only when the
    // file holds a number other than 0 that lies at most 86400 seconds before now.
    static bool versionCheckDue(const QByteArray *lastCheckFile, const QDateTime &now);
    // Whether this run asks the maker's web service for a newer version: the check is due and
    // the web host setting is not empty.
    bool wantsVersionCheck() const { return m_wantsVersionCheck; }

    // Test seam: how long after start the USB tip comes (default 10000 ms); negative: never.
    // Set before the window is built.
    static void setUsbTipsDelay(int ms);

    ItemModelMain *sourceModel() const { return treeModel; }
    ItemModelSms *messageModel() const { return smsModel; }

    KikBubbleViewMgr &bubbleView() { return bubbleMgr; }

    // Empties the chat panes: no current chat, an empty message list, "Messages: 0", no chat
    // picture or name.
    void clearChatView();
    // Shows one chat in both panes, or every message of `data` when chat is null ("All").
    void showChat(const KikDataPtr &data, _KikChat *chat);
    // The messages of the rows selected in the message list, in the selection model's order.
    KikMessageList selectedMessages() const;

    // Expands `node` and makes it current once the calling slot has returned (the selection
    // then loads and shows it).
    void selectTreeNode(AbsTreeItemModel::_ItemNode *node);
    // The data set of the current source (a phone or local database, or the parent of the
    // current chat); a new, empty one when there is none.
    KikDataPtr currentSourceData() const;

public slots:
    // A change of the tree's selection: enables the toolbar, loads a local database on its first
    // selection and shows the selected source or chat.
    void onMainTreeSelected(QItemSelection selected, QItemSelection deselected);
    // A row of the message list selected: the bubble view turns to it.
    void onSMSItemSelected(QItemSelection selected, QItemSelection deselected);
    // The message list's header: only the date column sorts; a click on another column puts the
    // indicator back on the date, ascending.
    void onSMSSortIndicatorChanged(int column, Qt::SortOrder order);
    // The next chat (after the current one, wrapping) whose name holds the contact keyword.
    void searchCotnact();
    // The next message (after the current row, wrapping) whose summary holds the keyword.
    void searchMessages();
    // Deletes the selected messages from the current local database, after asking.
    void miDelete();
    // Deletes the current chat of a local database with its messages, after asking.
    void miDeleteChat();
    // Deletes what the toolbar's Delete means for the current selection: the selected messages,
    // the current chat or the current local database.
    void miDeleteToolbar();
    // A phone that adb no longer lists: its node goes (the panes are cleared first).
    void androidDeviceDisconnected(QString serial);
    // An iPhone gone away (invoked by name from the device notification, with its handle): its
    // node goes (the panes are cleared first).
    void iosDeviceDisconnected(void *device);

    // Utility commands: folders and pages opened in the desktop's programs, the tip shown when no
    // Android phone was found, removing a device node, clearing the caches, deleting a local
    // database.
    void miOpenDBFolder();
    void miViewIOSCacheFiles();
    void miViewAndroidCacheFiles();
    void miHelp();
    void miFeedback();
    void miHome();
    void androidUsbTips();
    void miUnmoutDevice();
    void miClearCache();
    void miDeleteAll();

protected:
    // A press on the chat picture opens a temporary copy of the partner's picture.
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    void enableToolbarActions();
    // Loads a local database into its node (chats added); false after the error box.
    bool loadLocalDb(_LocalDbItemNode *node);
    // Replaces the node's data set by a fresh load of `db`, its chat nodes rebuilt; the panes
    // are cleared first. Throws std::exception.
    void reloadLocalDb(_LocalDbItemNode *node, KikLocalDb &db);
    void createMenus();
    void subscribeToIPhones();
    void scanLocalDatabases();
    void scanKeptIOSCopies();
    void scanKeptAndroidCopies();
    void decideVersionCheck();

    Ui_MainWindow *ui;
    ItemModelMain *treeModel = nullptr;
    ItemModelSms *smsModel = nullptr;
    KikBubbleViewMgr bubbleMgr;
    _KikChat *currentChat = nullptr; // not owned: it belongs to a tree node's data set
    QAction *actBackupToolbar = nullptr;
    QAction *actDb2iToolbar = nullptr;
    QAction *actA2iToolbar = nullptr;
    QAction *actExportToolbar = nullptr;
    QAction *actPrintToolbar = nullptr;
    QAction *actDeleteToolbar = nullptr;
    QLabel *lbAdvLink = nullptr;
    AndroidMonitor *androidMonitor = nullptr;
    bool m_wantsVersionCheck = false;

    // ---- Command families and their launchers (mainwindow_menus.cpp, mainwindow_commands.cpp)
public:
    // The tree's context menu for node: a new menu without parent, owned by the caller, whose
    // entries call this window's slots; null when the node (or none) gets no menu.
    QMenu *buildMainTreeContextMenu(AbsTreeItemModel::_ItemNode *node);
    // The message list's context menu, chosen by node (the tree's current node, whose source
    // decides, not the list); the same ownership; null when it gets none.
    QMenu *buildSMSContextMenu(AbsTreeItemModel::_ItemNode *node);
    // The tree's current node; null when none.
    AbsTreeItemModel::_ItemNode *currentTreeNode() const;
    // The current source: the current node when it is a phone or a local database, a chat's
    // parent, else null.
    _AbsDBItemNode *currentSourceNode() const;

    // Launchers of the message commands. Each runs on the GUI thread to its end, holding the
    // data set of the messages it was given (the current source's) for its whole run.
    //
    // Backs the messages of the current source up into a local database the user picks, proposing
    // the source's name followed by "_Backup"; nothing without a current source.
    void backupMessages(KikMessageList messages);
    // Asks for a local database (proposedName proposed), adds its node when new, runs the backup
    // job behind the progress dialog and, on success, reloads the database's node and selects
    // it. A name that matches an existing database ignoring case writes into that database's
    // folder. The caller keeps the messages' data set alive for the call.
    void backupToLocalDb(QString proposedName, KikMessageList messages);
    // The launch pattern of every job: starts job (built with progress as its form), runs
    // progress modally, then waits for the job to end without a time limit. True when the form
    // closed accepted and was not cancelled; only then may the caller use the job's results.
    // The window counts as busy meanwhile: a version reply that comes in is held until no
    // launch runs any more.
    bool runJob(ProgressForm &progress, QThread &job);
    // Prints the messages through the print preview (mainwindow_export.cpp).
    void printMessages(KikMessageList messages);
    // Asks for the output's name and file type, then exports the messages behind the progress
    // dialog; an unknown file type warns and exports nothing.
    void exportMessages(KikMessageList messages);
    // Writes the messages into the messenger's database on a connected iPhone the user picks
    // (never the current source's own phone, never a kept copy): refreshes the phone's mirror,
    // runs the restore job and then either reloads the phone's node (the phone let the program
    // into the app's container) or merges the changed files into the phone's fresh backup,
    // restores that to the phone and removes its node (mainwindow_toiphone.cpp).
    void transferToIphone(KikMessageList messages);
    // Writes the messages into the messenger's database on a connected Android phone the user
    // picks (never the current source's own phone, never a kept copy): fetches the phone's
    // database again, keeps safety copies of what was fetched (the archive of an adb backup, the
    // 10 oldest kept; the database files, the 10 newest kept), runs the restore job, fetches the
    // phone's copy once more as a check and shows it in the phone's node (mainwindow_android.cpp).
    void transferToAndroid(KikMessageList messages);
    // Writes the messages into a backup on this computer that the user picks (an encrypted one is
    // refused): copies the messenger's files out of it into a temporary mirror, writes the
    // messages there and merges the changed files into the backup with a new Manifest.mbdb; the
    // mirror is removed on every ending (mainwindow_itunes.cpp).
    void transferToItunesBackup(KikMessageList messages);
    // Lets the user pick a backup on this computer (asking for its password when encrypted),
    // copies the messenger's files out of it behind the progress dialog and backs its messages
    // up into a local database: name is proposed, and an empty name becomes the backup's device
    // name followed by "_Backup" (the caller sees it). The decrypted copy is removed at the end
    // (mainwindow_itunes.cpp).
    void loadItunesBackup(QString &name);

    // Test seam: when set, every slot of the message command families hands its own name and the
    // messages it took to this function instead of running its launcher.
    std::function<void(const QString &slot, const KikMessageList &messages)> commandProbe;

public slots:
    void onMainTreeContextMenu();
    void onSMSContextMenu();

    // The message command families. mi<X> takes the messages selected in the message list,
    // mi<X>Chat the messages of the list (the current chat), mi<X>All every message of the
    // current source, and mi<X>Toolbar the selected messages when any row is selected, else the
    // chat's messages when the current node is a chat, else every message of the current source
    // (nothing without a current node).
    void miBackup();
    void miBackupChat();
    void miBackupAll();
    void miBackupToolbar();
    void miPrint();
    void miPrintChat();
    void miPrintAll();
    void miPrintToolbar();
    void miExport();
    void miExportChat();
    void miExportAll();
    void miExportToolbar();
    void miDb2i();
    void miDb2iChat();
    void miDb2iAll();
    void miDb2iToolbar();
    void miA2i();
    void miA2iChat();
    void miA2iAll();
    void miA2iToolbar();
    void miI2i();
    void miI2iChat();
    void miI2iAll();
    void miI2iToolbar();
    void miExport2ITunesBKSel();
    void miExport2ITunesBKChat();
    void miExport2ITunesBKAll();
    void miExport2ITunesBKToolbar();
    void miDb2a();
    void miDb2aChat();
    void miDb2aAll();
    void miDb2aToolbar();
    void miA2a();
    void miA2aChat();
    void miA2aAll();
    void miA2aToolbar();
    void miI2a();
    void miI2aChat();
    void miI2aAll();
    void miI2aToolbar();

    // Load an iTunes backup into a new local database (name proposed from the backup) or into
    // the current local database (nothing when the current node is none); no menu reaches them.
    void miImportiTunes();
    void miImportiTunesToLocalDb();
    // Tools menu: the manual update check (mainwindow_update.cpp) and the phone reached over
    // WiFi.
    void miCheckUpdate();
    void miConnectWifi();
    // Help menu: the about box, modal.
    void miAbout();

    // ---- Version check and advertising link (mainwindow_update.cpp)
public:
    // Ends the program: the Android monitor goes (its loop and the adb server stop), the window
    // closes and the event loops end with exit code 0.
    void killOwnProcess();

public slots:
    // The finished replies of the version check and the advertising request; each deletes its
    // reply later. A failed reply, another status than 200 or a redirect does nothing.
    void onCheckVersionReadyRead(QNetworkReply *reply);
    void onGetAdvLinkRead(QNetworkReply *reply);

private:
    // Sends the version check, then the advertising request (nothing without a web host).
    void startVersionCheck();
    void sendServiceRequest(
        const QString &path, const QUrlQuery &query, void (MainWindow::*handler)(QNetworkReply *));
    void handleVersionReply(const QString &text);
    void handleHeldVersionReply();
    // A link of the advertising label: only web pages are opened.
    void onAdvLinkActivated(const QString &link);

    QNetworkAccessManager *m_network = nullptr;
    int m_busyJobs = 0; // launches running (runJob)
    std::optional<QString> m_heldVersionReply;

private:
    enum class CommandScope { Selected, Chat, All, Toolbar };
    using Launcher = void (MainWindow::*)(KikMessageList);
    // Takes the messages of scope and runs launcher with them (or hands them to commandProbe).
    void runMessageCommand(const char *slot, CommandScope scope, Launcher launcher);
    int phoneCount(int type) const;

    // ---- Android phones arriving (mainwindow_android.cpp)
public slots:
    // A phone the device monitor reports (connected queued): warns when adb cannot talk to it,
    // runs the USB connect job and then loads the phone.
    void androidDeviceConnected(AdbDevice device);
    // Runs the load job for a connected phone and shows its chats under a new node, which
    // replaces the node of the same phone (same uid) once the load has succeeded.
    void androidDeviceLoad(AndroidDevice device);

public:
    // Test seams: the WiFi dialog's control port, and a hook that may change each load job
    // (its time limits) before it starts.
    int wifiControlPort = companionapp::WifiControlPort;
    std::function<void(AndroidLoadKikThread &)> androidLoadSetup;
    std::function<void(AndroidRestoreKikThread &)> androidRestoreSetup;

    // ---- iPhones arriving (mainwindow_ios.cpp)
public slots:
    // An iPhone arrived (invoked by name from the device notification, with its handle): reads
    // its identity, shows the notes box, loads it and shows its chats under a new node.
    void iosDeviceConnected(void *device);

public:
    // Leaves a current copy of the messenger's container in the phone's mirror folder, straight
    // from the phone or, when the phone refuses that (needBackup), through a fresh backup. False
    // when a step failed or was cancelled (its dialog or box has told the user).
    bool iosDeviceLoad(const IOSDevice &device, bool &needBackup);

private:
    // The node of the connected iPhone with this device handle; null when none (kept copies
    // never match).
    _IOSDeviceItemNode *connectedIPhoneNode(void *device) const;
    // After a direct transfer: the target's node, found again by its handle, gets a data set
    // read from the refreshed mirror and its chat nodes anew (nothing when the node has gone).
    void reloadIPhoneNode(const IOSDevice &target);

    QSet<void *> m_iPhonesGone; // handles of iPhones that left since they arrived
};
