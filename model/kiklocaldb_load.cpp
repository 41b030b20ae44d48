// Reading a whole local store into a data set.
#include "kiklocaldb.h"
#include "tinykv.h"

namespace {

// A stored 0 becomes the start of 1970 as a valid QDateTime, not a null one, so isValid() does not
// tell a time written as 0 from a real one.
QDateTime timeOf(const Sqlite3Cursor &c, const QString &column)
{
    return QDateTime::fromMSecsSinceEpoch(c.getInt64(column));
}

bool flagOf(const Sqlite3Cursor &c, const QString &column)
{
    return c.getInt64(column) != 0;
}

// Room for the rows of a table, so that a large store is not rehashed again and again while it
// loads.
template <typename Hash> void reserveFor(Hash &hash, Sqlite3DB &db, const char *countSql)
{
    // The count is read by its alias, so each countSql has to name its result "n". The hash's
    // current size is added because a set that already holds entries needs room for both.
    Sqlite3Cursor c = db.queryThrow(Sqlite3Sql(countSql));
    if (c.moveNext())
        hash.reserve(hash.size() + c.getInt64(QStringLiteral("n")));
}

} // namespace

// Each table is read once, front to back; references between rows are resolved through the
// data set's hashes. A reference to a row that is missing is skipped or left null, never an
// error.
void KikLocalDb::loadThrow(KikDataPtr &data)
{
    openDbThrow();
    KikData *set = data.data();

    // Only the three tables that fill hashes are counted; memberships and links are appended to
    // lists inside users and chats.
    reserveFor(set->users, *this, "select count(*) as n from kik_user");
    reserveFor(set->chats, *this, "select count(*) as n from kik_chat");
    reserveFor(set->messages, *this, "select count(*) as n from kik_message");

    // Users have to be read first: the membership, chat and message loops below all turn ids into
    // pointers through set->users.
    Sqlite3Cursor users = queryThrow(Sqlite3Sql("select * from kik_user"));
    while (users.moveNext()) {
        auto *u = new _KikUser;
        u->_id = users.getInt64(QStringLiteral("_id"));
        // The new object enters the set before its other columns are read, so an exception from a
        // later read does not leave it reachable only through this local pointer. Chats and
        // messages below do the same.
        set->users.insert(u->_id, u);
        u->display_name = users.getText(QStringLiteral("display_name"));
        u->jid = users.getText(QStringLiteral("jid"));
        u->photo_url = users.getText(QStringLiteral("photo_url"));
        u->photo_ts = timeOf(users, QStringLiteral("photo_ts"));
        u->user_name = users.getText(QStringLiteral("user_name"));
        u->is_group = flagOf(users, QStringLiteral("is_group"));
        u->group_tab = users.getText(QStringLiteral("group_tab"));
        u->is_group_admin = flagOf(users, QStringLiteral("is_group_admin"));
        u->other = users.getBlob(QStringLiteral("other"));
        // The picture path is not a column. It is derived from the jid, so this has to come after
        // the jid is read.
        u->photoPath = photoPathFor(u->jid);
    }

    Sqlite3Cursor members = queryThrow(Sqlite3Sql("select * from kik_user_members"));
    while (members.moveNext()) {
        // A membership without its group has nowhere to go and is skipped, while one whose member
        // row is missing is still appended, with a null member. Code that walks members has to
        // expect that null.
        _KikUser *group = set->users.value(members.getInt64(QStringLiteral("user_id")));
        if (!group)
            continue;
        _KikGroupMember m;
        m.group = group;
        m.member = set->users.value(members.getInt64(QStringLiteral("member_id")));
        m.is_admin = flagOf(members, QStringLiteral("is_admin"));
        m.is_banned = flagOf(members, QStringLiteral("is_banned"));
        group->members.append(m);
    }

    Sqlite3Cursor chats = queryThrow(Sqlite3Sql("select * from kik_chat"));
    while (chats.moveNext()) {
        // A chat is created only when its user exists, so a loaded chat has a non-null user. The
        // links of a skipped chat find no chat in the last loop and are dropped there.
        _KikUser *user = set->users.value(chats.getInt64(QStringLiteral("user_id")));
        if (!user)
            continue;
        auto *c = new _KikChat;
        c->_id = chats.getInt64(QStringLiteral("_id"));
        set->chats.insert(c->_id, c);
        c->user = user;
        c->last_ts = timeOf(chats, QStringLiteral("last_ts"));
        c->other = chats.getBlob(QStringLiteral("other"));
    }

    Sqlite3Cursor msgs = queryThrow(Sqlite3Sql("select * from kik_message"));
    while (msgs.moveNext()) {
        auto *m = new _KikMessage;
        m->_id = msgs.getInt64(QStringLiteral("_id"));
        set->messages.insert(m->_id, m);
        m->sortId = m->_id;
        m->ts = timeOf(msgs, QStringLiteral("ts"));
        m->rec_ts = timeOf(msgs, QStringLiteral("rec_ts"));
        // An id of 0 or less means that the message has no target user. A positive id without a
        // matching user row leaves the pointer null as well.
        const qint64 target = msgs.getInt64(QStringLiteral("target_user"));
        if (target > 0)
            m->target_user = set->users.value(target);
        m->uid = msgs.getText(QStringLiteral("uid"));
        m->was_me = flagOf(msgs, QStringLiteral("was_me"));
        m->body = msgs.getText(QStringLiteral("body"));
        m->content_id = msgs.getText(QStringLiteral("content_id"));
        m->app_id = msgs.getText(QStringLiteral("app_id"));
        m->sub_app_id = msgs.getText(QStringLiteral("sub_app_id"));
        m->render_ins = msgs.getBlob(QStringLiteral("render_ins"));
        const QByteArray attachment = msgs.getBlob(QStringLiteral("attachment"));
        // The paths are set only for a message with a stored attachment; a content_id alone gives
        // no contentPath.
        if (!attachment.isEmpty()) {
            m->attachment = tinykvToHash(attachment);
            // Turns a file name held in the attachment into a path in "thumbs". A missing key
            // gives an empty name and so an empty path, and a name such as "a/b" is turned down by
            // storeFilePath, also with "".
            auto thumb = [&](const QString &key) {
                const QString name = m->attachment.value(key).toString();
                return name.isEmpty() ? QString() : storeFilePath(thumbs, name);
            };
            m->previewPath = thumb(QStringLiteral("image:preview"));
            m->iconPath = thumb(QStringLiteral("image:icon"));
            m->pngPreviewPath = thumb(QStringLiteral("image:png-preview"));
            if (!m->content_id.isEmpty())
                m->contentPath = storeFilePath(files, m->content_id);
        }
        m->other = msgs.getBlob(QStringLiteral("other"));
    }

    // Links come last because they need both chats and messages in their hashes. The time kept in
    // the link row is not loaded.
    Sqlite3Cursor links = queryThrow(Sqlite3Sql("select * from kik_chat_messages"));
    while (links.moveNext()) {
        _KikChat *chat = set->chats.value(links.getInt64(QStringLiteral("chat_id")));
        _KikMessage *msg = set->messages.value(links.getInt64(QStringLiteral("message_id")));
        if (!chat || !msg)
            continue;
        // A message linked to several chats is listed in each of them, but its chat pointer keeps
        // the link read last: with the rows (1, 7) and then (2, 7), message 7 is in the lists of
        // chats 1 and 2 and points to chat 2.
        msg->chat = chat;
        chat->messages.append(msg);
    }
}
