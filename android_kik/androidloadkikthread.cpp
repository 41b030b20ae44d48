/*
 * Fetches the messenger's database from a phone into the local work folder on a background thread.
 * On a rooted phone run() first has copies staged in the su folder and pulls them over the shared
 * `session`; if that fails, the reason is shown as tips and an adb backup is unpacked instead.
 * Success needs the database file in the work folder, whichever route ran. Thumbnails follow a
 * root fetch, as they need its open session. Failures travel as std::exception, a cancel as the
 * integer -1 or an early return, and run() alone turns them into the final report.
 */
#include "androidloadkikthread.h"

#include "abfile.h"
#include "adbclient.h"
#include "androidkikdb.h"
#include "androidworkfolder.h"
#include "common.h"
#include "companionapp.h"
#include "jobreporter.h"
#include "simpleprotocol.h"
#include "sucommand.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTcpSocket>
#include <exception>
#include <memory>
#include <stdexcept>

using namespace simpleprotocol;

namespace {

const QString PhoneDatabase = QStringLiteral("/data/data/kik.android/databases/kikDatabase.db");
const QString PhoneThumbs = QStringLiteral("/data/data/kik.android/files/staging/thumbs/");
const QString DatabaseName = QStringLiteral("kikDatabase.db");
const QStringList Companions
    = { QStringLiteral("-journal"), QStringLiteral("-shm"), QStringLiteral("-wal") };

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toStdString());
}

QString backupFailureText()
{
    return QStringLiteral(
        "Can't read Kik data from Android device.<br/><br/>Please check the following:<br/><br/>1 "
        "Don't encrypt your Android device by password or any 3rd party App.<br/><br/>2 You have "
        "installed and verified Kik on Android device.<br/><br/>3 Don't set a desktop backup "
        "password on your phone. <br/>You can click  Settings  -&gt; Developer options  -&gt; "
        "Desktop backup password on your phone to make the password blank.<br/><br/>4 Restart "
        "your Android device.<br/><br/>5 Stop Kik from running on Android device to try "
        "again.<br/>To do this:  Go Settings -&gt; Apps -&gt; Running -&gt; Kik and then tap "
        "Close button.<br/><br/>Error:");
}

using androidworkfolder::ProcessEnder;

} // namespace

AndroidLoadKikThread::AndroidLoadKikThread(
    const AndroidDevice *device, QDir tempDir, bool fetchDb, JobReporter *receiver, QObject *parent)
    : QThread(parent)
    , device(device)
    , tempDir(std::move(tempDir))
    , fetchDb(fetchDb)
    , receiver(receiver)
    , sessionTimeout(companionapp::SessionTimeout)
    , backupProcessWait(90000)
    , backupFileWait(90000)
    , backupPollInterval(500)
{
}

AndroidLoadKikThread::~AndroidLoadKikThread()
{
    // run() uses the members until it returns, so the object must not go before it. wait() does
    // not cancel: a destructor called in mid-job blocks until the job ends by itself.
    wait();
}

QDir AndroidLoadKikThread::workDir() const
{
    return androidworkfolder::workDir(*device);
}

QString AndroidLoadKikThread::phoneCopyPath() const
{
    return androidworkfolder::phoneCopyPath(*device);
}

QString AndroidLoadKikThread::thumbsDir() const
{
    return androidworkfolder::thumbsDir(*device);
}

QString AndroidLoadKikThread::suFolder() const
{
    return suFolderOf(device->storage1);
}

void AndroidLoadKikThread::run()
{
    // checkCancel() and sleepThrow() take no flag as argument; the scope supplies this job's flag
    // for as long as run() lasts.
    CancelScope cancelScope(&receiver->cancelled);
    session = nullptr;
    // Called on each way out. The pointer is cleared after the delete, so a second call does
    // nothing, and the farewell has a limit of one second so that a silent phone can't hold up the
    // end.
    const auto closeSession = [this] {
        if (!session)
            return;
        try {
            sendCommandThrow(session, QStringLiteral("$bye:"), QString(), true, 1000);
        } catch (...) {
            // The session is over either way.
        }
        delete session;
        session = nullptr;
    };
    receiver->postUpdateProgress(tr("IDS_LOADING_ADNROID_KIK_FILES"), 99, QString());
    try {
        bool rootOk = false;
        if (fetchDb) {
            if (device->root) {
                QString message;
                rootOk = copyDbByRootThrow(message);
                if (!rootOk) {
                    receiver->postTipsWait(message);
                    // False means a cancel while the tips were open; the integer goes past the
                    // error report and ends the job quietly.
                    if (!receiver->waitWhileTipsPending(500))
                        throw -1;
                    copyDbByAdbBackupThrow();
                }
            } else {
                copyDbByAdbBackupThrow();
            }
            // The backup route returns on a cancel as well.
            checkCancel();
        }
        // Checked whichever way the copy came: it covers fetchDb false with no earlier copy, and a
        // backup that was unpacked without containing the database.
        if (!QFileInfo(phoneCopyPath()).isFile()) {
            fail(QStringLiteral("Can't read Kik data from Android device. Please make sure you "
                                "have installed and verified Kik on Android device."));
        }
        if (rootOk)
            fetchThumbnailsThrow();
        closeSession();
        receiver->postSucceed(QString());
    } catch (int) {
        closeSession();
    } catch (const std::exception &e) {
        closeSession();
        receiver->postErrorOccurred(QString::fromUtf8(e.what()));
    }
}

// Leaves `session` open whether it succeeds or fails: fetchThumbnailsThrow goes on with it after a
// success, and run() closes it in the end. A cancel is an int, so the handler below lets it
// through to run().
bool AndroidLoadKikThread::copyDbByRootThrow(QString &message)
{
    try {
        const QString su = suFolder();
        if (su.isEmpty())
            fail(tr("IDS_ROOT_MUST_HAVE_EXTENAL_STORAGE"));
        if (!device->wifi)
            AdbClient().forceStop(device->serial, companionapp::messengerPackage());
        const QDir work = workDir();
        if (QFileInfo(work.absoluteFilePath(QStringLiteral("apps/kik.android"))).isDir())
            removeDir(work.absoluteFilePath(QStringLiteral("apps/kik.android/db")));

        const QString url = QStringLiteral("backup://127.0.0.1:%1/download").arg(newSessionPort());
        session = device->connectThrow(url, sessionTimeout);
        // Every line goes out at once: a command that follows an unanswered "$file:" would
        // otherwise wait for the phone's delayed acknowledgement, once per file.
        session->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Over USB adb has stopped the messenger; over WiFi only root can. A live database can
        // be copied torn.
        if (device->wifi)
            su_command(session, QStringLiteral("am force-stop kik.android"));

        // A fresh staging folder: the quoted "*" of a "<su>/*" would not be expanded.
        su_command(session, QStringLiteral("rm -fr %1").arg(shellQuoteThrow(su)));
        su_command(session, QStringLiteral("mkdir -p %1").arg(shellQuoteThrow(su)));

        const QString staged = su + QLatin1Char('/') + DatabaseName;
        // The first copy doubles as the test of the root grant, so a nonzero code is reported as
        // missing authorization.
        if (su_cpfile(session, PhoneDatabase, staged) != 0)
            fail(tr("IDS_ROOT_INVALID_AUTHORIZATION"));
        // A side file the phone has holds rows the database does not (a -wal above all): a copy
        // without it would lose them here and, sent back later, on the phone.
        for (const QString &suffix : Companions) {
            // Asked before the copy, because a phone can lack any of the side files: a failed copy
            // is an error only when the file was there.
            const bool present = su_existsThrow(session, PhoneDatabase + suffix);
            if (su_cpfile(session, PhoneDatabase + suffix, staged + suffix) != 0 && present)
                fail(QStringLiteral("Failed to copy %1 from your root device.")
                         .arg(PhoneDatabase + suffix));
        }

        const QString localDb = phoneCopyPath();
        // The empty suffix puts the database first, then its three side files. The result is not
        // looked at: an empty side file just leaves no local file, and a missing database is
        // caught after the loop.
        for (const QString &suffix : QStringList { QString() } + Companions) {
            downloadFileThrow(staged + suffix, localDb + suffix, true);
            // The staged copies are readable by every app on the phone: gone at once.
            su_command(session, QStringLiteral("rm -f %1").arg(shellQuoteThrow(staged + suffix)));
        }
        if (!QFileInfo(localDb).isFile())
            fail(tr("IDS_ROOT_CANNOT_FETCH_kikDatabase.db"));
        return true;
    } catch (const std::exception &e) {
        // What the phone said is shown as text in the instruction box.
        message = htmlEscape(QString::fromUtf8(e.what())) + QLatin1Char(' ')
            + tr("IDS_ROOT_ROUTINE_FAILED_WILL_TRY_ADBBACKUP");
        return false;
    }
}

// adb writes the archive in a process of its own. Its exit code is not consulted; whether the
// archive can be unpacked decides.
void AndroidLoadKikThread::copyDbByAdbBackupThrow()
{
    // API level 14 is Android 4.0 and is still refused; 15 is the first one accepted.
    if (device->sdk_id <= 14)
        fail(tr("IDS_NOT_SUPPORT_ANDROID_40_BELOW"));
    if (device->wifi)
        fail(tr("IDS_ANDROID_40_ABOVE_USB_MUST"));

    abFile = tempDir.absoluteFilePath(
        QStringLiteral("%1-%2.ab")
            .arg(archiveNameOf(device->uid),
                QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd_hhmmss"))));
    // exists() follows links and is false for a dangling one, hence the second test.
    if (QFileInfo(abFile).exists() || QFileInfo(abFile).isSymLink())
        QFile::remove(abFile);

    receiver->postTipsWait(
        tr("IDS_ADB_BACKUP_TIPS") + QStringLiteral("<br/><img src=\":res/adb_backup.png\" />"));
    {
        AdbClient adb;
        adb.forceStop(device->serial, QStringLiteral("com.android.backupconfirm"));
        adb.forceStop(device->serial, companionapp::messengerPackage());
    }

    QProcess process;
    // Declared after `process`, so it is destroyed first, while the QProcess still exists.
    ProcessEnder ender { process };
    process.start(AdbClient::programName(),
        { QStringLiteral("-s"), device->serial, QStringLiteral("backup"), QStringLiteral("-f"),
            abFile, companionapp::messengerPackage() },
        QIODevice::ReadWrite);
    if (!process.waitForStarted(10000)) {
        fail(QStringLiteral(
            "Adb backup failed. Please stop Kik from running on your Android Phone to try again."));
    }
    QElapsedTimer running;
    running.start();
    while (process.state() != QProcess::NotRunning && running.elapsed() < backupProcessWait) {
        if (receiver->cancelled)
            return;
        // Short slices let a cancel be noticed within about 100 ms. With 89970 of 90000 ms gone
        // the wait is 30; the lower bound of 1 matters because a negative timeout would wait
        // without limit. Running out of time is no error yet: the archive is looked at next.
        process.waitForFinished(
            int(qBound(qint64(1), qint64(backupProcessWait) - running.elapsed(), qint64(100))));
    }

    if (!receiver->waitWhileTipsPending(300))
        return;

    const QDir work = workDir();
    QElapsedTimer polling;
    polling.start();
    for (int attempt = 0;; ++attempt) {
        if (polling.elapsed() >= backupFileWait) {
            QString text = backupFailureText();
            // A file still there at the limit was empty or would not unpack; no file means that
            // adb wrote none.
            if (QFileInfo::exists(abFile)) {
                text += QStringLiteral("ab file data is corrupted.");
                QFile::remove(abFile);
            } else {
                text += QStringLiteral("adb-backup -f %1 failed.").arg(abFile);
            }
            fail(text + QStringLiteral(" attempt=%1").arg(attempt));
        }
        if (receiver->cancelled)
            return;
        const QFileInfo archive(abFile);
        if (archive.isFile() && archive.size() > 0) {
            // What an earlier root fetch left (a -wal above all) must not mix into this copy.
            removeDir(work.absoluteFilePath(QStringLiteral("apps/kik.android/db")));
            try {
                extractAbFileThrow(abFile, work, QStringLiteral("*"));
                return;
            } catch (const std::exception &e) {
                const QString text = QString::fromUtf8(e.what());
                // The text "*" alone stands for "not ready, look again after a pause"; other texts
                // delete the archive and end the route.
                if (text != QLatin1String("*")) {
                    QFile::remove(abFile);
                    fail(text);
                }
            }
        }
        try {
            sleepThrow(backupPollInterval);
        } catch (int) {
            return;
        }
    }
}

// The exchange is "$dload:" with the path, the phone's "$file:" line with the size, then "$block:"
// lines, each with its bytes and answered by ".", and a final "." answered by "$file:". Both sides
// must stay in step, since the same session carries one file after another.
bool AndroidLoadKikThread::downloadFileThrow(
    const QString &remotePath, const QString &localPath, bool force)
{
    const QFileInfo existing(localPath);
    // A link is removed rather than opened, or the data would land in its target. Without force a
    // non-empty file is taken as complete, which is why a failed download must leave no partial
    // file.
    if (existing.exists() || existing.isSymLink()) {
        if (!force && existing.isFile() && existing.size() > 0)
            return true;
        QFile::remove(localPath);
    }
    QDir().mkpath(existing.absolutePath());

    const QString fileName = remotePath.mid(remotePath.lastIndexOf(QLatin1Char('/')) + 1);
    receiver->postUpdateProgress(tr("IDS_DOWNLOADING_FILE_%1").arg(fileName), -1, QString());

    sendCommandThrow(session, QStringLiteral("$dload:"), remotePath, true, NoTimeLimit);
    const QString fileLine = expectCommandThrow(session, QStringLiteral("$file:"), NoTimeLimit);
    // "$file:" is six characters, so "$file:2048,x" gives "2048", and "$file:" alone gives an
    // empty field, which means that no size was announced.
    const QString sizeField = fileLine.mid(6).section(QLatin1Char(','), 0, 0);
    // A file must arrive whole: what was announced is what must come (an app that announces no
    // size is taken at its blocks).
    const bool announced = !sizeField.isEmpty();
    const qint64 size = sizeField.toLongLong();

    QFile file(localPath);
    if (!file.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("create %1 error. %2").arg(localPath, file.errorString()));
    }
    const auto discard = [&file] {
        file.close();
        file.remove();
    };
    try {
        if (receiver->cancelled)
            throw -1;
        QByteArray buffer;
        qint64 received = 0;
        for (;;) {
            const QString line = readCommandThrow(session, NoTimeLimit);
            if (line == QLatin1String(".")) {
                // Answered before the size is checked, so the exchange is complete even when the
                // count turns out wrong.
                sendCommandThrow(session, QStringLiteral("$file:"), QString(), true, NoTimeLimit);
                if (announced && received != size) {
                    fail(QStringLiteral("%1 arrived incomplete: %2 of %3 bytes.")
                             .arg(remotePath)
                             .arg(received)
                             .arg(size));
                }
                file.close();
                if (file.size() == 0) {
                    qDebug("AndroidLoadKikThread::downloadFileThrow, file is empty, %s, rx=%s",
                        qUtf8Printable(remotePath), "");
                    file.remove();
                    return false;
                }
                return true;
            }
            if (!line.startsWith(QLatin1String("$block:"))) {
                throw LocalException(
                    session, QStringLiteral("invalid command(.,$block:), %1").arg(line));
            }
            const qint64 n = readBlockThrow(session, line, buffer, NoTimeLimit);
            // Checked before the bytes are written: with 1000 announced and 900 received, a block
            // of 200 exceeds the remaining 100 and ends the download.
            if (announced && n > size - received) {
                throw LocalException(session,
                    QStringLiteral("%1 is longer than the %2 bytes announced.")
                        .arg(remotePath)
                        .arg(size));
            }
            if (file.write(buffer.constData(), n) != n) {
                fail(QStringLiteral("write file %1 failed. %2").arg(localPath, file.errorString()));
            }
            sendCommandThrow(session, QStringLiteral("."), QString(), true, NoTimeLimit);
            received += n;
            receiver->postUpdateProgress(QString(), -1,
                QStringLiteral("%L1KB / %L2KB").arg(received / 1024).arg(size / 1024));
            if (receiver->cancelled)
                throw -1;
        }
    } catch (const std::exception &e) {
        discard();
        fail(QString::fromUtf8(e.what()));
    } catch (...) {
        discard();
        throw;
    }
}

// Needs the open session and the su folder of a successful root fetch. Each picture is copied by
// root, downloaded and its staged copy deleted before the next one starts. A refused copy or an
// empty file only skips that name, while an exception ends the job.
void AndroidLoadKikThread::fetchThumbnailsThrow()
{
    QStringList names;
    {
        // Read only: the copy stays exactly as the phone had it.
        AndroidKikDb db(workDir(), QString(), AndroidKikDb::OpenMode::ReadOnly);
        names = db.thumbnailNamesThrow();
    }

    const QDir thumbs(thumbsDir());
    const QString su = suFolder();
    QSet<QString> skipped;
    const qsizetype n = names.size();
    for (qsizetype i = 0; i < n; ++i) {
        checkCancel();
        // Counting from i + 1 lets the last name reach 100: of 200 names the first gives 0, the
        // second 1. With an empty list the loop body does not run, so n is no zero divisor.
        receiver->postUpdateProgress(QString(), int((i + 1) * 100 / n), QString());
        const QString &name = names.at(i);
        // The names come from the phone's database: only plain file names become commands
        // and local files.
        if (!isPlainName(name) || hasControlCharacter(name)) {
            skipped.insert(name);
            continue;
        }
        const QString local = thumbs.absoluteFilePath(name);
        const QFileInfo info(local);
        if (info.isFile() && info.size() > 0)
            continue;
        const QString phonePath = PhoneThumbs + name;
        // The digest gives a fixed-length name of hex digits, whatever characters the picture's
        // own name has.
        const QString staged = su + QLatin1Char('/') + md5Hex(phonePath);
        bool fetched = false;
        try {
            if (su_cpfile(session, phonePath, staged) == 0)
                fetched = downloadFileThrow(staged, local, false);
            su_command(session, QStringLiteral("rm -f %1").arg(shellQuoteThrow(staged)));
        } catch (const std::exception &e) {
            // What the phone said is shown as text in the error box.
            fail(htmlEscape(QString::fromUtf8(e.what())));
        }
        if (!fetched)
            skipped.insert(name);
    }
    // A set, so a name listed twice counts once.
    skippedCount = int(skipped.size());
}
