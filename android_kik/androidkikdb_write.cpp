// Writing users, group members, messages and attachments into a copy of the Android messenger's
// database, in the messenger's own tables. The tables are the messenger's: only the columns
// named here are filled, every other one keeps its default. Every value is bound; new rows get
// fresh _id values, never the ids of the source.
#include "androidkikdb.h"
#include "messagetext.h"

#include <QFileInfo>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QtDebug>
#include <algorithm>

namespace {

// The schema is asked for this name before a count is written; insertRetainCountThrow spells the
// same name out in its statement, so the two have to change together.
const QString retainCountTable = QStringLiteral("KIKContentRetainCountTable");

// content_type of KIKContentTable rows.
constexpr int stringContent = 2;
constexpr int imageContent = 3;
constexpr int extraContent = 4;

// Reads one row at most; 0 stands for "no match", so callers compare the result with 0. The
// queries that end here set no order: with several matches, SQLite decides which row counts.
qint64 firstId(Sqlite3Cursor cursor)
{
    return cursor.moveNext() ? cursor.getInt64(QStringLiteral("_id")) : 0;
}

qint64 msecs(const QDateTime &time)
{
    return time.isValid() ? time.toMSecsSinceEpoch() : 0;
}

// Pictures, files and videos the messenger shows as media; every other app's attachment is a
// content card.
bool isMediaApp(const QString &appId)
{
    // Prefixes, not whole ids: "com.kik.ext.gallery" with more text behind it still counts as
    // media. An empty id matches none, so an attachment without an app is written as a content
    // card.
    return appId.startsWith(QLatin1String("com.kik.ext.gallery"))
        || appId.startsWith(QLatin1String("com.kik.ext.camera"))
        || appId.startsWith(QLatin1String("com.kik.ext.video"));
}

} // namespace

// Adds a row without looking for an existing one, so callers ask userIdByJidThrow first. Returns
// the new _id, or 0 for a null user, when nothing is written.
qint64 AndroidKikDb::insertUserThrow(const _KikUser *user)
{
    openDbThrow();
    if (!user)
        return 0;
    Sqlite3Row row;
    row[QStringLiteral("jid")] = user->jid;
    row[QStringLiteral("display_name")] = user->display_name;
    row[QStringLiteral("user_name")] = user->user_name;
    row[QStringLiteral("in_roster")] = 1;
    // Optional fields are left out of the row when empty, so the column keeps the table's default
    // instead of an empty string.
    if (!user->photo_url.isEmpty())
        row[QStringLiteral("photo_url")] = user->photo_url;
    if (user->photo_ts.isValid())
        row[QStringLiteral("photo_timestamp")] = user->photo_ts.toMSecsSinceEpoch();
    row[QStringLiteral("is_group")] = user->is_group ? 1 : 0;
    row[QStringLiteral("pending_in_roster")] = 1;
    if (!user->group_tab.isEmpty())
        row[QStringLiteral("group_hashtag")] = user->group_tab;
    row[QStringLiteral("is_public_key_resolved")] = 1;
    executeThrow(row.insertSql(QStringLiteral("KIKcontactsTable"), {}));
    return lastInsertId();
}

qint64 AndroidKikDb::userIdByJidThrow(const QString &jid)
{
    openDbThrow();
    Sqlite3Sql sql("select _id from KIKcontactsTable where jid=?");
    sql.addTextParam(jid);
    return firstId(queryThrow(sql));
}

// Group and member are tied by their jids, so neither needs a known _id. A pair already there
// keeps its row: a second call with another is_admin or is_banned changes nothing.
void AndroidKikDb::insertMemberThrow(const _KikGroupMember *member)
{
    openDbThrow();
    if (!member || !member->group || !member->member)
        return;
    const QString groupJid = member->group->jid;
    const QString memberJid = member->member->jid;
    Sqlite3Sql exists("select 1 from memberTable where group_id=? and member_jid=?");
    exists.addTextParam(groupJid);
    exists.addTextParam(memberJid);
    if (queryThrow(exists).moveNext())
        return;
    Sqlite3Row row;
    row[QStringLiteral("group_id")] = groupJid;
    row[QStringLiteral("member_jid")] = memberJid;
    row[QStringLiteral("is_admin")] = member->is_admin ? 1 : 0;
    row[QStringLiteral("is_banned")] = member->is_banned ? 1 : 0;
    executeThrow(row.insertSql(QStringLiteral("memberTable"), {}));
}

// Writes the message row alone; pictures and strings come from insertAttachmentThrow, joined
// through content_id. The uid is not checked for duplicates here, so the caller has to keep track
// of those in use. A result of 0 means that the message was skipped.
qint64 AndroidKikDb::insertMsgThrow(const _KikMessage *msg)
{
    openDbThrow();
    if (!msg || !msg->chat || !msg->chat->user) {
        qDebug(
            "AndroidKikDb::insertMsgThrow: skip message, !msg || !msg->chat || !msg->chat->user");
        return 0;
    }
    Sqlite3Row row;
    if (msg->target_user)
        row[QStringLiteral("partner_jid")] = msg->target_user->jid;
    row[QStringLiteral("was_me")] = msg->was_me ? 1 : 0;
    row[QStringLiteral("read_state")] = 500;
    row[QStringLiteral("uid")] = msg->uid;
    row[QStringLiteral("timestamp")] = msecs(msg->ts);
    // The conversation is named by the jid of the chat's user, not by a row id, so the link holds
    // although _id values are handed out anew.
    row[QStringLiteral("bin_id")] = msg->chat->user->jid;
    row[QStringLiteral("req_read_reciept")] = msg->was_me ? 0 : 1;
    if (!msg->content_id.isEmpty())
        row[QStringLiteral("content_id")] = msg->content_id;
    if (!msg->app_id.isEmpty())
        row[QStringLiteral("app_id")] = msg->app_id;

    // The program keeps each smiley as one character; the messenger wants the text the user
    // typed (":)") at that place, with the span records beside the body.
    QString body = msg->body;
    const QString renderIns = QString::fromLatin1(msg->render_ins.toBase64());
    if (!renderIns.isEmpty()) {
        row[QStringLiteral("render_instructions")] = renderIns;
        body = renderInsToText(
            msg->body, msg->render_ins,
            [](const char *type, const char *) { return QString::fromUtf8(type); }, false);
    }
    row[QStringLiteral("body")] = body;
    // Counted after the smileys were expanded, in UTF-16 units: "hi" and one smiley character are
    // 3, but with ":)" in its place the stored body has 4, and 4 is written.
    row[QStringLiteral("length")] = int(body.size());
    executeThrow(row.insertSql(QStringLiteral("messagesTable"), {}));
    return lastInsertId();
}

// An empty uid returns 0 before any query; otherwise it would match whichever row happens to have
// an empty uid.
qint64 AndroidKikDb::msgIdByUidThrow(const QString &uid)
{
    openDbThrow();
    if (uid.isEmpty())
        return 0;
    Sqlite3Sql sql("select _id from messagesTable where uid=?");
    sql.addTextParam(uid);
    return firstId(queryThrow(sql));
}

// One name and value pair per row, numbers as text too. Nothing here stops a second identical row;
// insertAttachmentThrow guards against that by checking the content_id once, before its first
// insert.
qint64 AndroidKikDb::insertContentThrow(
    const QString &contentId, int contentType, const QString &name, const QString &value)
{
    openDbThrow();
    Sqlite3Row row;
    row[QStringLiteral("content_id")] = contentId;
    row[QStringLiteral("content_type")] = contentType;
    row[QStringLiteral("content_name")] = name;
    row[QStringLiteral("content_string")] = value;
    executeThrow(row.insertSql(QStringLiteral("KIKContentTable"), {}));
    return lastInsertId();
}

qint64 AndroidKikDb::insertRetainCountThrow(const QString &contentId, int retainCount)
{
    openDbThrow();
    // Older messenger versions keep no retain counts; the table is theirs to create, not ours.
    if (!schema.hasTable(retainCountTable))
        return 0;
    Sqlite3Sql sql("replace into KIKContentRetainCountTable(content_id, retain_count) values(?,?)");
    sql.addTextParam(contentId);
    sql.addIntParam(retainCount);
    executeThrow(sql);
    return lastInsertId();
}

void AndroidKikDb::insertAttachmentThrow(const _KikMessage *msg)
{
    openDbThrow();
    if (!msg || msg->content_id.isEmpty() || msg->attachment.isEmpty())
        return;
    const QString &contentId = msg->content_id;
    const QVariantHash &att = msg->attachment;

    // Several messages may share one content (a forwarded picture): its rows go in once. A
    // content the phone has already is left as the phone has it.
    Sqlite3Sql exists("select _id from KIKContentTable where content_id=? limit 1");
    exists.addTextParam(contentId);
    // Returning here skips the retain counts too, so a content shared by three messages keeps the
    // count its first message wrote.
    if (queryThrow(exists).moveNext())
        return;

    // The preview must stay the first entry: the loop compares each key with it to decide which
    // picture gets a retain count of its own.
    static const QList<QPair<QString, QString>> images = {
        { QStringLiteral("image:preview"), QStringLiteral("preview") },
        { QStringLiteral("image:icon"), QStringLiteral("icon") },
        { QStringLiteral("image:png-preview"), QStringLiteral("png-preview") },
    };
    for (const auto &[key, name] : images) {
        const QString value = att.value(key).toString();
        if (value.isEmpty())
            continue;
        // The value is also the file name under which the restore job's addThumbnail puts the
        // picture on the phone, so the row and the file have to agree on it.
        insertContentThrow(contentId, imageContent, name, value);
        // The preview picture is a content of its own on the phone.
        if (key == images.first().first)
            insertRetainCountThrow(value, 1);
    }

    // Media messages get a fixed set of strings; their other "string:", "extra:" and "uri" entries
    // are not written.
    if (isMediaApp(msg->app_id)) {
        insertContentThrow(
            contentId, stringContent, QStringLiteral("app-name"), QStringLiteral("Gallery"));
        bool isNumber = false;
        const qint64 size = att.value(QStringLiteral("string:file-size")).toLongLong(&isNumber);
        if (isNumber && size > 0)
            insertContentThrow(
                contentId, stringContent, QStringLiteral("file-size"), QString::number(size));
        // The messenger needs a name with a suffix to open the file.
        const QString fileName = att.value(QStringLiteral("string:file-name")).toString();
        insertContentThrow(contentId, stringContent, QStringLiteral("file-name"),
            QFileInfo(fileName).suffix().isEmpty() ? contentId : fileName);
        insertContentThrow(
            contentId, stringContent, QStringLiteral("allow-forward"), QStringLiteral("true"));
        if (msg->app_id.startsWith(QLatin1String("com.kik.ext.video")))
            insertContentThrow(
                contentId, stringContent, QStringLiteral("layout"), QStringLiteral("video"));
        const QString fileUrl = msg->fileUrl();
        if (!fileUrl.isEmpty())
            insertContentThrow(contentId, stringContent, QStringLiteral("file-url"), fileUrl);
    } else {
        // Sorted, so that the file's bytes do not depend on hash order.
        QStringList keys = att.keys();
        std::sort(keys.begin(), keys.end());
        for (const QString &key : std::as_const(keys)) {
            // The prefix picks the content type and is cut off: "string:title" becomes "title" (7
            // characters dropped), "extra:x" becomes "x" (6 dropped). Keys with other prefixes
            // fall through; the pictures were written above.
            if (key.startsWith(QLatin1String("string:")))
                insertContentThrow(contentId, stringContent, key.mid(7), att.value(key).toString());
            else if (key.startsWith(QLatin1String("extra:")))
                insertContentThrow(contentId, extraContent, key.mid(6), att.value(key).toString());
        }
        const auto uris = att.constFind(QStringLiteral("uri"));
        if (uris != att.constEnd()) {
            Sqlite3Sql uriExists("select _id from KIKContentURITable where content_id=? limit 1");
            uriExists.addTextParam(contentId);
            // One URI row of this content is enough to skip the whole list, so an existing set is
            // not mixed with a second one.
            if (!queryThrow(uriExists).moveNext()) {
                const QVariantList list = uris->toList();
                for (const QVariant &element : list) {
                    const QVariantHash uri = element.toHash();
                    Sqlite3Row row;
                    row[QStringLiteral("content_id")] = contentId;
                    row[QStringLiteral("priority")]
                        = uri.value(QStringLiteral("priority"), QStringLiteral("0")).toString();
                    // An absent field leaves its column at the default, while a field that is
                    // present but empty is stored as empty text.
                    if (uri.contains(QStringLiteral("platform")))
                        row[QStringLiteral("platform")]
                            = uri.value(QStringLiteral("platform")).toString();
                    if (uri.contains(QStringLiteral("value")))
                        row[QStringLiteral("content_uri")]
                            = uri.value(QStringLiteral("value")).toString();
                    executeThrow(row.insertSql(QStringLiteral("KIKContentURITable"), {}));
                }
            }
        }
    }

    // Both branches end here: the content itself gets a count of 1, besides the one its preview
    // got under the preview's own name.
    insertRetainCountThrow(contentId, 1);
}
