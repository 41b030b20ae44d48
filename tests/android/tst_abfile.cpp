/*
 * Tests createAbFileThrow, which packs a folder into an Android backup archive, and
 * extractAbFileThrow, which unpacks one. Archives come from the packer itself, from the Python
 * tool through makeAb, or from tarEntry and zlibStream where a test needs exact control of the
 * bytes. After a run the tests compare the folder with an expected map of relative paths to
 * contents, and compare failures by their exception text. Each test works in its own temporary
 * folder, so none depends on another having run.
 */
#include "abfile.h"
#include "testenv.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Corrupt is handed to extractAbFileThrow as its third argument and must come back unchanged as
// the exception text for a damaged payload. The other three texts are the extractor's own and are
// compared letter by letter.
const QString Corrupt = QStringLiteral("ab file data is corrupted.");
const QString Encrypted = QStringLiteral(
    "Your backup file is encrypted. Please backup again without entering a password.");
const QString NotComplete = QStringLiteral("The backup file is not a complete Android backup.");
const QString NotAndroid = QStringLiteral("The backup file is not an Android backup.");
// The header is 24 bytes long: 15 for the first line, 2 for each of the next two and 5 for "none"
// with its newline. The tests that cut or damage an archive use 24 as the start of the payload.
const QByteArray Header = "ANDROID BACKUP\n1\n1\nnone\n";

using Tree = QMap<QString, QByteArray>;

// Every file under `root` (hidden ones too) by relative path, with its bytes.
Tree treeOf(const QString &root)
{
    Tree tree;
    // The filter lists files only, so folders leave no trace in the map. A test that cares about
    // an empty folder has to ask entriesOf or QFileInfo as well. A root that does not exist gives
    // an empty map.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(root).relativeFilePath(path), readTestFile(path));
    }
    return tree;
}

// Every entry under `root`, links and special files included, by relative path.
QStringList entriesOf(const QString &root)
{
    QStringList names;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(root).relativeFilePath(it.next());
    // QDirIterator promises no order, so the list is sorted to make comparisons repeatable.
    names.sort();
    return names;
}

// Builds an archive with python's zlib and tarfile from a spec (see abtool.py).
bool makeAb(const QString &abPath, const QJsonObject &spec)
{
    // The spec stays beside the archive after the call; hostileEntriesStayInside counts on finding
    // "evil.ab.json" in its folder listing.
    const QString specPath = abPath + ".json";
    if (!writeTestFile(specPath, QJsonDocument(spec).toJson()))
        return false;
    runAbTool({ "make", abPath, specPath });
    // Success is judged by the archive having at least one byte, since QFileInfo reports size 0
    // for a missing file.
    return QFileInfo(abPath).size() > 0;
}

QJsonObject fileEntry(const QString &name, const QString &text)
{
    return { { "name", name }, { "text", text } };
}

QString thrownBy(const std::function<void()> &call)
{
    // An empty result means the call returned normally, which lets a test compare success and
    // failure with one QCOMPARE. Exceptions not derived from std::runtime_error pass through and
    // fail the test.
    try {
        call();
    } catch (const std::runtime_error &e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

QByteArray randomBytes(int size, quint32 seed)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated. Random bytes
    // hardly compress, which keeps the payload large enough to cut or alter in the middle.
    QRandomGenerator gen(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(gen.bounded(256));
    return bytes;
}

// One ustar file entry: a header declaring `declaredSize` bytes, then `data` padded to a block.
QByteArray tarEntry(const QByteArray &name, qint64 declaredSize, const QByteArray &data)
{
    QByteArray header(512, '\0');
    // Overwrites as many bytes as the field has, so the header stays 512 bytes long. Fields
    // shorter than their slot keep the zero bytes already there as terminators.
    auto put = [&](int at, const QByteArray &field) { header.replace(at, field.size(), field); };
    put(0, name);
    put(100, "0000644");
    put(108, "0000000");
    put(116, "0000000");
    // The size is written in octal: 1 becomes "00000000001", while 8LL << 30 needs the twelve
    // digits "100000000000" and fills the field without a terminator.
    put(124, QByteArray::number(declaredSize, 8).rightJustified(11, '0')); // up to 12 digits
    put(136, "00000000000");
    // The tar checksum is defined over a header whose checksum field holds eight spaces, so these
    // must be in place before the sum is taken.
    put(148, "        ");
    put(156, "0");
    // The literal is split because "\000" would be read as a single octal escape. The length 8 is
    // passed because the text contains a zero byte, where QByteArray would otherwise stop.
    put(257,
        QByteArray("ustar\0"
                   "00",
            8));
    int sum = 0;
    // Bytes are added as unsigned; a signed char above 127 would lower the sum.
    for (char c : header)
        sum += uchar(c);
    put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
    // Pads the data to whole 512-byte blocks: 1 byte gets 511 zeros, 1000 bytes get 24. The outer
    // remainder makes the padding 0 rather than 512 when the data already ends on a block.
    return header + data + QByteArray(int((512 - data.size() % 512) % 512), '\0');
}

// A plain zlib stream of `bytes`, as an archive carries it after its header.
QByteArray zlibStream(const QByteArray &bytes)
{
    // qCompress puts a four-byte length before the zlib stream; an archive has no such prefix, so
    // it is dropped.
    return qCompress(bytes).mid(4);
}

} // namespace

class TestAbFile : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void pythonReadsOurArchive();
    void weReadPythonsArchive();
    void encryptionLine_data();
    void encryptionLine();
    void damagedStreamWritesNothing_data();
    void damagedStreamWritesNothing();
    void hostileFilesFailAndWriteNothing_data();
    void hostileFilesFailAndWriteNothing();
    void hostileEntriesStayInside();
    void linksAlreadyInOutputAreNotFollowed();
    void namesCleanedAndFilesReplaced();
    void emptyFolderAndEmptyArchive();
    void createFailures();

private:
    void makeSampleTree(const QString &root);
};

// Builds the tree shared by the packing tests, with a dot file, an empty file, a non-ASCII path
// and names differing only in case, which need a case-sensitive file system. A failing QVERIFY
// leaves only this helper; the test is marked as failed but the caller goes on.
void TestAbFile::makeSampleTree(const QString &root)
{
    QVERIFY(writeTestFile(root + "/b.txt", "bee"));
    QVERIFY(writeTestFile(root + "/a.txt", "lower a"));
    QVERIFY(writeTestFile(root + "/A.txt", "upper A"));
    QVERIFY(writeTestFile(root + "/.hidden", "dot file"));
    // The size, 307217 bytes, is 17 more than 600 tar blocks, so the last block has to be padded
    // and the padding must not show up in the extracted file.
    QVERIFY(writeTestFile(root + "/sub/z.bin", randomBytes(300 * 1024 + 17, 7)));
    QVERIFY(writeTestFile(root + "/sub/deeper/empty.dat", QByteArray()));
    // The name is given as UTF-8 bytes in separate literals because a hex escape swallows
    // following hex digits, such as the "c" of "code".
    QVERIFY(writeTestFile(root
            + QString::fromUtf8("/\xc3\xbc"
                                "n"
                                "\xc3\xaf"
                                "code/"
                                "\xe5\x90\x8d"
                                ".txt"),
        "name"));
    QVERIFY(QDir().mkpath(root + "/emptydir/inner"));
}

void TestAbFile::roundTrip()
{
    QTemporaryDir tmp;
    const QString src = tmp.filePath("src"), out = tmp.filePath("out"), ab = tmp.filePath("x.ab");
    makeSampleTree(src);

    createAbFileThrow(QDir(src), ab);
    QCOMPARE(readTestFile(ab).left(24), QByteArray("ANDROID BACKUP\n1\n1\nnone\n"));

    extractAbFileThrow(ab, QDir(out), Corrupt);
    // Both sides leave out folders, so the comparison holds although the empty ones are lost on
    // the way.
    QCOMPARE(treeOf(out), treeOf(src));
    QVERIFY(!QFileInfo::exists(out + "/emptydir")); // folders get no entries of their own

    // A second pack of the same tree replaces the archive and gives the same bytes.
    const QByteArray first = readTestFile(ab);
    createAbFileThrow(QDir(src), ab);
    QCOMPARE(readTestFile(ab), first);
}

void TestAbFile::pythonReadsOurArchive()
{
    QTemporaryDir tmp;
    const QString src = tmp.filePath("src"), ab = tmp.filePath("x.ab");
    makeSampleTree(src);
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1420070400, Qt::UTC);
    QFile stamped(src + "/sub/z.bin");
    // ReadWrite keeps the contents, whereas WriteOnly alone would empty the file. QFile needs the
    // file open to set its time.
    QVERIFY(stamped.open(QIODevice::ReadWrite));
    QVERIFY(stamped.setFileTime(when, QFileDevice::FileModificationTime));
    stamped.close();

    createAbFileThrow(QDir(src), ab);
    const QJsonObject listing = QJsonDocument::fromJson(runAbTool({ "list", ab })).object();
    QCOMPARE(listing.value("header").toString(), QString("ANDROID BACKUP\n1\n1\nnone\n"));

    QStringList names;
    for (const QJsonValue &v : listing.value("members").toArray()) {
        const QJsonObject m = v.toObject();
        const QString name = m.value("name").toString();
        names << name;
        // Type "0" is tar's mark for a regular file, so a folder entry would fail here.
        QCOMPARE(m.value("type").toString(), QString("0"));
        QCOMPARE(m.value("mode").toInt(), 0642);
        QCOMPARE(m.value("uid").toInt(), 0);
        QCOMPARE(m.value("gid").toInt(), 0);
        // File contents travel as base64 because a JSON string cannot hold arbitrary bytes.
        QCOMPARE(QByteArray::fromBase64(m.value("base64").toString().toLatin1()),
            readTestFile(src + "/" + name));
        if (name == "sub/z.bin")
            QCOMPARE(qint64(m.value("mtime").toDouble()), when.toSecsSinceEpoch());
    }
    // Files of a folder by name, then its subfolders by name, depth first.
    const QStringList expected { ".hidden", "A.txt", "a.txt", "b.txt", "sub/z.bin",
        "sub/deeper/empty.dat",
        QString::fromUtf8("\xc3\xbc"
                          "n"
                          "\xc3\xaf"
                          "code/"
                          "\xe5\x90\x8d"
                          ".txt") };
    // Checks order and number together, and so also catches an empty listing, for which the loop
    // above would have tested nothing. Capitals sort before small letters, hence "A.txt" ahead of
    // "a.txt".
    QCOMPARE(names, expected);
}

void TestAbFile::weReadPythonsArchive()
{
    QTemporaryDir tmp;
    const QString ab = tmp.filePath("py.ab"), out = tmp.filePath("out");
    const QByteArray big = randomBytes(200 * 1024, 3);
    // The long name ends in a part of 154 characters, more than the 100 bytes of the tar name
    // field, and splitting at the slash cannot shorten that part. It therefore has to arrive
    // through a pax record. The "./" in front of another name must vanish on extraction.
    QJsonArray entries {
        QJsonObject { { "name", "apps" }, { "type", "dir" } },
        QJsonObject { { "name", "apps/kik.android/db/kikDatabase.db" },
            { "base64", QString::fromLatin1(big.toBase64()) } },
        fileEntry("./apps/kik.android/_manifest", "manifest"),
        fileEntry(QString("apps/") + QString(150, 'n') + ".txt", "long name through pax"),
        QJsonObject { { "name", "apps/kik.android/f/staging/thumbs" }, { "type", "dir" } },
    };
    QVERIFY(makeAb(ab, { { "entries", entries } }));

    extractAbFileThrow(ab, QDir(out), Corrupt);
    const Tree expected { { "apps/kik.android/db/kikDatabase.db", big },
        { "apps/kik.android/_manifest", "manifest" },
        { QString("apps/") + QString(150, 'n') + ".txt", "long name through pax" } };
    QCOMPARE(treeOf(out), expected);
    // The map compared above cannot show an empty folder, so the folder entry is checked on its
    // own.
    QVERIFY(QFileInfo(out + "/apps/kik.android/f/staging/thumbs").isDir());
}

void TestAbFile::encryptionLine_data()
{
    // The encryption line is compared as a whole, ignoring letter case and a trailing carriage
    // return: "NONE" and "none\r" pass, "none2" does not.
    QTest::addColumn<QString>("header");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("none") << "ANDROID BACKUP\n1\n1\nnone\n" << true;
    QTest::newRow("none-cr") << "ANDROID BACKUP\n5\n1\nnone\r\n" << true;
    QTest::newRow("none-capitals") << "ANDROID BACKUP\n1\n1\nNONE\n" << true;
    QTest::newRow("aes-256") << "ANDROID BACKUP\n1\n1\nAES-256\n" << false;
    QTest::newRow("none-with-more") << "ANDROID BACKUP\n1\n1\nnone2\n" << false;
}

void TestAbFile::encryptionLine()
{
    QFETCH(QString, header);
    QFETCH(bool, accepted);
    QTemporaryDir tmp;
    const QString ab = tmp.filePath("h.ab"), out = tmp.filePath("out");
    if (header.count('\n') == 4) {
        // An archive with a proper payload follows the header, so a refusal comes from the header
        // and not from a broken stream.
        QVERIFY(makeAb(
            ab, { { "header", header }, { "entries", QJsonArray { fileEntry("f", "x") } } }));
    } else {
        QVERIFY(writeTestFile(ab, header.toLatin1()));
    }
    const QString error = thrownBy([&] { extractAbFileThrow(ab, QDir(out), Corrupt); });
    QCOMPARE(error, accepted ? QString() : Encrypted);
    QCOMPARE(treeOf(out), accepted ? Tree({ { "f", "x" } }) : Tree());
}

void TestAbFile::damagedStreamWritesNothing_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("header-only") << "header-only";
    QTest::newRow("not-zlib") << "not-zlib";
    QTest::newRow("truncated-half") << "truncated-half";
    QTest::newRow("truncated-last-byte") << "truncated-last-byte";
    QTest::newRow("flipped-byte") << "flipped-byte";
    QTest::newRow("empty-payload") << "empty-payload";
}

void TestAbFile::damagedStreamWritesNothing()
{
    QFETCH(QString, damage);
    QTemporaryDir tmp;
    const QString src = tmp.filePath("src"), out = tmp.filePath("out"), ab = tmp.filePath("d.ab");
    QVERIFY(writeTestFile(src + "/sentinel.txt", "from the archive"));
    QVERIFY(writeTestFile(src + "/data.bin", randomBytes(64 * 1024, 11)));
    createAbFileThrow(QDir(src), ab);
    QByteArray bytes = readTestFile(ab);
    // Taken before the damage is applied, so the rows that replace the payload keep a correct
    // header.
    const QByteArray header = bytes.left(24);
    // Cuts and changes are placed from byte 24 on, leaving the header intact. Losing the last byte
    // shortens only the checksum that closes the zlib stream, so all file data could be inflated
    // before the fault shows. The XOR with 0x55 is sure to change the byte it hits.
    if (damage == "header-only")
        bytes = header;
    else if (damage == "not-zlib")
        bytes = header + "this is not a zlib stream at all";
    else if (damage == "truncated-half")
        bytes.truncate(24 + (bytes.size() - 24) / 2);
    else if (damage == "truncated-last-byte")
        bytes.chop(1);
    else if (damage == "flipped-byte")
        bytes[24 + (bytes.size() - 24) / 2] = char(bytes[24 + (bytes.size() - 24) / 2] ^ 0x55);
    else if (damage == "empty-payload")
        bytes = header + qCompress(QByteArray()).mid(4);
    QVERIFY(writeTestFile(ab, bytes));
    // The archive holds a file of the same name with other text. Had extraction written anything
    // before noticing the damage, this text would be replaced or "data.bin" would appear.
    QVERIFY(writeTestFile(out + "/sentinel.txt", "kept"));

    QCOMPARE(thrownBy([&] { extractAbFileThrow(ab, QDir(out), Corrupt); }), Corrupt);
    QCOMPARE(treeOf(out), (Tree { { "sentinel.txt", "kept" } }));
}

void TestAbFile::hostileFilesFailAndWriteNothing_data()
{
    // One file of a single byte, then two zero blocks, which is how a tar archive ends. The rows
    // using it have a sound payload, so only their header can cause the error.
    const QByteArray wholeTar = tarEntry("f", 1, "x") + QByteArray(1024, '\0');
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");
    // The entry declares 8589934592 bytes but only 1000 follow; left() also cuts the 24 padding
    // bytes, so the archive stops inside the file.
    QTest::newRow("entry-cut-short") << Header
            + zlibStream(tarEntry("big.bin", 8LL << 30, randomBytes(1000, 5)).left(512 + 1000))
                                     << Corrupt;
    // The zlib stream is intact here and inflates without error, so the failure has to come from
    // reading the tar data.
    QTest::newRow("random-bytes-inflated") << Header + zlibStream(randomBytes(5000, 9)) << Corrupt;
    QTest::newRow("tar-without-entries") << Header + zlibStream(QByteArray(1024, '\0')) << Corrupt;
    QTest::newRow("wrong-magic") << "ANDROID BACKUX\n1\n1\nnone\n" + zlibStream(wholeTar)
                                 << NotAndroid;
    QTest::newRow("empty-file") << QByteArray() << NotComplete;
    QTest::newRow("cut-after-second-line") << QByteArray("ANDROID BACKUP\n1\n") << NotComplete;
    QTest::newRow("three-lines") << QByteArray("ANDROID BACKUP\n1\n1\n") << NotComplete;
    // Ten mebibytes without a newline: the first header line never ends, and the file must be
    // reported as incomplete.
    QTest::newRow("endless-first-line") << QByteArray(10 * 1024 * 1024, 'A') << NotComplete;
    QTest::newRow("aes-256") << "ANDROID BACKUP\n5\n1\nAES-256\n" + zlibStream(wholeTar)
                             << Encrypted;
}

void TestAbFile::hostileFilesFailAndWriteNothing()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    QTemporaryDir tmp;
    const QString ab = tmp.filePath("h.ab"), out = tmp.filePath("out");
    QVERIFY(writeTestFile(ab, file));
    QCOMPARE(thrownBy([&] { extractAbFileThrow(ab, QDir(out), Corrupt); }), error);
    // Uses entriesOf rather than treeOf, so an empty folder left behind would fail the test too.
    QCOMPARE(entriesOf(out), QStringList());

    // An archive of the same making without the damage is taken, into the same folder.
    const QByteArray good = Header + zlibStream(tarEntry("f", 1, "x") + QByteArray(1024, '\0'));
    QVERIFY(writeTestFile(ab, good));
    extractAbFileThrow(ab, QDir(out), Corrupt);
    QCOMPARE(treeOf(out), (Tree { { "f", "x" } }));
}

void TestAbFile::hostileEntriesStayInside()
{
    QTemporaryDir tmp;
    const QString out = tmp.filePath("out"), ab = tmp.filePath("evil.ab");
    const QString absolute = tmp.filePath("absolute-target");
    // The entries try to leave the output folder in several ways: "d/../../x2" goes into "d", back
    // to "out" and then up beside it. The link entry points at the parent folder and is followed
    // by a file beneath its name. "ok.txt" comes last to show that extraction carries on past the
    // odd entries.
    QJsonArray entries {
        fileEntry("../x", "up"),
        fileEntry(absolute, "absolute"),
        fileEntry("d/../../x2", "sneaky"),
        fileEntry("a/./b", "dot part"),
        fileEntry("a//b", "empty part"),
        QJsonObject { { "name", "link" }, { "typeflag", "2" }, { "link", tmp.path() } },
        fileEntry("link/evil", "through the link"),
        QJsonObject { { "name", "hard" }, { "typeflag", "1" }, { "link", "../x" } },
        QJsonObject { { "name", "sock" }, { "mode", 0140644 }, { "typeflag", "0" } },
        QJsonObject { { "name", "fifo" }, { "typeflag", "6" } },
        QJsonObject { { "name", "chr" }, { "typeflag", "3" } },
        fileEntry("ok.txt", "fine"),
    };
    QVERIFY(makeAb(ab, { { "raw", true }, { "entries", entries } }));

    QCOMPARE(thrownBy([&] { extractAbFileThrow(ab, QDir(out), Corrupt); }), QString());
    // Anything that climbed one level up, such as "x" or "x2", would be listed here next to the
    // archive, its spec and the output folder.
    QCOMPARE(QDir(tmp.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        (QStringList { "evil.ab", "evil.ab.json", "out" }));
    QVERIFY(!QFileInfo::exists(absolute));
    // The link entry is skipped, so "link/evil" lands in an ordinary folder inside.
    const Tree tree = treeOf(out);
    QCOMPARE(tree.value("ok.txt"), QByteArray("fine"));
    QCOMPARE(tree.value("link/evil"), QByteArray("through the link"));
    QVERIFY(!QFileInfo(out + "/link").isSymLink());
    for (const QString &name : entriesOf(out)) {
        const QFileInfo info(out + "/" + name);
        QVERIFY2(!info.isSymLink() && (info.isFile() || info.isDir()), qPrintable(name));
    }
    QVERIFY(!QFileInfo::exists(out + "/fifo"));
    QVERIFY(!QFileInfo::exists(out + "/chr"));
    // The entry's mode carries the socket type bits while its type flag says regular file. The
    // test leaves open whether a plain file results, but not a folder.
    QVERIFY(!QFileInfo(out + "/sock").isDir());
}

void TestAbFile::linksAlreadyInOutputAreNotFollowed()
{
    QTemporaryDir tmp;
    const QString out = tmp.filePath("out"), outside = tmp.filePath("outside");
    const QString ab = tmp.filePath("l.ab");
    QVERIFY(writeTestFile(outside + "/victim.txt", "untouched"));
    QVERIFY(QDir().mkpath(out));
    // Both links exist before extraction and lead outside the output folder: one is a parent
    // folder of archive entries, the other has the very name of an entry.
    QVERIFY(QFile::link(outside, out + "/dirlink"));
    QVERIFY(QFile::link(outside + "/victim.txt", out + "/filelink"));
    QJsonArray entries { fileEntry("dirlink/planted.txt", "x"), fileEntry("filelink", "replaced"),
        QJsonObject { { "name", "dirlink/sub" }, { "type", "dir" } } };
    QVERIFY(makeAb(ab, { { "entries", entries } }));

    extractAbFileThrow(ab, QDir(out), Corrupt);
    QCOMPARE(treeOf(outside), (Tree { { "victim.txt", "untouched" } }));
    // Needed besides the map above, which would not show a folder "sub" created through the link.
    QCOMPARE(entriesOf(outside), QStringList { "victim.txt" });
    // The link itself must give way to a regular file; writing through it would have changed
    // "victim.txt".
    QVERIFY(!QFileInfo(out + "/filelink").isSymLink());
    QCOMPARE(readTestFile(out + "/filelink"), QByteArray("replaced"));
}

void TestAbFile::namesCleanedAndFilesReplaced()
{
    QTemporaryDir tmp;
    const QString out = tmp.filePath("out"), ab = tmp.filePath("n.ab");
    QVERIFY(writeTestFile(out + "/keep/old.txt", "old file stays"));
    QVERIFY(writeTestFile(out + "/replace.txt", "a longer old content"));
    // Dropping the characters : ? * | " < > turns the second name into "colons.txt" and leaves
    // nothing of ":?*", whose entry is skipped. The entry "keep/" names a folder that already
    // exists and must not clear it. "new" is shorter than the text it replaces, so a leftover tail
    // would be noticed.
    QJsonArray entries {
        fileEntry("./lead.txt", "leading dot-slash"),
        fileEntry("co:l?o*n|s\"<>.txt", "cleaned"),
        fileEntry(":?*", "nothing left"),
        QJsonObject { { "name", "keep/" }, { "type", "dir" } },
        fileEntry("replace.txt", "new"),
    };
    QVERIFY(makeAb(ab, { { "entries", entries } }));

    extractAbFileThrow(ab, QDir(out), Corrupt);
    const Tree expected { { "lead.txt", "leading dot-slash" }, { "colons.txt", "cleaned" },
        { "keep/old.txt", "old file stays" }, { "replace.txt", "new" } };
    QCOMPARE(treeOf(out), expected);
}

void TestAbFile::emptyFolderAndEmptyArchive()
{
    QTemporaryDir tmp;
    const QString src = tmp.filePath("src"), out = tmp.filePath("out"), ab = tmp.filePath("e.ab");
    QVERIFY(QDir().mkpath(src + "/only/empty/folders"));
    createAbFileThrow(QDir(src), ab);
    QVERIFY(readTestFile(ab).size() > 24);
    const QJsonObject listing = QJsonDocument::fromJson(runAbTool({ "list", ab })).object();
    // A missing key would also read as an array of size 0, so its presence is checked first.
    QVERIFY(listing.contains("members"));
    QCOMPARE(listing.value("members").toArray().size(), 0);

    // An archive without entries is no backup of anything.
    QCOMPARE(thrownBy([&] { extractAbFileThrow(ab, QDir(out), Corrupt); }), Corrupt);
    QCOMPARE(entriesOf(out), QStringList());
}

void TestAbFile::createFailures()
{
    QTemporaryDir tmp;
    const QString ab = tmp.filePath("keep.ab");
    QVERIFY(writeTestFile(ab, "previous archive"));

    // A missing source folder never becomes an empty archive that would wipe the phone's data.
    QVERIFY(!thrownBy([&] { createAbFileThrow(QDir(tmp.filePath("missing")), ab); }).isEmpty());
    QCOMPARE(readTestFile(ab), QByteArray("previous archive"));

    QVERIFY(writeTestFile(tmp.filePath("src/f.txt"), "f"));
    const QString noFolder = thrownBy(
        [&] { createAbFileThrow(QDir(tmp.filePath("src")), tmp.filePath("no/such/dir/x.ab")); });
    // The text names the source folder, although the folder that does not exist is the archive's.
    QCOMPARE(noFolder, QString("archive_write_open error (%1).").arg(tmp.filePath("src")));

    // A name longer than the tar format holds fails instead of being dropped silently.
    const QString longName = QString(120, 'a') + "/" + QString(120, 'b') + "/" + QString(40, 'c');
    QVERIFY(writeTestFile(tmp.filePath("src/") + longName, "deep"));
    QVERIFY(
        thrownBy([&] { createAbFileThrow(QDir(tmp.filePath("src")), ab); }).startsWith("write "));
    // The old archive must survive a failure that comes while entries are being written, not only
    // one at the start.
    QCOMPARE(readTestFile(ab), QByteArray("previous archive"));

    // Sockets and links are left out; the regular files are packed.
    QFile::remove(tmp.filePath("src/") + longName);
    QVERIFY(QFile::link(tmp.filePath("src/f.txt"), tmp.filePath("src/link.txt")));
    const QByteArray sockPath = QFile::encodeName(tmp.filePath("src/s.sock"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // Cuts the path to the size of sun_path and ends it with a zero, so the temporary folder's
    // path has to be short enough to fit whole.
    qstrncpy(addr.sun_path, sockPath.constData(), sizeof addr.sun_path);
    // Binding is what creates the socket's entry in the source folder.
    QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);
    createAbFileThrow(QDir(tmp.filePath("src")), ab);
    ::close(fd);
    extractAbFileThrow(ab, QDir(tmp.filePath("out")), Corrupt);
    QCOMPARE(treeOf(tmp.filePath("out")), (Tree { { "f.txt", "f" } }));
}

// Runs the private slots in order of declaration under a QCoreApplication. The moc include has to
// stay because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestAbFile)
#include "tst_abfile.moc"
