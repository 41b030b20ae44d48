/*
 * Tests reading, writing and naming of Manifest.mbdb records. Raw builds files byte by byte, and
 * readMbdbThrow turns them into a hash of MbdbRecord keyed by hashName. writeMbdbThrow sorts a
 * list of records and writes it back, so reading and then writing a sorted file must reproduce it
 * exactly. Damaged input has to end in std::runtime_error, and a failed write has to leave the old
 * file alone.
 */
#include "mbdb.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <stdexcept>

namespace {

// Hand-made Manifest.mbdb bytes, written independently of the code under test.
struct Raw
{
    // Grows by appending alone, so its size is at any moment the offset of the next field.
    QByteArray bytes;
    // Offset just past each record. everyCutEndsCleanly uses these to tell a cut between records
    // from one inside a record.
    QList<int> recordEnds;

    void u8(quint8 v) { bytes.append(char(v)); }
    // Numbers are stored big-endian whatever the host's byte order: 0x1234 becomes the bytes 12
    // 34.
    void u16(quint16 v)
    {
        char b[2];
        qToBigEndian(v, b);
        bytes.append(b, 2);
    }
    void u32(quint32 v)
    {
        char b[4];
        qToBigEndian(v, b);
        bytes.append(b, 4);
    }
    void u64(quint64 v)
    {
        char b[8];
        qToBigEndian(v, b);
        bytes.append(b, 8);
    }
    void str(const QByteArray &s) // a null QByteArray writes the null string
    {
        // Null and empty are different values in this format. QByteArray() gives FF FF with no
        // bytes after it, while "" gives 00 00. isEmpty would be true for both and lose the
        // difference.
        if (s.isNull()) {
            u16(0xFFFF);
            return;
        }
        u16(quint16(s.size()));
        bytes.append(s);
    }
    // The order of the calls below is the file layout. With five null strings and no pairs a
    // record takes 50 bytes: 10 for the strings, 2 for the mode, 28 for seven 32-bit numbers, 8
    // for the size and 2 single bytes.
    void record(const QByteArray &domain, const QByteArray &path, const QByteArray &link,
        const QByteArray &hash, const QByteArray &key, quint64 size,
        const QList<QPair<QByteArray, QByteArray>> &props = {})
    {
        str(domain);
        str(path);
        str(link);
        str(hash);
        str(key);
        // An octal literal: a regular file with permissions 644.
        u16(0100644);
        u32(1);
        u32(0x12345678);
        u32(501);
        u32(20);
        // Three neighbouring times that differ by one second, so that a reader mixing them up is
        // noticed. The round trip expects the first in mtime and the third in ctime.
        u32(1500000000);
        u32(1500000001);
        u32(1500000002);
        u64(size);
        u8(3);
        // The count has a single byte, so a record can carry at most 255 pairs.
        u8(quint8(props.size()));
        for (const auto &p : props) {
            str(p.first);
            str(p.second);
        }
        recordEnds.append(bytes.size());
    }
};

Raw sampleFile()
{
    Raw raw;
    // The length is given because the header ends in a zero byte, at which a plain C string would
    // stop.
    raw.bytes = QByteArray("mbdb\x05\x00", 6);
    // The values cycle through null, empty and five bytes long. Two hundred pairs push the count
    // byte past 127, where reading it as a signed char would give -56.
    QList<QPair<QByteArray, QByteArray>> props;
    for (int i = 0; i < 200; ++i)
        props.append({ "name" + QByteArray::number(i),
            i % 3 == 0 ? QByteArray() : (i % 3 == 1 ? QByteArray("") : QByteArray(5, char(i))) });
    // Sorted by domain, then path, as the writer orders them.
    raw.record("AppDomain-com.kik.chat", "", QByteArray(), QByteArray(), QByteArray(), 0, props);
    // Link and hash are empty here but null in the record above, so the round trip fails if the
    // two are merged.
    raw.record("AppDomain-com.kik.chat", "Documents", "", "", QByteArray(), 0);
    // The size, 4294967301, does not fit in 32 bits; cut down to them it would become 5.
    raw.record("HomeDomain", "Library/SMS/sms.db", QByteArray(), QByteArray(20, '\x11'),
        QByteArray(44, '\x22'), (quint64(1) << 32) + 5);
    raw.record("MediaDomain", "Media/link", "/var/target", QByteArray(), QByteArray(), 0,
        { { "", QByteArray() } });
    return raw;
}

QString writeTemp(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    // An empty path is returned if the file cannot be opened or written in full. The QFile closes
    // on return, so the bytes are flushed before the caller reads them.
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QString();
    return path;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestMbdb : public QObject
{
    Q_OBJECT

private slots:
    void roundTripIsByteExact();
    void shortFilesHaveNoRecords_data();
    void shortFilesHaveNoRecords();
    void foreignHeaderIsSkipped();
    void everyCutEndsCleanly();
    void hostileRecords_data();
    void hostileRecords();
    void laterDuplicateWins();
    void writeSortsByDomainThenPath();
    void failedWriteKeepsOldFile();
    void hashName_data();
    void hashName();
    void recordQuestions();
};

void TestMbdb::roundTripIsByteExact()
{
    QTemporaryDir dir;
    const Raw raw = sampleFile();
    const QString in = writeTemp(dir, "in.mbdb", raw.bytes);
    const QHash<QString, MbdbRecord> records = readMbdbThrow(in);
    QCOMPARE(records.size(), 4);

    // The leading :: is needed because this class has a test slot also called hashName, which
    // would be found first.
    const MbdbRecord app = records.value(::hashName("AppDomain-com.kik.chat", ""));
    QCOMPARE(app.path.length, quint16(0));
    QVERIFY(!app.path.hasBytes());
    QCOMPARE(app.linkTarget.length, quint16(0xFFFF));
    QCOMPARE(app.properties.size(), 200);
    // The last pairs are checked since they depend on the count having been read as 200. Index 197
    // leaves remainder 2 when divided by 3 and so holds five bytes, each 0xC5.
    QCOMPARE(app.properties[199].name.toString(), QString("name199"));
    QCOMPARE(app.properties[197].value.bytes, QByteArray(5, char(197)));
    const MbdbRecord sms = records.value("3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    QCOMPARE(sms.size, (quint64(1) << 32) + 5);
    QCOMPARE(sms.inodeLow, 0x12345678u);
    QCOMPARE(sms.mtime, 1500000000u);
    QCOMPARE(sms.ctime, 1500000002u);
    QCOMPARE(sms.encryptionKey.bytes.size(), 44);

    // A QHash returns its values in no fixed order, so equal bytes below also prove that the
    // writer sorted them.
    QList<MbdbRecord> list = records.values();
    const QString out = dir.filePath("out.mbdb");
    writeMbdbThrow(list, out);
    QCOMPARE(readAll(out), raw.bytes);
    QVERIFY(readAll(out).contains(QByteArray("\x03\xC8", 2))); // the count byte of 200 pairs
}

void TestMbdb::shortFilesHaveNoRecords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A header that is cut short, or missing altogether, counts as a file without records and not
    // as an error.
    for (int n = 0; n <= 6; ++n)
        QTest::newRow(qPrintable(QString("header-%1-bytes").arg(n)))
            << QByteArray("mbdb\x05\x00", 6).left(n);
}

void TestMbdb::shortFilesHaveNoRecords()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    QVERIFY(readMbdbThrow(writeTemp(dir, "m", bytes)).isEmpty());
}

void TestMbdb::foreignHeaderIsSkipped()
{
    QTemporaryDir dir;
    QByteArray bytes = sampleFile().bytes;
    // Six bytes replace six, so the first record still starts at offset 6. The content of the
    // header is not checked.
    bytes.replace(0, 6, "XXXXXX");
    QCOMPARE(readMbdbThrow(writeTemp(dir, "m", bytes)).size(), 4);
}

void TestMbdb::everyCutEndsCleanly()
{
    // Cutting the file anywhere gives either the whole records before the cut or an error.
    const Raw raw = sampleFile();
    for (int cut = 6; cut < raw.bytes.size(); ++cut) {
        QBuffer buffer;
        buffer.setData(raw.bytes.left(cut));
        buffer.open(QIODevice::ReadOnly);
        // Number of records that end at or before the cut, which is the number the reader must
        // return for a clean cut.
        const int whole = int(std::count_if(
            raw.recordEnds.begin(), raw.recordEnds.end(), [cut](int end) { return end <= cut; }));
        // At 6 just the header is left, a clean end with no records. Other offsets that are not in
        // recordEnds fall inside a record.
        if (raw.recordEnds.contains(cut) || cut == 6) {
            QCOMPARE(readMbdbThrow(buffer).size(), whole);
        } else {
            try {
                readMbdbThrow(buffer);
                QFAIL(qPrintable(QString("no error for a cut at %1").arg(cut)));
            } catch (const std::runtime_error &e) {
                QVERIFY(!QByteArray(e.what()).isEmpty());
            }
        }
    }
}

void TestMbdb::hostileRecords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    Raw longString;
    longString.bytes = QByteArray("mbdb\x05\x00", 6);
    // 0xFFFE is the greatest length that is not the null mark. It announces 65534 bytes, and 16
    // follow.
    longString.u16(0xFFFE);
    longString.bytes.append("only a few bytes");
    QTest::newRow("string-longer-than-file") << longString.bytes;

    Raw manyProps;
    manyProps.bytes = QByteArray("mbdb\x05\x00", 6);
    manyProps.record("HomeDomain", "a", QByteArray(), QByteArray(), QByteArray(), 0);
    // A record written without pairs ends in its count byte, so the last byte of the file is the
    // one to change.
    manyProps.bytes[manyProps.bytes.size() - 1] = char(255); // 255 pairs announced, none present
    QTest::newRow("property-count-without-pairs") << manyProps.bytes;

    // Strings of FF FF read as null, so whole records do parse: 50 bytes plus 255 pairs of 4 bytes
    // make 1070. Three fit, and the fourth runs past the end.
    QByteArray garbage(4096, '\xFF');
    garbage.prepend("mbdb\x05\x00");
    QTest::newRow("all-ff") << garbage;
}

void TestMbdb::hostileRecords()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, readMbdbThrow(writeTemp(dir, "m", bytes)));
}

void TestMbdb::laterDuplicateWins()
{
    Raw raw;
    raw.bytes = QByteArray("mbdb\x05\x00", 6);
    raw.record("HomeDomain", "a", QByteArray(), QByteArray(), QByteArray(), 1);
    raw.record("HomeDomain", "a", QByteArray(), QByteArray(), QByteArray(), 2);
    QTemporaryDir dir;
    // Both records have the same key, so one entry remains, and its size tells which of them was
    // kept.
    const auto records = readMbdbThrow(writeTemp(dir, "m", raw.bytes));
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.value(::hashName("HomeDomain", "a")).size, quint64(2));
}

void TestMbdb::writeSortsByDomainThenPath()
{
    auto rec = [](const char *domain, const char *path) {
        MbdbRecord r;
        r.domain = MbdbString::fromText(domain);
        r.path = MbdbString::fromText(path);
        return r;
    };
    // Deliberately out of order. "B" and "b" differ in case alone, to show that sorting goes by
    // character value, with capitals first.
    QList<MbdbRecord> records { rec("MediaDomain", "x"), rec("HomeDomain", "b"),
        rec("AppDomain-com.kik.chat", "Documents"), rec("HomeDomain", "B"), rec("HomeDomain", "") };
    records[4].path = MbdbString(); // a null path sorts with the empty one, first
    QTemporaryDir dir;
    writeMbdbThrow(records, dir.filePath("m"));
    QStringList order;
    // The caller's list is read back because writeMbdbThrow sorts it in place. Callers must not
    // count on their own order afterwards.
    for (const MbdbRecord &r : records)
        order << r.domain.toString() + "|" + r.path.toString();
    QCOMPARE(order,
        QStringList({ "AppDomain-com.kik.chat|Documents", "HomeDomain|", "HomeDomain|B",
            "HomeDomain|b", "MediaDomain|x" }));
    const QByteArray bytes = readAll(dir.filePath("m"));
    QVERIFY(bytes.indexOf("AppDomain") < bytes.indexOf("HomeDomain"));
    QVERIFY(bytes.indexOf("HomeDomain") < bytes.indexOf("MediaDomain"));
}

void TestMbdb::failedWriteKeepsOldFile()
{
    QTemporaryDir dir;
    const QByteArray old = sampleFile().bytes;
    const QString path = writeTemp(dir, "Manifest.mbdb", old);
    MbdbRecord good;
    good.domain = MbdbString::fromText("HomeDomain");
    MbdbRecord broken = good;
    broken.path.length = 9; // announces more bytes than it holds
    broken.path.bytes = "abc";
    // The valid record has a null path and sorts first, so the broken one is not at the start of
    // the list.
    QList<MbdbRecord> records { good, broken };
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, writeMbdbThrow(records, path));
    QCOMPARE(readAll(path), old);
    // The folder holds the old file and nothing else, so a failed write must not leave a partial
    // or temporary file behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { "Manifest.mbdb" });

    // Even with no records to write, a target folder that does not exist is an error; it is not
    // created.
    QList<MbdbRecord> none;
    QVERIFY_THROWS_EXCEPTION(
        std::runtime_error, writeMbdbThrow(none, dir.filePath("missing/folder/Manifest.mbdb")));
}

void TestMbdb::hashName_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("sms-db") << "HomeDomain"
                            << "Library/SMS/sms.db"
                            << "3d0d7e5fb2ce288813306e4d4636395e047a3d28";
    // The hashed text is the domain, a dash and the path, encoded as UTF-8. Characters outside
    // ASCII would reveal another encoding.
    const QString text = QString::fromUtf8("AppDomain-com.kik.chat-Documents/Привет ☃.jpg");
    QTest::newRow("non-ascii")
        << "AppDomain-com.kik.chat" << QString::fromUtf8("Documents/Привет ☃.jpg")
        << QString(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
    // The dash stays even when the path is empty.
    QTest::newRow("empty-path") << "AppDomain-com.kik.chat"
                                << ""
                                << QString(QCryptographicHash::hash(
                                       "AppDomain-com.kik.chat-", QCryptographicHash::Sha1)
                                               .toHex());
}

void TestMbdb::hashName()
{
    QFETCH(QString, domain);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const QString name = ::hashName(domain, path);
    QCOMPARE(name, expected);
    QVERIFY(name.contains(QRegularExpression("^[0-9a-f]{40}$")));
    // The case of the domain counts: "homedomain" must hash differently from "HomeDomain". The
    // second half spares a domain that is already in lower case.
    QVERIFY(::hashName(domain.toLower(), path) != name || domain == domain.toLower());
}

void TestMbdb::recordQuestions()
{
    MbdbRecord r;
    r.mode = 0100644;
    QVERIFY(r.isDir()); // size 0 and no link target: a folder, whatever the mode says
    r.linkTarget = MbdbString::fromText("/elsewhere");
    QVERIFY(!r.isDir());
    // Cleared again so that the size alone decides the next check.
    r.linkTarget = MbdbString();
    r.size = 1;
    QVERIFY(!r.isDir());

    // The length is passed because of the zero byte in the middle. All 7 bytes go in, and toString
    // stops at the zero.
    MbdbString s = MbdbString::fromBytes(QByteArray("abc\0def", 7));
    QCOMPARE(s.toString(), QString("abc"));
    QVERIFY(MbdbString().toString().isEmpty());
    QVERIFY(MbdbString::fromBytes("").toString().isEmpty());
    QCOMPARE(MbdbString::fromBytes("").length, quint16(0));
}

// Nothing here needs widgets, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestMbdb)
#include "tst_mbdb.moc"
