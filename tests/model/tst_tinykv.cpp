/*
 * Pins down the byte format in which a variant hash is stored and how reading and writing behave
 * at its limits. A blob is the magic followed by entries, each a length-prefixed key, a one-byte
 * tag and the value; a nested hash carries a complete blob of its own as its value. The helpers
 * assemble such blobs by hand, so a mistake that writer and reader share still shows up against
 * fixed bytes. Other cases go through both directions, damage blobs on purpose, count copied
 * bytes, or use a device that runs out of data or space.
 */
#include "faildevice.h"
#include "tinykv.h"

#include <QtEndian>
#include <QtTest>
#include <limits>

namespace {

// Little-endian on any host: 1 becomes 01 00 00 00 and -1 becomes four ff bytes.
QByteArray i32(qint32 v)
{
    char raw[4];
    qToLittleEndian(v, raw);
    return QByteArray(raw, 4);
}

// The length counts UTF-8 bytes, not characters, and no terminator follows: "x" gives 01 00 00 00
// 78.
QByteArray str(const QByteArray &utf8)
{
    return i32(qint32(utf8.size())) + utf8;
}

// An entry whose value is the string `value`.
QByteArray stringEntry(const QByteArray &key, const QByteArray &value)
{
    return str(key) + 's' + str(value);
}

const QByteArray kMagic("tinykv");

// `levels` hashes nested one inside the other under the key "h", the innermost holding "x" -> 1.
QVariantHash nestedHash(int levels)
{
    // The innermost hash does not count as a level: 0 gives {x: 1} and 2 gives {h: {h: {x: 1}}}.
    QVariantHash inner { { "x", 1 } };
    for (int i = 0; i < levels; ++i)
        inner = QVariantHash { { "h", inner } };
    return inner;
}

// The same as a blob, built by hand so that any depth can be written.
QByteArray nestedBlob(int levels)
{
    // The innermost blob takes 6 + 5 + 1 + 4 = 16 bytes, and each wrapper adds 16 more for magic,
    // key, tag and length. 64 levels therefore make 65 * 16 = 1040 bytes.
    QByteArray blob = kMagic + str("x") + 'i' + i32(1);
    for (int i = 0; i < levels; ++i)
        blob = kMagic + str("h") + '{' + str(blob);
    return blob;
}

// `leaf` under the key "x", wrapped in `levels` hashes (each under the key "h") or lists of one.
QVariantHash wrapped(const QVariant &leaf, int levels, bool inLists)
{
    QVariant value = leaf;
    // Naming QVariant in both branches gives the conditional a single type and puts the old value
    // in as one element, one level deeper per turn.
    for (int i = 0; i < levels; ++i)
        value = inLists ? QVariant(QVariantList { value })
                        : QVariant(QVariantHash { { "h", value } });
    // This outermost hash comes on top of `levels`: one level in hashes gives {x: {h: leaf}}.
    return QVariantHash { { "x", value } };
}

} // namespace

class TestTinykv : public QObject
{
    Q_OBJECT

private slots:
    void exactBytes_data();
    void exactBytes();
    void roundTrip_data();
    void roundTrip();
    void nullBetweenStringsStaysNull();
    void equalHashesGiveEqualBlobs();
    void malformed_data();
    void malformed();
    void nesting_data();
    void nesting();
    void nestedReadCopiesTheBlobOnce_data();
    void nestedReadCopiesTheBlobOnce();
    void lyingSequentialDevice();
    void deviceThatStopsAccepting();
};

void TestTinykv::exactBytes_data()
{
    QTest::addColumn<QVariantHash>("hash");
    QTest::addColumn<QByteArray>("blob");
    QTest::newRow("empty-hash") << QVariantHash() << QByteArray("tinykv");
    // Six bytes of magic, the key as length 1 and 61, the tag 73 ('s'), then the value as length 1
    // and 62.
    QTest::newRow("a-to-b") << QVariantHash { { "a", "b" } }
                            << QByteArray::fromHex("74696e796b7601000000617301000000"
                                                   "62");
    QTest::newRow("true-as-int") << QVariantHash { { "k", true } }
                                 << kMagic + str("k") + 'i' + i32(1);
    // Unsigned values share the tag 'i' with signed ones; the 32 bits are kept and the sign is not
    // recorded.
    QTest::newRow("uint-same-bits")
        << QVariantHash { { "k", 0xFFFFFFFFu } } << kMagic + str("k") + 'i' + i32(-1);
    QTest::newRow("longlong") << QVariantHash { { "k", qlonglong(0x0102030405060708) } }
                              << kMagic + str("k") + 'l' + QByteArray::fromHex("0807060504030201");
    QTest::newRow("double") << QVariantHash { { "k", 1.0 } }
                            << kMagic + str("k") + 'd' + QByteArray::fromHex("000000000000f03f");
    QTest::newRow("bytes") << QVariantHash { { "k", QByteArray("\0z", 2) } }
                           << kMagic + str("k") + 'v' + str(QByteArray("\0z", 2));
    // A list is written as its size in bytes, then the element count, then tag and value per
    // element without keys. Here the size is 4 + (1 + 5) + (1 + 6) = 17.
    QTest::newRow("string-list") << QVariantHash { { "k", QStringList { "x", "yz" } } }
                                 << kMagic + str("k") + '['
            + str(i32(2) + 's' + str("x") + 's' + str("yz"));
    QTest::newRow("nested-hash") << QVariantHash { { "k", QVariantHash { { "a", "b" } } } }
                                 << kMagic + str("k") + '{' + str(kMagic + stringEntry("a", "b"));
    // The string "[" would be a list if the tag followed what a string can convert to.
    QTest::newRow("string-not-list")
        << QVariantHash { { "k", "[1]" } } << kMagic + stringEntry("k", "[1]");
    // A QVariantMap is not treated as a hash: the key is kept and the value becomes null, so
    // callers must convert maps before storing them.
    QTest::newRow("map-is-null") << QVariantHash { { "k", QVariantMap { { "a", 1 } } } }
                                 << kMagic + str("k") + 'n';
    QTest::newRow("keys-in-order")
        << QVariantHash { { "b", "2" }, { "a", "1" }, { "c", "3" } }
        << kMagic + stringEntry("a", "1") + stringEntry("b", "2") + stringEntry("c", "3");
}

void TestTinykv::exactBytes()
{
    QFETCH(QVariantHash, hash);
    QFETCH(QByteArray, blob);
    // Comparing hex text makes a mismatch readable, since the blobs contain zero bytes.
    QCOMPARE(tinykvFromHash(hash).toHex(' '), blob.toHex(' '));
}

// The format has fewer types than QVariant, so some values come back changed: bool, uint and QChar
// as int, qulonglong as qlonglong, and types it cannot hold as null.
void TestTinykv::roundTrip_data()
{
    QTest::addColumn<QVariant>("in");
    QTest::addColumn<QVariant>("out"); // an invalid QVariant: reads back as null

    QTest::newRow("bool-true") << QVariant(true) << QVariant(1);
    QTest::newRow("bool-false") << QVariant(false) << QVariant(0);
    QTest::newRow("int-min") << QVariant(std::numeric_limits<int>::min())
                             << QVariant(std::numeric_limits<int>::min());
    // All 32 bits set read back as the signed int -1; the 64-bit row further down does the same
    // with qlonglong.
    QTest::newRow("uint-max") << QVariant(std::numeric_limits<uint>::max()) << QVariant(-1);
    QTest::newRow("char") << QVariant(QChar(0x263A)) << QVariant(0x263A);
    QTest::newRow("int64-min") << QVariant(std::numeric_limits<qlonglong>::min())
                               << QVariant(std::numeric_limits<qlonglong>::min());
    QTest::newRow("int64-max") << QVariant(std::numeric_limits<qlonglong>::max())
                               << QVariant(std::numeric_limits<qlonglong>::max());
    QTest::newRow("uint64-all-bits")
        << QVariant(std::numeric_limits<qulonglong>::max()) << QVariant(qlonglong(-1));
    QTest::newRow("double") << QVariant(-2.5e-300) << QVariant(-2.5e-300);
    QTest::newRow("string-utf8") << QVariant(QString::fromUtf8("grüß \xF0\x9F\x98\x84"))
                                 << QVariant(QString::fromUtf8("grüß \xF0\x9F\x98\x84"));
    QTest::newRow("empty-string") << QVariant(QString("")) << QVariant(QString(""));
    QTest::newRow("bytes") << QVariant(QByteArray("\0\xff", 2))
                           << QVariant(QByteArray("\0\xff", 2));
    // A QStringList comes back as a QVariantList, because the blob records a tag per element but
    // no list type.
    QTest::newRow("string-list") << QVariant(QStringList { "a", "b" })
                                 << QVariant(QVariantList { "a", "b" });
    QTest::newRow("mixed-list") << QVariant(
        QVariantList { 1, "x", qlonglong(5), QVariantList { 2 } })
                                << QVariant(
                                       QVariantList { 1, "x", qlonglong(5), QVariantList { 2 } });
    QTest::newRow("empty-list") << QVariant(QVariantList()) << QVariant(QVariantList());
    QTest::newRow("nested-hash") << QVariant(
        QVariantHash { { "x", QVariantHash { { "y", "z" } } } })
                                 << QVariant(
                                        QVariantHash { { "x", QVariantHash { { "y", "z" } } } });
    QTest::newRow("nested-map-lost") << QVariant(QVariantMap { { "x", 1 } }) << QVariant();
    QTest::newRow("date-lost") << QVariant(QDate(2020, 1, 1)) << QVariant();
    QTest::newRow("invalid") << QVariant() << QVariant();
}

void TestTinykv::roundTrip()
{
    QFETCH(QVariant, in);
    QFETCH(QVariant, out);
    const QVariantHash read = tinykvToHash(tinykvFromHash(QVariantHash { { "key", in } }));
    // The key has to survive even when its value reads back as null.
    QCOMPARE(read.keys(), QStringList { "key" });
    const QVariant got = read.value("key");
    // QVariant compares numbers of different types by value, so an int in place of a qlonglong
    // would pass the comparison below without this check.
    QCOMPARE(got.typeId(), out.typeId());
    QCOMPARE(got, out);
}

void TestTinykv::nullBetweenStringsStaysNull()
{
    const QVariantHash hash { { "a", "first" }, { "b", QVariant() }, { "c", "last" } };
    const QByteArray blob = tinykvFromHash(hash);
    // A null has no payload: the next key's length follows its tag directly. Reading anything
    // after 'n' would shift all that comes later.
    QVERIFY(blob.contains(str("b") + 'n' + str("c")));
    const QVariantHash read = tinykvToHash(blob);
    QCOMPARE(read.size(), 3);
    // value() returns an invalid QVariant for a missing key too, so the key's presence is checked
    // first.
    QVERIFY(read.contains("b"));
    QVERIFY(!read.value("b").isValid());
    QCOMPARE(read.value("a"), QVariant("first"));
    QCOMPARE(read.value("c"), QVariant("last"));
}

void TestTinykv::equalHashesGiveEqualBlobs()
{
    // Stored bytes must not follow the per-process order of QHash.
    QVariantHash forward, backward;
    // The two hashes get the same entries in opposite order, so their internal order may differ
    // while they compare equal.
    for (int i = 0; i < 200; ++i)
        forward.insert(QString::number(i), i);
    for (int i = 199; i >= 0; --i)
        backward.insert(QString::number(i), i);
    QCOMPARE(tinykvFromHash(forward), tinykvFromHash(backward));
    QCOMPARE(tinykvToHash(tinykvFromHash(forward)), forward);
}

// Where the damage sits decides the result. A key that cannot be read ends the reading and keeps
// the entries before it; a bad tag or value after a readable key discards everything, so the
// result is an empty hash.
void TestTinykv::malformed_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<QVariantHash>("expected");

    const QByteArray first = kMagic + stringEntry("a", "b");
    const QVariantHash firstOnly { { "a", "b" } };

    QTest::newRow("empty") << QByteArray() << QVariantHash();
    QTest::newRow("shorter-than-magic") << QByteArray("tiny") << QVariantHash();
    QTest::newRow("wrong-magic") << QByteArray("tinyKV") + stringEntry("a", "b") << QVariantHash();
    QTest::newRow("unknown-tag") << first + str("c") + 'x' << QVariantHash();
    QTest::newRow("no-tag-after-key") << first + str("c") << QVariantHash();
    QTest::newRow("cut-mid-key") << first + i32(5) + "ab" << firstOnly;
    // Two of the four length bytes are there, which is treated like a key cut short.
    QTest::newRow("cut-in-key-length") << first + QByteArray("\x03\x00", 2) << firstOnly;
    QTest::newRow("negative-key-length") << first + i32(-1) + "zzzz" << firstOnly;
    QTest::newRow("cut-mid-value") << first + str("c") + 's' + i32(5) + "ab" << QVariantHash();
    // The tag 'l' needs eight bytes and finds four.
    QTest::newRow("cut-mid-int") << first + str("c") + 'l' + "1234" << QVariantHash();
    QTest::newRow("negative-value-length")
        << first + str("c") + 'v' + i32(-5) + "abcde" << QVariantHash();
    // The length claims 2147483647 bytes with none behind it.
    QTest::newRow("huge-length-no-data")
        << first + str("c") + 'v' + i32(0x7fffffff) << QVariantHash();
    QTest::newRow("huge-count-no-data")
        << first + str("c") + '[' + str(i32(0x7fffffff)) << QVariantHash();
    QTest::newRow("fewer-elements-than-count")
        << first + str("c") + '[' + str(i32(3) + 'n' + 'n') << QVariantHash();
    // The list's payload is one byte, too short for the four-byte count.
    QTest::newRow("list-without-count") << first + str("c") + '[' + str("\x01") << QVariantHash();
    QTest::newRow("negative-count-is-empty-list") << first + str("c") + '['
            + str(i32(-4)) << QVariantHash { { "a", "b" }, { "c", QVariantList() } };
    // The list's own length says where it ends, so the four bytes after its single element are
    // skipped.
    QTest::newRow("bytes-past-count-ignored")
        << first + str("c") + '[' + str(i32(1) + 'i' + i32(9) + "junk")
        << QVariantHash { { "a", "b" }, { "c", QVariantList { 9 } } };
    QTest::newRow("bad-nested-blob-is-empty-hash") << first + str("h") + '{'
            + str("not a blob") << QVariantHash { { "a", "b" }, { "h", QVariantHash() } };
    // Damage inside a nested blob stays there: the nested hash comes back empty, without its good
    // entry "x", while the outer entry "a" is kept.
    QTest::newRow("bad-value-in-nested-blob-is-empty-hash")
        << first + str("h") + '{' + str(kMagic + stringEntry("x", "y") + str("z") + '?')
        << QVariantHash { { "a", "b" }, { "h", QVariantHash() } };
    QTest::newRow("duplicate-key-last-wins")
        << kMagic + stringEntry("a", "1") + stringEntry("a", "2") << QVariantHash { { "a", "2" } };
}

void TestTinykv::malformed()
{
    QFETCH(QByteArray, blob);
    QFETCH(QVariantHash, expected);
    QCOMPARE(tinykvToHash(blob), expected);
}

void TestTinykv::nesting_data()
{
    QTest::addColumn<int>("levels");
    QTest::addColumn<bool>("fits");
    // 64 nested levels are the most that fit; the outermost hash is not counted.
    QTest::newRow("64-levels") << 64 << true;
    QTest::newRow("65-levels") << 65 << false;
    QTest::newRow("1000-levels") << 1000 << false;
}

void TestTinykv::nesting()
{
    QFETCH(int, levels);
    QFETCH(bool, fits);
    const QByteArray blob = nestedBlob(levels);
    if (fits) {
        QCOMPARE(tinykvFromHash(nestedHash(levels)), blob);
        QCOMPARE(tinykvToHash(blob), nestedHash(levels));
    } else {
        // Too deep fails the whole read, even though each nested blob is whole.
        QCOMPARE(tinykvToHash(kMagic + stringEntry("a", "b") + blob.mid(6)), QVariantHash());
        // An empty hash still writes the six magic bytes, so a blob of no bytes can only mean that
        // writing failed.
        QVERIFY(tinykvFromHash(nestedHash(levels)).isEmpty());
    }

    // Lists count as levels too.
    QVariant list = QVariantList { 1 };
    // The count starts at 1 because the list around the number is already the first level.
    for (int i = 1; i < levels; ++i)
        list = QVariantList { list };
    const QByteArray listBlob = tinykvFromHash(QVariantHash { { "l", list } });
    QCOMPARE(listBlob.isEmpty(), !fits);
    if (fits)
        QCOMPARE(tinykvToHash(listBlob).value("l"), list);
}

void TestTinykv::nestedReadCopiesTheBlobOnce_data()
{
    QTest::addColumn<QVariantHash>("hash");
    // The leaf sizes outweigh the 16 bytes or fewer of framing per level, so an extra copy per
    // level would far exceed the bound.
    const QByteArray kilobyte(1024, 'p');
    const QByteArray megabyte(1 << 20, 'q');
    QTest::newRow("hash-1-level-1kb") << wrapped(kilobyte, 1, false);
    QTest::newRow("hash-63-levels-1kb") << wrapped(kilobyte, 63, false);
    QTest::newRow("hash-63-levels-1mb") << wrapped(megabyte, 63, false);
    QTest::newRow("list-63-levels-1mb") << wrapped(megabyte, 63, true);
    QTest::newRow("string-in-63-levels")
        << wrapped(QString(QString::fromLatin1(megabyte)), 63, false);
}

void TestTinykv::nestedReadCopiesTheBlobOnce()
{
    // Every level of a nested value lies inside the blob: reading it copies each byte of the
    // blob at most once, however deep it nests.
    QFETCH(QVariantHash, hash);
    const QByteArray blob = tinykvFromHash(hash);
    QVERIFY(!blob.isEmpty());
    // The counter runs on across calls, so it is read just before and just after the read, and the
    // difference is what this read copied.
    const qint64 before = tinykvBytesCopied();
    const QVariantHash read = tinykvToHash(blob);
    const qint64 copied = tinykvBytesCopied() - before;
    QCOMPARE(read, hash);
    // With a 1 MB leaf under 63 levels, copying the rest of the blob at each level would come to
    // more than 60 MB against a blob of little over 1 MB.
    QVERIFY2(copied <= blob.size(),
        qPrintable(
            QStringLiteral("copied %1 bytes of a %2-byte blob").arg(copied).arg(blob.size())));
}

void TestTinykv::lyingSequentialDevice()
{
    // A stream that claims 768 MB and then ends: the read fails without waiting for or
    // allocating the claimed size.
    const QByteArray stream = i32(0x30000000) + QByteArray(100, 'x');
    FailDevice device(stream, stream.size(), true);
    // Unbuffered keeps QIODevice's own read buffer out of the way, so requests reach the device
    // directly.
    QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    // A marker value: a failed read must leave the caller's array untouched, not cleared or half
    // filled.
    QByteArray bytes("unchanged");
    QVERIFY(!tinykvReadBytes(&device, bytes));
    QCOMPARE(bytes, QByteArray("unchanged"));

    // The same device type delivers a whole value in steps.
    const QByteArray big(200000, 'b');
    // tinykvReadValue starts at the tag, so 'v' comes first here; tinykvReadBytes above starts at
    // the length.
    const QByteArray whole = 'v' + str(big);
    FailDevice wholeDevice(whole, whole.size(), true);
    QVERIFY(wholeDevice.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QVariant value;
    QVERIFY(tinykvReadValue(&wholeDevice, value));
    QCOMPARE(value.toByteArray(), big);
}

void TestTinykv::deviceThatStopsAccepting()
{
    const QVariantHash hash { { "a", "bcdef" } };
    // 6 for the magic, 5 for the key, 1 for the tag and 9 for the value make 21 bytes.
    const qint64 full = tinykvFromHash(hash).size();
    // The limits stop the write before the first byte, inside the magic and one byte short of the
    // end; each time the writer must report failure, even if 20 of 21 bytes went out.
    for (qint64 limit : { qint64(0), qint64(5), full - 1 }) {
        FailDevice device(QByteArray(), limit);
        QVERIFY(device.open(QIODevice::WriteOnly));
        QVERIFY2(!tinykvWriteHash(&device, hash), qPrintable(QString::number(limit)));
    }
    // With room for exactly the full size the write succeeds and gives the same bytes as
    // tinykvFromHash.
    FailDevice device(QByteArray(), full);
    QVERIFY(device.open(QIODevice::WriteOnly));
    QVERIFY(tinykvWriteHash(&device, hash));
    QCOMPARE(device.written(), tinykvFromHash(hash));
}

QTEST_GUILESS_MAIN(TestTinykv)
#include "tst_tinykv.moc"
