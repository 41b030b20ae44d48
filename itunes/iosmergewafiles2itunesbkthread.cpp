#include "iosmergewafiles2itunesbkthread.h"

#include "backupmanifest.h"
#include "backuprecords.h"
#include "jobreporter.h"
#include "mbdb.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QtDebug>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

constexpr qint64 kChunk = 1024 * 1024;

const char kEncrypted[] = "Failed to export messages to iTunes backup because your current "
                          "iTunes backup is encrypted.";

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Replaces an existing file at `to` in one step.
bool renameOver(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData())
        == 0;
}

bool existsOrLink(const QString &path)
{
    const QFileInfo info(path);
    return info.isSymLink() || info.exists(); // one lstat answers both for a plain file
}

// A path whose every component is a name: records made for "a//b" or "a/../b" would describe
// folders the phone does not have.
bool hasOnlyNames(const QString &relativePath)
{
    for (const QString &part : relativePath.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// The copies of one merge, each in a temporary file beside the backup file it is to create or
// replace. Until the commit the backup folder gains only these temporary files; an object
// destroyed without a commit removes them.
class StagedCopies
{
public:
    StagedCopies() = default;
    StagedCopies(const StagedCopies &) = delete;
    StagedCopies &operator=(const StagedCopies &) = delete;
    ~StagedCopies()
    {
        for (const Copy &c : std::as_const(m_copies))
            QFile::remove(c.temp);
    }

    bool has(const QString &target) const { return m_index.contains(target); }

    // Copies source into a new temporary file for target (with the permissions of any new file
    // of the program); an earlier copy for the same target is dropped. Returns the
    // temporary file's path and sets sha1 to the SHA-1 of what was copied. Throws
    // "can not write <target>. <reason>".
    QString stageThrow(const QString &source, const QString &target, QByteArray &sha1)
    {
        const QFileInfo info(target);
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            fail(QStringLiteral("can not write %1. %2").arg(target, in.errorString()));
        // A name of this merge's own, made with O_EXCL: never one that was already there.
        const QString temp = info.absolutePath() + QStringLiteral("/.") + info.fileName()
            + QLatin1Char('.') + m_token + QString::number(++m_serial);
        QFile out(temp);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            fail(QStringLiteral("can not write %1. %2").arg(target, out.errorString()));
        auto failRemoving = [&](const QString &reason) {
            out.close();
            QFile::remove(temp);
            fail(QStringLiteral("can not write %1. %2").arg(target, reason));
        };
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (;;) {
            const qint64 n = in.read(m_buffer.data(), kChunk);
            if (n < 0)
                failRemoving(in.errorString());
            if (n == 0)
                break;
            if (out.write(m_buffer.constData(), n) != n)
                failRemoving(out.errorString());
            hash.addData(QByteArrayView(m_buffer.constData(), n));
        }
        if (!out.flush())
            failRemoving(out.errorString());
        out.close();
        sha1 = hash.result();

        const auto it = m_index.constFind(target);
        if (it != m_index.constEnd()) {
            QFile::remove(m_copies[*it].temp);
            m_copies[*it].temp = temp;
        } else {
            m_index.insert(target, m_copies.size());
            m_copies.append({ temp, target });
        }
        return temp;
    }

    // Renames every copy over its target, then calls last (which puts Manifest.mbdb in place
    // and throws when it cannot). When a rename or last fails, the replaced files are put back,
    // the new ones removed, and the failure is thrown: "can not overwrite <target>" for a copy.
    void commitThrow(const std::function<void()> &last)
    {
        struct Done
        {
            QString target;
            QString aside; // the former file, kept until the merge is complete
        };
        QList<Done> done;
        auto rollBack = [&done] {
            for (auto d = done.crbegin(); d != done.crend(); ++d) {
                const bool restored
                    = d->aside.isEmpty() ? QFile::remove(d->target) : renameOver(d->aside, d->target);
                if (!restored)
                    qWarning("IOSMergeWAFiles2iTunesBKThread: %s could not be restored.",
                        qUtf8Printable(d->target));
            }
        };

        for (const Copy &c : std::as_const(m_copies)) {
            QString aside;
            if (existsOrLink(c.target)) {
                aside = c.temp + QStringLiteral(".old");
                if (existsOrLink(aside) || !renameOver(c.target, aside)) {
                    const QString reason = systemError();
                    rollBack();
                    fail(QStringLiteral("can not overwrite %1. %2").arg(c.target, reason));
                }
            }
            if (!renameOver(c.temp, c.target)) {
                const QString reason = systemError();
                if (!aside.isEmpty())
                    renameOver(aside, c.target);
                rollBack();
                fail(QStringLiteral("can not overwrite %1. %2").arg(c.target, reason));
            }
            done.append({ c.target, aside });
        }
        try {
            last();
        } catch (...) {
            rollBack();
            throw;
        }
        for (const Done &d : std::as_const(done)) {
            if (!d.aside.isEmpty())
                QFile::remove(d.aside);
        }
        m_copies.clear();
        m_index.clear();
    }

private:
    struct Copy
    {
        QString temp;
        QString target;
    };
    QList<Copy> m_copies;
    QHash<QString, qsizetype> m_index;
    QByteArray m_buffer { kChunk, Qt::Uninitialized };
    const QString m_token
        = QString::number(QRandomGenerator::global()->generate64(), 36) + QLatin1Char('-');
    int m_serial = 0;
};

} // namespace

IOSMergeWAFiles2iTunesBKThread::IOSMergeWAFiles2iTunesBKThread(BackupManifest *manifest,
    const QList<_FileItem> &files, JobReporter *ui, QObject *parent)
    : QThread(parent)
    , manifest(manifest)
    , files(files)
    , ui(ui)
{
}

IOSMergeWAFiles2iTunesBKThread::~IOSMergeWAFiles2iTunesBKThread() = default;

void IOSMergeWAFiles2iTunesBKThread::run()
{
    ui->postUpdateProgress(QStringLiteral("Transferring files..."), 0, QString());
    try {
        mergeThrow();
        ui->postSucceed(QString());
    } catch (const std::exception &e) {
        ui->postErrorOccurred(QString::fromUtf8(e.what()));
    } catch (int) {
        // Cancelled: the dialog has already closed and the backup is as it was.
    }
}

void IOSMergeWAFiles2iTunesBKThread::mergeThrow()
{
    // Plain copies in an encrypted backup would be files the phone cannot read back.
    if (manifest->info.IsEncrypted)
        fail(QString::fromLatin1(kEncrypted));

    const QDir &folder = manifest->folder;
    const QString mbdbPath = folder.absoluteFilePath(QStringLiteral("Manifest.mbdb"));
    QHash<QString, MbdbRecord> records;
    try {
        records = readMbdbThrow(mbdbPath);
    } catch (const std::runtime_error &e) {
        fail(QStringLiteral("can not read %1. %2").arg(mbdbPath, QString::fromUtf8(e.what())));
    }
    for (const MbdbRecord &r : std::as_const(records)) {
        if (r.encryptionKey.hasBytes())
            fail(QString::fromLatin1(kEncrypted));
    }

    qint32 lastInode = largestInode(records);
    StagedCopies staged;
    const qsizetype n = files.size();
    qsizetype i = 0;
    for (const _FileItem &item : std::as_const(files)) {
        if (ui->cancelled)
            throw -1;
        ++i;
        ui->postUpdateProgress(QString(), int(double(i) / double(n) * 100.0),
            QStringLiteral("File: %1").arg(QFileInfo(QLatin1Char('/') + item.relativePath).fileName()));
        if (item.relativePath.isEmpty() || item.localPath.isEmpty())
            continue;
        if (!hasOnlyNames(item.relativePath)) {
            qWarning("IOSMergeWAFiles2iTunesBKThread: %s refused: its path has an empty, \".\" or "
                     "\"..\" component.",
                qUtf8Printable(item.relativePath));
            continue;
        }
        const QString target = folder.absoluteFilePath(hashName(item.domain, item.relativePath));
        if (!QFileInfo(item.localPath).isFile())
            continue;
        if (staged.has(target) || existsOrLink(target)) {
            if (!item.overwrite) {
                qDebug("IOSMergeWAFiles2iTunesBKThread: %s exists.", qUtf8Printable(item.relativePath));
                continue;
            }
            // Only a file (or a link, which the rename replaces) can give way to the copy.
            if (!staged.has(target) && QFileInfo(target).isDir())
                fail(QStringLiteral("can not overwrite %1").arg(target));
        }
        QByteArray sha1;
        const QString copy = staged.stageThrow(item.localPath, target, sha1);
        qDebug("IOSMergeWAFiles2iTunesBKThread: %s ==> %s", qUtf8Printable(item.relativePath),
            qUtf8Printable(target));
        addNewFileRecords(records, copy, item.domain, item.relativePath, sha1, lastInode);
    }
    // A cancel after the last item still leaves the backup untouched.
    if (ui->cancelled)
        throw -1;

    QList<MbdbRecord> list = records.values();
    sortMbdbRecords(list);
    QSaveFile out(mbdbPath);
    if (!out.open(QIODevice::WriteOnly))
        fail(QStringLiteral("can not write %1. %2").arg(mbdbPath, out.errorString()));
    try {
        writeMbdbThrow(list, out);
    } catch (const std::runtime_error &e) {
        fail(QStringLiteral("can not write %1. %2").arg(mbdbPath, QString::fromUtf8(e.what())));
    }
    staged.commitThrow([&] {
        if (!out.commit())
            fail(QStringLiteral("can not write %1. %2").arg(mbdbPath, out.errorString()));
    });
}
