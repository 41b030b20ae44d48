/*
 * Turns the message commands of menus and toolbar into a list of messages for a launcher, and
 * contains the launcher that backs messages up into a local database. The generated slots go
 * through runMessageCommand, which picks the messages by scope and holds the source's data while
 * the launcher works. A launcher with a worker thread passes it to runJob, which keeps a progress
 * dialog open and returns only after the thread has ended. The backup then reads the written
 * database back, so that the tree shows what is on disk.
 */
#include "aboutusform.h"
#include "backupkikmessagesthread.h"
#include "common.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "kiklocaldb.h"
#include "localdbselform.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "mytreeview.h"
#include "progressform.h"
#include "ui_mainwindow.h"

#include <QItemSelectionModel>
#include <exception>

AbsTreeItemModel::_ItemNode *MainWindow::currentTreeNode() const
{
    return AbsTreeItemModel::nodeFromIndex(ui->treeViewDS->currentIndex());
}

_AbsDBItemNode *MainWindow::currentSourceNode() const
{
    // A chat stands for the source above it. Other kinds of node give null, because the cast below
    // is valid only for the three source types.
    AbsTreeItemModel::_ItemNode *node = currentTreeNode();
    if (node && node->type == NodeChatSession)
        node = node->parent;
    if (!node)
        return nullptr;
    if (node->type == NodeIOSDevice || node->type == NodeAndroidDevice || node->type == NodeLocalDb)
        return static_cast<_AbsDBItemNode *>(node);
    return nullptr;
}

void MainWindow::runMessageCommand(const char *slot, CommandScope scope, Launcher launcher)
{
    // The messages belong to the current source's data set: held until the launcher is done.
    const KikDataPtr hold = currentSourceData();
    // The toolbar scope is settled here from what is selected at this moment: message rows first,
    // then a chat node, else the whole source. With two rows marked inside a chat, only those two
    // are taken.
    if (scope == CommandScope::Toolbar) {
        const QItemSelectionModel *selection = ui->treeViewSMS->selectionModel();
        const AbsTreeItemModel::_ItemNode *node = currentTreeNode();
        if (selection && !selection->selectedRows(0).isEmpty())
            scope = CommandScope::Selected;
        else if (!node)
            return;
        else if (node->type == NodeChatSession)
            scope = CommandScope::Chat;
        else
            scope = CommandScope::All;
    }
    KikMessageList messages;
    switch (scope) {
    case CommandScope::Selected:
        messages = selectedMessages();
        break;
    case CommandScope::Chat:
        // Taken from the message pane, so the launcher gets the messages in the order in which
        // they are sorted on screen.
        messages = smsModel->messageList();
        break;
    case CommandScope::All:
    // The toolbar scope has been replaced or has returned by now; it is listed only to complete
    // the switch.
    case CommandScope::Toolbar:
        messages = hold.messages();
        break;
    }
    // A probe that is set receives the slot's name and the chosen messages in place of the
    // launcher, which then does not run.
    if (commandProbe) {
        commandProbe(QString::fromLatin1(slot), messages);
        return;
    }
    (this->*launcher)(messages);
}

// Each use defines four slots. With X as Db2i they are miDb2i, miDb2iChat, miDb2iAll and
// miDb2iToolbar. The first name is an argument of its own because it need not be "mi" plus X, as
// miExport2ITunesBKSel shows.
#define VINTELBAR_COMMAND_FAMILY(first, X, launcher)                                               \
    void MainWindow::first()                                                                       \
    {                                                                                              \
        runMessageCommand(#first, CommandScope::Selected, &MainWindow::launcher);                  \
    }                                                                                              \
    void MainWindow::mi##X##Chat()                                                                 \
    {                                                                                              \
        runMessageCommand("mi" #X "Chat", CommandScope::Chat, &MainWindow::launcher);              \
    }                                                                                              \
    void MainWindow::mi##X##All()                                                                  \
    {                                                                                              \
        runMessageCommand("mi" #X "All", CommandScope::All, &MainWindow::launcher);                \
    }                                                                                              \
    void MainWindow::mi##X##Toolbar()                                                              \
    {                                                                                              \
        runMessageCommand("mi" #X "Toolbar", CommandScope::Toolbar, &MainWindow::launcher);        \
    }

// Families may share a launcher: Db2i, A2i and I2i all end in transferToIphone and differ here
// only in the slot name passed along.
VINTELBAR_COMMAND_FAMILY(miBackup, Backup, backupMessages)
VINTELBAR_COMMAND_FAMILY(miPrint, Print, printMessages)
VINTELBAR_COMMAND_FAMILY(miExport, Export, exportMessages)
VINTELBAR_COMMAND_FAMILY(miDb2i, Db2i, transferToIphone)
VINTELBAR_COMMAND_FAMILY(miA2i, A2i, transferToIphone)
VINTELBAR_COMMAND_FAMILY(miI2i, I2i, transferToIphone)
VINTELBAR_COMMAND_FAMILY(miExport2ITunesBKSel, Export2ITunesBK, transferToItunesBackup)
VINTELBAR_COMMAND_FAMILY(miDb2a, Db2a, transferToAndroid)
VINTELBAR_COMMAND_FAMILY(miA2a, A2a, transferToAndroid)
VINTELBAR_COMMAND_FAMILY(miI2a, I2a, transferToAndroid)

#undef VINTELBAR_COMMAND_FAMILY

bool MainWindow::runJob(ProgressForm &progress, QThread &job)
{
    // A count and not a flag, since a job can start while another is open. With two nested jobs it
    // goes 1, 2, 1, 0, and a held version reply is released only at 0.
    ++m_busyJobs;
    job.start(QThread::InheritPriority);
    const bool ok = progress.exec() == 1 && !progress.cancelled;
    // Needed after a cancel too: job and progress are locals of the caller, and a QThread must not
    // be destroyed while it runs. Callers may also read the job's results once this has returned.
    job.wait();
    if (--m_busyJobs == 0 && m_heldVersionReply) {
        // Once the launcher has returned: the reply's box must not come in between its steps.
        QMetaObject::invokeMethod(
            this, [this] { handleHeldVersionReply(); }, Qt::QueuedConnection);
    }
    return ok;
}

void MainWindow::backupMessages(KikMessageList messages)
{
    const _AbsDBItemNode *source = currentSourceNode();
    if (!source)
        return;
    // Held across the dialogs: the source's node may go (a phone may leave) while they are open.
    const KikDataPtr hold = source->data;
    // A source named "Phone" proposes "Phone_Backup"; the user can still choose another name in
    // the dialog.
    backupToLocalDb(source->text + QStringLiteral("_Backup"), messages);
}

void MainWindow::backupToLocalDb(QString proposedName, KikMessageList messages)
{
    QStringList names;
    for (const AbsTreeItemModel::_ItemNode *child : treeModel->localDbRoot->children)
        names << child->text;
    QString name;
    {
        LocalDbSelForm form(names, proposedName, this);
        name = form.selectName();
    }
    // The dialog refuses names that are not one plain folder name; never join one anyway.
    if (name.isEmpty() || !isPlainName(name))
        return;

    // The database of that very name; else a name that differs from an existing database's only
    // in letter case means that database: its folder is the node's text, so one database never
    // splits over two folders.
    const auto named = [&](Qt::CaseSensitivity cs) -> AbsTreeItemModel::_ItemNode * {
        for (AbsTreeItemModel::_ItemNode *child : treeModel->localDbRoot->children) {
            if (child->text.compare(name, cs) == 0)
                return child;
        }
        return nullptr;
    };
    // The exact spelling is tried first, so where "Chats" and "chats" both exist, typing "chats"
    // takes the second and not whichever comes first in the tree.
    AbsTreeItemModel::_ItemNode *node = named(Qt::CaseSensitive);
    if (!node)
        node = named(Qt::CaseInsensitive);
    if (!node)
        node = treeModel->addLocalDb(name);
    // The node's spelling counts, not the typed one: "CHATS" typed for an existing "Chats" writes
    // to the folder "Chats". The text is copied because the node itself is not relied on after the
    // job.
    const QString folderName = node->text;
    const QDir folder(localDatabasesDir().absoluteFilePath(folderName));

    bool ok = false;
    {
        // The block ends the thread object and its dialog before the database in the folder is
        // opened for reading.
        ProgressForm progress(QString(), this);
        BackupKikMessagesThread job(messages, folder, &progress, this);
        ok = runJob(progress, job);
    }
    if (!ok)
        return;

    // The dialogs' event loops ran: the node of the folder is found again before the tree is
    // touched (and made again should it have gone meanwhile).
    _AbsDBItemNode *target = nullptr;
    for (AbsTreeItemModel::_ItemNode *child : treeModel->localDbRoot->children) {
        if (child->text == folderName) {
            target = static_cast<_AbsDBItemNode *>(child);
            break;
        }
    }
    if (!target)
        target = treeModel->addLocalDb(folderName);

    // The views must drop their pointers before target->data is replaced, for the messages on show
    // may belong to this very database.
    ui->treeViewDS->setCurrentIndex(QModelIndex());
    clearChatView();
    treeModel->removeChildren(target);
    try {
        KikLocalDb db(folder);
        KikDataPtr data;
        db.loadThrow(data);
        target->data = data;
        treeModel->addChatNodes(target);
        // Selected only after its chat nodes exist: onMainTreeSelected then finds children and
        // shows the data just read instead of loading the database a second time.
        selectTreeNode(target);
        db.close();
    } catch (const std::exception &e) {
        showError(htmlEscape(QString::fromUtf8(e.what())));
    }
}

void MainWindow::miAbout()
{
    AboutUsForm form(this);
    form.exec();
}
