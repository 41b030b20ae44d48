/*
 * Adds users, chats and messages to the messenger's ZKIK tables and looks up those already there.
 * A caller gets the user's key first, hands it to the chat's lookup or insert, then joins the
 * chat's key and the message's in linkChatMessageThrow. Keys are Z_PK values, and 0 stands for
 * nothing found or written. Message numbers and a chat's last message are left to finishThrow,
 * which sees only linked messages.
 */
#include "common.h"
#include "ioskikdb.h"
#include "kikentity.h"

namespace {

// Apple seconds of a time, to the whole second.
double appleTime(const QDateTime &t)
{
    // Fractions of a second are cut off, so messages sent within the same second get equal times
    // and finishThrow orders them by Z_PK.
    return toAppleTime(t.toSecsSinceEpoch());
}

// The display name as the messenger's ASCII search column holds it: every character outside
// U+0000..U+007F dropped, the rest in upper case.
QString asciiUpper(const QString &name)
{
    QString ascii;
    ascii.reserve(name.size());
    // Filtering comes before the upper-casing, so "Zoë" gives "ZO" and "ß" is dropped instead of
    // becoming "SS".
    for (const QChar ch : name)
        if (ch.unicode() < 0x80)
            ascii.append(ch);
    return ascii.toUpper();
}

} // namespace

qint64 IOSKikDb::findUserThrow(const _KikUser *user)
{
    openDbThrow();
    if (!user)
        return 0;
    Sqlite3Cursor c = queryThrow(
        Sqlite3Sql("select Z_PK from ZKIKUSER where ZJID=? limit 1").addTextParam(user->jid));
    return c.moveNext() ? c.getInt64("Z_PK") : 0;
}

// Makes no lookup of its own, so findUserThrow has to come first, as in insertMessageThrow.
qint64 IOSKikDb::insertUserThrow(const _KikUser *user)
{
    checkWritableThrow();
    openDbThrow();
    if (!user)
        return 0;
    // One value serves both rows, as ZFLAGS and as ZLOCALFLAGS: 9 for a group, 257 otherwise.
    const int flags = user->is_group ? 9 : 257;
    Sqlite3Row row;
    row.setVal("Z_ENT", entityId("KikUser"));
    row.setVal("Z_OPT", 2);
    row.setVal("ZFLAGS", flags);
    row.setVal("ZINTERNALID", 0);
    row.setVal("ZPRESENCE", 1);
    row.setVal("ZTYPE", 1);
    row.setVal("ZDISPLAYNAME", user->display_name);
    row.setVal("ZDISPLAYNAMEASCII", asciiUpper(user->display_name));
    if (!user->group_tab.isEmpty())
        row.setVal("ZGROUPTAG", user->group_tab);
    row.setVal("ZJID", user->jid);
    // Milliseconds since 1970 as decimal text: how the load, and the messenger, read it.
    if (user->photo_ts.isValid())
        row.setVal("ZPPTIMESTAMP", QString::number(user->photo_ts.toMSecsSinceEpoch()));
    row.setVal("ZPPURL", user->photo_url);
    row.setVal("ZUSERNAME", user->user_name);
    executeThrow(row.insertSql("ZKIKUSER", {}));
    // Read before the next insert, which would replace the last row id.
    const qint64 userPk = lastInsertId();

    Sqlite3Row extra;
    extra.setVal("Z_ENT", entityId("KikUserExtra"));
    extra.setVal("Z_OPT", 7);
    extra.setVal("ZLOCALFLAGS", flags);
    extra.setVal("ZUSER", userPk);
    executeThrow(extra.insertSql("ZKIKUSEREXTRA", {}));
    const qint64 extraPk = lastInsertId();
    // The two rows point at each other, and the extra row's key exists only after its insert, so
    // ZEXTRA has to be filled by an update.
    executeThrow(
        QStringLiteral("update ZKIKUSER set ZEXTRA=%1 where Z_PK=%2").arg(extraPk).arg(userPk));
    return userPk;
}

// Takes the first chat row of the user. Without fixFlags it only reads and skips the write check;
// chat may then be null.
qint64 IOSKikDb::findChatThrow(const qint64 &userPk, const _KikChat *chat, bool fixFlags)
{
    if (fixFlags)
        checkWritableThrow();
    openDbThrow();
    Sqlite3Cursor c = queryThrow(
        Sqlite3Sql("select Z_PK,ZFLAGS from ZKIKCHAT where ZUSER=?").addInt64Param(userPk));
    if (!c.moveNext())
        return 0;
    const qint64 chatPk = c.getInt64("Z_PK");
    if (fixFlags && chat && chat->user) {
        // A group's chat stored with 274 is set to 275; a row that fits already is not written
        // again.
        const int wanted = chat->user->is_group ? 275 : 274;
        if (c.getInt("ZFLAGS") != wanted)
            executeThrow(QStringLiteral("update ZKIKCHAT set ZFLAGS=%1 where Z_PK=%2")
                             .arg(wanted)
                             .arg(chatPk));
    }
    return chatPk;
}

// userPk must be the key of an existing user: it goes unchecked into ZUSER and picks the row whose
// ZCHATUSER is set.
qint64 IOSKikDb::insertChatThrow(const _KikChat *chat, const qint64 &userPk)
{
    checkWritableThrow();
    openDbThrow();
    if (!chat || !chat->user)
        return 0;
    Sqlite3Row row;
    row.setVal("Z_ENT", entityId("KikChat"));
    row.setVal("Z_OPT", 3);
    row.setVal("ZFLAGS", chat->user->is_group ? 275 : 274);
    row.setVal("ZUSER", userPk);
    executeThrow(row.insertSql("ZKIKCHAT", {}));
    const qint64 chatPk = lastInsertId();

    // finishThrow finds this row through ZCHAT and stores the last seen message in it.
    Sqlite3Row extra;
    extra.setVal("Z_ENT", entityId("KikChatExtra"));
    extra.setVal("Z_OPT", 10);
    extra.setVal("ZCHAT", chatPk);
    executeThrow(extra.insertSql("ZKIKCHATEXTRA", {}));
    const qint64 extraPk = lastInsertId();
    executeThrow(
        QStringLiteral("update ZKIKCHAT set ZEXTRA=%1 where Z_PK=%2").arg(extraPk).arg(chatPk));
    executeThrow(
        QStringLiteral("update ZKIKUSER set ZCHATUSER=%1 where Z_PK=%2").arg(chatPk).arg(userPk));
    return chatPk;
}

qint64 IOSKikDb::findMessageThrow(const QString &uid)
{
    openDbThrow();
    // An empty stanza id names no message: the messenger's rows without one are not the same.
    if (uid.isEmpty())
        return 0;
    Sqlite3Cursor c = queryThrow(
        Sqlite3Sql("select Z_PK from ZKIKMESSAGE where ZSTANZAID=?").addTextParam(uid));
    return c.moveNext() ? c.getInt64("Z_PK") : 0;
}

// Writes the target user, the message, the attachment and its extra row in this order, since each
// carries the key of the one before. No lookup by ZSTANZAID is made here: findMessageThrow does
// that.
qint64 IOSKikDb::insertMessageThrow(const _KikMessage *message)
{
    checkWritableThrow();
    openDbThrow();
    if (!message)
        return 0;
    // Never a made-up date: the sent time falls back to the received one, and a message with
    // neither is not written.
    const QDateTime ts = message->ts.isValid() ? message->ts : message->rec_ts;
    if (!ts.isValid())
        return 0;
    // With only a received time set, both time columns get it; with only a sent time, both get
    // that one.
    const QDateTime recTs = message->rec_ts.isValid() ? message->rec_ts : ts;
    // A content id becomes a file name on the phone: one that is not a plain name is dropped
    // and the message written as text.
    const bool hasContent = !message->content_id.isEmpty() && isPlainName(message->content_id);

    qint64 targetPk = 0;
    if (message->target_user) {
        // Several messages can name the same target: the first adds its row, later ones find it by
        // jid.
        targetPk = findUserThrow(message->target_user);
        if (!targetPk)
            targetPk = insertUserThrow(message->target_user);
    }

    Sqlite3Row row;
    row.setVal("Z_ENT", entityId("KikMessage"));
    row.setVal("Z_OPT", 3);
    row.setVal("ZFLAGS", hasContent ? 4 : 0);
    row.setVal("ZSTATE", message->was_me ? 30 : 16);
    row.setVal("ZSYSTEMSTATE", message->was_me ? 0 : 12);
    row.setVal("ZTYPE", message->was_me ? 2 : 1);
    if (message->target_user)
        row.setVal("ZUSER", targetPk);
    row.setVal("ZRECEIVEDTIMESTAMP", appleTime(recTs));
    row.setVal("ZTIMESTAMP", appleTime(ts));
    if (!hasContent)
        row.setVal("ZBODY", message->body);
    row.setVal("ZSTANZAID", message->uid);
    if (!message->render_ins.isEmpty())
        row.setVal("ZRENDERINSTRUCTIONSET", message->render_ins);
    executeThrow(row.insertSql("ZKIKMESSAGE", {}));
    const qint64 messagePk = lastInsertId();

    if (hasContent && !message->attachment.isEmpty()) {
        Sqlite3Row att;
        att.setVal("Z_ENT", entityId("KikAttachment"));
        att.setVal("Z_OPT", 1);
        att.setVal("ZFLAGS", 4);
        att.setVal("ZINTERNALID", 0);
        att.setVal("ZRETRYCOUNT", 0);
        att.setVal("ZSTATE", 0);
        att.setVal("ZTYPE", 6);
        att.setVal("ZMESSAGE", messagePk);
        att.setVal("ZTIMESTAMP", appleTime(ts));
        att.setVal("ZCONTENT", message->content_id);
        executeThrow(att.insertSql("ZKIKATTACHMENT", {}));
        const qint64 attPk = lastInsertId();

        Sqlite3Row extra;
        extra.setVal("Z_ENT", entityId("KikAttachmentExtra"));
        extra.setVal("Z_OPT", 1);
        extra.setVal("ZATTACHMENT", attPk);
        executeThrow(extra.insertSql("ZKIKATTACHMENTEXTRA", {}));
        const qint64 extraPk = lastInsertId();
        executeThrow(QStringLiteral("update ZKIKATTACHMENT set ZEXTRA=%1 where Z_PK=%2")
                         .arg(extraPk)
                         .arg(attPk));
    }
    return messagePk;
}

void IOSKikDb::linkChatMessageThrow(const qint64 &chatPk, const qint64 &messagePk)
{
    checkWritableThrow();
    openDbThrow();
    // A key of 0 from a find or insert ends here, so a message that was not written leaves no
    // link.
    if (chatPk <= 0 || messagePk <= 0)
        return;
    // Table and column names cannot be bound as parameters, so they are quoted into the text.
    // REPLACE removes a row that clashes on a unique key, where a plain insert would fail.
    const QString sql = QStringLiteral("replace into %1(%2,%3) values(?,?)")
                            .arg(sqliteQuoteIdentifier(chatMessagesTable.table),
                                sqliteQuoteIdentifier(chatMessagesTable.column1),
                                sqliteQuoteIdentifier(chatMessagesTable.column2));
    executeThrow(Sqlite3Sql(sql).addInt64Param(chatPk).addInt64Param(messagePk));
}
