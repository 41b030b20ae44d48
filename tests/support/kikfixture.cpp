/*
 * Builds linked users, chats and messages by inserting each new entity into the shared data's map
 * for its kind, keyed by _id. A group is a user with a member list added, so both draw ids from
 * one counter. Callers make users first, then pass the returned pointers on to groups, chats and
 * messages.
 */
#include "kikfixture.h"

_KikUser *KikFixture::addUser(const QString &jid, const QString &name, const QString &photoPath)
{
    auto *u = new _KikUser;
    u->_id = ++m_userId;
    u->jid = jid;
    u->display_name = name;
    u->user_name = jid.section(QLatin1Char('@'), 0, 0);
    u->photoPath = photoPath;
    data.data()->users.insert(u->_id, u);
    return u;
}

_KikUser *KikFixture::addGroup(const QString &jid, const QString &name,
                               const QList<_KikUser *> &members, int admins)
{
    _KikUser *g = addUser(jid, name);
    g->is_group = true;
    g->group_tab = QLatin1Char('#') + name;
    for (int i = 0; i < members.size(); ++i) {
        _KikGroupMember m;
        m.group = g;
        m.member = members.at(i);
        // With admins 2 and three members, indexes 0 and 1 are admins and 2 is not.
        m.is_admin = i < admins;
        g->members.append(m);
    }
    return g;
}

_KikChat *KikFixture::addChat(_KikUser *user)
{
    auto *c = new _KikChat;
    c->_id = ++m_chatId;
    c->user = user;
    data.data()->chats.insert(c->_id, c);
    return c;
}

_KikMessage *KikFixture::addMessage(_KikChat *chat, const QString &uid, const QString &body,
                                    bool wasMe, _KikUser *target)
{
    auto *m = new _KikMessage;
    m->_id = ++m_msgId;
    m->sortId = m->_id;
    m->uid = uid;
    m->body = body;
    m->was_me = wasMe;
    m->target_user = target;
    // Ids begin at 1, so the first message is at start plus 60 seconds, not at start itself.
    m->ts = start.addSecs(60 * m->_id);
    m->chat = chat;
    // With a null chat the message is in the data's map only.
    if (chat) {
        chat->messages.append(m);
        chat->last_ts = m->ts;
    }
    data.data()->messages.insert(m->_id, m);
    return m;
}
