/*
 * Turns the flat record list of Manifest.mbdb into a folder tree and indexes the nodes that matter
 * on their own. A record's domain and path are joined into one tree path; unusable or repeated
 * paths are dropped, and what remains becomes a node below its parent's node. The node then goes
 * through addToViews, which may file it by domain into the camera roll, message, voicemail and
 * recording collections or a single database pointer. The views hold the same pointers as the
 * tree, which owns the nodes, so they are valid only as long as the tree is.
 */
#include "backupmanifest.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <stdexcept>

namespace {

// Records of these domains are placed by their path alone, directly under the root. The "=" on
// both sides makes the lookup match a whole name: "=Media=" is not found although "MediaDomain" is
// listed.
const QString kKnownDomains = QStringLiteral(
    "=Domain=MediaDomain=RootDomain=HomeDomain=SystemPreferencesDomain=MobileDeviceDomain="
    "WirelessDomain=DatabaseDomain=CameraRollDomain=HealthDomain=KeychainDomain=KeyboardDomain="
    "ManagedPreferencesDomain=");

// Every component non-empty and neither "." nor "..": such a path can be mirrored into a
// folder without leaving it.
bool hasSafeComponents(const QString &path)
{
    if (path.isEmpty())
        return false;
    // A leading, trailing or doubled slash yields an empty part, so "/a", "a/" and "a//b" are
    // refused as well.
    for (const QString &part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// A synthetic folder's name: one safe component.
bool isSafeName(const QString &name)
{
    return hasSafeComponents(name) && !name.contains(QLatin1Char('/'));
}

QRegularExpression ci(const char *pattern)
{
    return QRegularExpression(
        QString::fromLatin1(pattern), QRegularExpression::CaseInsensitiveOption);
}

// Cuts at the first dot, not the last: "IMG_1.thumb.jpg" gives "IMG_1".
QString baseName(const QString &fileName)
{
    return fileName.section(QLatin1Char('.'), 0, 0);
}

} // namespace

void BackupManifest::loadManifestMbdbThrow()
{
    if (!root.children.isEmpty())
        return;
    const QString mbdbPath = folder.absoluteFilePath(QStringLiteral("Manifest.mbdb"));
    if (!QFileInfo::exists(mbdbPath)
        && QFileInfo::exists(folder.absoluteFilePath(QStringLiteral("Manifest.db"))))
        throw std::runtime_error(
            "This backup's format is not supported: it was made by a newer iOS version and "
            "holds Manifest.db instead of Manifest.mbdb.");

    QList<MbdbRecord> records = readMbdbThrow(mbdbPath).values();
    // Parents are looked up among the nodes made so far, so a folder's record has to come before
    // the records inside it; a node whose parent is not yet known hangs from the root.
    sortMbdbRecords(records);

    static const QRegularExpression appDomain(QStringLiteral("^AppDomain([^-]*)-(.+)"));
    QHash<QString, _FileNode *> nodesByPath;
    // Makes a top-level folder that needs no record of its own, once per name. Registering it in
    // nodesByPath lets later records find it as their parent.
    auto syntheticFolder = [&](const QString &name) {
        auto it = nodesByPath.constFind(name);
        if (it != nodesByPath.constEnd())
            return;
        auto *node = new _FileNode(&root, MbdbRecord(), name);
        root.children.append(node);
        nodesByPath.insert(name, node);
    };

    for (const MbdbRecord &record : std::as_const(records)) {
        const QString d = record.domain.toString();
        const QString p = record.path.toString();
        QString fullPath;
        const QRegularExpressionMatch app = appDomain.match(d);
        if (app.hasMatch()) {
            const QString group = app.captured(1);
            // Domain "AppDomain-com.example.app" with path "Documents/a.txt" becomes
            // "Applications/com.example.app/Documents/a.txt"; "AppDomainGroup-x" goes below
            // "AppDomainGroup" instead. An empty path still makes a node, the app's own folder.
            const QString appFolder = group.isEmpty() ? QStringLiteral("Applications")
                                                      : QStringLiteral("AppDomain") + group;
            fullPath = appFolder + QLatin1Char('/') + app.captured(2);
            if (!p.isEmpty())
                fullPath += QLatin1Char('/') + p;
            if (!isSafeName(appFolder) || !hasSafeComponents(fullPath))
                continue;
            syntheticFolder(appFolder);
        } else if (kKnownDomains.contains(QLatin1Char('=') + d + QLatin1Char('='))) {
            // These domains share one tree, so a folder recorded by two of them becomes a single
            // node, that of the first record.
            fullPath = p;
            if (!hasSafeComponents(fullPath))
                continue;
        } else {
            if (!isSafeName(d))
                continue;
            // Made before the full path is checked, so a record with an empty path still leaves
            // this folder: its full path ends in "/" and is skipped below.
            syntheticFolder(d);
            fullPath = d + QLatin1Char('/') + p;
            if (!hasSafeComponents(fullPath))
                continue;
        }

        if (nodesByPath.contains(fullPath))
            continue; // the first record of a path wins
        const qsizetype slash = fullPath.lastIndexOf(QLatin1Char('/'));
        const QString name = slash < 0 ? fullPath : fullPath.mid(slash + 1);
        const QString parentPath = slash < 0 ? QString() : fullPath.left(slash);
        _FileNode *parent = nodesByPath.value(parentPath, &root);
        auto *node = new _FileNode(parent, record, name);
        parent->children.append(node);
        nodesByPath.insert(fullPath, node);
        addToViews(node, d, p);
    }
}

void BackupManifest::addToViews(_FileNode *node, const QString &domain, const QString &path)
{
    if (domain.compare(QLatin1String("CameraRollDomain"), Qt::CaseInsensitive) == 0) {
        static const QRegularExpression media = ci("^Media/DCIM/\\d+APPLE/[^/\\.]+(\\.[^/\\.]+)");
        static const QRegularExpression meta
            = ci("^Media/PhotoData/MetaData/DCIM/\\d+APPLE/([^/\\.]+)(\\.[^/\\.]+)");
        // Both thumbnail layouts are keyed by the bare picture name: "100APPLE___IMG_0001.JPG"
        // here and "100APPLE/IMG_0001.THM" above give "IMG_0001", and the later record replaces
        // the earlier.
        static const QRegularExpression thumb
            = ci("^Media/DCIM/\\.THMB/[^/]+/\\d+APPLE___([^/\\.]+)(\\.[^/\\.]+)");
        QRegularExpressionMatch m = media.match(path);
        if (m.hasMatch()) {
            // The extension decides the list: "Media/DCIM/100APPLE/IMG_0001.MOV" gives ".mov" and
            // is a video; one that is not tested for here enters neither list.
            const QString ext = m.captured(1).toLower();
            if (ext == QLatin1String(".mov"))
                cameraRollVideos.append(node);
            else if (ext == QLatin1String(".jpg") || ext == QLatin1String(".png"))
                cameraRollPictures.append(node);
        } else if ((m = meta.match(path)).hasMatch()) {
            if (m.captured(2).toLower() == QLatin1String(".thm"))
                cameraRollThumbnails.insert(m.captured(1), node);
        } else if ((m = thumb.match(path)).hasMatch()) {
            const QString ext = m.captured(2).toLower();
            if (ext == QLatin1String(".jpg") || ext == QLatin1String(".png"))
                cameraRollThumbnails.insert(m.captured(1), node);
        }
    } else if (domain.compare(QLatin1String("HomeDomain"), Qt::CaseInsensitive) == 0) {
        // Built on each call because it holds the addresses of this object's members; a static
        // table would keep pointing into the first manifest.
        const struct
        {
            _FileNode **member;
            const char *path;
        } known[] = {
            { &smsDb, "Library/SMS/sms.db" },
            { &addressBookDb, "Library/AddressBook/AddressBook.sqlitedb" },
            { &addressBookImagesDb, "Library/AddressBook/AddressBookImages.sqlitedb" },
            { &notesDb, "Library/Notes/notes.sqlite" },
            { &calendarDb, "Library/Calendar/Calendar.sqlitedb" },
            { &calendarExtrasDb, "Library/Calendar/Extras.db" },
            { &voicemailDb, "Library/Voicemail/voicemail.db" },
            { &safariBookmarksDb, "Library/Safari/Bookmarks.db" },
            { &callHistoryStoreData, "Library/CallHistoryDB/CallHistory.storedata" },
        };
        for (const auto &k : known) {
            // A pointer once set is not replaced, so the first matching record stays.
            if (*k.member == nullptr
                && path.compare(QLatin1String(k.path), Qt::CaseInsensitive) == 0) {
                *k.member = node;
                return;
            }
        }
        static const QRegularExpression voicemail = ci("^Library/Voicemail/(\\d+)\\.amr$");
        const QRegularExpressionMatch m = voicemail.match(path);
        if (m.hasMatch())
            voicemails.insert(m.captured(1).toInt(), node);
    } else if (domain.compare(QLatin1String("MediaDomain"), Qt::CaseInsensitive) == 0) {
        if (recordingsDb == nullptr
            && path.compare(QLatin1String("Media/Recordings/Recordings.db"), Qt::CaseInsensitive)
                == 0) {
            recordingsDb = node;
        } else if (path.startsWith(QLatin1String("Library/SMS/"), Qt::CaseInsensitive)) {
            if (node->record.isDir())
                return;
            const QString device = QStringLiteral("/var/mobile/");
            const qsizetype i = path.lastIndexOf(QLatin1String("-preview"), -1, Qt::CaseSensitive);
            if (i > 0) {
                // The extension is left out of the key:
                // "Library/SMS/Parts/ab/01/7-preview-left.jpg" is filed under
                // "/var/mobile/Library/SMS/Parts/ab/01/7-preview" and again under that key with
                // "-left" added.
                smsFiles.insert(device + path.left(i) + QLatin1String("-preview"), node);
                const QString fileName = path.section(QLatin1Char('/'), -1);
                if (fileName.contains(QLatin1String("-preview-left"), Qt::CaseInsensitive))
                    smsFiles.insert(device + path.left(i) + QLatin1String("-preview-left"), node);
            } else {
                const qsizetype j = path.lastIndexOf(QLatin1Char('.'));
                smsFiles.insert(device + (j > 0 ? path.left(j) : path), node);
            }
            // Files two folders deep here get a second, shorter key:
            // "Library/SMS/Parts/ab/01/12-0.jpg" is filed under "12-0" and
            // "Library/SMS/Attachments/X/pic.jpg" under "X/pic".
            static const QRegularExpression parts = ci("^Library/SMS/Parts/[^/]+/[^/]+/([^/]+)$");
            static const QRegularExpression attachments
                = ci("^Library/SMS/Attachments/([^/]+)/([^/]+)$");
            QRegularExpressionMatch m = parts.match(path);
            if (m.hasMatch()) {
                smsParts.insert(baseName(m.captured(1)), node);
            } else if ((m = attachments.match(path)).hasMatch()) {
                smsAttachments.insert(
                    m.captured(1) + QLatin1Char('/') + baseName(m.captured(2)), node);
            }
        } else {
            // The key keeps its extension, unlike the message keys above, and a name with a second
            // dot does not match.
            static const QRegularExpression recording = ci("^Media/Recordings/([^/.]+\\.m4a)$");
            const QRegularExpressionMatch m = recording.match(path);
            if (m.hasMatch() && !node->record.isDir())
                recordings.insert(m.captured(1), node);
        }
    } else if (domain.compare(QLatin1String("WirelessDomain"), Qt::CaseInsensitive) == 0) {
        if (callHistoryDb == nullptr
            && path.compare(
                   QLatin1String("Library/CallHistory/call_history.db"), Qt::CaseInsensitive)
                == 0)
            callHistoryDb = node;
    }
}
