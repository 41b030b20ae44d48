// Many iPhone messages naming one attachment description: 50 messages per scale step, all naming
// one property list of 800 strings per scale step. The load reads each description once, so its
// time grows with messages plus description, not with their product.
#include "growthbench.h"
#include "ioskikdb.h"
#include "ioskikfixture.h"
#include "kikentity.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Writes the database first, then the one property list its attachment rows name, and returns an
// empty string on success or the error text.
QString writeContainer(const QString &root, int messages, int strings)
{
    IosKikDbBuilder b(root);
    b.begin();
    const qint64 user = b.addUser(QStringLiteral("friend_x@talk.kik.com"), QStringLiteral("Friend"));
    // The chat's time is one second past the last message's, which is baseTime + messages - 1.
    const qint64 chat = b.addChat(user, IosKikFixture::baseTime + messages);
    for (int i = 0; i < messages; ++i) {
        const double ts = IosKikFixture::baseTime + i;
        const qint64 m = b.addMessage(1, user, ts, ts + 1, QStringLiteral("Look at this"),
            QStringLiteral("uid-%1").arg(i));
        // The same content name goes on every message; it must match the file name written below.
        b.addAttachment(m, QStringLiteral("shared-content"));
        b.linkChatMessage(chat, m);
    }
    b.updateMax();
    b.commit();
    b.close();
    if (!b.ok())
        return b.error();
    IosAttachmentPlist p;
    p.appId = QStringLiteral("com.kik.cards");
    p.images = { { QStringLiteral("preview"), IosKikFixture::previewBytes() } };
    for (int i = 0; i < strings; ++i)
        p.strings.append({ QStringLiteral("name-%1").arg(i),
            QStringLiteral("a value of some forty characters, no. %1").arg(i) });
    const QByteArray plist = iosAttachmentPlistBytes(p, true);
    QDir().mkpath(root + QStringLiteral("/Documents/attachments"));
    QFile f(root + QStringLiteral("/Documents/attachments/shared-content"));
    // A short write counts as a failure too; f closes on return, so the data is flushed before the
    // load starts.
    if (!f.open(QIODevice::WriteOnly) || f.write(plist) != plist.size())
        return QStringLiteral("can not write ") + f.fileName();
    return {};
}

// Both counts grow with scale: at 16 there are 800 messages and 12,800 strings, so reading the
// list per message would cost 256 times the base work. A failure returns 0, which makes the
// printed ratio 0.0.
double run(int scale)
{
    QTemporaryDir dir;
    if (!growth::coreFoundationLoaded() || !dir.isValid()) {
        std::fprintf(stderr, "ios_shared_attachment: no CoreFoundation library or folder\n");
        return 0;
    }
    const QString error = writeContainer(dir.path(), 50 * scale, 800 * scale);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "ios_shared_attachment: %s\n", qPrintable(error));
        return 0;
    }
    // Declared outside the timed call, so building and freeing them is not measured.
    KikDataPtr data;
    IOSKikDb db { QDir(dir.path()) };
    return growth::timed([&] { db.loadThrow(data); });
}

static growth::Register shape({ "ios_shared_attachment",
    "iPhone load, 50 messages naming one description of 800 strings, per step", run });

} // namespace
