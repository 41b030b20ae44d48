#include "backupmanifest.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mbedtls/platform_util.h>
#include <stdexcept>

namespace {

constexpr int kChunk = 8192;

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// The AES context of one extraction, wiped whatever way the call ends.
struct AesContext
{
    AesContext() { mbedtls_aes_init(&ctx); }
    ~AesContext() { mbedtls_aes_free(&ctx); }
    mbedtls_aes_context ctx;
};

struct WipedKey
{
    ~WipedKey() { wipeBytes(bytes); }
    QByteArray bytes;
};

} // namespace

void BackupManifest::extractFileThrow(
    const _FileNode *node, const QString &destPath, int userData, ExtractProgressFn progress)
{
    const MbdbRecord &record = node->record;
    const QString name = record.backupFileName();
    const QString sourcePath = folder.absoluteFilePath(name);

    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        fail(QStringLiteral("can not open %1. %2").arg(sourcePath, source.errorString()));

    const QFileInfo destInfo(destPath);
    QDir().mkpath(destInfo.absolutePath());
    // Written beside the destination and renamed over it only when complete, so a failure
    // leaves no cut file. Not synced to disk: these are copies that can be extracted again.
    QTemporaryFile dest(destInfo.absolutePath() + QStringLiteral("/.") + destInfo.fileName()
        + QStringLiteral(".XXXXXX"));
    if (!dest.open())
        fail(QStringLiteral("can not create %1. %2").arg(destPath, dest.errorString()));

    const qint64 total = source.size();
    WipedKey key;
    if (info.IsEncrypted)
        key.bytes
            = unwrapFileKey(keybag, record.protectionClass, record.encryptionKey.bytes.mid(4));
    // A file that carries a key which does not unwrap would come out as ciphertext: refused.
    // Files stored without a key are copied as they are.
    if (info.IsEncrypted && key.bytes.isEmpty() && record.encryptionKey.bytes.size() > 4)
        fail(QStringLiteral("%1 can not be decrypted.").arg(destPath));

    auto writeThrow = [&](const char *data, qint64 n) {
        if (n > 0 && dest.write(data, n) != n)
            fail(QStringLiteral("can not write %1. %2").arg(destPath, dest.errorString()));
    };

    QByteArray buffer(kChunk, Qt::Uninitialized);
    AesContext aes;
    unsigned char iv[16] = {};
    const bool decrypt = !key.bytes.isEmpty();
    if (decrypt && !aesSetDecryptKey(aes.ctx, key.bytes))
        fail(QStringLiteral("%1, POLARSSL_ERR_AES_INVALID_KEY_LENGTH.").arg(name));

    qint64 done = 0;
    const quint64 size = record.size;
    while (!source.atEnd()) {
        const qint64 n = source.read(buffer.data(), kChunk);
        if (n <= 0) // a device error in mid-file: stop rather than spin on it
            fail(QStringLiteral("can not read %1. %2").arg(sourcePath, source.errorString()));
        const qint64 before = done;
        done += n;
        if (decrypt) {
            QByteArray plain = aesCbcDecrypt(aes.ctx, buffer.constData(), int(n), iv);
            if (plain.isEmpty())
                fail(QStringLiteral("%1, POLARSSL_ERR_AES_INVALID_INPUT_LENGTH.").arg(name));
            // Only the recorded size is the file; what lies beyond it is the cipher's padding.
            const qint64 room
                = quint64(before) >= size ? 0 : qint64(qMin<quint64>(size - before, quint64(n)));
            writeThrow(plain.constData(), room);
            mbedtls_platform_zeroize(plain.data(), size_t(plain.size()));
        } else {
            writeThrow(buffer.constData(), n);
        }
        if (progress)
            progress(total, done, userData);
    }
    mbedtls_platform_zeroize(iv, sizeof iv);
    // A stored file shorter than its record is a cut copy, encrypted or not: keep nothing of it.
    if (quint64(done) < size)
        fail(QStringLiteral("%1 is shorter than its recorded size.").arg(name));

    if (!dest.flush())
        fail(QStringLiteral("can not write %1. %2").arg(destPath, dest.errorString()));
    dest.close();
    if (std::rename(
            QFile::encodeName(dest.fileName()).constData(), QFile::encodeName(destPath).constData())
        != 0)
        fail(QStringLiteral("can not create %1. %2")
                 .arg(destPath, QString::fromLocal8Bit(std::strerror(errno))));
    dest.setAutoRemove(false);

    QFile written(destPath);
    if (written.open(QIODevice::ReadOnly)) {
        const QDateTime when = QDateTime::fromSecsSinceEpoch(record.mtime, Qt::UTC);
        written.setFileTime(when, QFileDevice::FileAccessTime);
        written.setFileTime(when, QFileDevice::FileModificationTime);
    }
}
