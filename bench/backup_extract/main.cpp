// Extracts a large file from an encrypted fixture backup and compares the time with
// `openssl enc -d -aes-256-cbc` on the same stored bytes with the same key and IV; then times
// the password key derivation against `openssl kdf` and python3's hashlib.
//   backup_extract [megabytes, default 256] [work folder, default a temporary one]
#include "backupfixture.h"
#include "backupmanifest.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Times BackupManifest's extraction of one big encrypted file, then pbkdf2HmacSha1, each beside
// outside tools doing the same work. A generated backup is loaded and unlocked, its tree is walked
// to the file, and the unwrapped file key lets openssl decrypt the same stored bytes. The
// extracted output must match the SHA-1 of the generated data or the program stops with 1. A
// failing outside tool does not stop it, and the printed target does not affect the exit code.
const QString kPassword = QStringLiteral("bench-password");
// The Python script in main has its own copies of this count, the password and the salt; change
// them together.
const int kRuns = 3;

// Reads the file through the hash instead of loading it whole. A failure returns an empty array,
// which can never equal a real 20-byte digest.
QByteArray sha1OfFile(const QString &path)
{
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha1);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f))
        return QByteArray();
    return h.result();
}

// Seconds of the best of kRuns runs of a program; negative when it fails.
double timeProgram(const QString &program, const QStringList &args)
{
    double best = -1;
    for (int i = 0; i < kRuns; ++i) {
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(program, args);
        // Allows ten minutes per run. One failed run discards the earlier times as well, so a
        // result is always the best of the full set.
        if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit
            || p.exitCode() != 0) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                p.readAllStandardError().constData());
            return -1;
        }
        const double s = t.nsecsElapsed() / 1e9;
        best = best < 0 ? s : qMin(best, s);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int megabytes = args.size() > 1 ? args[1].toInt() : 256;
    QTemporaryDir tmp(args.size() > 2 ? args[2] + "/bench-XXXXXX" : QString());
    if (megabytes <= 0 || !tmp.isValid()) {
        std::fprintf(stderr, "usage: backup_extract [megabytes] [work folder]\n");
        return 2;
    }

    // A backup holding one large file of pseudo-random bytes.
    QByteArray plain(qsizetype(megabytes) * 1024 * 1024, Qt::Uninitialized);
    // A fixed start value gives the same data every time. It must not be zero, because shifting
    // and xoring zero yields only zeros.
    quint64 x = 0x9E3779B97F4A7C15ull;
    for (qsizetype i = 0; i + 8 <= plain.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        memcpy(plain.data() + i, &x, 8);
    }
    // The last block then holds 4 of its 16 bytes, so both decryptions must drop the padding for
    // the hashes to match.
    plain.append("tail"); // not a whole number of cipher blocks
    const QByteArray expected = QCryptographicHash::hash(plain, QCryptographicHash::Sha1);
    const QString folder = tmp.filePath("backup");
    BackupFixtureOptions options;
    options.password = kPassword;
    options.iterations = 10000;
    QByteArray keybag;
    const QString domain = QStringLiteral("AppDomain-com.kik.chat");
    if (!writeBackupFixture(folder,
            { BackupFixtureEntry::dir(domain, ""), BackupFixtureEntry::dir(domain, "Documents"),
                BackupFixtureEntry::file(domain, "Documents/big.bin", plain) },
            options, &keybag)) {
        std::fprintf(stderr, "could not write the fixture backup\n");
        return 1;
    }
    // Frees the plain data before anything is timed; from here on its hash is enough.
    plain = QByteArray();

    BackupManifest m(folder);
    // These fields are filled by hand from the key bag the fixture returned, and have to be set
    // before unlock uses them.
    m.info.IsEncrypted = true;
    m.info.BackupKeyBag = keybag;
    m.loadManifestMbdbThrow();
    if (!m.unlock(kPassword)) {
        std::fprintf(stderr, "the fixture did not unlock\n");
        return 1;
    }
    // value(0) gives null for an empty list, so a tree of another shape ends in the check below
    // instead of an invalid access.
    const BackupManifest::_FileNode *node = m.root.children.value(0); // Applications
    for (int depth = 0; node && depth < 3; ++depth) // com.kik.chat, Documents, big.bin
        node = node->children.value(0);
    if (!node) {
        std::fprintf(stderr, "the fixture's tree is not as expected\n");
        return 1;
    }
    const QString stored = m.folder.absoluteFilePath(node->record.backupFileName());
    // Needed only for openssl, which takes the bare key; it can be unwrapped only after unlock.
    // The first 4 bytes of the stored field precede the wrapped key and are skipped.
    const QByteArray fileKey = unwrapFileKey(
        m.keybag, node->record.protectionClass, node->record.encryptionKey.bytes.mid(4));

    const QString ours = tmp.filePath("ours.bin");
    double best = -1;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        m.extractFileThrow(node, ours);
        const double s = t.nsecsElapsed() / 1e9;
        best = best < 0 ? s : qMin(best, s);
    }
    // Checked after the loop so hashing is not timed. The runs write to the same path, so this
    // sees the last one's output.
    if (sha1OfFile(ours) != expected) {
        std::fprintf(stderr, "the extracted file differs from the original\n");
        return 1;
    }
    const QString theirs = tmp.filePath("openssl.bin");
    // -K and -iv take hex, so the 32 digits make the 16-byte IV that AES-CBC needs. Unlike the
    // extraction's figure, this one includes starting a process.
    const double reference = timeProgram("openssl",
        { "enc", "-d", "-aes-256-cbc", "-K", QString::fromLatin1(fileKey.toHex()), "-iv",
            QString(32, '0'), "-in", stored, "-out", theirs });
    if (reference > 0 && sha1OfFile(theirs) != expected)
        std::fprintf(stderr, "openssl's output differs from the original\n");
    // A ratio of 0.00 means openssl gave no time; otherwise 0.6 s against 0.5 s prints 1.20.
    std::printf("extract %d MB encrypted: %.3f s (%.0f MB/s); openssl enc -d -aes-256-cbc: %.3f s; "
                "ratio %.2f (target <= 1.5)\n",
        megabytes, best, megabytes / best, reference, reference > 0 ? best / reference : 0.0);

    // Password key derivation, 10,000 iterations of PBKDF2-HMAC-SHA1, 32 bytes.
    const QByteArray salt = "0123456789abcdefghij";
    double kdf = -1;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        const QByteArray key = pbkdf2HmacSha1(kPassword.toUtf8(), salt, 10000, 32);
        const double s = t.nsecsElapsed() / 1e9;
        kdf = kdf < 0 ? s : qMin(kdf, s);
        // A key of another length means the derivation did not do the work being timed.
        if (key.size() != 32)
            return 1;
    }
    // Process start weighs heavily on so short a task, so the ratio is taken against Python
    // instead. If openssl fails, the -1 is printed as -1000.00 ms.
    const double opensslKdf = timeProgram("openssl",
        { "kdf", "-keylen", "32", "-kdfopt", "digest:SHA1", "-kdfopt", "pass:" + kPassword,
            "-kdfopt", "salt:" + QString::fromLatin1(salt), "-kdfopt", "iter:10000", "PBKDF2" });
    QProcess py;
    // The script times only the hashlib call, inside the interpreter, so Python's start-up is left
    // out. It prints its best time in seconds, which is read back from stdout.
    py.start("python3",
        { "-c",
            "import hashlib,time\nbest=1e9\nfor _ in range(3):\n t=time.perf_counter();"
            "hashlib.pbkdf2_hmac('sha1',b'bench-password',b'0123456789abcdefghij',10000,32);"
            "best=min(best,time.perf_counter()-t)\nprint(best)" });
    const double python = py.waitForFinished(60000) && py.exitCode() == 0
        ? py.readAllStandardOutput().trimmed().toDouble()
        : -1;
    std::printf(
        "PBKDF2-HMAC-SHA1 10000 iterations: %.2f ms; openssl kdf (with process start): %.2f ms; "
        "python3 hashlib.pbkdf2_hmac: %.2f ms; ratio to python %.2f\n",
        kdf * 1e3, opensslKdf * 1e3, python * 1e3, python > 0 ? kdf / python : 0.0);
    return 0;
}
