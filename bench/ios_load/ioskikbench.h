#pragma once

// What the iPhone messenger benchmarks share: the generated app container they load.

#include "ioskikfixture.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

namespace iosbench {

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

} // namespace iosbench
