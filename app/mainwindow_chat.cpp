// The main window's chat panes: what a selection in the tree or the message list shows, the
// sorting of the list, the two searches and the deletions from a local database.
#include "common.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "kikbubbleviewmgr.h"
#include "kiklocaldb.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "ui_mainwindow.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPixmap>

namespace {

// The local database node that the current tree node stands in: the node itself, or the
// parent of one of its chats; null otherwise.
_LocalDbItemNode *localDbOf(AbsTreeItemModel::_ItemNode *node)
{
    if (!node)
        return nullptr;
    if (node->type == NodeLocalDb)
        return static_cast<_LocalDbItemNode *>(node);
    // A chat under a phone has a parent of another type and falls through to null, which is why
    // miDelete does nothing there.
    if (node->type == NodeChatSession && node->parent && node->parent->type == NodeLocalDb)
        return static_cast<_LocalDbItemNode *>(node->parent);
    return nullptr;
}

// The text of a failure for an error box, which shows rich text: what a database or a file
// name put into it is shown as it is.
QString errorText(const std::exception &e)
{
    return htmlEscape(QString::fromUtf8(e.what()));
}

} // namespace

void MainWindow::clearChatView()
{
    // Besides the user's own selections, this runs before a database node's data is replaced: the
    // list model and the bubbles hold plain message pointers that belong to the old data set.
    currentChat = nullptr;
    smsModel->setMessages({});
    bubbleMgr.showBubble({});
    ui->lbSMSCount->setText(QStringLiteral("Messages: 0"));
    ui->lbChatImg->hide();
    ui->lbChatName->setText(QString());
}

void MainWindow::showChat(const KikDataPtr &data, _KikChat *chat)
{
    currentChat = chat;
    // A null chat means the whole data set. The list is a local one, so sorting it leaves the
    // order inside the chat untouched.
    KikMessageList list = chat ? KikMessageList(chat->messages) : data.messages();
    sortMessages(list, ui->treeViewSMS->header()->sortIndicatorOrder());
    // Model and bubble view must get the same list in the same order, because onSMSItemSelected
    // passes a row of one as the position in the other.
    smsModel->setMessages(list);
    bubbleMgr.showBubble(list);
    ui->lbSMSCount->setText(QStringLiteral("Messages: %1").arg(list.size()));

    if (chat && chat->user) {
        _KikUser *user = chat->user;
        QPixmap picture;
        // The format is named explicitly: JPEG is tried first and PNG only if that fails. A failed
        // load leaves the pixmap null, and so does a group, whose picture is not loaded, so one
        // null test below covers both.
        if (!user->is_group && !picture.load(user->photoPath, "JPEG"))
            picture.load(user->photoPath, "PNG");
        if (picture.isNull()) {
            ui->lbChatImg->hide();
        } else {
            ui->lbChatImg->setPixmap(picture.scaledToWidth(32, Qt::FastTransformation));
            ui->lbChatImg->show();
        }
        QString name = user->displayName();
        // The result has at most 20 characters: a name of 20 stays whole, one of 21 becomes its
        // first 17 and three dots.
        if (name.size() > 20)
            name = name.left(17) + QStringLiteral("...");
        ui->lbChatName->setText(name);
        return;
    }
    ui->lbChatImg->hide();
    ui->lbChatName->setText(QStringLiteral("All"));
}

// The pointers come straight from the model's indexes and stay valid only as long as the data set
// behind the list. They follow the order of the selection model, which need not be the order of
// the rows on screen.
KikMessageList MainWindow::selectedMessages() const
{
    KikMessageList out;
    for (const QModelIndex &index : ui->treeViewSMS->selectionModel()->selectedRows(0)) {
        if (auto *m = static_cast<_KikMessage *>(index.internalPointer()))
            out << m;
    }
    return out;
}

bool MainWindow::loadLocalDb(_LocalDbItemNode *node)
{
    try {
        KikLocalDb db(localDatabasesDir().filePath(node->text));
        KikDataPtr data;
        db.loadThrow(data);
        // Reached only when the load succeeded: a database that throws leaves the node with its
        // former data and without chat nodes, so selecting it again makes another attempt.
        node->data = data;
        treeModel->addChatNodes(node);
        return true;
    } catch (const std::exception &e) {
        showError(errorText(e));
        return false;
    }
}

void MainWindow::onMainTreeSelected(QItemSelection selected, QItemSelection)
{
    enableToolbarActions();
    // A selection that merely became empty leaves the panes as they are. Code that drops the
    // current node therefore has to call clearChatView itself, as reloadLocalDb does.
    if (selected.isEmpty() || selected.first().indexes().isEmpty())
        return;
    auto *node = AbsTreeItemModel::nodeFromIndex(selected.first().indexes().first());
    if (!node)
        return;
    switch (node->type) {
    case NodeLocalDb: {
        auto *db = static_cast<_LocalDbItemNode *>(node);
        clearChatView();
        // Existing children mark a database as loaded, so it is read from disk on its first
        // selection and shown from memory afterwards. One without any chats has no such mark and
        // is read at each selection.
        if (!db->children.isEmpty()) {
            showChat(db->data, nullptr);
            break;
        }
        if (loadLocalDb(db)) {
            ui->treeViewDS->expand(treeModel->indexFromNode(db));
            showChat(db->data, nullptr);
        }
        break;
    }
    case NodeIOSDevice:
    case NodeAndroidDevice:
        showChat(static_cast<_AbsDBItemNode *>(node)->data, nullptr);
        break;
    case NodeChatSession:
        // The chat's messages are taken from the chat itself; the parent supplies the data set,
        // since a chat node has none of its own to pass here.
        showChat(static_cast<_AbsDBItemNode *>(node->parent)->data,
            static_cast<_ChatSessionItemNode *>(node)->chat);
        break;
    default:
        clearChatView();
    }
}

void MainWindow::onSMSItemSelected(QItemSelection selected, QItemSelection)
{
    // Only the newly selected rows arrive here, not the whole selection; the bubbles scroll to the
    // first of them.
    const QModelIndexList indexes = selected.indexes();
    if (indexes.isEmpty() || !indexes.first().internalPointer())
        return;
    bubbleMgr.scrollToPos(indexes.first().row());
}

void MainWindow::onSMSSortIndicatorChanged(int column, Qt::SortOrder)
{
    QHeaderView *header = ui->treeViewSMS->header();
    if (column != 0) {
        // Setting the indicator emits the signal again, for the date column.
        header->setSortIndicator(0, Qt::AscendingOrder);
        return;
    }
    // The list on show is sorted again instead of being fetched from the tree node, so this works
    // alike for one chat and for a whole source. Both views are refilled to keep rows and bubble
    // positions equal.
    KikMessageList list = smsModel->messageList();
    sortMessages(list, header->sortIndicatorOrder());
    smsModel->setMessages(list);
    bubbleMgr.showBubble(list);
}

void MainWindow::searchMessages()
{
    const QString keyword = ui->txtSMSKeyword->text().trimmed();
    if (keyword.isEmpty())
        return;
    const KikMessageList &list = smsModel->messageList();
    if (list.isEmpty()) {
        showInformation(tr("IDS_CAN_NOT_FOUND_AND_MESSAGES"));
        return;
    }
    const QModelIndex current = ui->treeViewSMS->currentIndex();
    // Starting after the current row makes a repeated search move on to the next hit. With 5 rows
    // and row 3 current, start is 4 and the rows visited are 4, 0, 1, 2, 3; the current row comes
    // last, so a sole hit is found again.
    const int start = current.isValid() ? current.row() + 1 : 0;
    const int count = int(list.size());
    // From the row after the current one to the end, then from the top up to it.
    for (int i = 0; i < count; ++i) {
        const int row = (start + i) % count;
        if (list.at(row)->summaryText().contains(keyword, Qt::CaseInsensitive)) {
            ui->treeViewSMS->setCurrentIndex(smsModel->indexOfRow(row));
            return;
        }
    }
    showInformation(tr("IDS_CAN_NOT_FOUNDSMS_KEYWORD_%0").arg(htmlEscape(keyword)));
}

void MainWindow::searchCotnact()
{
    auto *node = currentTreeNode();
    if (!node)
        return;
    AbsTreeItemModel::_ItemNode *source = nullptr;
    int start = 0;
    // From a source node the search begins at its first chat; from a chat it begins at the next
    // sibling and wraps round. With the third of 4 chats current, start is 3 and the order is 3,
    // 0, 1, 2.
    if (node->type == NodeIOSDevice || node->type == NodeAndroidDevice
        || node->type == NodeLocalDb) {
        source = node;
    } else if (node->type == NodeChatSession && node->parent) {
        source = node->parent;
        start = int(source->children.indexOf(node)) + 1;
    } else {
        return;
    }
    const QString keyword = ui->txtHandleKeyword->text().trimmed();
    if (keyword.isEmpty())
        return;
    // With no chats the loop body never runs, so the remainder by count is not computed for zero.
    const int count = int(source->children.size());
    for (int i = 0; i < count; ++i) {
        AbsTreeItemModel::_ItemNode *chat = source->children.at((start + i) % count);
        if (chat->text.contains(keyword, Qt::CaseInsensitive)) {
            ui->treeViewDS->setCurrentIndex(treeModel->indexFromNode(chat));
            return;
        }
    }
    showInformation(tr("IDS_CAN_NOT_FOUNDCONTACT_KEYWORD_%0").arg(htmlEscape(keyword)));
}

void MainWindow::reloadLocalDb(_LocalDbItemNode *node, KikLocalDb &db)
{
    // The order matters: selection, panes and chat nodes let go of the old messages and chats
    // before node->data is replaced. If the load throws, the node is left without chats and the
    // exception goes to the caller. On success nothing is selected, and the caller chooses the
    // node to show.
    ui->treeViewDS->setCurrentIndex(QModelIndex());
    clearChatView();
    treeModel->removeChildren(node);
    KikDataPtr data;
    db.loadThrow(data);
    node->data = data;
    treeModel->addChatNodes(node);
}

void MainWindow::miDelete()
{
    AbsTreeItemModel::_ItemNode *current = currentTreeNode();
    _LocalDbItemNode *node = localDbOf(current);
    if (!node)
        return;
    if (!showQuestion(tr("IDS_CONFIRM_DEL_SEL_MESSAGES")))
        return;
    KikLocalDb db(localDatabasesDir().filePath(node->text));
    // These pointers lead into the node's present data, so they must be used up before
    // reloadLocalDb replaces it.
    const KikMessageList messages = selectedMessages();
    try {
        db.openDbThrow();
        db.beginTran();
        // Deleting by uid removes every row that carries it, so copies of one message under
        // several ids go together.
        for (const _KikMessage *m : messages) {
            // A message without a uid names no other: only its own row goes.
            if (m->uid.isEmpty())
                db.executeThrow(
                    Sqlite3Sql("delete from kik_message where _id=?").addInt64Param(m->_id));
            else
                db.executeThrow(
                    Sqlite3Sql("delete from kik_message where uid=?").addTextParam(m->uid));
        }
        // Links to vanished messages go first, then chats without links. If chat 7 held only
        // messages 1 and 2 and both were deleted, its two links go here and the chat in the next
        // statement; the other way round the chat would still have links and stay.
        db.executeThrow("delete from kik_chat_messages where (select 1 from kik_message where "
                        "_id=kik_chat_messages.message_id limit 1) is null");
        db.executeThrow("delete from kik_chat where (select 1 from kik_chat_messages where "
                        "chat_id=kik_chat._id limit 1) is null");
        db.updateChatsLastTsThrow();
        db.commitTran();

        // The id has to be read now, because the reload removes the current chat node and builds
        // new ones. Zero stands for the database node itself.
        qint64 reselect = 0;
        if (current->type == NodeChatSession) {
            if (_KikChat *chat = static_cast<_ChatSessionItemNode *>(current)->chat)
                reselect = chat->_id;
        }
        reloadLocalDb(node, db);
        if (reselect <= 0) {
            ui->treeViewDS->setCurrentIndex(treeModel->indexFromNode(node));
            return;
        }
        // Nodes and chats are new objects after the reload, so the former chat is recognised by
        // its id. If it went with its last message, none matches and the panes stay empty.
        for (AbsTreeItemModel::_ItemNode *child : node->children) {
            auto *chatNode = static_cast<_ChatSessionItemNode *>(child);
            if (chatNode->chat && chatNode->chat->_id == reselect) {
                ui->treeViewDS->setCurrentIndex(treeModel->indexFromNode(chatNode));
                return;
            }
        }
    } catch (const std::exception &e) {
        showError(errorText(e));
    }
}

void MainWindow::miDeleteChat()
{
    auto *node = currentTreeNode();
    if (!node || node->type != NodeChatSession || !node->parent
        || node->parent->type != NodeLocalDb)
        return;
    auto *dbNode = static_cast<_LocalDbItemNode *>(node->parent);
    _KikChat *chat = static_cast<_ChatSessionItemNode *>(node)->chat;
    if (!showQuestion(tr("IDS_CONFIRM_DEL_THIS_CHAT")))
        return;
    KikLocalDb db(localDatabasesDir().filePath(dbNode->text));
    try {
        // Both lookups come before beginTran, so a failure in them leaves no transaction open.
        const qint64 userId = db.userIdByJidThrow(chat ? chat->user : nullptr);
        // A user without a row has no chat here: looking up user 0 would find a chat that
        // belongs to no user and delete it in this one's place.
        const qint64 chatId = userId > 0 ? db.chatIdByUserIdThrow(userId) : 0;
        db.beginTran();
        db.executeThrow(Sqlite3Sql("delete from kik_chat where _id=?").addInt64Param(chatId));
        db.executeThrow(
            Sqlite3Sql("delete from kik_chat_messages where chat_id=?").addInt64Param(chatId));
        // The links must be gone by now, since a message is deleted only when no chat links to it.
        // A message linked from chats 2 and 3 survives the deletion of chat 2 through its link
        // from chat 3.
        db.executeThrow("delete from kik_message where (select 1 from kik_chat_messages where "
                        "message_id=kik_message._id limit 1) is null");
        db.commitTran();
        reloadLocalDb(dbNode, db);
        ui->treeViewDS->setCurrentIndex(treeModel->indexFromNode(dbNode));
    } catch (const std::exception &e) {
        showError(errorText(e));
    }
}

void MainWindow::miDeleteToolbar()
{
    // The narrowest target wins: selected messages before the current chat, and the chat before
    // everything.
    if (ui->treeViewSMS->selectionModel()->hasSelection()) {
        miDelete();
        return;
    }
    auto *node = currentTreeNode();
    if (!node)
        return;
    if (node->type == NodeChatSession) {
        miDeleteChat();
        return;
    }
    miDeleteAll();
}
