// _KikMessage::iosContentDictionary: the description of a message's content that the iPhone
// messenger keeps in its content cache.

#include "cftype.h"
#include "kikentity.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

// These are compared as prefixes, so an app_id with something after one of them matches too. The
// gallery name is also written out as the app-id of camera content.
const QString galleryApp = QStringLiteral("com.kik.ext.gallery");
const QString cameraApp = QStringLiteral("com.kik.ext.camera");
const QString videoApp = QStringLiteral("com.kik.ext.video");

// The key names are parameters because the entries differ: strings and pictures use "name" and
// "value", extras use "key" and "val".
CFType namedValue(
    const QString &nameKey, const QString &name, const QString &valueKey, const CFType &value)
{
    CFType entry = CFType::createDictionary();
    entry.setValue(nameKey, CFType::fromString(name)).setValue(valueKey, value);
    return entry;
}

CFType stringEntry(const QString &name, const QString &value)
{
    return namedValue(
        QStringLiteral("name"), name, QStringLiteral("value"), CFType::fromString(value));
}

// One picture entry when the file has content and can be read.
void appendPicture(CFType &images, const QString &name, const QString &path)
{
    // QFileInfo reports size 0 for a file that does not exist, so one test covers both missing and
    // empty files.
    if (path.isEmpty() || QFileInfo(path).size() <= 0)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    images.append(namedValue(QStringLiteral("name"), name, QStringLiteral("value"),
        CFType::fromByteArray(file.readAll())));
}

// The attachment's keys in a fixed order: the bytes written must not depend on hash order.
QStringList sortedKeys(const QVariantHash &hash)
{
    QStringList keys = hash.keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

} // namespace

// Content from the gallery, camera and video apps gets a fixed set of strings, partly taken from
// the attachment. Other content has its attachment entries sorted into strings and extras by key
// prefix, followed by its uri tables. Identifier and pictures are handled alike for both.
CFType _KikMessage::iosContentDictionary() const
{
    const bool galleryLike = app_id.startsWith(galleryApp) || app_id.startsWith(cameraApp);
    const bool video = app_id.startsWith(videoApp);
    const bool mediaApp = galleryLike || video;

    CFType dict = CFType::createDictionary();
    // Camera content is written as gallery content and video under its own gallery name; any other
    // app_id passes through unchanged.
    QString appId = app_id;
    if (galleryLike)
        appId = galleryApp;
    else if (video)
        appId = QStringLiteral("com.kik.ext.video-gallery");
    dict.setValue(QStringLiteral("app-id"), CFType::fromString(appId));
    dict.setValue(QStringLiteral("id"), CFType::fromString(content_id));

    CFType images = CFType::createArray();
    appendPicture(images, QStringLiteral("preview"), previewPath);
    appendPicture(images, QStringLiteral("icon"), iconPath);
    appendPicture(images, QStringLiteral("png-preview"), pngPreviewPath);
    // Set even when no picture was added, as "string" is at the end, whereas "extra" and "uri" are
    // left out when they would be empty.
    dict.setValue(QStringLiteral("image"), images);

    CFType strings = CFType::createArray();
    if (mediaApp) {
        strings.append(stringEntry(QStringLiteral("app-name"), QStringLiteral("Gallery")));
        // A missing or non-numeric size converts to 0, so the test below leaves out the entry in
        // these cases as well.
        const qint64 fileSize = attachment.value(QStringLiteral("string:file-size")).toLongLong();
        if (fileSize > 0)
            strings.append(stringEntry(QStringLiteral("file-size"), QString::number(fileSize)));
        QString fileName = attachment.value(QStringLiteral("string:file-name")).toString();
        // A name without an extension is replaced by the content identifier: "IMG_1.jpg" is kept,
        // while "IMG_1" and an empty name are not.
        if (QFileInfo(fileName).suffix().isEmpty())
            fileName = content_id;
        strings.append(stringEntry(QStringLiteral("file-name"), fileName));
        strings.append(stringEntry(QStringLiteral("allow-forward"), QStringLiteral("true")));
        if (video)
            strings.append(stringEntry(QStringLiteral("layout"), QStringLiteral("video")));
        const QString url = fileUrl();
        if (!url.isEmpty())
            strings.append(stringEntry(QStringLiteral("file-url"), url));
    } else {
        CFType extras = CFType::createArray();
        // The prefix chooses the list and is cut off, 7 characters for "string:" and 6 for
        // "extra:", so "string:title" becomes a string named "title". A key with neither prefix
        // adds nothing here; "uri" is read separately below.
        for (const QString &key : sortedKeys(attachment)) {
            const QString value = attachment.value(key).toString();
            if (key.startsWith(QLatin1String("string:")))
                strings.append(stringEntry(key.mid(7), value));
            else if (key.startsWith(QLatin1String("extra:")))
                extras.append(namedValue(QStringLiteral("key"), key.mid(6), QStringLiteral("val"),
                    CFType::fromString(value)));
        }
        if (extras.arrayCount() > 0)
            dict.setValue(QStringLiteral("extra"), extras);

        const auto uri = attachment.constFind(QStringLiteral("uri"));
        if (uri != attachment.constEnd()) {
            CFType uris = CFType::createArray();
            // List order is kept, and only the names inside an element are sorted. An element with
            // an empty table still adds an empty dictionary, so "uri" is left out only when no
            // element holds a table.
            for (const QVariant &element : uri->toList()) {
                // An element that holds no table of names gives no entry.
                if (!element.canConvert<QVariantHash>())
                    continue;
                const QVariantHash fields = element.toHash();
                CFType entry = CFType::createDictionary();
                for (const QString &name : sortedKeys(fields))
                    entry.setValue(name, CFType::fromString(fields.value(name).toString()));
                uris.append(entry);
            }
            if (uris.arrayCount() > 0)
                dict.setValue(QStringLiteral("uri"), uris);
        }
    }
    // Stored after both branches, since each of them adds to this array.
    dict.setValue(QStringLiteral("string"), strings);
    return dict;
}
