/*
 * Checks the parsing and cryptography of keybags, from single primitives up to unwrapping the key
 * of a file. The key wrap, PBKDF2 and CBC functions are held against published vectors; the first
 * two then also build the synthetic keybags, so a failure there explains failures in the tests
 * that use them. A blob is parsed into header records and records per class, unlocking adds a KEY
 * record to each class the password opens, and a file key can be unwrapped from then on. The tests
 * share no mutable state; each builds the keybags it needs.
 */
#include "keybag.h"

#include <QElapsedTimer>
#include <QtEndian>
#include <QtTest>

namespace {

// Numbers in a blob are four bytes, most significant first: be32(3) gives 00 00 00 03 on any host.
QByteArray be32(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian(v, b.data());
    return b;
}

// The tag must have at least four characters, as exactly four bytes are read from the pointer. The
// length counts the value alone, so tlv("CLAS", be32(1)) is 4 + 4 + 4 = 12 bytes long.
QByteArray tlv(const char *tag, const QByteArray &value)
{
    return QByteArray(tag, 4) + be32(quint32(value.size())) + value;
}

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}

// Goes into both the key derivation and the SALT record, so that unlocking derives the same key
// again.
const QByteArray kSalt = "0123456789abcdefghij";

// A keybag whose classes 1 and 2 are wrapped with the password key and class 3 is not.
QByteArray makeKeybag(const QByteArray &password, quint32 iterations, QByteArray extraHeader = {})
{
    // Must match what unlockKeybag() derives from the SALT and ITER records; 32 bytes make an
    // AES-256 key.
    const QByteArray passwordKey = pbkdf2HmacSha1(password, kSalt, iterations, 32);
    // These records must come before the first class: the first UUID and the first WRAP are read
    // as the keybag's own.
    QByteArray blob = tlv("VERS", be32(3)) + tlv("UUID", QByteArray(16, 'u')) + tlv("WRAP", be32(0))
        + extraHeader + tlv("SALT", kSalt) + tlv("ITER", be32(iterations));
    for (int cls = 1; cls <= 3; ++cls) {
        // Class 1 gets 32 times "B" and class 2 gets "C", since 'A' + 1 is 'B'. The tests expect
        // these letters as the unlocked keys.
        const QByteArray classKey(32, char('A' + cls));
        // Each class opens with its UUID. Classes 1 and 2 have WRAP 3 and a key that the password
        // opens; class 3 has WRAP 1 and 40 filler bytes, the length of a wrapped 32-byte key (32 +
        // 8).
        blob += tlv("UUID", QByteArray(16, char(cls))) + tlv("CLAS", be32(cls))
            + tlv("WRAP", be32(cls == 3 ? 1 : 3)) + tlv("KTYP", be32(0))
            + tlv("WPKY", cls == 3 ? QByteArray(40, 'x') : aesKeyWrap(passwordKey, classKey));
    }
    return blob;
}

} // namespace

class TestKeybag : public QObject
{
    Q_OBJECT

private slots:
    void rfc3394_data();
    void rfc3394();
    void unwrapRefusesBadInput();
    void rfc6070_data();
    void rfc6070();
    void parseSortsRecords();
    void parseOddBlobs_data();
    void parseOddBlobs();
    void unlockWithPassword_data();
    void unlockWithPassword();
    void inheritedKeysUnwrapOnce_data();
    void inheritedKeysUnwrapOnce();
    void unsupportedKeybags_data();
    void unsupportedKeybags();
    void fileKeys();
    void cbcContinuesAcrossCalls();
};

// The rows use one 256-bit wrapping key with data of three sizes. Wrapping adds 8 bytes: 16 become
// 24, 24 become 32 and 32 become 40.
void TestKeybag::rfc3394_data()
{
    QTest::addColumn<QByteArray>("kek");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("wrapped");
    const QByteArray kek = hex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
    QTest::newRow("4.3-128-bit-data") << kek << hex("00112233445566778899AABBCCDDEEFF")
                                      << hex("64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7");
    QTest::newRow("4.5-192-bit-data")
        << kek << hex("00112233445566778899AABBCCDDEEFF0001020304050607")
        << hex("A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1");
    QTest::newRow("4.6-256-bit-data")
        << kek << hex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F")
        << hex("28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21");
}

void TestKeybag::rfc3394()
{
    QFETCH(QByteArray, kek);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, wrapped);
    QCOMPARE(aesKeyWrap(kek, key), wrapped);
    QCOMPARE(aesKeyUnwrap(kek, wrapped), key);
    // Flipping the lowest bit of the last byte must break the built-in integrity check. The empty
    // result is how a caller learns that the key or the data is wrong.
    QByteArray tampered = wrapped;
    tampered[tampered.size() - 1] = char(tampered.at(tampered.size() - 1) ^ 1);
    QVERIFY(aesKeyUnwrap(kek, tampered).isEmpty());
}

void TestKeybag::unwrapRefusesBadInput()
{
    const QByteArray kek(32, 'k');
    // Fifteen bytes hold one whole 8-byte block, too few for a wrapped key. The next call has
    // valid data but a key one byte short, and the one after it has no key at all.
    QVERIFY(aesKeyUnwrap(kek, QByteArray(15, 'x')).isEmpty());
    QVERIFY(aesKeyUnwrap(QByteArray(31, 'k'), aesKeyWrap(kek, QByteArray(32, 'd'))).isEmpty());
    QVERIFY(aesKeyUnwrap(QByteArray(), QByteArray(40, 'x')).isEmpty());
    // Bytes beyond the last whole block are ignored.
    QCOMPARE(aesKeyUnwrap(kek, aesKeyWrap(kek, QByteArray(32, 'd')) + "xyz"), QByteArray(32, 'd'));
    // Only the first 32 bytes of a longer key-encryption key count.
    QCOMPARE(aesKeyUnwrap(kek + "tail", aesKeyWrap(kek, QByteArray(16, 'd'))), QByteArray(16, 'd'));
}

void TestKeybag::rfc6070_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QByteArray>("salt");
    QTest::addColumn<quint32>("iterations");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("1-iteration") << QByteArray("password") << QByteArray("salt") << 1u
                                 << hex("0c60c80f961f0e71f3a9b524af6012062fe037a6");
    QTest::newRow("2-iterations") << QByteArray("password") << QByteArray("salt") << 2u
                                  << hex("ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
    QTest::newRow("4096-iterations") << QByteArray("password") << QByteArray("salt") << 4096u
                                     << hex("4b007901b765489abead49d926f721d065a429c1");
    // Asks for 25 bytes, more than one SHA-1 digest of 20, so the last 5 come from a second block.
    QTest::newRow("long-password-and-salt")
        << QByteArray("passwordPASSWORDpassword")
        << QByteArray("saltSALTsaltSALTsaltSALTsaltSALTsalt") << 4096u
        << hex("3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
    // The lengths are given because a plain literal would end at the zero byte: 4 + 1 + 4 is 9 and
    // 2 + 1 + 2 is 5. The 16 expected bytes also check a digest that is cut short.
    QTest::newRow("embedded-nul") << QByteArray("pass\0word", 9) << QByteArray("sa\0lt", 5) << 4096u
                                  << hex("56fa6aa75548099dcc37d7f03425e0c3");
}

void TestKeybag::rfc6070()
{
    QFETCH(QByteArray, password);
    QFETCH(QByteArray, salt);
    QFETCH(quint32, iterations);
    QFETCH(QByteArray, expected);
    // The expected value sets the output length, so a row chooses how many bytes are derived by
    // the size of its vector.
    QCOMPARE(pbkdf2HmacSha1(password, salt, iterations, int(expected.size())), expected);
}

void TestKeybag::parseSortsRecords()
{
    // A class's UUID comes before the CLAS record that gives its number, so the parser has to hold
    // it back until then. UUID and WRAP occur both for the keybag and for a class and must not
    // overwrite each other.
    const QByteArray blob = tlv("VERS", be32(3)) + tlv("UUID", "bag-uuid") + tlv("WRAP", be32(0))
        + tlv("SALT", kSalt) + tlv("ITER", be32(10)) + tlv("UUID", "c1") + tlv("CLAS", be32(1))
        + tlv("WRAP", be32(3)) + tlv("WPKY", "k1") + tlv("UUID", "c2") + tlv("CLAS", be32(2))
        + tlv("KTYP", be32(1)) + tlv("WPKY", "k2") + tlv("PBKY", "pub"); // after CLAS: still stored
    const _KeybagMaps keybag = parseKeybag(blob);
    QCOMPARE(keybag.header.value("UUID"), QByteArray("bag-uuid"));
    QCOMPARE(tagUInt32(keybag.header, "WRAP"), 0u);
    QCOMPARE(keybag.header.value("SALT"), kSalt);
    QCOMPARE(tagUInt32(keybag.header, "ITER"), 10u);
    QCOMPARE(tagUInt32(keybag.header, "VERS"), 3u);
    QCOMPARE(keybag.classes.keys(), QList<int>({ 1, 2 }));
    QCOMPARE(keybag.classes[1].value("UUID"), QByteArray("c1"));
    QCOMPARE(tagUInt32(keybag.classes[1], "WRAP"), 3u);
    QCOMPARE(keybag.classes[2].value("WPKY"), QByteArray("k2"));
    QCOMPARE(keybag.classes[2].value("PBKY"), QByteArray("pub"));
    // WPKY occurs only inside classes here, so finding it in the header would mean that class
    // records were filed in the wrong place.
    QVERIFY(!keybag.header.contains("WPKY"));
}

void TestKeybag::parseOddBlobs_data()
{
    QTest::addColumn<QByteArray>("blob");
    QTest::addColumn<QList<int>>("classes");
    QTest::addColumn<quint32>("headerWrap");
    // Zero also stands for an absent class 1 or one without a WRAP, because tagUInt32() gives 0
    // for a missing record.
    QTest::addColumn<quint32>("class1Wrap");

    // With no WRAP ahead of the classes, the first one met counts as the keybag's even though it
    // follows CLAS. So the header gets 3 and class 1 is left without.
    QTest::newRow("no-keybag-level-wrap")
        << tlv("UUID", "bag") + tlv("UUID", "c1") + tlv("CLAS", be32(1)) + tlv("WRAP", be32(3))
        << QList<int> { 1 } << 3u << 0u;
    // The second record set for class 1 replaces the first: WRAP 1 is followed by 2, the class is
    // listed once and 2 remains.
    QTest::newRow("same-class-twice-later-wins")
        << tlv("UUID", "bag") + tlv("WRAP", be32(0)) + tlv("UUID", "a") + tlv("CLAS", be32(1))
            + tlv("WRAP", be32(1)) + tlv("UUID", "b") + tlv("CLAS", be32(1)) + tlv("WRAP", be32(2))
        << QList<int> { 1 } << 0u << 2u;
    // The record announces 4 bytes but only one follows. It is dropped, while class 1, read before
    // it, stays.
    QTest::newRow("record-cut-short") << tlv("UUID", "bag") + tlv("WRAP", be32(0))
            + tlv("UUID", "a") + tlv("CLAS", be32(1)) + QByteArray("WRAP\x00\x00\x00\x04\x00", 9)
                                      << QList<int> { 1 } << 0u << 0u;
    // Taken as a signed 32-bit number this length is -1, and added to an offset it could wrap
    // around. The record must be refused and the WRAP 7 before it kept.
    QTest::newRow("huge-length") << tlv("WRAP", be32(7)) + QByteArray("SALT\xFF\xFF\xFF\xFF", 8)
                                 << QList<int> {} << 7u << 0u;
    QTest::newRow("empty") << QByteArray() << QList<int> {} << 0u << 0u;
    // A value shorter than four bytes is filled up with zeros on the right, so the single byte 01
    // reads as 0x01000000 and not as 1.
    QTest::newRow("short-number") << tlv("WRAP", "\x01") << QList<int> {} << 0x01000000u << 0u;
}

void TestKeybag::parseOddBlobs()
{
    QFETCH(QByteArray, blob);
    QFETCH(QList<int>, classes);
    QFETCH(quint32, headerWrap);
    QFETCH(quint32, class1Wrap);
    const _KeybagMaps keybag = parseKeybag(blob);
    QCOMPARE(keybag.classes.keys(), classes);
    QCOMPARE(tagUInt32(keybag.header, "WRAP"), headerWrap);
    // For a blob without class 1, value() supplies an empty set of records, so the lookup also
    // works in the rows that have no classes.
    QCOMPARE(tagUInt32(keybag.classes.value(1), "WRAP"), class1Wrap);
}

void TestKeybag::unlockWithPassword_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("entered");
    QTest::addColumn<bool>("unlocks");
    const QString umlauts = QString::fromUtf8("Pässwörd-✓");
    QTest::newRow("right") << "secret"
                           << "secret" << true;
    QTest::newRow("wrong") << "secret"
                           << "Secret" << false;
    QTest::newRow("non-ascii-right") << umlauts << umlauts << true;
    // Models a password whose UTF-8 bytes were misread as Latin-1. Encoded again, each byte above
    // 7F turns into two: "ä" goes from C3 A4 to C3 83 C2 A4, which derives another key.
    QTest::newRow("non-ascii-as-latin1")
        << umlauts << QString::fromLatin1(umlauts.toUtf8()) << false;
}

void TestKeybag::unlockWithPassword()
{
    QFETCH(QString, stored);
    QFETCH(QString, entered);
    QFETCH(bool, unlocks);
    // A hundred iterations keep the test quick. The keybag is not const because unlocking writes
    // the KEY records into it.
    _KeybagMaps keybag = parseKeybag(makeKeybag(stored.toUtf8(), 100));
    QCOMPARE(unlockKeybag(entered.toUtf8(), keybag), unlocks);
    if (unlocks) {
        QCOMPARE(keybag.classes[1].value("KEY"), QByteArray(32, 'B'));
        QCOMPARE(keybag.classes[2].value("KEY"), QByteArray(32, 'C'));
        QVERIFY(!keybag.classes[3].contains("KEY")); // not wrapped with the password key
        wipeKeybagKeys(keybag);
        QVERIFY(!keybag.classes[1].contains("KEY"));
    } else {
        // A wrong password must leave no KEY behind, or later code could take the class for
        // unlocked.
        QVERIFY(!keybag.classes[1].contains("KEY"));
    }
}

void TestKeybag::inheritedKeysUnwrapOnce_data()
{
    QTest::addColumn<int>("inheriting"); // classes after each keyed one that carry its key
    QTest::newRow("4-inheriting") << 4;
    QTest::newRow("64-inheriting") << 64;
}

void TestKeybag::inheritedKeysUnwrapOnce()
{
    // Two classes with keys of their own, each followed by class records without one, which
    // carry its wrapped key. Every class unlocks to its key; each key is held once.
    QFETCH(int, inheriting);
    const QByteArray passwordKey = pbkdf2HmacSha1("pw", kSalt, 10, 32);
    QByteArray blob = tlv("UUID", "bag") + tlv("WRAP", be32(0)) + tlv("SALT", kSalt)
        + tlv("ITER", be32(10));
    QMap<int, QByteArray> expected;
    int cls = 1;
    // With 4 inheriting classes the numbers run 1 with its own key, 2 to 5 inheriting, 6 with its
    // own and 7 to 10 inheriting. With 64 there are 130 classes in all.
    for (const char fill : { 'A', 'B' }) {
        const QByteArray classKey(32, fill);
        blob += tlv("UUID", QByteArray(16, fill)) + tlv("CLAS", be32(cls))
            + tlv("WRAP", be32(3)) + tlv("WPKY", aesKeyWrap(passwordKey, classKey));
        expected.insert(cls++, classKey);
        for (int i = 0; i < inheriting; ++i) {
            // A CLAS record alone starts a new class, with neither UUID nor WPKY, so the parser
            // has to carry over the wrapped key of the class before.
            blob += tlv("CLAS", be32(cls));
            expected.insert(cls++, classKey);
        }
    }
    _KeybagMaps keybag = parseKeybag(blob);
    QVERIFY(unlockKeybag("pw", keybag));
    // Holds addresses, not text: copies of a QByteArray share one buffer until one of them is
    // changed, so equal addresses mean one key in memory. constData() is used because data() could
    // detach and give a new address.
    QSet<const char *> buffers;
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        const QByteArray key = keybag.classes.value(it.key()).value("KEY");
        QCOMPARE(key, it.value());
        buffers.insert(key.constData());
    }
    // However many classes inherit, two keys were wrapped, so two buffers are expected. Unwrapping
    // per class would give 10 or 130.
    QCOMPARE(buffers.size(), 2);
    wipeKeybagKeys(keybag);
    for (const auto &records : std::as_const(keybag.classes))
        QVERIFY(!records.contains("KEY"));
}

void TestKeybag::unsupportedKeybags_data()
{
    QTest::addColumn<QByteArray>("blob");
    // The three extra records go into the header ahead of SALT. The password and the wrapped keys
    // are valid, so only these records can cause the refusal.
    QTest::newRow("double-derivation") << makeKeybag(
        "pw", 10, tlv("DPWT", be32(1)) + tlv("DPIC", be32(10000000)) + tlv("DPSL", kSalt));
    // The keys are wrapped with 10 iterations and only the number in the record is swapped
    // afterwards, so building the row costs nothing. Both records are 12 bytes long and the rest
    // of the blob stays in place.
    QTest::newRow("iteration-count-above-cap") << makeKeybag("pw", 10).replace(
        tlv("ITER", be32(10)), tlv("ITER", be32(kKeybagMaxIterations + 1)));
    // As a signed 32-bit number this count is -1 and would pass a test against the cap, so the row
    // requires an unsigned comparison.
    QTest::newRow("iteration-count-max")
        << makeKeybag("pw", 10).replace(tlv("ITER", be32(10)), tlv("ITER", be32(0xFFFFFFFF)));
}

void TestKeybag::unsupportedKeybags()
{
    QFETCH(QByteArray, blob);
    _KeybagMaps keybag = parseKeybag(blob);
    QVERIFY(!keybagUnsupportedText(keybag).isEmpty());
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!unlockKeybag("pw", keybag)); // refused at once, even with the right password
    // Deriving a key with over four thousand million iterations would take far longer, so the
    // limit shows that the count is checked before any derivation.
    QVERIFY(timer.elapsed() < 1000);
    // The counter-check: an ordinary keybag must give no such text, or the refusals above would
    // prove nothing.
    QVERIFY(keybagUnsupportedText(parseKeybag(makeKeybag("pw", 10))).isEmpty());

    // An empty keybag, or one without password-wrapped classes, unlocks with no password: it
    // would let encrypted files through unchanged.
    _KeybagMaps empty = parseKeybag(QByteArray());
    QVERIFY(keybagUnsupportedText(empty).contains("keybag cannot be read"));
    QVERIFY(!unlockKeybag("anything", empty));
}

void TestKeybag::fileKeys()
{
    _KeybagMaps keybag = parseKeybag(makeKeybag("pw", 10));
    const QByteArray fileKey(32, 'f');
    // 32 times "B" is the key makeKeybag() gives class 1, so only that class can open this file
    // key.
    const QByteArray wrapped = aesKeyWrap(QByteArray(32, 'B'), fileKey);
    QCOMPARE(wrapped.size(), 40);
    QVERIFY(unwrapFileKey(keybag, 1, wrapped).isEmpty()); // not unlocked yet
    QVERIFY(unlockKeybag("pw", keybag));
    QCOMPARE(unwrapFileKey(keybag, 1, wrapped), fileKey);
    // The integrity check of the key wrap notices the wrong class key, so the result is empty and
    // not 32 bytes of garbage.
    QVERIFY(unwrapFileKey(keybag, 2, wrapped).isEmpty()); // another class's key
    QVERIFY(unwrapFileKey(keybag, 9, wrapped).isEmpty()); // unknown class
    // The four leading bytes are not skipped here: the caller must strip them and pass the bare 40
    // bytes.
    QVERIFY(unwrapFileKey(keybag, 1, QByteArray("\x01\0\0\0", 4) + wrapped).isEmpty()); // 44 bytes
}

void TestKeybag::cbcContinuesAcrossCalls()
{
    // NIST SP 800-38A, F.2.5 (CBC-AES256.Decrypt), first two blocks.
    const QByteArray key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const QByteArray ivBytes = hex("000102030405060708090a0b0c0d0e0f");
    const QByteArray cipher
        = hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
    const QByteArray plain
        = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");

    mbedtls_aes_context ctx;
    mbedtls_aes_init(&ctx);
    // Has to come before any decryption, as the context carries the expanded key that the calls
    // below use.
    QVERIFY(aesSetDecryptKey(ctx, key));
    unsigned char iv[16];
    // Decrypting overwrites the vector it is given, so each run starts from a fresh copy of
    // ivBytes.
    memcpy(iv, ivBytes.constData(), 16);
    QCOMPARE(aesCbcDecrypt(ctx, cipher.constData(), 32, iv), plain);
    // The vector ends up as the last cipher block, which is just what CBC needs to go on with the
    // following block.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(iv), 16), cipher.right(16));

    unsigned char iv2[16];
    memcpy(iv2, ivBytes.constData(), 16);
    // Decrypts the same 32 bytes in two calls of 16. The second block comes out right only if the
    // first call left its cipher block in iv2, which is what lets a long file be decrypted piece
    // by piece.
    QByteArray halves = aesCbcDecrypt(ctx, cipher.constData(), 16, iv2);
    halves += aesCbcDecrypt(ctx, cipher.constData() + 16, 16, iv2);
    QCOMPARE(halves, plain);

    // Lengths that are not a multiple of the 16-byte block give an empty result, and so does zero.
    // A caller therefore cannot tell an empty input from a refused one by the result alone.
    QVERIFY(aesCbcDecrypt(ctx, cipher.constData(), 17, iv).isEmpty());
    QVERIFY(aesCbcDecrypt(ctx, cipher.constData(), 0, iv).isEmpty());
    // A key of 31 bytes is refused outright, not padded.
    QVERIFY(!aesSetDecryptKey(ctx, key.left(31)));
    mbedtls_aes_free(&ctx);
}

QTEST_GUILESS_MAIN(TestKeybag)
#include "tst_keybag.moc"
