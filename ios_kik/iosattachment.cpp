/*
 * Reads a message's attachment property list into a flat hash of prefixed keys, stores the
 * pictures found in it as files, and builds a metadata archive from a template. The sections of
 * the list are read in turn, and the file URL is looked up in a keyed archive last, when the list
 * gave none. The keyed archive readers for a path and for bytes only parse their input and pass it
 * to the one that takes a CFType.
 */
#include "iosattachment.h"

#include "common.h"
#include "kikentity.h"

#include <QFile>
#include <QFileInfo>
#include <QVariantList>

namespace {

// Positions of the values the metadata template carries per message.
constexpr int kTemplateContentId = 8;
constexpr int kTemplateAppId = 10;
constexpr int kTemplateFileUrl = 12;

// Writes a picture into `thumbs` (created when missing) unless a non-empty file of that name is
// there already.
void storeThumb(const QDir &thumbs, const QString &name, const QByteArray &bytes)
{
    const QString path = thumbs.absoluteFilePath(name);
    const QFileInfo info(path);
    // An empty file counts as missing and is written again. A non-empty one is kept, which is
    // right only because the caller names each file after the MD5 of its bytes.
    if (info.exists() && info.size() > 0)
        return;
    if (!thumbs.exists())
        QDir().mkpath(thumbs.absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    f.write(bytes);
    f.flush();
    f.close();
}

bool isMediaApp(const QString &appId)
{
    // Prefixes, not whole ids, are compared, so an id with anything after "com.kik.ext.video"
    // counts as media too.
    for (const char *prefix : { "com.kik.ext.camera", "com.kik.ext.gallery", "com.kik.ext.video" })
        if (appId.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

// The template lives in this static library's resources, which register on demand (and the
// macro cannot stand inside a namespace).
static void initIosKikResources()
{
    Q_INIT_RESOURCE(ios_kik_res);
}

void loadIosAttachment(const QDir &root, const QDir &thumbs, _KikMessage *message)
{
    // Tested before the id goes into a path: both the attachment path and the metadata path
    // further down are built from it.
    if (!message || !isPlainName(message->content_id))
        return;
    // The dictionary's values are borrowed from it: `plist` stays alive to the end.
    const CFType plist = CFType::fromPlistFile(
        root.absoluteFilePath(QStringLiteral("Documents/attachments/") + message->content_id));
    if (!plist.isDictionary())
        return;

    QVariantHash &att = message->attachment;
    message->app_id = plist.value(QStringLiteral("app-id")).toString();

    const CFType extra = plist.value(QStringLiteral("extra"));
    for (int i = 0, n = extra.arrayCount(); i < n; ++i) {
        const CFType e = extra.at(i);
        if (!e.isDictionary())
            continue;
        const QString key = e.value(QStringLiteral("key")).toString();
        if (!key.isEmpty())
            att.insert(QStringLiteral("extra:") + key, e.value(QStringLiteral("val")).toString());
    }

    const CFType images = plist.value(QStringLiteral("image"));
    for (int i = 0, n = images.arrayCount(); i < n; ++i) {
        const CFType e = images.at(i);
        if (!e.isDictionary())
            continue;
        const QString name = e.value(QStringLiteral("name")).toString();
        const CFType value = e.value(QStringLiteral("value"));
        if (name.isEmpty() || !value.isData())
            continue;
        const QByteArray bytes = value.toByteArray();
        const QString file = md5HexOfBytes(bytes, true);
        att.insert(QStringLiteral("image:") + name, file);
        storeThumb(thumbs, file, bytes);
    }

    const CFType strings = plist.value(QStringLiteral("string"));
    for (int i = 0, n = strings.arrayCount(); i < n; ++i) {
        const CFType e = strings.at(i);
        if (!e.isDictionary())
            continue;
        const QString name = e.value(QStringLiteral("name")).toString();
        if (!name.isEmpty())
            att.insert(
                QStringLiteral("string:") + name, e.value(QStringLiteral("value")).toString());
    }

    const CFType uris = plist.value(QStringLiteral("uri"));
    // An empty array still stores an empty "uri" list; a value that is no array stores no "uri"
    // key at all.
    if (uris.isArray()) {
        QVariantList list;
        for (int i = 0, n = uris.arrayCount(); i < n; ++i) {
            const CFType e = uris.at(i);
            if (!e.isDictionary())
                continue;
            QVariantHash entry;
            for (const CFType &k : e.keys()) {
                const QString key = k.toString();
                if (!key.isEmpty())
                    entry.insert(key, e.get(k).toString());
            }
            list.append(entry);
        }
        att.insert(QStringLiteral("uri"), list);
    }

    // This has to follow the "string" loop and the reading of app_id, because it tests what both
    // of them stored.
    if (isMediaApp(message->app_id)
        && att.value(QStringLiteral("string:file-url")).toString().isEmpty()) {
        const QString url = keyedArchiveToHash(
            root.absoluteFilePath(
                QStringLiteral("Documents/content_manager/metadata_cache/") + message->content_id))
                                .value(QStringLiteral("fileURL"));
        if (!url.isEmpty())
            att.insert(QStringLiteral("string:file-url"), url);
    }
}

QHash<QString, QString> keyedArchiveToHash(const CFType &archive)
{
    QHash<QString, QString> hash;
    const CFType objects = archive.value(QStringLiteral("$objects"));
    const qint64 count = objects.arrayCount();
    const CFType record = objects.at(1);
    const CFType keys = record.value(QStringLiteral("NS.keys"));
    const qint64 n = keys.isArray() ? keys.arrayCount() : 0;
    // Every position the record names must lie in the array; a cut archive reads as empty.
    if (count < 2 * n + 2)
        return hash;
    // A key and its value stand n positions apart. With n = 2 the keys are objects 2 and 3 and the
    // values 4 and 5, so the test above asks for 6 objects. A key that occurs twice keeps its
    // later value.
    for (qint64 i = 2; i < n + 2; ++i)
        hash.insert(objects.at(int(i)).toString(), objects.at(int(i + n)).toString());
    return hash;
}

QHash<QString, QString> keyedArchiveToHash(const QString &path)
{
    return keyedArchiveToHash(CFType::fromPlistFile(path));
}

QHash<QString, QString> keyedArchiveDataToHash(const QByteArray &bytes)
{
    return keyedArchiveToHash(CFType::fromPlistData(bytes));
}

CFType iosMetadataCacheDictionary(const _KikMessage *message)
{
    // Has to run before the ":/res/" path is opened, or the template would not be found.
    initIosKikResources();
    const CFType demo = CFType::fromPlistFile(QStringLiteral(":/res/ios_meta_cache_demo.plist"));
    const CFType objects = demo.value(QStringLiteral("$objects"));
    if (!demo.isDictionary() || !objects.isArray() || !message)
        return CFType();

    CFType array = CFType::createArray();
    // An archive refers to its objects by their index, so every index yields exactly one append:
    // 8, 10 and 12 the message's values, the rest a copy of the template's object.
    for (int i = 0, n = objects.arrayCount(); i < n; ++i) {
        if (i == kTemplateContentId)
            array.append(CFType::fromString(message->content_id));
        else if (i == kTemplateAppId)
            array.append(CFType::fromString(message->app_id));
        else if (i == kTemplateFileUrl)
            array.append(CFType::fromString(message->fileUrl()));
        else {
            const CFType copy = CFType::deepCopy(objects.at(i));
            if (!copy.ref())
                return CFType(); // a gap would move every later position
            array.append(copy);
        }
    }
    CFType result = CFType::createDictionary();
    for (const CFType &key : demo.keys()) {
        const QString name = key.toString();
        // The other top-level entries are deep copies too, so the result shares nothing with the
        // template, which goes out of scope on return.
        if (name == QLatin1String("$objects"))
            result.setValue(name, array);
        else
            result.setValue(name, CFType::deepCopy(demo.get(key)));
    }
    return result;
}
