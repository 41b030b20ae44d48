/*
 * Builds a plain or encrypted iPhone backup folder from a list of entries, and checks the record
 * order of a manifest. Each entry becomes a manifest record, each file entry also a stored file,
 * and the property lists are written last. With a password the keys form a chain: the password key
 * wraps the class keys in the keybag, a class key wraps each file's key in its record, and that
 * key encrypts the bytes. One seeded generator supplies the random bytes, so equal input gives
 * equal keys.
 */
#include "backupfixture.h"

#include "keybag.h"
#include "mbdb.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>
#include <mbedtls/aes.h>
#include <plist/plist.h>
#include <stdexcept>

namespace {

// Takes one draw per byte, so adding, removing or moving a call changes every later key and UUID
// made from the same seed.
QByteArray randomBytes(QRandomGenerator &rng, int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char(rng.bounded(256));
    return b;
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, Qt::Uninitialized);
    qToBigEndian(v, b.data());
    return b;
}

// Encodes one keybag record: four tag bytes, the value's length in big-endian order, then the
// value. tlv("VERS", be32(3)) gives 12 bytes: VERS, 00 00 00 04, 00 00 00 03. The tag must hold at
// least four characters, since four are read without a check.
QByteArray tlv(const char *tag, const QByteArray &value)
{
    return QByteArray(tag, 4) + be32(quint32(value.size())) + value;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // QFile buffers writes, so a full disk may show up only at the flush; without it a cut file
    // could count as written.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size()
        && f.flush();
}

// Consumes root: the whole tree is freed here, so a caller must not touch it, or any node put into
// it, afterwards. The bytes are copied before the library's buffer is released.
QByteArray plistBytes(plist_t root, bool xml)
{
    char *out = nullptr;
    uint32_t length = 0;
    QByteArray bytes;
    if (xml) {
        plist_to_xml(root, &out, &length);
        bytes = QByteArray(out, int(length));
        plist_to_xml_free(out);
    } else {
        plist_to_bin(root, &out, &length);
        bytes = QByteArray(out, int(length));
        plist_to_bin_free(out);
    }
    plist_free(root);
    return bytes;
}

plist_t str(const QString &s)
{
    return plist_new_string(s.toUtf8().constData());
}

// Property list dates count seconds from 2001-01-01 UTC, which is 978307200 seconds after the Unix
// epoch. The default date, 2015-06-01 12:30:15 UTC, is 1433161815 and so becomes 454854615.
plist_t date(const QDateTime &d)
{
    return plist_new_date(int32_t(d.toSecsSinceEpoch() - 978307200), 0);
}

} // namespace

QByteArray backupFixtureEncrypt(const QByteArray &key, const QByteArray &plain)
{
    // The padding is 1 to 16 bytes, never 0: 20 bytes get 12 and 16 bytes get 16, both making 32.
    // Even empty input gives 16 bytes, so an empty result can only mean failure.
    const int pad = 16 - plain.size() % 16;
    QByteArray padded = plain;
    padded.append(QByteArray(pad, char(pad)));
    QByteArray out(padded.size(), Qt::Uninitialized);
    unsigned char iv[16] = {};
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    const bool ok = mbedtls_aes_setkey_enc(
                        &aes, reinterpret_cast<const unsigned char *>(key.constData()), 256)
            == 0
        && mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, size_t(padded.size()), iv,
               reinterpret_cast<const unsigned char *>(padded.constData()),
               reinterpret_cast<unsigned char *>(out.data()))
            == 0;
    mbedtls_aes_free(&aes);
    return ok ? out : QByteArray();
}

bool writeBackupFixture(const QString &folder, const QList<BackupFixtureEntry> &entries,
    const BackupFixtureOptions &options, QByteArray *keybagOut)
{
    if (!QDir().mkpath(folder))
        return false;
    const QDir dir(folder);
    QRandomGenerator rng(options.seed);
    const bool encrypted = !options.password.isEmpty();

    // Keybag: header records, then eleven classes whose keys are wrapped with the password key.
    QByteArray keybag;
    QMap<int, QByteArray> classKeys;
    if (encrypted) {
        const QByteArray salt = randomBytes(rng, 20);
        const QByteArray passwordKey
            = pbkdf2HmacSha1(options.password.toUtf8(), salt, options.iterations, 32);
        if (passwordKey.size() != 32)
            return false;
        keybag += tlv("VERS", be32(3)) + tlv("TYPE", be32(1)) + tlv("UUID", randomBytes(rng, 16))
            + tlv("HMCK", randomBytes(rng, 40)) + tlv("WRAP", be32(0));
        if (options.dpslKeybag)
            keybag += tlv("DPWT", be32(1)) + tlv("DPIC", be32(10000000))
                + tlv("DPSL", randomBytes(rng, 20));
        keybag += tlv("SALT", salt) + tlv("ITER", be32(options.iterations));
        // The classes made here bound what an encrypted entry may use: a protectionClass outside 1
        // to 11 finds only an empty key below.
        for (int cls = 1; cls <= 11; ++cls) {
            const QByteArray key = randomBytes(rng, 32);
            classKeys.insert(cls, key);
            const QByteArray wrapped = aesKeyWrap(passwordKey, key);
            if (wrapped.size() != 40)
                return false;
            keybag += tlv("UUID", randomBytes(rng, 16)) + tlv("CLAS", be32(quint32(cls)))
                + tlv("WRAP", be32(3)) + tlv("KTYP", be32(0)) + tlv("WPKY", wrapped);
        }
    }

    // Copied before keybagBytesKept is applied, so the caller gets the whole keybag even when the
    // manifest holds a cut one.
    if (keybagOut)
        *keybagOut = keybag;

    QList<MbdbRecord> records;
    quint32 inode = 1000;
    for (const BackupFixtureEntry &e : entries) {
        MbdbRecord r;
        r.domain = MbdbString::fromText(e.domain);
        r.path = MbdbString::fromText(e.path);
        r.mode = e.folder ? 040755 : 0100644;
        r.inodeLow = ++inode;
        r.uid = 501;
        r.gid = 501;
        r.mtime = e.mtime;
        r.atime = e.mtime;
        r.ctime = e.mtime;
        r.protectionClass = quint8(e.protectionClass);
        if (!e.folder) {
            // The record describes the plain content: size and SHA-1 are taken from e.bytes, not
            // from the padded, encrypted bytes on disk.
            r.size = quint64(e.bytes.size());
            QByteArray stored = e.bytes;
            if (encrypted) {
                const QByteArray fileKey = randomBytes(rng, 32);
                const QByteArray wrapped = aesKeyWrap(classKeys.value(e.protectionClass), fileKey);
                if (wrapped.size() != 40)
                    return false;
                // The field is 44 bytes: the class as a little-endian number, unlike the keybag's
                // big-endian ones, then the 40-byte wrapped key. Class 3 starts it with 03 00 00
                // 00.
                QByteArray field(4, '\0');
                qToLittleEndian(quint32(e.protectionClass), field.data());
                r.encryptionKey = MbdbString::fromBytes(field + wrapped);
                stored = backupFixtureEncrypt(fileKey, e.bytes);
                if (stored.isEmpty())
                    return false;
            }
            r.dataHash = MbdbString::fromBytes(
                QCryptographicHash::hash(e.bytes, QCryptographicHash::Sha1));
            if (!writeFile(dir.filePath(hashName(e.domain, e.path)), stored))
                return false;
        }
        records.append(r);
    }
    try {
        writeMbdbThrow(records, dir.filePath(QStringLiteral("Manifest.mbdb")));
    } catch (const std::exception &) {
        return false;
    }

    plist_t lockdown = plist_new_dict();
    plist_dict_set_item(lockdown, "UniqueDeviceID", str(options.udid));
    plist_dict_set_item(lockdown, "DeviceName", str(options.deviceName));
    plist_dict_set_item(lockdown, "ProductType", str(QStringLiteral("iPhone7,2")));
    plist_dict_set_item(lockdown, "ProductVersion", str(QStringLiteral("9.3.5")));
    plist_dict_set_item(lockdown, "BuildVersion", str(QStringLiteral("13G36")));
    plist_dict_set_item(lockdown, "SerialNumber", str(QStringLiteral("F17QX0XXXXXX")));
    plist_t manifest = plist_new_dict();
    plist_dict_set_item(manifest, "Lockdown", lockdown);
    plist_dict_set_item(manifest, "Date", date(options.date));
    plist_dict_set_item(manifest, "IsEncrypted", plist_new_bool(encrypted));
    plist_dict_set_item(manifest, "Version", str(QStringLiteral("9.1")));
    plist_dict_set_item(manifest, "WasPasscodeSet", plist_new_bool(0));
    plist_dict_set_item(manifest, "Applications", plist_new_dict());
    if (encrypted) {
        // A negative count keeps everything. A count of 10 ends inside the first record, after
        // VERS, its length and two of the four value bytes.
        const QByteArray kept
            = options.keybagBytesKept < 0 ? keybag : keybag.left(options.keybagBytesKept);
        plist_dict_set_item(
            manifest, "BackupKeyBag", plist_new_data(kept.constData(), uint64_t(kept.size())));
    }

    plist_t infoPlist = plist_new_dict();
    plist_dict_set_item(infoPlist, "Device Name", str(options.deviceName));
    plist_dict_set_item(infoPlist, "Display Name", str(options.deviceName));
    plist_dict_set_item(infoPlist, "Unique Identifier", str(options.udid.toUpper()));
    plist_dict_set_item(infoPlist, "Target Identifier", str(options.udid));
    plist_dict_set_item(infoPlist, "Product Type", str(QStringLiteral("iPhone7,2")));
    plist_dict_set_item(infoPlist, "Product Version", str(QStringLiteral("9.3.5")));
    plist_dict_set_item(infoPlist, "Last Backup Date", date(options.date));

    plist_t status = plist_new_dict();
    plist_dict_set_item(status, "IsFullBackup", plist_new_bool(0));
    plist_dict_set_item(status, "Version", str(QStringLiteral("2.4")));
    plist_dict_set_item(status, "BackupState", str(QStringLiteral("new")));
    plist_dict_set_item(status, "SnapshotState", str(QStringLiteral("finished")));
    plist_dict_set_item(status, "Date", date(options.date));

    // Info.plist is XML whatever xmlPlists says; the option governs the other two.
    return writeFile(dir.filePath(QStringLiteral("Manifest.plist")),
               plistBytes(manifest, options.xmlPlists))
        && writeFile(dir.filePath(QStringLiteral("Info.plist")), plistBytes(infoPlist, true))
        && writeFile(
            dir.filePath(QStringLiteral("Status.plist")), plistBytes(status, options.xmlPlists));
}

// The order below the first record is whatever the iterator yields, so the result is not sorted.
// Entries take the default time and protection class, not the file's own time; a file that cannot
// be opened becomes one with no bytes.
QList<BackupFixtureEntry> backupFixtureEntriesOf(const QString &domain, const QString &folder)
{
    QList<BackupFixtureEntry> entries { BackupFixtureEntry::dir(domain, QString()) };
    const QDir root(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = root.relativeFilePath(path);
        if (QFileInfo(path).isDir()) {
            entries << BackupFixtureEntry::dir(domain, rel);
        } else {
            QFile file(path);
            entries << BackupFixtureEntry::file(
                domain, rel, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
    }
    return entries;
}

// Compares the file with its own records read, sorted and written again, so a record out of order
// makes the bytes differ. Exceptions thrown on the way count as not sorted.
bool isSortedManifest(const QString &path)
{
    try {
        QList<MbdbRecord> records = readMbdbThrow(path).values();
        sortMbdbRecords(records);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        writeMbdbThrow(static_cast<const QList<MbdbRecord> &>(records), buffer);
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && buffer.data() == file.readAll();
    } catch (const std::exception &) {
        return false;
    }
}
