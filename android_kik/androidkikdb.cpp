#include "androidkikdb.h"

#include "androidemoji.h"
#include "common.h"
#include "kikentity.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <sqlite3.h>

namespace {

struct OwnIndex
{
    const char *name;
    const char *table;
    QList<const char *> columns;
};

// The program's own indexes: they serve the joins on jid and the writers' look-ups by uid, jid
// and content id. They stay in the copy, also when it goes back to the phone.
const QList<OwnIndex> &ownIndexes()
{
    static const QList<OwnIndex> list = {
        { "zq_idx_KIKcontactsTable_jid", "KIKcontactsTable", { "jid" } },
        { "zq_idx_KIKContentRetainCountTable", "KIKContentRetainCountTable", { "content_id" } },
        { "zq_idx_KIKContentTable", "KIKContentTable", { "content_id", "content_type" } },
        { "zq_idx_KIKContentURITable", "KIKContentURITable", { "content_id" } },
        { "zq_idx_KIKConversationStatusTable", "KIKConversationStatusTable", { "jid" } },
        { "zq_idx_memberTable", "memberTable", { "group_id", "member_jid" } },
        { "zq_idx_messagesTable_uid", "messagesTable", { "uid" } },
        { "zq_idx_messagesTable_partner_jid", "messagesTable", { "partner_jid" } },
        { "zq_idx_messagesTable_bin_id", "messagesTable", { "bin_id" } },
        { "zq_idx_messagesTable_timestamp", "messagesTable", { "timestamp" } },
    };
    return list;
}

const QString thumbsFolder = QStringLiteral("apps/kik.android/f/staging/thumbs/");

// The first contact row (lowest _id) of each jid, for the joins of loadThrow.
const QString firstContactOfJid = QStringLiteral(
    "with first_contact as (select jid, min(_id) as _id from KIKcontactsTable group by jid) ");

// The messages that name one content id, and the attachment they all receive.
struct Content
{
    QList<_KikMessage *> messages;
    QVariantHash attachment;
};

} // namespace

AndroidKikDb::AndroidKikDb(const QDir &root, const QString &dbPath, OpenMode mode)
    : root(root)
    , path(dbPath.isEmpty()
              ? root.absoluteFilePath(QStringLiteral("apps/kik.android/db/kikDatabase.db"))
              : dbPath)
    , mode(mode)
{
}

AndroidKikDb::~AndroidKikDb()
{
    close(); // before the opener's temporary copy goes
}

void AndroidKikDb::openDbThrow()
{
    if (isOpen())
        return;
    if (mode == OpenMode::ReadOnly)
        readOnlyOpener.openThrow(*this, path);
    else
        openThrow(path, SQLITE_OPEN_READWRITE);
    schema.loadThrow(this);
    if (mode == OpenMode::ReadWrite)
        createIndexesThrow();
}

void AndroidKikDb::createIndexesThrow()
{
    QList<Sqlite3Sql> statements;
    for (const OwnIndex &index : ownIndexes()) {
        if (!schema.indexSql(QLatin1String(index.name)).isEmpty())
            continue;
        // Older messenger versions lack some tables; an index on a table or column the file
        // does not have would make the whole file unreadable.
        const QString table = QLatin1String(index.table);
        if (!schema.hasTable(table))
            continue;
        QStringList columns;
        for (const char *column : index.columns)
            columns << QLatin1String(column);
        bool complete = true;
        for (const QString &column : columns)
            complete = complete && schema.hasColumn(table, column);
        if (!complete)
            continue;
        statements << Sqlite3Sql(
            QStringLiteral("CREATE INDEX %1 ON %2(%3)")
                .arg(QLatin1String(index.name), table, columns.join(QStringLiteral(", "))));
    }
    if (statements.isEmpty())
        return;
    // One transaction: one sync of the file instead of one per index, and no half-indexed copy.
    beginTran();
    try {
        for (const Sqlite3Sql &sql : statements)
            executeThrow(sql);
        commitTran();
    } catch (...) {
        QString ignored;
        exec(QStringLiteral("ROLLBACK"), ignored);
        throw;
    }
}

void AndroidKikDb::loadThrow(KikDataPtr &data)
{
    openDbThrow();
    KikData &d = *data.data();

    // 1. Contacts and groups, each with its chat (also when it has no messages).
    {
        Sqlite3Cursor c = queryThrow(Sqlite3Sql("select * from KIKcontactsTable"));
        while (c.moveNext()) {
            const qint64 id = c.getInt64(QStringLiteral("_id"));
            if (d.users.contains(id))
                continue;
            auto *user = new _KikUser;
            d.users.insert(id, user);
            user->_id = id;
            user->jid = c.getText(QStringLiteral("jid"));
            user->display_name = c.getText(QStringLiteral("display_name"));
            user->user_name = c.getText(QStringLiteral("user_name"));
            user->photo_url = c.getText(QStringLiteral("photo_url"));
            user->photo_ts
                = QDateTime::fromMSecsSinceEpoch(c.getInt64(QStringLiteral("photo_timestamp")));
            user->is_group = c.getInt(QStringLiteral("is_group")) != 0;
            if (user->is_group) {
                user->is_group_admin = c.getInt(QStringLiteral("is_user_admin")) != 0;
                user->group_tab = c.getText(QStringLiteral("group_hashtag"));
            }
            auto *chat = new _KikChat;
            d.chats.insert(id, chat);
            chat->_id = id;
            chat->user = user;
        }
    }

    // 2. Group memberships: one record per membership row, in row order. A jid may have several
    // contact rows (damaged data); the joins go to the first of them only, or every row of a
    // jid listed K times would come back K * K times. The cross joins keep the membership table
    // the outer loop, so its rows come in the order a plain scan gives.
    {
        Sqlite3Cursor c = queryThrow(Sqlite3Sql(
            firstContactOfJid
            + "select m.*, c._id as user_id, c2._id as member_id from memberTable as m "
              "cross join first_contact as c on m.group_id=c.jid "
              "cross join first_contact as c2 on m.member_jid=c2.jid"));
        while (c.moveNext()) {
            _KikUser *group = d.users.value(c.getInt64(QStringLiteral("user_id")));
            _KikUser *member = d.users.value(c.getInt64(QStringLiteral("member_id")));
            if (!group || !member)
                continue;
            _KikGroupMember m;
            m.group = group;
            m.member = member;
            m.is_admin = c.getInt(QStringLiteral("is_admin")) != 0;
            m.is_banned = c.getInt(QStringLiteral("is_banned")) != 0;
            group->members.append(m);
        }
    }

    // 3. Messages, each in the chat and with the target of the first contact row of its jids
    // (as for the memberships); only the first row of each message id is taken.
    QHash<QString, Content> contents;
    {
        Sqlite3Cursor c = queryThrow(Sqlite3Sql(
            firstContactOfJid
            + "select m.*, c1._id as target_id, c2._id as chat_id from messagesTable as m "
              "cross join first_contact as c2 on m.bin_id=c2.jid "
              "left join first_contact as c1 on m.partner_jid=c1.jid"));
        while (c.moveNext()) {
            if (!c.getText(QStringLiteral("sys_msg")).isEmpty()
                || !c.getText(QStringLiteral("stat_msg")).isEmpty())
                continue;
            _KikChat *chat = d.chats.value(c.getInt64(QStringLiteral("chat_id")));
            if (!chat)
                continue;
            const qint64 id = c.getInt64(QStringLiteral("_id"));
            _KikMessage *&slot = d.messages[id];
            if (slot)
                continue;
            auto *msg = new _KikMessage;
            slot = msg;
            msg->_id = id;
            msg->sortId = id;
            msg->ts = QDateTime::fromMSecsSinceEpoch(c.getInt64(QStringLiteral("timestamp")));
            msg->rec_ts = msg->ts;
            msg->uid = c.getText(QStringLiteral("uid"));
            msg->body = c.getText(QStringLiteral("body"));
            msg->content_id = c.getText(QStringLiteral("content_id"));
            msg->app_id = c.getText(QStringLiteral("app_id"));
            msg->was_me = c.getInt(QStringLiteral("was_me")) != 0;
            const QString renderIns = c.getText(QStringLiteral("render_instructions"));
            if (!renderIns.isEmpty()) {
                msg->render_ins = QByteArray::fromBase64(renderIns.toLatin1());
                if (!msg->render_ins.isEmpty())
                    msg->body = androidRenderEmoji(msg->body, msg->render_ins);
            }
            msg->target_user = d.users.value(c.getInt64(QStringLiteral("target_id")));
            msg->chat = chat;
            chat->messages.append(msg);
            if (!chat->last_ts.isValid() || chat->last_ts < msg->ts)
                chat->last_ts = msg->ts;
            if (!msg->content_id.isEmpty())
                contents[msg->content_id].messages.append(msg);
        }
    }

    // 4. Content properties; a later row of the same key wins. Each content's attachment is
    // built once and shared by all its messages.
    {
        Sqlite3Cursor c = queryThrow(Sqlite3Sql("select * from KIKContentTable"));
        while (c.moveNext()) {
            const auto it = contents.find(c.getText(QStringLiteral("content_id")));
            if (it == contents.end())
                continue;
            QString prefix;
            switch (c.getInt(QStringLiteral("content_type"))) {
            case 2:
                prefix = QStringLiteral("string:");
                break;
            case 3:
                prefix = QStringLiteral("image:");
                break;
            case 4:
                prefix = QStringLiteral("extra:");
                break;
            default:
                continue;
            }
            it->attachment.insert(prefix + c.getText(QStringLiteral("content_name")),
                c.getText(QStringLiteral("content_string")));
        }
    }

    // 5. Content URIs. The rows come grouped by content id; each content gets its rows as one
    // list, in row order. Messages always have a content id, so the initial empty one names
    // none of them.
    {
        QString current;
        QVariantList uris;
        const auto flush = [&] {
            const auto it = contents.find(current);
            if (it != contents.end() && !uris.isEmpty())
                it->attachment.insert(QStringLiteral("uri"), uris);
            uris.clear();
        };
        Sqlite3Cursor c
            = queryThrow(Sqlite3Sql("select * from KIKContentURITable order by content_id asc"));
        while (c.moveNext()) {
            const QString contentId = c.getText(QStringLiteral("content_id"));
            if (contentId != current) {
                flush();
                current = contentId;
            }
            QVariantHash uri;
            uri.insert(QStringLiteral("priority"), c.getText(QStringLiteral("priority")));
            uri.insert(QStringLiteral("platform"), c.getText(QStringLiteral("platform")));
            uri.insert(QStringLiteral("value"), c.getText(QStringLiteral("content_uri")));
            uris.append(uri);
        }
        flush();
    }

    // 6. Attachments, card ids and the local paths of the thumbnails. Only plain file names
    // become paths: the names come from the phone and must not lead outside the thumbnail
    // folder.
    for (const Content &content : std::as_const(contents)) {
        const QVariantHash &att = content.attachment;
        const QString subAppId = att.value(QStringLiteral("string:app-name")).toString();
        const auto thumb = [&](const QString &key) {
            const QString name = att.value(key).toString();
            return !name.isEmpty() && isPlainName(name) ? root.absoluteFilePath(thumbsFolder + name)
                                                        : QString();
        };
        const QString preview = thumb(QStringLiteral("image:preview"));
        const QString icon = thumb(QStringLiteral("image:icon"));
        const QString pngPreview = thumb(QStringLiteral("image:png-preview"));
        for (_KikMessage *msg : content.messages) {
            msg->attachment = att;
            msg->sub_app_id = subAppId;
            msg->previewPath = preview;
            msg->iconPath = icon;
            msg->pngPreviewPath = pngPreview;
        }
    }
}

QStringList AndroidKikDb::thumbnailNamesThrow()
{
    openDbThrow();
    // The picture names of each content; a later row of the same key wins, as in loadThrow.
    const QStringList keys
        = { QStringLiteral("preview"), QStringLiteral("icon"), QStringLiteral("png-preview") };
    QHash<QString, QStringList> pictures;
    {
        Sqlite3Cursor c = queryThrow(Sqlite3Sql(
            "select content_id, content_type, content_name, content_string from KIKContentTable"));
        while (c.moveNext()) {
            if (c.getInt(QStringLiteral("content_type")) != 3)
                continue;
            const qsizetype key = keys.indexOf(c.getText(QStringLiteral("content_name")));
            if (key < 0)
                continue;
            QStringList &names = pictures[c.getText(QStringLiteral("content_id"))];
            names.resize(keys.size());
            names[key] = c.getText(QStringLiteral("content_string"));
        }
    }
    QStringList out;
    if (pictures.isEmpty())
        return out;
    // The messages loadThrow keeps: in a chat (a contact row of their bin), neither system nor
    // status messages.
    Sqlite3Cursor c = queryThrow(
        Sqlite3Sql("select m.content_id, m.sys_msg, m.stat_msg from messagesTable as m "
                   "where m.content_id is not null and exists "
                   "(select 1 from KIKcontactsTable as c where c.jid=m.bin_id) order by m._id"));
    while (c.moveNext()) {
        if (!c.getText(QStringLiteral("sys_msg")).isEmpty()
            || !c.getText(QStringLiteral("stat_msg")).isEmpty())
            continue;
        const auto it = pictures.constFind(c.getText(QStringLiteral("content_id")));
        if (it == pictures.constEnd())
            continue;
        for (const QString &name : *it) {
            if (!name.isEmpty())
                out.append(name);
        }
    }
    return out;
}
