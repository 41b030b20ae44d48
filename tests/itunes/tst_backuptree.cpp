/*
 * Checks how loadManifestMbdbThrow turns the records of Manifest.mbdb into a tree of nodes under
 * root and into lookups, such as smsDb or smsFiles, that point into that tree. Most tests write
 * the same sample records to a temporary folder, load them and compare the outcome with a flat
 * listing or with keys. The sample mixes ordinary records with ones that share a folder, lack a
 * parent or lead outside the backup. The other tests cover a repeated load, an absent or newer
 * index, and records of which none is usable.
 */
#include "backupfixture.h"
#include "backupmanifest.h"

#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

namespace {

using E = BackupFixtureEntry;

// The tree as one line per node, "full/path" with a trailing "/" for folders, depth first.
void outline(const BackupManifest::_FileNode *node, const QString &prefix, QStringList &out)
{
    for (const BackupManifest::_FileNode *child : node->children) {
        // A failing QCOMPARE does a plain return, so this function has to return void and hand its
        // lines out through a parameter. The check itself ties each child back to the node that
        // lists it.
        QCOMPARE(child->parent, node);
        const QString path = prefix + child->name;
        out << path + (child->record.isDir() ? "/" : "");
        outline(child, path + "/", out);
    }
}

QStringList outline(const BackupManifest &m)
{
    QStringList out;
    // The root gets no line of its own, so an empty tree gives an empty list.
    outline(&m.root, QString(), out);
    return out;
}

QString pathOf(const BackupManifest::_FileNode *node)
{
    // A missing node gives a text that cannot match, so the test reports a mismatch instead of
    // following a null pointer.
    return node ? node->record.domain.toString() + ":" + node->record.path.toString() : "(null)";
}

// Several entries depend on each other: two databases whose names differ only in case, folders of
// two domains that must merge into one, files without records for their folders, and an app
// (com.other) without a record for its own top folder. Changing one entry usually changes the
// listing in treeOutline and the keys in views.
QList<BackupFixtureEntry> sampleEntries()
{
    return {
        E::dir("HomeDomain", "Library"),
        E::dir("HomeDomain", "Library/SMS"),
        E::file("HomeDomain", "Library/SMS/sms.db", "sms"),
        E::file("HomeDomain", "Library/SMS/SMS.DB", "capitals"),
        E::dir("MediaDomain", "Library/SMS/Attachments"),
        E::file("MediaDomain", "Library/SMS/Attachments/ab/12/IMG_1-preview-left.jpg", "l"),
        E::file("MediaDomain", "Library/SMS/Attachments/ab/12/IMG_1-preview.jpg", "p"),
        E::file("MediaDomain", "Library/SMS/Attachments/ab/photo.heic.jpg", "a"),
        E::file("MediaDomain", "Library/SMS/Parts/00/01/5-1.jpg", "part"),
        E::dir("CameraRollDomain", "Media"),
        E::dir("MediaDomain", "Media"),
        E::file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", "jpg"),
        E::file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.MOV", "mov"),
        E::file("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0003.gif", "gif"),
        E::file("CameraRollDomain", "Media/PhotoData/MetaData/DCIM/100APPLE/IMG_0001.THM", "t"),
        E::file("CameraRollDomain", "Media/DCIM/.THMB/x/100APPLE___IMG_0002.png", "t2"),
        E::file("MediaDomain", "Media/Recordings/Recordings.db", "rdb"),
        E::file("MediaDomain", "Media/Recordings/memo 1.m4a", "m4a"),
        E::file("HomeDomain", "Library/Voicemail/12.amr", "vm"),
        E::file("WirelessDomain", "Library/CallHistory/call_history.db", "ch"),
        E::dir("AppDomain-com.kik.chat", ""),
        E::dir("AppDomain-com.kik.chat", "Documents"),
        E::file("AppDomain-com.kik.chat", "Documents/kik.sqlite", "db"),
        E::dir("AppDomain-com.other", "Library"),
        E::file("AppDomain-com.other", "Library/prefs.plist", "p"),
        E::dir("AppDomainGroup-group.com.example", ""),
        E::file("AppDomainGroup-group.com.example", "shared.db", "g"),
        E::dir("SomeNewDomain", ""),
        E::file("SomeNewDomain", "a.txt", "n"),
        E::file("homedomain", "Library/Notes/notes.sqlite", "n"),
        E::file("HomeDomain", "orphan/deep/file.txt", "o"),
        // Records that would lead outside the folder they are mirrored into.
        E::file("HomeDomain", "../../evil.txt", "x"),
        E::file("HomeDomain", "Library/../escape.txt", "x"),
        E::file("HomeDomain", "Library//double.txt", "x"),
        E::file("HomeDomain", "./dot.txt", "x"),
        E::file("HomeDomain", "/absolute.txt", "x"),
        E::dir("HomeDomain", "trailing/"),
        E::dir("HomeDomain", ""),
        E::file("..", "up.txt", "x"),
        E::file("../../tmp", "up.txt", "x"),
        E::file("AppDomain-..", "up.txt", "x"),
        E::file("AppDomain/..-com.x", "up.txt", "x"),
        E::file("", "nodomain.txt", "x"),
    };
}

} // namespace

class TestBackupTree : public QObject
{
    Q_OBJECT

private slots:
    void treeOutline();
    void views();
    void secondCallReadsNothing();
    void missingOrModernIndex();
    void noUsableRecords();
};

void TestBackupTree::treeOutline()
{
    QTemporaryDir dir;
    QVERIFY(writeBackupFixture(dir.path(), sampleEntries()));
    BackupManifest m(dir.path());
    // The listing below follows the order of domains, then of paths, and "homedomain" comes last
    // because lower case sorts after upper case. AppDomain-com.other has no record for its top
    // folder, so its Library hangs under the root and stays apart from the Library shared by
    // HomeDomain and MediaDomain. That is why "Library/" appears twice.
    m.loadManifestMbdbThrow();
    // Known domains share the root; an app's files go under Applications (or its group's
    // folder); other domains get a folder of their own; a file whose folders have no record
    // hangs under the root; records leading outside their folder make no node at all.
    QCOMPARE(outline(m),
        QStringList({
            "Applications/",
            "Applications/com.kik.chat/",
            "Applications/com.kik.chat/Documents/",
            "Applications/com.kik.chat/Documents/kik.sqlite",
            "Library/",
            "Library/prefs.plist",
            "AppDomainGroup/",
            "AppDomainGroup/group.com.example/",
            "AppDomainGroup/group.com.example/shared.db",
            "Media/",
            "100APPLE___IMG_0002.png",
            "IMG_0001.JPG",
            "IMG_0002.MOV",
            "IMG_0003.gif",
            "IMG_0001.THM",
            "Library/",
            "Library/SMS/",
            "Library/SMS/SMS.DB",
            "Library/SMS/sms.db",
            "Library/SMS/Attachments/",
            "12.amr",
            "file.txt",
            "IMG_1-preview-left.jpg",
            "IMG_1-preview.jpg",
            "photo.heic.jpg",
            "5-1.jpg",
            "Recordings.db",
            "memo 1.m4a",
            "SomeNewDomain/",
            "SomeNewDomain/a.txt",
            "call_history.db",
            "homedomain/",
            "notes.sqlite",
        }));

    // The synthetic folders carry a default record; the app's folder carries its own.
    const BackupManifest::_FileNode *apps = m.root.children.at(0);
    QCOMPARE(apps->record.domain.length, quint16(0xFFFF));
    // The app's top folder has an empty path in its record, so the node's name, com.kik.chat,
    // comes from the domain without its "AppDomain-" prefix.
    QCOMPARE(apps->children.at(0)->record.domain.toString(), QString("AppDomain-com.kik.chat"));
    // The MediaDomain folder joined the one HomeDomain made.
    QVERIFY(m.smsDb && m.smsDb->parent->children.size() == 3);
    // The children of SMS are in listing order: SMS.DB at 0, sms.db at 1 and Attachments at 2.
    const BackupManifest::_FileNode *attachments = m.smsDb->parent->children.at(2);
    QCOMPARE(pathOf(attachments), QString("MediaDomain:Library/SMS/Attachments"));
}

void TestBackupTree::views()
{
    QTemporaryDir dir;
    QVERIFY(writeBackupFixture(dir.path(), sampleEntries()));
    BackupManifest m(dir.path());
    m.loadManifestMbdbThrow();

    QCOMPARE(
        pathOf(m.smsDb), QString("HomeDomain:Library/SMS/SMS.DB")); // sorts first, case ignored
    // The lookup ignores the case of the domain, although the tree gives "homedomain" a folder of
    // its own.
    QCOMPARE(pathOf(m.notesDb), QString("homedomain:Library/Notes/notes.sqlite"));
    QCOMPARE(pathOf(m.recordingsDb), QString("MediaDomain:Media/Recordings/Recordings.db"));
    QCOMPARE(
        pathOf(m.callHistoryDb), QString("WirelessDomain:Library/CallHistory/call_history.db"));
    // The sample has no address book, and a lookup without a match must stay null.
    QCOMPARE(m.addressBookDb, nullptr);
    // The key is the number in the file name: 12.amr gives 12.
    QCOMPARE(m.voicemails.keys(), QList<int> { 12 });
    // Recordings are keyed by file name with its extension, and Recordings.db in the same folder
    // is not one of them.
    QCOMPARE(m.recordings.keys(), QStringList { "memo 1.m4a" });

    // Three files lie in DCIM/100APPLE, but only one counts as a picture and one as a video, so
    // one is in neither list.
    QCOMPARE(m.cameraRollPictures.size(), 1);
    QCOMPARE(pathOf(m.cameraRollPictures[0]),
        QString("CameraRollDomain:Media/DCIM/100APPLE/IMG_0001.JPG"));
    QCOMPARE(m.cameraRollVideos.size(), 1);
    // Both thumbnail forms are brought down to the picture's name: IMG_0001.THM loses its
    // extension, and 100APPLE___IMG_0002.png also loses everything up to the three underscores.
    QCOMPARE(m.cameraRollThumbnails.keys(), QStringList({ "IMG_0001", "IMG_0002" }));

    QCOMPARE(m.smsParts.keys(), QStringList { "5-1" });
    // This key is the path below Attachments without either extension: ab/photo.heic.jpg becomes
    // ab/photo. The two preview files get no key here.
    QCOMPARE(m.smsAttachments.keys(), QStringList { "ab/photo" });
    const QString base = "/var/mobile/Library/SMS/Attachments/ab/12/IMG_1";
    // These keys are full device paths with only the last extension cut, so photo.heic.jpg keeps
    // its .heic here, unlike in smsAttachments.
    QCOMPARE(m.smsFiles.keys(),
        QStringList({ base + "-preview", base + "-preview-left",
            "/var/mobile/Library/SMS/Attachments/ab/photo.heic",
            "/var/mobile/Library/SMS/Parts/00/01/5-1" }));
    // One key is the beginning of the other, so each must lead to its own file and not to the
    // first one that starts alike.
    QVERIFY(pathOf(m.smsFiles.value(base + "-preview")).endsWith("IMG_1-preview.jpg"));
    QVERIFY(pathOf(m.smsFiles.value(base + "-preview-left")).endsWith("IMG_1-preview-left.jpg"));
}

void TestBackupTree::secondCallReadsNothing()
{
    QTemporaryDir dir;
    QVERIFY(writeBackupFixture(dir.path(), sampleEntries()));
    BackupManifest m(dir.path());
    m.loadManifestMbdbThrow();
    const QStringList before = outline(m);
    QVERIFY(QFile::remove(dir.filePath("Manifest.mbdb")));
    m.loadManifestMbdbThrow(); // would throw if it read the file again
    // An equal listing also shows that the second call did not add the nodes again.
    QCOMPARE(outline(m), before);
}

void TestBackupTree::missingOrModernIndex()
{
    QTemporaryDir dir;
    BackupManifest missing(dir.path());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, missing.loadManifestMbdbThrow());
    // A failed load must leave no half-built tree behind.
    QVERIFY(missing.root.children.isEmpty());

    // A folder written by a newer iOS version: Manifest.db and no Manifest.mbdb.
    QVERIFY(writeBackupFixture(dir.path(), { E::file("HomeDomain", "a", "b") }));
    // The fixture writes the older index, so it has to go before the folder can pass for a newer
    // backup.
    QVERIFY(QFile::remove(dir.filePath("Manifest.mbdb")));
    QFile db(dir.filePath("Manifest.db"));
    QVERIFY(db.open(QIODevice::WriteOnly));
    // These few bytes are no complete database, so the message has to come without any records
    // being read from it.
    db.write("SQLite format 3");
    // Closing writes the buffered bytes out before the manifest looks at the folder.
    db.close();
    BackupManifest modern(dir.path());
    try {
        modern.loadManifestMbdbThrow();
        QFAIL("no error for a Manifest.db backup");
    } catch (const std::runtime_error &e) {
        // The message is checked as well as the type, because a merely missing index also throws
        // std::runtime_error.
        QVERIFY2(QByteArray(e.what()).contains("format is not supported"), e.what());
    }
    QVERIFY(modern.root.children.isEmpty());
}

void TestBackupTree::noUsableRecords()
{
    QTemporaryDir dir;
    // The top folder of HomeDomain is the root itself and makes no node, and ../x is dropped. The
    // index is still valid, so the load has to succeed with an empty tree.
    QVERIFY(writeBackupFixture(
        dir.path(), { E::dir("HomeDomain", ""), E::file("HomeDomain", "../x", "x") }));
    BackupManifest m(dir.path());
    m.loadManifestMbdbThrow();
    QVERIFY(m.root.children.isEmpty());
    QCOMPARE(m.smsDb, nullptr);
}

QTEST_GUILESS_MAIN(TestBackupTree)
#include "tst_backuptree.moc"
