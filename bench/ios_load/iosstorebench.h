#pragma once

// What the iPhone store benchmarks share: a generated messenger container, new messages for it
// and writing them the way the transfer does.

#include "ioskikdb.h"
#include "ioskikfixture.h"
#include "kikentity.h"

#include <QDir>
#include <QElapsedTimer>
#include <QList>
#include <QStringList>
#include <QFile>
#include <QPair>
#include <cstdio>

namespace iosstorebench {

inline QString contactJid(int i)
{
    return QStringLiteral("contact%1_x@talk.kik.com").arg(i);
}

// Writes an app container below root: "Documents/kik.sqlite" with messageCount messages in
// chatCount chats (one in ten a group of five members), a third of them sent, and
// attachmentCount of the messages, spread evenly, with an attachment property list in
// "Documents/attachments". Returns an empty text on success, else what failed.
inline QString writeContainer(
    const QString &root, int messageCount, int chatCount, int attachmentCount)
{
    IosKikDbBuilder b(root, { IosKikDbBuilder::Numbering::Scattered, {}, {} });
    b.begin();
    b.addUser(QStringLiteral("owner_x@talk.kik.com"), QStringLiteral("Me"));
    QList<qint64> contacts, chats, partners;
    QList<bool> isGroup;
    for (int i = 0; i < chatCount; ++i)
        contacts << b.addUser(contactJid(i), QStringLiteral("Contact %1").arg(i),
            QStringLiteral("contact%1").arg(i), QString::number(1400000000000LL + i * 1000));
    for (int i = 0; i < chatCount; ++i) {
        qint64 partner = contacts.at(i);
        const bool group = i % 10 == 9;
        if (group) {
            partner = b.addUser(QStringLiteral("%1_g@groups.kik.com").arg(1100000 + i),
                QStringLiteral("Group %1").arg(i), {}, {}, QStringLiteral("#group%1").arg(i));
            for (int k = 0; k < 5; ++k)
                b.addMember(partner, contacts.at((i + 1 + k * 7) % chatCount));
            b.addAdmin(partner, 1);
        }
        partners << partner;
        isGroup << group;
        chats << b.addChat(
            partner, IosKikFixture::baseTime + messageCount, true, group ? 275 : 274);
    }
    // One message in `stride` carries an attachment, the middle one of its run.
    attachmentCount = qBound(0, attachmentCount, messageCount);
    const int stride = attachmentCount > 0 ? messageCount / attachmentCount : 0;
    QStringList contentIds;
    for (int i = 0; i < messageCount; ++i) {
        const int c = i % chatCount;
        const bool sent = i % 3 == 0;
        const qint64 sender = sent ? 0
            : isGroup.at(c)        ? contacts.at((c + 1) % chatCount)
                                   : partners.at(c);
        const double ts = IosKikFixture::baseTime + i;
        const qint64 m = b.addMessage(sent ? 2 : 1, sender, ts, ts + 1,
            QStringLiteral("Message %1 with a few words of text").arg(i),
            QStringLiteral("uid-%1").arg(i), {}, i / chatCount);
        if (stride > 0 && i % stride == stride / 2 && contentIds.size() < attachmentCount) {
            contentIds << QStringLiteral("content-%1").arg(i);
            b.addAttachment(m, contentIds.last());
        }
        b.linkChatMessage(chats.at(c), m);
    }
    b.updateMax();
    b.commit();
    b.close();
    if (!b.ok())
        return b.error();
    IosAttachmentPlist p;
    p.appId = QStringLiteral("com.kik.ext.gallery");
    p.images = { { QStringLiteral("preview"), IosKikFixture::previewBytes() } };
    p.strings = { { QStringLiteral("app-name"), QStringLiteral("Gallery") },
        { QStringLiteral("file-url"), QStringLiteral("http://content.example/x") } };
    const QByteArray plist = iosAttachmentPlistBytes(p, true);
    const QDir attachments(root + QStringLiteral("/Documents/attachments"));
    attachments.mkpath(QStringLiteral("."));
    for (const QString &id : contentIds) {
        QFile f(attachments.filePath(id));
        if (!f.open(QIODevice::WriteOnly) || f.write(plist) != plist.size())
            return QStringLiteral("can not write %1").arg(f.fileName());
    }
    return {};
}


inline bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QFileInfo &fi : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        const QString target = to + QLatin1Char('/') + fi.fileName();
        if (fi.isDir() ? !copyTree(fi.filePath(), target) : !QFile::copy(fi.filePath(), target))
            return false;
    }
    return true;
}

// New messages for the store: nine in ten go to the generated chats' partners (found by JID),
// the rest to new contacts; one in attachmentEvery (default twenty) carries an attachment.
struct WriteSet
{
    KikDataPtr data;
    KikMessageList messages;
};

inline WriteSet writeSet(int count, int chatCount, int attachmentEvery = 20)
{
    WriteSet set;
    KikData *d = set.data.data();
    QList<_KikChat *> chats;
    const int newContacts = qMax(1, chatCount / 10);
    for (int i = 0; i < chatCount + newContacts; ++i) {
        auto *u = new _KikUser;
        u->_id = i + 1;
        u->jid = i < chatCount ? contactJid(i) : QStringLiteral("new%1_y@talk.kik.com").arg(i);
        u->display_name = QStringLiteral("Contact %1").arg(i);
        d->users.insert(u->_id, u);
        auto *c = new _KikChat;
        c->_id = i + 1;
        c->user = u;
        d->chats.insert(c->_id, c);
        chats << c;
    }
    const QDateTime start = fromAppleTime(IosKikFixture::baseTime + 200000);
    for (int i = 0; i < count; ++i) {
        auto *m = new _KikMessage;
        m->_id = i + 1;
        m->sortId = m->_id;
        m->uid = QStringLiteral("new-uid-%1").arg(i);
        m->body = QStringLiteral("Written message %1").arg(i);
        m->was_me = i % 2;
        m->ts = start.addSecs(i);
        m->chat
            = i % 10 == 9 ? chats.at(chatCount + (i / 10) % newContacts) : chats.at(i % chatCount);
        if (i % attachmentEvery == 0) {
            m->content_id = QStringLiteral("new-content-%1").arg(i);
            m->app_id = QStringLiteral("com.kik.ext.gallery");
            m->attachment.insert(QStringLiteral("string:file-url"),
                QStringLiteral("http://content.example/%1").arg(i));
        }
        m->chat->messages << m;
        d->messages.insert(m->_id, m);
        set.messages << m;
    }
    return set;
}

// Writes the set in the transfer's order and finishes; the two times in ms, or -1.
inline QPair<qint64, qint64> writeAndFinish(const QString &root, const KikMessageList &messages)
{
    try {
        IOSKikDb db { QDir(root) };
        QElapsedTimer t;
        t.start();
        db.openDbThrow();
        db.beginTran();
        for (const _KikMessage *m : messages) {
            qint64 userPk = db.findUserThrow(m->chat->user);
            if (!userPk)
                userPk = db.insertUserThrow(m->chat->user);
            qint64 chatPk = db.findChatThrow(userPk, m->chat, true);
            if (!chatPk)
                chatPk = db.insertChatThrow(m->chat, userPk);
            qint64 msgPk = db.findMessageThrow(m->uid);
            if (!msgPk)
                msgPk = db.insertMessageThrow(m);
            db.linkChatMessageThrow(chatPk, msgPk);
        }
        db.commitTran();
        const qint64 written = t.restart();
        db.finishThrow();
        return { written, t.elapsed() };
    } catch (const std::exception &e) {
        fprintf(stderr, "write failed: %s\n", e.what());
        return { -1, -1 };
    }
}

} // namespace iosstorebench
