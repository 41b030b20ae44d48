#include "ioskikdb.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

const char *const kMessageIndexes[][2] = {
    { "ZKIKMESSAGE_ZINTERNALID_INDEX", "ZINTERNALID" },
    { "ZKIKMESSAGE_ZCHATEXTRA_INDEX", "ZCHATEXTRA" },
    { "ZKIKMESSAGE_ZLASTMESSAGECHAT_INDEX", "ZLASTMESSAGECHAT" },
};

// The seven entities whose Z_MAX the pass brings up to date, with their tables.
const char *const kCountedEntities[][2] = {
    { "KikAttachment", "ZKIKATTACHMENT" },
    { "KikAttachmentExtra", "ZKIKATTACHMENTEXTRA" },
    { "KikChat", "ZKIKCHAT" },
    { "KikChatExtra", "ZKIKCHATEXTRA" },
    { "KikMessage", "ZKIKMESSAGE" },
    { "KikUser", "ZKIKUSER" },
    { "KikUserExtra", "ZKIKUSEREXTRA" },
};

} // namespace

bool IOSKikDb::msgSortItemLessThan(const _MsgSortItem &a, const _MsgSortItem &b)
{
    if (std::llabs(a.pk - b.pk) > 10)
        return a.ts < b.ts;
    if (std::fabs(a.ts - b.ts) <= 60.0)
        return a.pk < b.pk;
    return a.ts < b.ts;
}

void IOSKikDb::finishThrow()
{
    checkWritableThrow();
    openDbThrow();

    // Every linked message per chat, read in Z_PK order so the stable sort below gives the same
    // numbers on every run. A chat with two extra rows would list a message twice: the first
    // (lowest extra Z_PK) counts. The values the pass writes are read too, so that a message
    // whose numbers stand already is not written again (a second transfer touches few rows).
    const QString col1 = sqliteQuoteIdentifier(chatMessagesTable.column1);
    const QString sql = QStringLiteral("select m.Z_PK, m.ZTIMESTAMP, cm.%1, e.Z_PK as extra_id,"
                                       " ifnull(m.ZINTERNALID,-1) as cur_internal,"
                                       " ifnull(m.ZCHATEXTRA,-1) as cur_extra,"
                                       " ifnull(m.ZLASTMESSAGECHAT,-1) as cur_chat"
                                       " from zkikmessage as m inner join %2 as cm on m.z_pk=cm.%3"
                                       " left join zkikchatextra as e on cm.%1=e.ZCHAT"
                                       " order by m.Z_PK, e.Z_PK")
                            .arg(col1, sqliteQuoteIdentifier(chatMessagesTable.table),
                                sqliteQuoteIdentifier(chatMessagesTable.column2));
    struct Row
    {
        _MsgSortItem item;
        qint64 internalId, chatExtra, lastMessageChat; // as stored, -1 for NULL
    };
    QMap<qint64, QList<Row>> chats;
    QSet<QPair<qint64, qint64>> seen;
    QSet<qint64> inSeveralChats; // written by every chat in turn: never skipped
    qint64 previousPk = 0, previousChat = 0;
    Sqlite3Cursor c = queryThrow(sql);
    while (c.moveNext()) {
        Row row;
        row.item.pk = c.getInt64(QStringLiteral("Z_PK"));
        row.item.ts = c.getDouble(QStringLiteral("ZTIMESTAMP"));
        row.item.chatPk = c.getInt64(chatMessagesTable.column1);
        row.item.extraPk = c.getInt64(QStringLiteral("extra_id"));
        row.internalId = c.getInt64(QStringLiteral("cur_internal"));
        row.chatExtra = c.getInt64(QStringLiteral("cur_extra"));
        row.lastMessageChat = c.getInt64(QStringLiteral("cur_chat"));
        if (seen.contains({ row.item.chatPk, row.item.pk }))
            continue;
        seen.insert({ row.item.chatPk, row.item.pk });
        if (row.item.pk == previousPk && row.item.chatPk != previousChat)
            inSeveralChats.insert(row.item.pk);
        previousPk = row.item.pk;
        previousChat = row.item.chatPk;
        chats[row.item.chatPk].append(row);
    }
    seen.clear();

    // One transaction for everything but the compaction: a failure leaves the file as it was
    // (the indexes included), never half numbered.
    beginTran();
    for (const auto &index : kMessageIndexes)
        executeThrow(QStringLiteral("drop index if exists %1").arg(QLatin1String(index[0])));

    for (auto it = chats.begin(); it != chats.end(); ++it) {
        QList<Row> &rows = it.value();
        if (rows.isEmpty())
            continue;
        std::stable_sort(rows.begin(), rows.end(),
            [](const Row &a, const Row &b) { return msgSortItemLessThan(a.item, b.item); });
        const _MsgSortItem last = rows.last().item;
        for (int i = 0; i < rows.size(); ++i) {
            const Row &row = rows.at(i);
            const bool isLast = row.item.pk == last.pk;
            if (!inSeveralChats.contains(row.item.pk) && row.internalId == i
                && row.chatExtra == (isLast ? last.extraPk : -1)
                && row.lastMessageChat == (isLast ? last.chatPk : -1))
                continue;
            Sqlite3Sql update("update ZKIKMESSAGE set ZINTERNALID=?, ZCHATEXTRA=?, "
                              "ZLASTMESSAGECHAT=? where Z_PK=?");
            update.addIntParam(i);
            if (isLast)
                update.addInt64Param(last.extraPk).addInt64Param(last.chatPk);
            else
                update.addNullParam().addNullParam();
            executeThrow(update.addInt64Param(row.item.pk));
        }
        executeThrow(Sqlite3Sql("update ZKIKCHAT set ZLASTMESSAGE=?, ZDATEUPDATED=? where Z_PK=?")
                         .addInt64Param(last.pk)
                         .addDoubleParam(last.ts)
                         .addInt64Param(last.chatPk));
        if (last.extraPk > 0)
            executeThrow(
                QStringLiteral("update ZKIKCHATEXTRA set ZLASTSEENMESSAGE=%1 where Z_PK=%2")
                    .arg(last.pk)
                    .arg(last.extraPk));
    }

    // Z_MAX never goes down (Core Data hands out Z_MAX + 1 next; a lower value would reuse the
    // keys of deleted rows) and never becomes NULL for an empty table.
    for (const auto &entity : kCountedEntities) {
        if (!schema.hasTable(QLatin1String(entity[1])))
            continue;
        executeThrow(QStringLiteral("update Z_PRIMARYKEY set Z_MAX=max(ifnull(Z_MAX,0),"
                                    "ifnull((select max(Z_PK) from %1),0)) where Z_NAME='%2'")
                         .arg(QLatin1String(entity[1]), QLatin1String(entity[0])));
    }

    for (const auto &index : kMessageIndexes)
        executeThrow(QStringLiteral("create index if not exists %1 on ZKIKMESSAGE (%2)")
                         .arg(QLatin1String(index[0]), QLatin1String(index[1])));
    commitTran();
    executeThrow("VACUUM");
}
