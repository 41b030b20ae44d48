#pragma once

#include "kikentity.h"

#include <QDateTime>
#include <QDir>
#include <QMainWindow>

class AndroidMonitor;
class ItemModelMain;
class ItemModelSms;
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

    // Empties the chat panes: no current chat, an empty message list, "Messages: 0", no chat
    // picture or name.
    void clearChatView();

public slots:
    // The message list's header: only the date column sorts; a click on another column puts the
    // indicator back on the date, ascending.
    void onSMSSortIndicatorChanged(int column, Qt::SortOrder order);
    // A phone that adb no longer lists: its node goes (the panes are cleared first).
    void androidDeviceDisconnected(QString serial);
    // An iPhone gone away (invoked by name from the device notification, with its handle): its
    // node goes (the panes are cleared first).
    void iosDeviceDisconnected(void *device);

private:
    void createMenus();
    void subscribeToIPhones();
    void scanLocalDatabases();
    void scanKeptIOSCopies();
    void scanKeptAndroidCopies();
    void decideVersionCheck();

    Ui_MainWindow *ui;
    ItemModelMain *treeModel = nullptr;
    ItemModelSms *smsModel = nullptr;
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
