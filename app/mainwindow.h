#pragma once

#include "abstreeitemmodel.h"
#include "kikbubbleviewmgr.h"
#include "kikentity.h"

#include <QDateTime>
#include <QDir>
#include <QItemSelection>
#include <QMainWindow>

class AndroidMonitor;
class ItemModelMain;
class ItemModelSms;
class KikLocalDb;
class _LocalDbItemNode;
class QAction;
class QLabel;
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
};
