#pragma once

// Only for tests and benchmarks that link the model library.
#include "kikentity.h"
#include "kiklocaldb.h"

#include <QDir>

// Writes every chat of data, with its user, the group's members and its messages, into a local
// store in root (created with the store's schema when missing), in one transaction. Throws
// what the store throws.
inline void writeLocalStoreThrow(const QDir &root, const KikDataPtr &data)
{
    KikLocalDb db(root);
    db.openDbThrow();
    db.beginTran();
    for (_KikChat *chat : data.chats()) {
        const qint64 userId = db.insertUserThrow(chat->user);
        const qint64 chatId = db.insertChatThrow(userId, chat);
        if (chat->user) {
            for (const _KikGroupMember &member : chat->user->members)
                db.insertMemberThrow(userId, &member);
        }
        for (_KikMessage *message : chat->messages)
            db.addChatMessageThrow(chatId, db.insertMsgThrow(message), message->ts);
    }
    db.updateChatsLastTsThrow();
    db.commitTran();
}
