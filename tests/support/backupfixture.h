#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// One entry of a fixture backup: a file (written under its hashed name) or a folder (a
// record only).
struct BackupFixtureEntry
{
    QString domain;
    QString path;
    QByteArray bytes;
    bool folder = false;
    quint32 mtime = 1500000000;
    int protectionClass = 3;

    static BackupFixtureEntry file(const QString &domain, const QString &path,
        const QByteArray &bytes, quint32 mtime = 1500000000)
    {
        BackupFixtureEntry e;
        e.domain = domain;
        e.path = path;
        e.bytes = bytes;
        e.mtime = mtime;
        return e;
    }
    static BackupFixtureEntry dir(const QString &domain, const QString &path)
    {
        BackupFixtureEntry e;
        e.domain = domain;
        e.path = path;
        e.folder = true;
        return e;
    }
};

struct BackupFixtureOptions
{
    // Empty: a backup that is not encrypted. Otherwise the keybag's class keys are wrapped
    // with the key derived from this password's UTF-8 bytes, and every file is encrypted.
    QString password;
    quint32 iterations = 1000;
    QString udid = QStringLiteral("f1e2d3c4b5a6978800112233445566778899aabb");
    QString deviceName = QStringLiteral("Test iPhone");
    QDateTime date = QDateTime(QDate(2015, 6, 1), QTime(12, 30, 15), Qt::UTC);
    bool xmlPlists = false; // binary property lists unless set
    bool dpslKeybag = false; // add the newer double key derivation records
    quint32 seed = 1; // keys, salt and UUIDs come from this seed
    // When not negative, Manifest.plist keeps only this many bytes of the keybag (0: an empty
    // BackupKeyBag), as in a damaged backup; the files stay encrypted with the whole keybag's keys.
    int keybagBytesKept = -1;
};

// Writes a complete backup folder (Manifest.mbdb, Manifest.plist, Info.plist, Status.plist and
// the hashed files) into folder, creating it. Returns false on any failure. keybag, when
// given, receives the keybag blob written into Manifest.plist (empty when not encrypted).
bool writeBackupFixture(const QString &folder, const QList<BackupFixtureEntry> &entries,
    const BackupFixtureOptions &options = {}, QByteArray *keybag = nullptr);

// The entries of a domain holding everything below folder: the domain's own folder record,
// then a folder record or a file for each entry below it (paths relative to folder).
QList<BackupFixtureEntry> backupFixtureEntriesOf(const QString &domain, const QString &folder);

// AES-256-CBC with a zero IV and PKCS#7 padding, as backed-up files are stored.
QByteArray backupFixtureEncrypt(const QByteArray &key, const QByteArray &plain);

// True when the Manifest.mbdb at path holds its records sorted by domain and path, each once
// (byte for byte what writing its records anew in order gives); false also when it cannot be
// read.
bool isSortedManifest(const QString &path);
