#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <mbedtls/aes.h>

// The parsed keybag of an encrypted backup: the keybag-level records and one map of records
// per key class, keyed by the class number. After a successful unlockKeybag every class
// whose key is wrapped with the password key holds its unwrapped key under "KEY".
struct _KeybagMaps
{
    QMap<QString, QByteArray> header;
    QMap<int, QMap<QString, QByteArray>> classes;
};

// The highest password key derivation count this program accepts; a keybag asking for more
// is refused as unsupported rather than freezing the window for minutes.
constexpr quint32 kKeybagMaxIterations = 1000000;

// Parses a keybag blob (tag, big-endian length, value records); never fails. A record cut
// short by the end of the blob is dropped.
_KeybagMaps parseKeybag(const QByteArray &blob);

// Derives the password key from the UTF-8 password and unwraps every class key that is
// wrapped with it into "KEY". Classes that hold the same wrapped key (a class record without a
// key of its own carries the one before it) get it unwrapped once and share that one copy. False when a class key does not unwrap (a wrong password) or
// the keybag is unsupported (keybagUnsupportedText). The derived key is wiped before return.
bool unlockKeybag(const QByteArray &passwordUtf8, _KeybagMaps &keybag);

// Why this keybag cannot be unlocked by this program whatever the password (the newer
// double key derivation, an iteration count above kKeybagMaxIterations); empty when it can.
// The text is for the user and names no secret.
QString keybagUnsupportedText(const _KeybagMaps &keybag);

// Overwrites and drops every unwrapped key held in the keybag.
void wipeKeybagKeys(_KeybagMaps &keybag);

// The number of a tag: the big-endian value of its first four bytes (missing bytes count as
// 0); 0 when the tag is absent.
quint32 tagUInt32(const QMap<QString, QByteArray> &records, const QString &tag);

// RFC 3394 key unwrap with AES-256 under the first 32 bytes of kek. Empty when the integrity
// check fails, the input is shorter than 16 bytes or kek shorter than 32 bytes.
QByteArray aesKeyUnwrap(const QByteArray &kek, const QByteArray &wrapped);
// RFC 3394 key wrap, the inverse of aesKeyUnwrap; empty when key is not a whole number (at
// least 2) of 8-byte blocks or kek is shorter than 32 bytes.
QByteArray aesKeyWrap(const QByteArray &kek, const QByteArray &key);

// PBKDF2 with HMAC-SHA1 (RFC 2898); empty when the crypto library fails.
QByteArray pbkdf2HmacSha1(
    const QByteArray &password, const QByteArray &salt, quint32 iterations, int length);

// The 32-byte key of one backed-up file: wrappedKey (exactly 40 bytes) unwrapped with the key
// of protectionClass. Empty when the class is unknown or not unlocked, or the key does not
// unwrap.
QByteArray unwrapFileKey(_KeybagMaps &keybag, int protectionClass, const QByteArray &wrappedKey);

// Prepares context for AES-256 decryption with the first 32 bytes of key; false when key is
// shorter or the crypto library refuses it.
bool aesSetDecryptKey(mbedtls_aes_context &context, const QByteArray &key);
// AES-CBC decryption of length bytes with a prepared context. iv is read and advanced in
// place, so consecutive calls continue one stream. Empty when length is not a positive
// multiple of 16 or the crypto library fails.
QByteArray aesCbcDecrypt(
    mbedtls_aes_context &context, const char *data, int length, unsigned char iv[16]);

// Overwrites the bytes of an array this code owns alone, then empties it.
void wipeBytes(QByteArray &bytes);
