#include "iosloadkikmessagesthread.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>
#include <exception>
#include <stdexcept>

namespace {

const char *const kDbFiles[] = { "kik.sqlite", "kik.sqlite-shm", "kik.sqlite-wal" };
const char *const kMediaFolders[] = { "profpix", "attachments", "content_manager" };

} // namespace

IOSLoadKikMessagesThread::IOSLoadKikMessagesThread(
    const IOSDevice &device, JobReporter *ui, QObject *parent)
    : QThread(parent)
    , device(device)
    , ui(ui)
    , afc(device.device)
{
    if (IOSDevice::isValidUdid(device.udid)) {
        downloader = std::make_unique<IOSAfcCachedDownload>(
            device.cacheDir().filePath(QStringLiteral("com.kik.manifest.db")), ui);
    }
}

IOSLoadKikMessagesThread::~IOSLoadKikMessagesThread()
{
    downloader.reset();
    afc.close();
}

void IOSLoadKikMessagesThread::run()
{
    ui->postUpdateProgress(
        QCoreApplication::translate("IOSLoadKikMessagesThread", "IDS_LOADING_IOS_KIK"), 99, QString());
    if (!downloader) {
        ui->postErrorOccurred(QStringLiteral("The iPhone reported an invalid device identifier."));
        return;
    }
    dir = QDir(device.kikCacheDir());
    const QDir documents(dir.filePath(QStringLiteral("Documents")));
    documents.mkpath(QStringLiteral("."));
    // A stale copy of the database never survives a load, however it ends.
    for (const char *name : kDbFiles)
        QFile::remove(documents.filePath(QString::fromLatin1(name)));

    try {
        afc.startThrow(QStringLiteral("com.kik.chat"));
    } catch (const std::exception &e) {
        qDebug() << "house_arrest refused, loading through a backup:" << e.what();
        needBackup = true;
        ui->postSucceed(QString());
        return;
    }

    try {
        // Only the phone's "not found" means a file is absent: a database copied without a side
        // file it has would lack the messages that are only there.
        for (const char *name : kDbFiles) {
            const QString file = QString::fromLatin1(name);
            downloader->downloadFileThrow(afc, afc.statThrow(QStringLiteral("/Documents/") + file),
                documents.filePath(file), false);
        }
        if (QFileInfo(documents.filePath(QStringLiteral("kik.sqlite"))).size() <= 0) {
            throw std::runtime_error("Failded to load messages, please reinstall and verify Kik on "
                                     "your iPhone to try again.");
        }
        for (const char *name : kMediaFolders) {
            downloader->downloadDirThrow(afc,
                afc.statThrow(QStringLiteral("/Documents/") + QString::fromLatin1(name)), documents,
                true);
        }
        ui->postSucceed(QString());
    } catch (int) {
        // Cancelled: the dialog has closed already.
    } catch (const std::exception &e) {
        ui->postErrorOccurred(QString::fromUtf8(e.what()));
    }
}
