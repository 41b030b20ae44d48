#include "iosloadkikmessagesthread.h"

#include "sqlite_qt.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtDebug>
#include <exception>
#include <stdexcept>

namespace {

const char *const kDbFiles[]
    = { "kik.sqlite", "kik.sqlite-shm", "kik.sqlite-wal", "kik.sqlite-journal" };
const char *const kMediaFolders[] = { "profpix", "attachments", "content_manager" };

// The copy of a database the messenger left in the middle of a change (its "-journal" beside it
// holds the pages the change overwrote) becomes the database the messenger sees when it next
// opens the file: SQLite rolls a hot journal back on the first read of a connection that may
// write. Some journals it cannot use SQLite reports (a page size that does not fit the file);
// one whose header or a record is torn it drops without a word, leaving the half-written pages,
// which only the file's own consistency gives away: so the copy is checked whole. Only a hot
// journal (its first byte not zero) is played back and checked: a messenger that keeps its
// journal between changes zeroes its header once a change is done, and SQLite then ignores it,
// so the file alone is the database the messenger sees, even where its check would name pages
// that no row uses.
void playBackJournalThrow(const QString &dbPath)
{
    QString reason;
    try {
        Sqlite3DB db;
        db.openThrow(dbPath, SQLITE_OPEN_READWRITE);
        db.executeThrow("PRAGMA schema_version");
        // The first fault found is enough to name.
        Sqlite3Cursor check = db.queryThrow("PRAGMA integrity_check(1)");
        if (!check.moveNext()) {
            reason = QStringLiteral("the database check gave no answer");
        } else if (const QString answer = check.getText(QStringLiteral("integrity_check"));
                   answer != QLatin1String("ok")) {
            QStringList lines = answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            lines.removeIf([](const QString &l) { return l.startsWith(QLatin1String("***")); });
            reason = QStringLiteral("the database is inconsistent (%1)")
                         .arg(lines.join(QStringLiteral("; ")));
        }
    } catch (const std::exception &e) {
        reason = QString::fromUtf8(e.what());
    }
    if (!reason.isEmpty())
        throw std::runtime_error(
            QStringLiteral("Kik on your iPhone stopped in the middle of saving messages, and the "
                           "journal it keeps to undo that cannot be played back: %1. Nothing on "
                           "the iPhone was changed.")
                .arg(reason)
                .toUtf8()
                .toStdString());
}

// Whether the copied journal, which holds bytes, is hot as SQLite judges it: its first byte is
// not zero. A journal that cannot be read is an error, never taken for one that is not hot.
bool isHotJournalThrow(const QString &journalPath)
{
    QFile journal(journalPath);
    char first = 0;
    if (!journal.open(QIODevice::ReadOnly) || journal.read(&first, 1) != 1)
        throw std::runtime_error(
            QStringLiteral("The copy of the journal of Kik's messages from your iPhone cannot be "
                           "read: %1. Nothing on the iPhone was changed.")
                .arg(journal.errorString())
                .toUtf8()
                .toStdString());
    return first != 0;
}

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
        const QString copy = documents.filePath(QStringLiteral("kik.sqlite"));
        if (QFileInfo(copy).size() <= 0) {
            throw std::runtime_error("Failded to load messages, please reinstall and verify Kik on "
                                     "your iPhone to try again.");
        }
        // Played back in the copy only: the phone's files stay as they are.
        const QString journal = copy + QStringLiteral("-journal");
        if (QFileInfo(journal).size() > 0) {
            try {
                if (isHotJournalThrow(journal))
                    playBackJournalThrow(copy);
            } catch (const std::exception &) {
                // A half-written copy is never left for a later read or transfer.
                for (const char *name : kDbFiles)
                    QFile::remove(documents.filePath(QString::fromLatin1(name)));
                throw;
            }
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
