/*
 * Opens a Core Data store and turns its rows, and the attachment files beside it, into linked
 * user, chat and message objects. Opening comes first, because the names of the join tables depend
 * on entity numbers read from the file. Then users, chats and messages are loaded in that order: a
 * chat looks up its user, and a message its target user, among the objects already in the data
 * set. The join of chats and messages is read last, when both ends exist. A join row naming an
 * unknown object is skipped.
 */
#include "ioskikdb.h"

#include "common.h"
#include "iosattachment.h"
#include "kikentity.h"
#include "settings.h"

#include <QFileInfo>
#include <QSet>
#include <QVariantHash>
#include <sqlite3.h>
#include <stdexcept>
#include <utility>

namespace {

// "select * from" a table whose name was built from entity numbers.
Sqlite3Sql selectAll(const QString &table)
{
    return Sqlite3Sql(QStringLiteral("select * from ") + sqliteQuoteIdentifier(table));
}

// Reads a join table into: first column's Z_PK -> the second column's Z_PKs.
QHash<qint64, QSet<qint64>> readSetsThrow(
    Sqlite3DB *db, const IOSKikDb::_JoinTable &join, bool keyedByColumn2)
{
    // A row with 7 in column1 and 3 in column2 puts 7 into the set of 3 when keyedByColumn2 is
    // true, else 3 into the set of 7.
    QHash<qint64, QSet<qint64>> sets;
    Sqlite3Cursor c = db->queryThrow(selectAll(join.table));
    while (c.moveNext()) {
        const qint64 one = c.getInt64(join.column1);
        const qint64 two = c.getInt64(join.column2);
        if (keyedByColumn2)
            sets[two].insert(one);
        else
            sets[one].insert(two);
    }
    return sets;
}

} // namespace

IOSKikDb::IOSKikDb(const QDir &root)
    : IOSKikDb(root, OpenMode::ReadWrite, QDir(root.absoluteFilePath(QStringLiteral("thumbs"))))
{
}

IOSKikDb::IOSKikDb(const QDir &root, OpenMode mode, const QDir &thumbs)
    : root(root)
    , thumbs(thumbs.absolutePath())
    , mode(mode)
{
    // ReadOnly creates nothing here: the folder is made when the first picture is stored. The
    // parameter hides the member of the same name, hence this->.
    if (mode == OpenMode::ReadWrite && !this->thumbs.exists())
        this->thumbs.mkpath(QStringLiteral("."));
}

// The connection may live in the opener's temporary folder: close it before that goes.
IOSKikDb::~IOSKikDb()
{
    close();
}

void IOSKikDb::checkWritableThrow() const
{
    if (mode == OpenMode::ReadOnly)
        throw std::runtime_error(
            QStringLiteral("The database \"%1\" is open read-only and is never written.")
                .arg(QDir::toNativeSeparators(
                    root.absoluteFilePath(QStringLiteral("Documents/kik.sqlite"))))
                .toUtf8()
                .toStdString());
}

void IOSKikDb::openDbThrow()
{
    if (handle())
        return;
    const QString path = root.absoluteFilePath(QStringLiteral("Documents/kik.sqlite"));
    // Without SQLITE_OPEN_CREATE the read-write open fails on a missing file instead of making an
    // empty database.
    if (mode == OpenMode::ReadOnly)
        readOnlyOpener.openThrow(*this, path);
    else
        openThrow(path, SQLITE_OPEN_READWRITE);
    schema.loadThrow(this);

    entityIds.clear();
    Sqlite3Cursor c = queryThrow("select * from Z_PRIMARYKEY");
    while (c.moveNext())
        entityIds.insert(c.getText(QStringLiteral("Z_NAME")), c.getInt(QStringLiteral("Z_ENT")));

    // If KikChat were entity 3 and KikMessage 6, the table would be Z_3MESSAGES with the columns
    // Z_3CHAT and Z_6MESSAGES. An entity missing from Z_PRIMARYKEY gives 0, which shows up as Z_0
    // in the names.
    const QString chat = QString::number(entityId("KikChat"));
    const QString message = QString::number(entityId("KikMessage"));
    const QString user = QString::number(entityId("KikUser"));
    chatMessagesTable
        = { "Z_" + chat + "MESSAGES", "Z_" + chat + "CHAT", "Z_" + message + "MESSAGES" };
    // The column order differs between these tables: here and in the bans table column1 holds the
    // user and column2 the group, while in the members table column1 is the group. The loader
    // depends on it.
    adminsTable
        = { "Z_" + user + "ADMINSINVERSE", "Z_" + user + "ADMINS", "Z_" + user + "ADMINSINVERSE" };
    bansTable = { "Z_" + user + "BANSINVERSE", "Z_" + user + "BANS", "Z_" + user + "BANSINVERSE" };
    membersTable
        = { "Z_" + user + "MEMBERS", "Z_" + user + "MEMBERSINVERSE", "Z_" + user + "MEMBERS" };
}

void IOSKikDb::loadThrow(KikDataPtr &handle)
{
    openDbThrow();
    KikData *data = handle.data();
    loadUsersThrow(data);
    loadChatsThrow(data);
    loadMessagesThrow(data);
}

void IOSKikDb::loadUsersThrow(KikData *data)
{
    // Admins and bans per group Z_PK.
    const QHash<qint64, QSet<qint64>> admins = readSetsThrow(this, adminsTable, true);
    const QHash<qint64, QSet<qint64>> bans = readSetsThrow(this, bansTable, true);
    const QString groupSuffix = Settings::kikGroupSuffix();
    const QDir profpix(root.absoluteFilePath(QStringLiteral("Documents/profpix")));

    Sqlite3Cursor c = queryThrow("select * from ZKIKUSER");
    while (c.moveNext()) {
        auto *user = new _KikUser;
        user->_id = c.getInt64(QStringLiteral("Z_PK"));
        data->users.insert(user->_id, user);
        user->display_name = c.getText(QStringLiteral("ZDISPLAYNAME"));
        user->group_tab = c.getText(QStringLiteral("ZGROUPTAG"));
        user->jid = c.getText(QStringLiteral("ZJID"));
        user->photo_url = c.getText(QStringLiteral("ZPPURL"));
        user->user_name = c.getText(QStringLiteral("ZUSERNAME"));
        // Milliseconds since 1970, unlike the Apple seconds (since 2001) of chats and messages; 0
        // or less leaves photo_ts unset.
        const qint64 photoMs = c.getInt64(QStringLiteral("ZPPTIMESTAMP"));
        if (photoMs > 0)
            user->photo_ts = QDateTime::fromMSecsSinceEpoch(photoMs);
        // Every string ends with the empty string, so without the first test an unset suffix would
        // make each user a group.
        user->is_group
            = !groupSuffix.isEmpty() && user->jid.endsWith(groupSuffix, Qt::CaseInsensitive);
        const auto a = admins.constFind(user->_id);
        // Set only where admin rows exist for this Z_PK: true when the user with Z_PK 1 is among
        // them.
        if (a != admins.constEnd())
            user->is_group_admin = a->contains(1);
        // The JID becomes part of a file name only when that name stays inside the folder.
        const QString orig = QStringLiteral("orig_") + user->jid;
        const QString thumb = QStringLiteral("thumb_") + user->jid;
        if (isPlainName(orig)) {
            user->photoPath = profpix.absoluteFilePath(orig);
            // The "orig_" file is preferred. The "thumb_" path is taken without a look at the
            // disk, so photoPath may name a file that does not exist.
            if (!QFileInfo::exists(user->photoPath))
                user->photoPath = profpix.absoluteFilePath(thumb);
        }
    }

    // A second pass, because groups and members are both rows of ZKIKUSER and a group may come
    // before its members.
    Sqlite3Cursor m = queryThrow(selectAll(membersTable.table));
    while (m.moveNext()) {
        _KikUser *group = data->users.value(m.getInt64(membersTable.column1));
        _KikUser *member = data->users.value(m.getInt64(membersTable.column2));
        if (!group || !member)
            continue;
        _KikGroupMember gm;
        gm.group = group;
        gm.member = member;
        gm.is_admin = admins.value(group->_id).contains(member->_id);
        gm.is_banned = bans.value(group->_id).contains(member->_id);
        group->members.append(gm);
    }
}

void IOSKikDb::loadChatsThrow(KikData *data)
{
    Sqlite3Cursor c = queryThrow("select * from ZKIKCHAT");
    while (c.moveNext()) {
        _KikUser *user = data->users.value(c.getInt64(QStringLiteral("ZUSER")));
        // A chat without a known user is left out; its messages are still loaded, but the linking
        // pass finds no chat for them.
        if (!user)
            continue;
        auto *chat = new _KikChat;
        chat->_id = c.getInt64(QStringLiteral("Z_PK"));
        chat->user = user;
        chat->last_ts = fromAppleTime(c.getDouble(QStringLiteral("ZDATEUPDATED")));
        delete data->chats.value(chat->_id); // a Z_PK is unique; never leak on a damaged file
        data->chats.insert(chat->_id, chat);
    }
}

void IOSKikDb::loadMessagesThrow(KikData *data)
{
    // One allocation for the hash instead of a rehash at every doubling.
    Sqlite3Cursor n = queryThrow("select count(*) as n from ZKIKMESSAGE");
    if (n.moveNext())
        data->messages.reserve(data->messages.size() + n.getInt64(QStringLiteral("n")));

    // Many messages may name one content (a forwarded picture, a shared card): its property
    // list is read for the first of them, and the others get the same app id and attachment.
    QHash<QString, std::pair<QString, QVariantHash>> loadedContents;

    // The left join keeps messages that have no attachment row; an inner join would drop them.
    Sqlite3Cursor c = queryThrow("select m.*,a.ZCONTENT from ZKIKMESSAGE as m left join "
                                 "ZKIKATTACHMENT as a on m.Z_PK=a.ZMESSAGE");
    while (c.moveNext()) {
        const int type = c.getInt(QStringLiteral("ZTYPE"));
        if (type != 1 && type != 2)
            continue;
        auto *msg = new _KikMessage;
        msg->_id = c.getInt64(QStringLiteral("Z_PK"));
        // A message with two attachment rows comes twice: the later row wins, and the earlier
        // object goes (nothing points at it yet: chats are linked below).
        delete data->messages.value(msg->_id);
        data->messages.insert(msg->_id, msg);
        msg->sortId = c.getInt64(QStringLiteral("ZINTERNALID"));
        msg->was_me = type == 2;
        const qint64 userPk = c.getInt64(QStringLiteral("ZUSER"));
        if (userPk > 0)
            msg->target_user = data->users.value(userPk);
        msg->rec_ts = fromAppleTime(c.getDouble(QStringLiteral("ZRECEIVEDTIMESTAMP")));
        msg->ts = fromAppleTime(c.getDouble(QStringLiteral("ZTIMESTAMP")));
        msg->body = c.getText(QStringLiteral("ZBODY"));
        msg->uid = c.getText(QStringLiteral("ZSTANZAID"));
        msg->render_ins = c.getBlob(QStringLiteral("ZRENDERINSTRUCTIONSET"));
        msg->content_id = c.getText(QStringLiteral("ZCONTENT"));
        // A content id that is no plain file name names nothing in the container.
        if (msg->content_id.isEmpty() || !isPlainName(msg->content_id))
            continue;
        // Only a message with a plain-file-name content id gets this far. The others are already
        // in the data set and just go without attachment, picture paths and contentPath.
        const auto loaded = loadedContents.constFind(msg->content_id);
        if (loaded != loadedContents.constEnd()) {
            msg->app_id = loaded->first;
            msg->attachment = loaded->second;
        } else {
            loadAttachment(msg);
            // Stored even when the property list was missing or unreadable, so a failed read is
            // not tried again for the next message with the same content.
            loadedContents.insert(msg->content_id, { msg->app_id, msg->attachment });
        }
        msg->sub_app_id = msg->attachment.value(QStringLiteral("string:app-name")).toString();
        const QList<QPair<QString, QString *>> pictures = {
            { QStringLiteral("image:preview"), &msg->previewPath },
            { QStringLiteral("image:icon"), &msg->iconPath },
            { QStringLiteral("image:png-preview"), &msg->pngPreviewPath },
        };
        for (const auto &p : pictures) {
            const QString name = msg->attachment.value(p.first).toString();
            // For an absent picture the name is empty, and joining it would yield the thumbs
            // folder itself as the path.
            if (!name.isEmpty())
                *p.second = thumbs.absoluteFilePath(name);
        }
        msg->contentPath = root.absoluteFilePath(
            QStringLiteral("Documents/content_manager/data_cache/") + msg->content_id);
    }

    Sqlite3Cursor l = queryThrow(selectAll(chatMessagesTable.table));
    while (l.moveNext()) {
        _KikChat *chat = data->chats.value(l.getInt64(chatMessagesTable.column1));
        _KikMessage *msg = data->messages.value(l.getInt64(chatMessagesTable.column2));
        if (!chat || !msg)
            continue;
        // Messages are appended in the order SQLite returns the join rows, which no "order by"
        // fixes; sortId carries the stored order.
        msg->chat = chat;
        chat->messages.append(msg);
    }
}

void IOSKikDb::loadAttachment(_KikMessage *message)
{
    // Root and thumbs are passed apart, since the pictures may have to go outside root.
    loadIosAttachment(root, thumbs, message);
}
