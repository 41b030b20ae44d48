#pragma once

#include "kikentity.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The uids of messages, sorted: what two loads of the same chats have in common.
inline QStringList sortedUids(const KikMessageList &messages)
{
    QStringList out;
    for (const _KikMessage *m : messages)
        out << m->uid;
    out.sort();
    return out;
}
inline QStringList sortedUids(const KikDataPtr &data)
{
    return sortedUids(data.messages());
}

// Builds small data sets for tests (header-only: a test that uses it links the model library):
// every entity is owned by `data` and gets the next free _id of its kind; messages get sortId = _id
// and times one minute apart from a fixed start.
class KikFixture
{
public:
    _KikUser *addUser(const QString &jid, const QString &name, const QString &photoPath = {});
    // A group whose members are the given users; the first `admins` of them administer it.
    _KikUser *addGroup(
        const QString &jid, const QString &name, const QList<_KikUser *> &members, int admins = 0);
    _KikChat *addChat(_KikUser *user);
    // A message linked to the chat (appended to its list, chat set).
    _KikMessage *addMessage(_KikChat *chat, const QString &uid, const QString &body,
        bool wasMe = false, _KikUser *target = nullptr);

    KikDataPtr data;
    QDateTime start = QDateTime::fromMSecsSinceEpoch(1420070400000LL, Qt::UTC); // 2015-01-01

private:
    qint64 m_userId = 0;
    qint64 m_chatId = 0;
    qint64 m_msgId = 0;
};

inline _KikUser *KikFixture::addUser(
    const QString &jid, const QString &name, const QString &photoPath)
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

inline _KikUser *KikFixture::addGroup(
    const QString &jid, const QString &name, const QList<_KikUser *> &members, int admins)
{
    _KikUser *g = addUser(jid, name);
    g->is_group = true;
    g->group_tab = QLatin1Char('#') + name;
    for (int i = 0; i < members.size(); ++i) {
        _KikGroupMember m;
        m.group = g;
        m.member = members.at(i);
        m.is_admin = i < admins;
        g->members.append(m);
    }
    return g;
}

inline _KikChat *KikFixture::addChat(_KikUser *user)
{
    auto *c = new _KikChat;
    c->_id = ++m_chatId;
    c->user = user;
    data.data()->chats.insert(c->_id, c);
    return c;
}

inline _KikMessage *KikFixture::addMessage(
    _KikChat *chat, const QString &uid, const QString &body, bool wasMe, _KikUser *target)
{
    auto *m = new _KikMessage;
    m->_id = ++m_msgId;
    m->sortId = m->_id;
    m->uid = uid;
    m->body = body;
    m->was_me = wasMe;
    m->target_user = target;
    m->ts = start.addSecs(60 * m->_id);
    m->chat = chat;
    if (chat) {
        chat->messages.append(m);
        chat->last_ts = m->ts;
    }
    data.data()->messages.insert(m->_id, m);
    return m;
}
