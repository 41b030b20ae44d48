/*
 * Checks the dictionary that _KikMessage::iosContentDictionary builds from a message's app id,
 * content id, attachment table and picture files. The test libraries are loaded once, then each
 * case fills a message, builds the dictionary and flattens its arrays into string lists that can
 * be compared in order. A count of live CoreFoundation objects is taken before each case and
 * compared after it, so a reference that is not released fails the case. The last case writes the
 * dictionary as a property list and lets Python read it back, which checks the bytes independently
 * of CFType.
 */
#include "cftype.h"
#include "kikentity.h"
#include "mobiledeviceloader.h"
#include "testenv.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestIosContentDictionary : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void entries_data();
    void entries();
    void pictures();
    void pythonReadsCameraMessage();

private:
    static long liveObjects();
    // Object count at the start of the running case; init sets it and cleanup compares against it.
    long m_live = 0;
};

namespace {

// Keeps the order in which the dictionary hands out its keys, because the cases check that order
// as well as the names.
QStringList keysOf(const CFType &dict)
{
    QStringList keys;
    for (const CFType &k : dict.keys())
        keys << k.toQString();
    return keys;
}

// The entries of an array of two-key dictionaries as "first=second".
QStringList pairs(const CFType &array, const QString &first, const QString &second)
{
    QStringList out;
    // Where the dictionary has no such key, the array passed in is an absent value. Its count must
    // then be 0, so the result is an empty list.
    for (int k = 0; k < array.arrayCount(); ++k) {
        const CFType entry = array.at(k);
        out << entry.value(first).toQString() + "=" + entry.value(second).toString();
    }
    return out;
}

// Turns each uri table into one string of key=value fields joined by commas, in the table's own
// key order.
QStringList uriEntries(const CFType &array)
{
    QStringList out;
    for (int k = 0; k < array.arrayCount(); ++k) {
        QStringList fields;
        const CFType entry = array.at(k);
        for (const QString &key : keysOf(entry))
            fields << key + "=" + entry.value(key).toQString();
        out << fields.join(",");
    }
    return out;
}

} // namespace

// The counter is looked up by name at run time. If the loaded library does not export it, the
// result is -1 both before and after a case, and the comparison in cleanup holds without measuring
// anything.
long TestIosContentDictionary::liveObjects()
{
    auto fn = reinterpret_cast<CFIndex (*)()>(mobiledevice_cf_resolve("vintelbar_cf_live_objects"));
    return fn ? fn() : -1;
}

void TestIosContentDictionary::initTestCase()
{
    // Both folders must be in the environment before mobiledevice_load runs, since that call looks
    // for the libraries.
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", VINTELBAR_TEST_MD_STUB_DIR);
    qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_TEST_CF_DIR);
    QString error;
    QVERIFY2(mobiledevice_load(error), qPrintable(error));
}

void TestIosContentDictionary::init()
{
    m_live = liveObjects();
}

void TestIosContentDictionary::cleanup()
{
    // Qt Test calls this after the test function has returned, once per data row, so the CFType
    // locals of the case are already destroyed and must have given back their references.
    QCOMPARE(liveObjects(), m_live);
}

// Attachment keys carry their target as a prefix: string: goes to the string array and extra: to
// the extra array, both without the prefix. Camera and gallery apps get a fixed set of strings in
// a fixed order, while other apps get their string entries sorted by name.
void TestIosContentDictionary::entries_data()
{
    QTest::addColumn<QString>("appId");
    QTest::addColumn<QVariantHash>("attachment");
    QTest::addColumn<QString>("expectedAppId");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("strings");
    QTest::addColumn<QStringList>("extras");
    QTest::addColumn<QStringList>("uris");

    // The image and string arrays are present even when empty; extra and uri appear only when they
    // have entries.
    const QStringList plainKeys { "app-id", "id", "image", "string" };
    // The camera id is replaced by the gallery id. For these media apps the extra entry is
    // dropped, and file-size comes before file-name whatever the hash order.
    QTest::newRow("camera-picture")
        << "com.kik.ext.camera"
        << QVariantHash { { "string:file-name", "photo.jpg" }, { "string:file-size", "2048" },
               { "string:file-url", "http://files.test/1" }, { "extra:ignored", "x" } }
        << "com.kik.ext.gallery" << plainKeys
        << QStringList { "app-name=Gallery", "file-size=2048", "file-name=photo.jpg",
               "allow-forward=true", "file-url=http://files.test/1" }
        << QStringList() << QStringList();
    // A longer id that begins with the gallery id counts as the gallery and is shortened to it.
    // The missing size and URL are left out instead of being written empty.
    QTest::newRow("gallery-prefix")
        << "com.kik.ext.gallery.more" << QVariantHash { { "string:file-name", "a.png" } }
        << "com.kik.ext.gallery" << plainKeys
        << QStringList { "app-name=Gallery", "file-name=a.png", "allow-forward=true" }
        << QStringList() << QStringList();
    // A file name without a suffix is replaced by the content id, so clip becomes cid-1. A size of
    // 0 is left out, and video adds layout=video at the end.
    QTest::newRow("video-name-without-suffix")
        << "com.kik.ext.video-camera"
        << QVariantHash { { "string:file-name", "clip" }, { "string:file-size", 0 } }
        << "com.kik.ext.video-gallery" << plainKeys
        << QStringList { "app-name=Gallery", "file-name=cid-1", "allow-forward=true",
               "layout=video" }
        << QStringList() << QStringList();
    // With no attachment at all the content id again stands in for the file name.
    QTest::newRow("media-without-attachment")
        << "com.kik.ext.gallery" << QVariantHash() << "com.kik.ext.gallery" << plainKeys
        << QStringList { "app-name=Gallery", "file-name=cid-1", "allow-forward=true" }
        << QStringList() << QStringList();
    // The app id is matched with case, so this one gets no app-name or allow-forward and keeps its
    // id as it is.
    QTest::newRow("camera-in-capitals-is-another-app")
        << "COM.KIK.EXT.CAMERA" << QVariantHash { { "string:file-name", "x.jpg" } }
        << "COM.KIK.EXT.CAMERA" << plainKeys << QStringList { "file-name=x.jpg" } << QStringList()
        << QStringList();
    // The image: entry does not fill the image array, which is built from picture files, and a key
    // without a known prefix is dropped.
    QTest::newRow("card") << "com.kik.cards"
                          << QVariantHash { { "string:title", "Hello" }, { "extra:colour", "blue" },
                                 { "image:icon", "/somewhere/icon.png" }, { "other", "dropped" } }
                          << "com.kik.cards"
                          << QStringList { "app-id", "id", "image", "extra", "string" }
                          << QStringList { "title=Hello" } << QStringList { "colour=blue" }
                          << QStringList();
    // Entries of the uri list that are not tables are skipped, while both QVariantHash and
    // QVariantMap are accepted. A hash has no fixed order, so its keys must be sorted: platform
    // before url, and a before b.
    QTest::newRow("card-with-uri")
        << "com.kik.cards"
        << QVariantHash { { "string:b", "2" }, { "string:a", "1" },
               { "uri",
                   QVariantList { QVariantHash { { "url", "card://x" }, { "platform", "ios" } },
                       QVariant("not a table"), QVariantMap { { "n", 5 } } } } }
        << "com.kik.cards" << QStringList { "app-id", "id", "image", "uri", "string" }
        << QStringList { "a=1", "b=2" } << QStringList()
        << QStringList { "platform=ios,url=card://x", "n=5" };
    // The list's one entry is a number and is skipped, so the uri key is left out altogether.
    QTest::newRow("card-with-empty-uri")
        << "com.kik.cards" << QVariantHash { { "uri", QVariantList { QVariant(3) } } }
        << "com.kik.cards" << plainKeys << QStringList() << QStringList() << QStringList();
}

void TestIosContentDictionary::entries()
{
    QFETCH(QString, appId);
    QFETCH(QVariantHash, attachment);
    _KikMessage message;
    message.app_id = appId;
    message.content_id = "cid-1";
    message.attachment = attachment;

    const CFType dict = message.iosContentDictionary();
    QVERIFY(dict.isDictionary());
    QTEST(dict.value("app-id").toQString(), "expectedAppId");
    QCOMPARE(dict.value("id").toQString(), QStringLiteral("cid-1"));
    // QTEST compares the value with the column of that name in the current data row.
    QTEST(keysOf(dict), "keys");
    QVERIFY(dict.value("image").isArray());
    QCOMPARE(dict.value("image").arrayCount(), 0);
    QTEST(pairs(dict.value("string"), "name", "value"), "strings");
    QTEST(pairs(dict.value("extra"), "key", "val"), "extras");
    QTEST(uriEntries(dict.value("uri")), "uris");
}

void TestIosContentDictionary::pictures()
{
    QTemporaryDir dir;
    _KikMessage message;
    message.app_id = "com.kik.cards";
    message.previewPath = dir.filePath("preview.jpg");
    message.iconPath = dir.filePath("icon.png"); // empty file: no entry
    message.pngPreviewPath = dir.filePath("missing"); // no file: no entry
    // The explicit length covers the two raw bytes and the eight characters after them; the bytes
    // must come back unchanged.
    QVERIFY(writeTestFile(message.previewPath, QByteArray("\xff\xd8 picture", 10)));
    QVERIFY(writeTestFile(message.iconPath, QByteArray()));
    CFType dict = message.iosContentDictionary();
    CFType images = dict.value("image");
    QCOMPARE(images.arrayCount(), 1);
    QCOMPARE(images.at(0).value("name").toQString(), QStringLiteral("preview"));
    QCOMPARE(images.at(0).value("value").toByteArray(), QByteArray("\xff\xd8 picture", 10));

    // The same message is built again after the files have changed, so the pictures must be read
    // on each call. The entry names come from the path fields and not from the files: the file
    // called missing becomes png-preview.
    QVERIFY(writeTestFile(message.iconPath, "icon"));
    QVERIFY(writeTestFile(message.pngPreviewPath, "png"));
    dict = message.iosContentDictionary();
    images = dict.value("image");
    QStringList names;
    for (int k = 0; k < images.arrayCount(); ++k)
        names << images.at(k).value("name").toQString();
    QCOMPARE(names, (QStringList { "preview", "icon", "png-preview" }));
}

// The raw string leaves \x89 for Python to interpret. Comparing Python dicts ignores order, so the
// top-level keys are compared a second time as lists.
static const char pythonCheck[] = R"PY(
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    d = plistlib.load(f)
expected = {
    "app-id": "com.kik.ext.gallery",
    "id": "4f1c-content",
    "image": [{"name": "preview", "value": b"\x89PNG preview bytes"}],
    "string": [
        {"name": "app-name", "value": "Gallery"},
        {"name": "file-size", "value": "123456"},
        {"name": "file-name", "value": "IMG_0001.JPG"},
        {"name": "allow-forward", "value": "true"},
        {"name": "file-url", "value": "https://files.test/4f1c"},
    ],
}
if d != expected or list(d.keys()) != list(expected.keys()):
    print(repr(d))
    sys.exit(1)
print("ok")
)PY";

void TestIosContentDictionary::pythonReadsCameraMessage()
{
    QTemporaryDir dir;
    _KikMessage message;
    message.app_id = "com.kik.ext.camera";
    message.content_id = "4f1c-content";
    message.previewPath = dir.filePath("preview");
    QVERIFY(writeTestFile(message.previewPath, "\x89PNG preview bytes"));
    // The image:preview entry must leave no trace; the expected image data comes from the file at
    // previewPath.
    message.attachment = { { "string:file-name", "IMG_0001.JPG" }, { "string:file-size", "123456" },
        { "string:file-url", "https://files.test/4f1c" }, { "image:preview", "thumbs/4f1c" } };
    const QString plist = dir.filePath("content.bplist");
    QVERIFY(writeTestFile(plist, message.iosContentDictionary().toPlistData(200)));
    const QString script = dir.filePath("check.py");
    QVERIFY(writeTestFile(script, pythonCheck));
    QProcess python;
    python.start("python3", { script, plist });
    // The wait ends after 20 seconds and also fails when python3 cannot be started.
    QVERIFY(python.waitForFinished(20000));
    // Error output is appended to the normal output, so a Python traceback or the differing
    // dictionary shows up in the failure message.
    QCOMPARE(
        python.readAllStandardOutput().trimmed() + python.readAllStandardError(), QByteArray("ok"));
}

QTEST_GUILESS_MAIN(TestIosContentDictionary)
#include "tst_ioscontentdictionary.moc"
