#pragma once

#include "kikdata.h"

#include <QDateTime>
#include <QList>
#include <QString>

// Builds small data sets for tests: every entity is owned by `data` and gets the next free
// _id of its kind; messages get sortId = _id and times one minute apart from a fixed start.
class KikFixture
{
public:
    _KikUser *addUser(const QString &jid, const QString &name, const QString &photoPath = {});
    // A group whose members are the given users; the first `admins` of them administer it.
    _KikUser *addGroup(const QString &jid, const QString &name, const QList<_KikUser *> &members,
                       int admins = 0);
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
