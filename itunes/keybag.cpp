/*
 * Parses a backup's keybag, unlocks its class keys with the backup password and uses them to
 * decrypt file keys and file data. parseKeybag() sorts the records into a header map and one map
 * per class. unlockKeybag() derives a key from the password and stores each unwrapped class key as
 * "KEY" in its class map, where unwrapFileKey() looks it up; aesSetDecryptKey() and
 * aesCbcDecrypt() then work on the data. wipeKeybagKeys() takes the class keys out again, after
 * which file keys cannot be unwrapped until the next unlock. The cryptographic functions report
 * failure as an empty array or false.
 */
#include "keybag.h"

#include <QHash>
#include <QtEndian>
#include <utility>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>

namespace {

// The check value of AES key wrap (RFC 3394): wrapping starts from it, and unwrapping must arrive
// at it again.
const QByteArray kDefaultIv = QByteArray::fromHex("A6A6A6A6A6A6A6A6");

bool isClassTag(const QString &tag)
{
    return QStringLiteral("CLAS WRAP WPKY KTYP PBKY").contains(tag, Qt::CaseSensitive);
}

// One AES-256 block operation; false when the library fails.
class Aes256
{
public:
    Aes256() { mbedtls_aes_init(&m_ctx); }
    // Freeing the context also clears the expanded key, which covers the early returns of the
    // functions that use this class.
    ~Aes256() { mbedtls_aes_free(&m_ctx); }
    Aes256(const Aes256 &) = delete;
    Aes256 &operator=(const Aes256 &) = delete;

    bool setKey(const QByteArray &key, bool decrypt)
    {
        if (key.size() < 32)
            return false;
        const auto *k = reinterpret_cast<const unsigned char *>(key.constData());
        return (decrypt ? mbedtls_aes_setkey_dec(&m_ctx, k, 256)
                        : mbedtls_aes_setkey_enc(&m_ctx, k, 256))
            == 0;
    }
    bool block(int mode, unsigned char b[16])
    {
        return mbedtls_aes_crypt_ecb(&m_ctx, mode, b, b) == 0;
    }

private:
    mbedtls_aes_context m_ctx;
};

} // namespace

void wipeBytes(QByteArray &bytes)
{
    // Calling data() on a shared array would detach it and clear only the fresh copy. Shared bytes
    // are therefore just let go, and the last holder to be wiped clears them.
    if (!bytes.isEmpty() && bytes.isDetached())
        mbedtls_platform_zeroize(bytes.data(), size_t(bytes.size()));
    bytes = QByteArray();
}

quint32 tagUInt32(const QMap<QString, QByteArray> &records, const QString &tag)
{
    const auto it = records.constFind(tag);
    if (it == records.constEnd())
        return 0;
    // A short value fills the high bytes first: the two bytes 00 03 read as 0x00030000, which is
    // 196608, not 3. Of a longer value only the first four bytes count.
    uchar b[4] = { 0, 0, 0, 0 };
    for (int i = 0; i < 4 && i < it->size(); ++i)
        b[i] = uchar(it->at(i));
    return qFromBigEndian<quint32>(b);
}

_KeybagMaps parseKeybag(const QByteArray &blob)
{
    _KeybagMaps keybag;
    QMap<QString, QByteArray> current;
    qsizetype pos = 0;
    // Each record is a 4-byte tag, a 4-byte big-endian length and the value.
    while (blob.size() - pos >= 8) {
        const QString tag = QString::fromLatin1(blob.constData() + pos, 4);
        const quint32 length = qFromBigEndian<quint32>(blob.constData() + pos + 4);
        pos += 8;
        // Comparing with the bytes left, in 64 bits, avoids adding an unchecked length to pos; a
        // length of 0xFFFFFFFF simply ends the loop.
        if (quint64(length) > quint64(blob.size() - pos))
            break; // cut short: the incomplete record is dropped
        const QByteArray value = blob.mid(pos, length);
        pos += length;

        // The first UUID and the first WRAP describe the keybag itself; later ones belong to
        // classes. In UUID, WRAP, SALT, UUID, CLAS, WRAP, WPKY the first three go to the header
        // and the second UUID opens a class.
        if (tag == QLatin1String("UUID") && !keybag.header.contains(tag)) {
            keybag.header.insert(tag, value);
        } else if (tag == QLatin1String("WRAP") && !keybag.header.contains(tag)) {
            keybag.header.insert(tag, value);
        } else if (tag != QLatin1String("UUID")) {
            if (isClassTag(tag))
                current.insert(tag, value);
            else
                keybag.header.insert(tag, value);
        } else {
            if (current.contains(QStringLiteral("CLAS")))
                keybag.classes.insert(int(tagUInt32(current, QStringLiteral("CLAS"))), current);
            current = QMap<QString, QByteArray>();
            current.insert(tag, value);
        }
        // Storing after every record keeps the last class even when the blob ends without another
        // UUID. A CLAS that follows without a UUID replaces only the number, so the new class
        // takes over the other records gathered so far.
        if (current.contains(QStringLiteral("CLAS")))
            keybag.classes.insert(int(tagUInt32(current, QStringLiteral("CLAS"))), current);
    }
    return keybag;
}

QString keybagUnsupportedText(const _KeybagMaps &keybag)
{
    if (keybag.header.contains(QStringLiteral("DPSL"))
        || keybag.header.contains(QStringLiteral("DPIC")))
        return QStringLiteral("This backup's format is not supported: it was encrypted by a "
                              "newer iOS version, whose password protection this program "
                              "cannot read.");
    // Checked before any derivation, because its running time grows with the round count taken
    // from the backup.
    if (tagUInt32(keybag.header, QStringLiteral("ITER")) > kKeybagMaxIterations)
        return QStringLiteral("This backup's format is not supported: its keybag asks for "
                              "more key derivation rounds than this program accepts.");
    for (const auto &entry : keybag.classes) {
        // Bit 2 of WRAP marks a key wrapped by the password: 3 passes, 1 does not. One such class
        // is enough for an empty result, which means the password can be tried.
        if (entry.contains(QStringLiteral("WPKY")) && (tagUInt32(entry, QStringLiteral("WRAP")) & 2))
            return QString();
    }
    // Empty or damaged: no key to unlock, whatever the password.
    return QStringLiteral("This backup's keybag cannot be read: it holds no key protected by the "
                          "backup password.");
}

void wipeKeybagKeys(_KeybagMaps &keybag)
{
    for (auto it = keybag.classes.begin(); it != keybag.classes.end(); ++it) {
        auto key = it->find(QStringLiteral("KEY"));
        if (key != it->end()) {
            // Wiped before the erase, which would only free the bytes. Classes may share one copy,
            // and it is cleared when the last of them gets here.
            wipeBytes(*key);
            it->erase(key);
        }
    }
}

bool unlockKeybag(const QByteArray &passwordUtf8, _KeybagMaps &keybag)
{
    if (!keybagUnsupportedText(keybag).isEmpty())
        return false;
    // 32 bytes, the key size that aesKeyUnwrap() needs for AES-256.
    QByteArray passwordKey
        = pbkdf2HmacSha1(passwordUtf8, keybag.header.value(QStringLiteral("SALT")),
            tagUInt32(keybag.header, QStringLiteral("ITER")), 32);
    bool ok = !passwordKey.isEmpty();
    // A keybag without one class key wrapped by the password (empty or damaged) unlocks nothing:
    // taking it as unlocked would copy every encrypted file out unchanged.
    int unwrapped = 0;
    // A class record without a key of its own carries the wrapped key of the one before it, so
    // many classes may hold the very same bytes: each such key is unwrapped once, and its
    // classes share the one unwrapped copy. Keyed by where the bytes are, which the keybag
    // keeps alive and unchanged during the loop.
    QHash<std::pair<const char *, qsizetype>, QByteArray> unwrappedAt;
    for (auto it = keybag.classes.begin(); ok && it != keybag.classes.end(); ++it) {
        if (!it->contains(QStringLiteral("WPKY")))
            continue;
        // A class skipped here gets no "KEY", so unwrapFileKey() later yields nothing for its
        // files.
        if ((tagUInt32(*it, QStringLiteral("WRAP")) & 2) == 0)
            continue;
        const QByteArray wrapped = it->value(QStringLiteral("WPKY"));
        const std::pair<const char *, qsizetype> at(wrapped.constData(), wrapped.size());
        QByteArray key = unwrappedAt.value(at);
        if (key.isEmpty()) {
            key = aesKeyUnwrap(passwordKey, wrapped);
            if (!key.isEmpty())
                unwrappedAt.insert(at, key);
        }
        // One key that does not unwrap fails the whole unlock, since the same password key wraps
        // them all.
        if (key.isEmpty())
            ok = false;
        else {
            it->insert(QStringLiteral("KEY"), key);
            ++unwrapped;
        }
    }
    wipeBytes(passwordKey);
    if (ok && unwrapped == 0)
        return false;
    return ok;
}

QByteArray pbkdf2HmacSha1(
    const QByteArray &password, const QByteArray &salt, quint32 iterations, int length)
{
    if (length <= 0)
        return QByteArray();
    const mbedtls_md_info_t *info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
    if (!info)
        return QByteArray();
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    QByteArray out(length, '\0');
    // The 1 asks for the HMAC buffers, without which the derivation cannot run.
    bool ok = mbedtls_md_setup(&md, info, 1) == 0
        && mbedtls_pkcs5_pbkdf2_hmac(&md,
               reinterpret_cast<const unsigned char *>(password.constData()),
               size_t(password.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
               size_t(salt.size()), iterations, quint32(length),
               reinterpret_cast<unsigned char *>(out.data()))
            == 0;
    mbedtls_md_free(&md);
    // Clears what was derived so far and leaves out empty, which is how callers recognise the
    // failure.
    if (!ok)
        wipeBytes(out);
    return out;
}

QByteArray aesKeyUnwrap(const QByteArray &kek, const QByteArray &wrapped)
{
    if (wrapped.size() < 16 || kek.size() < 32)
        return QByteArray();
    Aes256 aes;
    if (!aes.setKey(kek, true))
        return QByteArray();
    // The first 8 bytes are the check value, the rest the key: 40 wrapped bytes give n = 4 and a
    // key of 32 bytes.
    const qsizetype n = wrapped.size() / 8 - 1;
    unsigned char a[8];
    memcpy(a, wrapped.constData(), 8);
    QByteArray r = wrapped.mid(8, n * 8);
    auto *rp = reinterpret_cast<unsigned char *>(r.data());
    unsigned char b[16];
    bool ok = true;
    // Undoes aesKeyWrap() step by step in reverse order. For n = 4 the counter t runs from 4 * 5 +
    // 4 = 24 down to 1, and each step must use the same t as its counterpart there.
    for (int j = 5; ok && j >= 0; --j) {
        for (qsizetype i = n; ok && i >= 1; --i) {
            const quint64 t = quint64(n) * quint64(j) + quint64(i);
            qToBigEndian(qFromBigEndian<quint64>(a) ^ t, b);
            memcpy(b + 8, rp + (i - 1) * 8, 8);
            ok = aes.block(MBEDTLS_AES_DECRYPT, b);
            memcpy(a, b, 8);
            memcpy(rp + (i - 1) * 8, b + 8, 8);
        }
    }
    mbedtls_platform_zeroize(b, sizeof b);
    // A wrong key encryption key shows up here, as does damaged data. This is how a wrong password
    // is noticed without decrypting any file.
    if (!ok || memcmp(a, kDefaultIv.constData(), 8) != 0) {
        wipeBytes(r);
        return QByteArray();
    }
    return r;
}

QByteArray aesKeyWrap(const QByteArray &kek, const QByteArray &key)
{
    if (key.size() < 16 || key.size() % 8 != 0 || kek.size() < 32)
        return QByteArray();
    Aes256 aes;
    if (!aes.setKey(kek, false))
        return QByteArray();
    const qsizetype n = key.size() / 8;
    unsigned char a[8];
    memcpy(a, kDefaultIv.constData(), 8);
    QByteArray r = key;
    // r still shares its bytes with the caller's key, which the loop must not overwrite.
    r.detach();
    auto *rp = reinterpret_cast<unsigned char *>(r.data());
    unsigned char b[16];
    for (int j = 0; j <= 5; ++j) {
        for (qsizetype i = 1; i <= n; ++i) {
            memcpy(b, a, 8);
            memcpy(b + 8, rp + (i - 1) * 8, 8);
            if (!aes.block(MBEDTLS_AES_ENCRYPT, b))
                return QByteArray();
            const quint64 t = quint64(n) * quint64(j) + quint64(i);
            qToBigEndian(qFromBigEndian<quint64>(b) ^ t, a);
            memcpy(rp + (i - 1) * 8, b + 8, 8);
        }
    }
    // The result is 8 bytes longer than the key: 32 bytes become the 40 that unwrapFileKey()
    // expects.
    return QByteArray(reinterpret_cast<const char *>(a), 8) + r;
}

QByteArray unwrapFileKey(_KeybagMaps &keybag, int protectionClass, const QByteArray &wrappedKey)
{
    const auto it = keybag.classes.constFind(protectionClass);
    if (it == keybag.classes.constEnd() || wrappedKey.size() != 40)
        return QByteArray();
    // For a class that was not unlocked the value is empty, and aesKeyUnwrap() refuses an empty
    // key.
    return aesKeyUnwrap(it->value(QStringLiteral("KEY")), wrappedKey);
}

bool aesSetDecryptKey(mbedtls_aes_context &context, const QByteArray &key)
{
    // The caller must have initialised the context and frees it. Of a longer key only the first 32
    // bytes are used.
    if (key.size() < 32)
        return false;
    return mbedtls_aes_setkey_dec(
               &context, reinterpret_cast<const unsigned char *>(key.constData()), 256)
        == 0;
}

QByteArray aesCbcDecrypt(
    mbedtls_aes_context &context, const char *data, int length, unsigned char iv[16])
{
    if (length <= 0 || length % 16 != 0)
        return QByteArray();
    QByteArray plain(length, Qt::Uninitialized);
    // The library leaves the last ciphertext block in iv, so a long file can be decrypted piece by
    // piece with the same iv array, in order and in multiples of 16 bytes. Padding at the end
    // stays in the result.
    if (mbedtls_aes_crypt_cbc(&context, MBEDTLS_AES_DECRYPT, size_t(length), iv,
            reinterpret_cast<const unsigned char *>(data),
            reinterpret_cast<unsigned char *>(plain.data()))
        != 0)
        return QByteArray();
    return plain;
}
