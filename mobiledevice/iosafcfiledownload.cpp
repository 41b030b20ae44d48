#include "iosafcfiledownload.h"

#include "afcclient.h"
#include "jobreporter.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <stdexcept>

namespace {

constexpr int kBufferSize = 131072;

[[noreturn]] void throwText(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// An absolute phone path whose every part is a plain name.
bool isPlainPhonePath(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    const QStringList parts = path.mid(1).split(QLatin1Char('/'));
    for (const QString &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

QString kib(qint64 bytes)
{
    return QLocale().toString(bytes / 1024);
}

} // namespace

IOSAfcFileDownload::IOSAfcFileDownload(JobReporter *ui)
    : ui(ui)
{
}

bool IOSAfcFileDownload::makeFolder(AfcClient &afc, const QString &folder)
{
    if (afc.statThrow(folder).exists()) {
        m_folders.insert(folder);
        return false;
    }
    if (afc.mkdir(folder))
        m_folders.insert(folder);
    return true;
}

void IOSAfcFileDownload::uploadFileThrow(
    AfcClient &afc, const QString &localPath, const QString &remotePath, bool overwrite)
{
    if (ui && ui->cancelled)
        throw -1;
    const QString name = remotePath.section(QLatin1Char('/'), -1);
    if (ui)
        ui->postUpdateProgress(QString(), -1, QStringLiteral("Sending %1").arg(name));
    if (!QFileInfo::exists(localPath) || remotePath.isEmpty())
        return;
    if (!isPlainPhonePath(remotePath))
        throwText(QStringLiteral("IOSAfcFileDownload::uploadFileThrow, can not create %1.")
                      .arg(remotePath));
    if (!overwrite) {
        // A phone file that cannot be looked at is not taken for a missing one and replaced.
        const _AfcFileInfo existing = afc.statThrow(remotePath);
        if (existing.isFile() && existing.size > 0)
            return;
    }
    // The local file is opened first: a file that cannot be read leaves the phone untouched.
    QFile local(localPath);
    if (!local.open(QIODevice::ReadOnly))
        throwText(
            QStringLiteral("IOSAfcFileDownload::uploadFileThrow, can not read %1.").arg(localPath));

    const int slash = int(remotePath.lastIndexOf(QLatin1Char('/')));
    const QString folder = slash > 0 ? remotePath.left(slash) : QStringLiteral("/");
    const bool remembered = m_folders.contains(folder);
    if (!remembered)
        makeFolder(afc, folder);
    AfcFile file;
    bool opened = afc.openWrite(remotePath, &file);
    if (!opened && remembered) {
        // The folder may have gone since it was seen: it is looked at again as a new one is, and
        // the open is retried only when it was missing and made anew.
        m_folders.remove(folder);
        if (makeFolder(afc, folder))
            opened = afc.openWrite(remotePath, &file);
    }
    if (!opened)
        throwText(QStringLiteral("IOSAfcFileDownload::uploadFileThrow, can not create %1.")
                      .arg(remotePath));

    if (buffer.isNull())
        buffer.resize(kBufferSize);
    const QString total = kib(local.size());
    qint64 sent = 0;
    while (!local.atEnd()) {
        const qint64 n = local.read(buffer.data(), buffer.size());
        if (n < 0)
            throwText(QStringLiteral("IOSAfcFileDownload::uploadFileThrow, read %1 error. %2")
                          .arg(localPath, local.errorString()));
        if (n == 0)
            break;
        if (file.write(buffer.constData(), int(n)) != int(n))
            throwText(
                QStringLiteral("IOSAfcFileDownload::uploadFileThrow, write device file %1 error.")
                    .arg(remotePath));
        sent += n;
        if (ui)
            ui->postUpdateProgress(QString(), -1,
                QStringLiteral("Sending %1, %2KB / %3KB").arg(name, kib(sent), total));
    }
    file.close();
    local.close();
}
