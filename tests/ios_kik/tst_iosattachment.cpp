#include "common.h"
#include "iosattachment.h"
#include "ioskikfixture.h"
#include "kikentity.h"
#include "mobiledeviceloader.h"
#include "testenv.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <plist/plist.h>

using Pairs = QList<QPair<QString, QString>>;
using StringHash = QHash<QString, QString>;

namespace {

// An archive whose record names nKeys keys, followed by the given objects (no class record):
// for archives that lie about their own length.
QByteArray lyingArchive(int nKeys, const QStringList &objects)
{
    // The objects are laid out by position: "$null" at 0, the record at 1, then the keys and after
    // them the values. The record holds "NS.keys" but no list of values, so a reader can find the
    // values only by counting on from the keys.
    plist_t root = plist_new_dict();
    plist_t objs = plist_new_array();
    plist_array_append_item(objs, plist_new_string("$null"));
    plist_t record = plist_new_dict();
    plist_t keys = plist_new_array();
    // Key i points at object 2 + i whether or not that object exists; a large nKeys therefore
    // gives references far past the end of the array.
    for (int i = 0; i < nKeys; ++i)
        plist_array_append_item(keys, plist_new_uid(uint64_t(2 + i)));
    plist_dict_set_item(record, "NS.keys", keys);
    plist_array_append_item(objs, record);
    for (const QString &o : objects)
        plist_array_append_item(objs, plist_new_string(o.toUtf8().constData()));
    // The root now owns the whole tree, so the single plist_free() below releases every node.
    plist_dict_set_item(root, "$objects", objs);
    char *out = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &out, &len);
    // QByteArray copies the bytes, so libplist's buffer can be released right after.
    const QByteArray bytes(out, int(len));
    plist_to_bin_free(out);
    plist_free(root);
    return bytes;
}

// Takes over the tree: root is freed here and must not be used by the caller afterwards.
QByteArray plistOf(plist_t root)
{
    char *out = nullptr;
    uint32_t len = 0;
    plist_to_bin(root, &out, &len);
    const QByteArray bytes(out, int(len));
    plist_to_bin_free(out);
    plist_free(root);
    return bytes;
}

} // namespace

// Qt Test runs the private slots: initTestCase() once, init() before every test function and data
// row, and each _data() slot to supply the rows for the function it is named after.
class TestIosAttachment : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void cardPropertyList_data();
    void cardPropertyList();
    void mediaFileUrlFromMetadata_data();
    void mediaFileUrlFromMetadata();
    void unreadableListsLeaveTheMessage_data();
    void unreadableListsLeaveTheMessage();
    void thumbnailsWrittenOnce();

    void keyedArchive_data();
    void keyedArchive();
    void truncatedArchivesAreHarmless();
    void metadataArchiveParsesBackWithUids();

private:
    void writeAttachment(const QString &contentId, const QByteArray &bytes);
    _KikMessage *message(const QString &contentId);

    // Removes the folder with all containers in it when the test object is destroyed.
    QTemporaryDir m_dir;
    QDir m_root;
    QDir m_thumbs;
    // Keeps every message alive until the test object goes, so the raw pointers from message()
    // stay valid for the whole test.
    QList<QSharedPointer<_KikMessage>> m_messages;
    int m_run = 0;
};

void TestIosAttachment::initTestCase()
{
    // Only the CoreFoundation stand-in is needed; it loads without the device library.
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", "/nonexistent");
    qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_TEST_CF_DIR);
    QString error;
    // The outcome is not checked here, because the device library is deliberately out of reach;
    // resolving a CoreFoundation function below tells whether the needed part is there.
    mobiledevice_load(error);
    QVERIFY(mobiledevice_cf_resolve("CFGetTypeID"));
}

void TestIosAttachment::init()
{
    // A fresh container per test function (and per data row).
    m_root = QDir(m_dir.path() + "/" + QString::number(++m_run));
    // Creates the container folder along with "thumbs", as mkpath() makes all missing parents.
    QVERIFY(m_root.mkpath("thumbs"));
    m_thumbs = QDir(m_root.absoluteFilePath("thumbs"));
}

void TestIosAttachment::writeAttachment(const QString &contentId, const QByteArray &bytes)
{
    QVERIFY(writeTestFile(m_root.absoluteFilePath("Documents/attachments/" + contentId), bytes));
}

// The returned pointer belongs to m_messages and must not be deleted by the caller.
_KikMessage *TestIosAttachment::message(const QString &contentId)
{
    auto m = QSharedPointer<_KikMessage>::create();
    m->content_id = contentId;
    m_messages.append(m);
    return m.data();
}

void TestIosAttachment::cardPropertyList_data()
{
    QTest::addColumn<bool>("binary");
    QTest::newRow("binary") << true;
    QTest::newRow("xml") << false;
}

void TestIosAttachment::cardPropertyList()
{
    QFETCH(bool, binary);
    IosAttachmentPlist p;
    p.appId = "com.kik.cards";
    // Covers two rules at once: an entry with an empty name is dropped, and of two entries with
    // the same name the later one wins, so "title" must end up as "Later title".
    p.strings = { { "app-name", "sticker" }, { "title", "A card" }, { "", "nameless" },
        { "title", "Later title" } };
    p.extra = { { "jsonData", "{\"a\":1}" }, { "", "dropped" } };
    // "preview" and "png-preview" carry the same bytes, so three images must give three attachment
    // entries but only two thumbnail files.
    p.images = { { "preview", IosKikFixture::previewBytes() },
        { "png-preview", IosKikFixture::previewBytes() }, { "icon", IosKikFixture::iconBytes() } };
    p.hasUri = true;
    // The entry with the empty key must vanish from the first dictionary without taking its
    // neighbours along.
    p.uris = { { { "platform", "ios" }, { "url", "http://cards.example/ios" }, { "", "x" } },
        { { "platform", "android" } } };
    writeAttachment("card", iosAttachmentPlistBytes(p, binary));

    _KikMessage *m = message("card");
    loadIosAttachment(m_root, m_thumbs, m);

    const QString preview = md5HexOfBytes(IosKikFixture::previewBytes(), true);
    const QString icon = md5HexOfBytes(IosKikFixture::iconBytes(), true);
    QVariantHash uri1 { { "platform", "ios" }, { "url", "http://cards.example/ios" } };
    QVariantHash uri2 { { "platform", "android" } };
    // Each key is prefixed with the list it came from, while "uri" stands alone and holds a list
    // of hashes. An image entry holds the name of its thumbnail file, not the picture.
    const QVariantHash expected {
        { "string:app-name", "sticker" },
        { "string:title", "Later title" },
        { "extra:jsonData", "{\"a\":1}" },
        { "image:preview", preview },
        { "image:png-preview", preview },
        { "image:icon", icon },
        { "uri", QVariantList { uri1, uri2 } },
    };
    QCOMPARE(m->app_id, QString("com.kik.cards"));
    QCOMPARE(m->attachment, expected);
    // One file per distinct picture, named by its dashed digest and holding its bytes.
    QStringList files { preview, icon };
    // The digests come in no particular order, while entryList() below sorts by name.
    files.sort();
    QCOMPARE(m_thumbs.entryList(QDir::Files, QDir::Name), files);
    QCOMPARE(readTestFile(m_thumbs.absoluteFilePath(preview)), IosKikFixture::previewBytes());
    QCOMPARE(readTestFile(m_thumbs.absoluteFilePath(icon)), IosKikFixture::iconBytes());
}

void TestIosAttachment::mediaFileUrlFromMetadata_data()
{
    QTest::addColumn<QString>("appId");
    QTest::addColumn<QString>("ownUrl");
    QTest::addColumn<QString>("expectedUrl");
    const QString meta = "http://content.example/from-metadata";
    QTest::newRow("camera") << "com.kik.ext.camera" << QString() << meta;
    // The kind of app is recognised regardless of case, yet the message must keep the app id as it
    // was spelled, which the test compares too.
    QTest::newRow("gallery-in-capitals") << "COM.KIK.EXT.GALLERY" << QString() << meta;
    QTest::newRow("video") << "com.kik.ext.video-gallery" << QString() << meta;
    QTest::newRow("own-url-wins") << "com.kik.ext.camera"
                                  << "http://own.example/x"
                                  << "http://own.example/x";
    // An empty expected URL means that the message must not get a "string:file-url" entry at all.
    QTest::newRow("card-reads-no-metadata") << "com.kik.cards" << QString() << QString();
}

void TestIosAttachment::mediaFileUrlFromMetadata()
{
    QFETCH(QString, appId);
    QFETCH(QString, ownUrl);
    QFETCH(QString, expectedUrl);
    IosAttachmentPlist p;
    p.appId = appId;
    if (!ownUrl.isEmpty())
        p.strings = { { "file-url", ownUrl } };
    writeAttachment("media", iosAttachmentPlistBytes(p, true));
    // Written for every row, also where it must not be used: only then do the own-url and card
    // rows prove that the metadata was passed over.
    QVERIFY(writeTestFile(m_root.absoluteFilePath("Documents/content_manager/metadata_cache/media"),
        iosKeyedArchiveBytes(
            { { "contentID", "media" }, { "fileURL", "http://content.example/from-metadata" } },
            true)));
    _KikMessage *m = message("media");
    loadIosAttachment(m_root, m_thumbs, m);
    QCOMPARE(m->app_id, appId);
    QCOMPARE(m->fileUrl(), expectedUrl);
    // An empty URL alone would not tell a missing entry from an empty one, so the key itself is
    // checked as well.
    QCOMPARE(m->attachment.contains("string:file-url"), !expectedUrl.isEmpty());
}

void TestIosAttachment::unreadableListsLeaveTheMessage_data()
{
    QTest::addColumn<QString>("contentId");
    QTest::addColumn<QByteArray>("bytes");
    // Empty bytes mean that no attachment file is written for the row.
    QTest::newRow("missing") << "absent" << QByteArray();
    QTest::newRow("not-a-plist") << "junk" << QByteArray("this is no property list");
    // A well-formed property list, but with an array where the loader needs a dictionary.
    QTest::newRow("array-at-top") << "array"
                                  << QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\">"
                                                "<array><string>a</string></array></plist>");
    QTest::newRow("content-id-leaving-the-folder") << "../evil" << QByteArray();
}

void TestIosAttachment::unreadableListsLeaveTheMessage()
{
    QFETCH(QString, contentId);
    QFETCH(QByteArray, bytes);
    if (!bytes.isEmpty())
        writeAttachment(contentId, bytes);
    // What "../evil" would reach if it were joined to the folder.
    IosAttachmentPlist evil;
    // A readable list with an app id: if the loader followed "../evil", app_id would be filled and
    // the check below would fail.
    evil.appId = "com.kik.evil";
    QVERIFY(writeTestFile(
        m_root.absoluteFilePath("Documents/evil"), iosAttachmentPlistBytes(evil, true)));
    _KikMessage *m = message(contentId);
    loadIosAttachment(m_root, m_thumbs, m);
    QVERIFY(m->app_id.isEmpty());
    QVERIFY(m->attachment.isEmpty());
}

void TestIosAttachment::thumbnailsWrittenOnce()
{
    IosAttachmentPlist p;
    p.appId = "com.kik.cards";
    p.images
        = { { "preview", IosKikFixture::previewBytes() }, { "icon", IosKikFixture::iconBytes() } };
    p.hasUri = true; // and an empty "uri" array
    writeAttachment("a", iosAttachmentPlistBytes(p, true));
    const QString preview = md5HexOfBytes(IosKikFixture::previewBytes(), true);
    const QString icon = md5HexOfBytes(IosKikFixture::iconBytes(), true);
    // A non-empty file is the stored picture already; an empty one was cut short.
    QVERIFY(writeTestFile(m_thumbs.absoluteFilePath(preview), "kept"));
    QVERIFY(writeTestFile(m_thumbs.absoluteFilePath(icon), QByteArray()));

    _KikMessage *m = message("a");
    loadIosAttachment(m_root, m_thumbs, m);
    // "kept" is not the picture's content, so finding it unchanged proves that the file was not
    // written again.
    QCOMPARE(readTestFile(m_thumbs.absoluteFilePath(preview)), QByteArray("kept"));
    QCOMPARE(readTestFile(m_thumbs.absoluteFilePath(icon)), IosKikFixture::iconBytes());
    // A missing key would give an invalid QVariant, which differs from one holding an empty list;
    // the comparison therefore also proves that the entry exists.
    QCOMPARE(m->attachment.value("uri"), QVariant(QVariantList()));
    QCOMPARE(m->attachment.value("image:preview").toString(), preview);
    QCOMPARE(m_thumbs.entryList(QDir::Files).size(), 2);
}

void TestIosAttachment::keyedArchive_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<StringHash>("expected");
    const Pairs entries { { "contentID", "c1" }, { "fileURL", "http://u" }, { "state", "1" } };
    const QHash<QString, QString> hash { { "contentID", "c1" }, { "fileURL", "http://u" },
        { "state", "1" } };
    QTest::newRow("binary") << iosKeyedArchiveBytes(entries, true) << hash;
    QTest::newRow("xml") << iosKeyedArchiveBytes(entries, false) << hash;
    QTest::newRow("no-keys") << iosKeyedArchiveBytes({}, true) << QHash<QString, QString>();
    // Both keys are stored as separate objects with the same text, and the later pair must replace
    // the earlier one.
    QTest::newRow("later-key-wins") << iosKeyedArchiveBytes({ { "k", "1" }, { "k", "2" } }, true)
                                    << QHash<QString, QString> { { "k", "2" } };
    // Two keys need 2 * 2 + 2 = 6 objects, and there are exactly six: keys at 2 and 3, values at 4
    // and 5. So "a" pairs with "1" and "b" with "2".
    QTest::newRow("exactly-long-enough") << lyingArchive(2, { "a", "b", "1", "2" })
                                         << QHash<QString, QString> { { "a", "1" }, { "b", "2" } };
    // Five objects where six are needed: the value of "b" would lie at index 5, past the end. The
    // whole archive is refused, even though "a" still has an object in its value's place.
    QTest::newRow("one-value-short")
        << lyingArchive(2, { "a", "b", "1" }) << QHash<QString, QString>();
    // A thousand keys are claimed while the array holds only "$null" and the record.
    QTest::newRow("record-only") << lyingArchive(1000, {}) << QHash<QString, QString>();
    QTest::newRow("objects-not-an-array") << plistOf([] {
        plist_t d = plist_new_dict();
        plist_dict_set_item(d, "$objects", plist_new_string("x"));
        return d;
    }()) << QHash<QString, QString>();
    // There are enough objects for one pair, so only the type of the object at index 1 can make
    // the reader give up.
    QTest::newRow("record-not-a-dictionary") << plistOf([] {
        plist_t d = plist_new_dict();
        plist_t a = plist_new_array();
        plist_array_append_item(a, plist_new_string("$null"));
        plist_array_append_item(a, plist_new_string("record"));
        plist_array_append_item(a, plist_new_string("k"));
        plist_array_append_item(a, plist_new_string("v"));
        plist_dict_set_item(d, "$objects", a);
        return d;
    }()) << QHash<QString, QString>();
    QTest::newRow("garbage") << QByteArray("bplist00garbage") << QHash<QString, QString>();
}

void TestIosAttachment::keyedArchive()
{
    QFETCH(QByteArray, bytes);
    // The alias is needed because QFETCH is a macro: the comma in QHash<QString, QString> would
    // split its argument.
    QFETCH(StringHash, expected);
    QCOMPARE(keyedArchiveDataToHash(bytes), expected);
    // The same bytes read from a file must give the same hash as from memory.
    const QString path = m_root.absoluteFilePath("archive");
    QVERIFY(writeTestFile(path, bytes));
    QCOMPARE(keyedArchiveToHash(path), expected);
}

void TestIosAttachment::truncatedArchivesAreHarmless()
{
    for (bool binary : { true, false }) {
        const QByteArray whole = iosKeyedArchiveBytes(
            { { "contentID", "c1" }, { "fileURL", "http://u" }, { "appID", "a" } }, binary);
        // Makes sure that a size of 3 in the loop below really stands for the complete archive.
        QCOMPARE(keyedArchiveDataToHash(whole).size(), 3);
        for (int cut = 0; cut < whole.size(); ++cut) {
            // Cut anywhere, the archive either fails to parse or reads whole: never garbage.
            const QHash<QString, QString> h = keyedArchiveDataToHash(whole.left(cut));
            // Partial results of one or two entries are the failure looked for here; the message
            // names the length at which it happened.
            QVERIFY2(h.isEmpty() || h.size() == 3, qPrintable(QString::number(cut)));
        }
    }
}

void TestIosAttachment::metadataArchiveParsesBackWithUids()
{
    _KikMessage m;
    m.content_id = "3e1f7a52-0c4b-4d7e-9a11-22b3c4d5e6f7";
    m.app_id = "com.kik.ext.video-gallery";
    m.attachment.insert("string:file-url", "http://content.example/3e1f7a52");
    const CFType dict = iosMetadataCacheDictionary(&m);
    QVERIFY(dict.isDictionary());
    // Format 200 is the binary one, as the header check below confirms; libplist's binary parser
    // needs it further down.
    const QByteArray bytes = dict.toPlistData(200);
    QVERIFY(bytes.startsWith("bplist00"));

    // "data" is present with an empty value, so the reader has to keep pairs whose value is empty.
    const QHash<QString, QString> expected { { "contentID", m.content_id }, { "data", "" },
        { "appID", m.app_id }, { "state", "1" }, { "fileURL", m.fileUrl() }, { "progress", "1" } };
    QCOMPARE(keyedArchiveDataToHash(bytes), expected);

    // libplist sees real UIDs in the written archive, where an archiver reads them.
    plist_t root = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    QVERIFY(root);
    // plist_dict_get_item() lends out nodes of the tree; only root is freed at the end.
    plist_t top0 = plist_dict_get_item(plist_dict_get_item(root, "$top"), "$0");
    QCOMPARE(plist_get_node_type(top0), PLIST_UID);
    uint64_t uid = 0;
    plist_get_uid_val(top0, &uid);
    // The top entry must point at object 1, the place where the reader expects the record.
    QCOMPARE(uid, uint64_t(1));
    plist_t objects = plist_dict_get_item(root, "$objects");
    // "$null", the record, six keys and six values make 14; one more is left for what "$class"
    // refers to.
    QCOMPARE(plist_array_get_size(objects), 15u);
    plist_t record = plist_array_get_item(objects, 1);
    plist_t keys = plist_dict_get_item(record, "NS.keys");
    QCOMPARE(plist_array_get_size(keys), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        plist_t k = plist_array_get_item(keys, i);
        QCOMPARE(plist_get_node_type(k), PLIST_UID);
        plist_get_uid_val(k, &uid);
        // The keys must be numbered 2 to 7 without gaps, since the reader finds the values by
        // position after them.
        QCOMPARE(uid, uint64_t(2 + i));
    }
    QCOMPARE(plist_get_node_type(plist_dict_get_item(record, "$class")), PLIST_UID);
    char *archiver = nullptr;
    // libplist hands out a copy of the string, which is freed separately from the tree. Were the
    // entry missing, archiver would stay null and the comparison would fail on an empty array.
    plist_get_string_val(plist_dict_get_item(root, "$archiver"), &archiver);
    QCOMPARE(QByteArray(archiver), QByteArray("NSKeyedArchiver"));
    free(archiver);
    plist_free(root);
}

// Runs the tests without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(TestIosAttachment)
#include "tst_iosattachment.moc"
