// Adding entities to a local store and looking rows up by their natural keys. Every value is
// bound; new rows get fresh _id values, never the ids of the source.
#include "kiklocaldb.h"
#include "tinykv.h"

namespace {

// Returns 0 when there is no row, which callers here take as "not in the store". The lookups give
// no order, so among several matches SQLite decides which row is first.
qint64 firstId(Sqlite3Cursor cursor)
{
    return cursor.moveNext() ? cursor.getInt64(QStringLiteral("_id")) : 0;
}

} // namespace

qint64 KikLocalDb::insertUserThrow(const _KikUser *user)
{
    // The check stands before the open and before the null test, so a ReadOnly object refuses even
    // a call that would write nothing.
    checkWritableThrow();
    openDbThrow();
    if (!user)
        return 0;
    // Columns left out of the row get whatever the table defines as their default. The user's own
    // _id and photoPath are not written: the first belongs to the source, the second is derived
    // again on load.
    Sqlite3Row row;
    row.setVal(QStringLiteral("display_name"), user->display_name);
    row.setVal(QStringLiteral("jid"), user->jid);
    if (!user->photo_url.isEmpty())
        row.setVal(QStringLiteral("photo_url"), user->photo_url);
    if (user->photo_ts.isValid())
        row.setVal(QStringLiteral("photo_ts"), user->photo_ts.toMSecsSinceEpoch());
    row.setVal(QStringLiteral("user_name"), user->user_name);
    // The group columns go in together or not at all; for a user who is not a group, group_tab and
    // is_group_admin are ignored even when set.
    if (user->is_group) {
        row.setVal(QStringLiteral("is_group"), 1);
        row.setVal(QStringLiteral("group_tab"), user->group_tab);
        row.setVal(QStringLiteral("is_group_admin"), user->is_group_admin ? 1 : 0);
    }
    if (!user->other.isEmpty())
        row.setVal(QStringLiteral("other"), user->other);
    executeThrow(row.insertSql(QStringLiteral("kik_user"), {}));
    // Has to be read directly after the insert, since another insert on this connection would
    // change it.
    return lastInsertId();
}

// userId is a row id of this store, not the _id found in chat->user. The chat must not be null.
// last_ts is left unset here and is filled by updateChatsLastTsThrow once the links exist.
qint64 KikLocalDb::insertChatThrow(qint64 userId, const _KikChat *chat)
{
    checkWritableThrow();
    openDbThrow();
    Sqlite3Row row;
    row.setVal(QStringLiteral("user_id"), userId);
    if (!chat->other.isEmpty())
        row.setVal(QStringLiteral("other"), chat->other);
    executeThrow(row.insertSql(QStringLiteral("kik_chat"), {}));
    return lastInsertId();
}

void KikLocalDb::insertMemberThrow(qint64 groupId, const _KikGroupMember *m)
{
    checkWritableThrow();
    openDbThrow();
    if (!m || !m->member)
        return;
    // The member is matched by jid because its _id comes from the source data set and could name a
    // different user here. An inserted member gets only its user row, not memberships of its own.
    qint64 memberId = userIdByJidThrow(m->member);
    if (memberId == 0)
        memberId = insertUserThrow(m->member);
    Sqlite3Sql sql("replace into kik_user_members(user_id, member_id, is_admin, is_banned) "
                   "values(?, ?, ?, ?)");
    // Parameters are bound by position, so these calls have to keep the order of the column list
    // above.
    sql.addInt64Param(groupId);
    sql.addInt64Param(memberId);
    sql.addIntParam(m->is_admin ? 1 : 0);
    sql.addIntParam(m->is_banned ? 1 : 0);
    executeThrow(sql);
}

qint64 KikLocalDb::insertMsgThrow(const _KikMessage *msg)
{
    checkWritableThrow();
    openDbThrow();
    // Resolves the target to a row id of this store and leaves the rest to the overload below. The
    // 0 passed for a message without a target is never stored, as that overload tests
    // msg->target_user itself.
    qint64 targetId = 0;
    if (msg->target_user) {
        targetId = userIdByJidThrow(msg->target_user);
        if (targetId == 0)
            targetId = insertUserThrow(msg->target_user);
    }
    return insertMsgThrow(msg, targetId);
}

// Writes only the message row; the link to its chat is a separate call to addChatMessageThrow with
// the id returned here.
qint64 KikLocalDb::insertMsgThrow(const _KikMessage *msg, qint64 targetUserId)
{
    checkWritableThrow();
    openDbThrow();
    // A missing time is stored as 0, and a missing rec_ts takes the value of ts: with ts 5000 and
    // no rec_ts both columns hold 5000, and with neither both hold 0.
    const qint64 ts = msg->ts.isValid() ? msg->ts.toMSecsSinceEpoch() : 0;
    Sqlite3Row row;
    row.setVal(QStringLiteral("ts"), ts);
    row.setVal(
        QStringLiteral("rec_ts"), msg->rec_ts.isValid() ? msg->rec_ts.toMSecsSinceEpoch() : ts);
    if (msg->target_user)
        row.setVal(QStringLiteral("target_user"), targetUserId);
    row.setVal(QStringLiteral("uid"), msg->uid);
    row.setVal(QStringLiteral("was_me"), msg->was_me ? 1 : 0);
    if (!msg->body.isEmpty())
        row.setVal(QStringLiteral("body"), msg->body);
    if (!msg->content_id.isEmpty())
        row.setVal(QStringLiteral("content_id"), msg->content_id);
    if (!msg->app_id.isEmpty())
        row.setVal(QStringLiteral("app_id"), msg->app_id);
    if (!msg->sub_app_id.isEmpty())
        row.setVal(QStringLiteral("sub_app_id"), msg->sub_app_id);
    if (!msg->render_ins.isEmpty())
        row.setVal(QStringLiteral("render_ins"), msg->render_ins);
    // The hash is packed into one blob, which loadThrow unpacks with tinykvToHash; the two formats
    // have to stay in step. The preview, icon and content paths are not stored, as loading
    // rebuilds them.
    if (!msg->attachment.isEmpty())
        row.setVal(QStringLiteral("attachment"), tinykvFromHash(msg->attachment));
    if (!msg->other.isEmpty())
        row.setVal(QStringLiteral("other"), msg->other);
    executeThrow(row.insertSql(QStringLiteral("kik_message"), {}));
    return lastInsertId();
}

void KikLocalDb::addChatMessageThrow(qint64 chatId, qint64 messageId, const QDateTime &ts)
{
    checkWritableThrow();
    openDbThrow();
    // The pair is the table's primary key: a link that exists is kept as it is, in one statement.
    Sqlite3Sql insert("insert or ignore into kik_chat_messages(chat_id, message_id, ts) "
                      "values(?, ?, ?)");
    insert.addInt64Param(chatId);
    insert.addInt64Param(messageId);
    // This time feeds updateChatsLastTsThrow. For a link that exists already the new time is
    // ignored, even when it is later.
    insert.addInt64Param(ts.isValid() ? ts.toMSecsSinceEpoch() : 0);
    executeThrow(insert);
}

qint64 KikLocalDb::userIdByJidThrow(const _KikUser *user)
{
    openDbThrow();
    if (!user)
        return 0;
    Sqlite3Sql sql("select _id from kik_user where jid=?");
    sql.addTextParam(user->jid);
    return firstId(queryThrow(sql));
}

qint64 KikLocalDb::chatIdByUserIdThrow(qint64 userId)
{
    openDbThrow();
    Sqlite3Sql sql("select _id from kik_chat where user_id=?");
    sql.addInt64Param(userId);
    return firstId(queryThrow(sql));
}

qint64 KikLocalDb::msgIdByUidThrow(const QString &uid)
{
    openDbThrow();
    // A message without a uid (stored as '') is never taken for another one without.
    if (uid.isEmpty())
        return 0;
    Sqlite3Sql sql("select _id from kik_message where uid=?");
    sql.addTextParam(uid);
    return firstId(queryThrow(sql));
}

// Call it after the links are written, since it works from their times and not from those of the
// messages.
void KikLocalDb::updateChatsLastTsThrow()
{
    checkWritableThrow();
    openDbThrow();
    // The subquery runs for each chat row: links at 1000, 3000 and 2000 give that chat a last_ts
    // of 3000. max() over no rows is NULL, which also overwrites an earlier value.
    executeThrow(Sqlite3Sql("update kik_chat set last_ts=(select max(ts) from kik_chat_messages "
                            "where kik_chat_messages.chat_id=kik_chat._id)"));
}
