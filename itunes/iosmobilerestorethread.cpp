#include "iosmobilerestorethread.h"

#include "backup2tool.h"
#include "common.h"
#include "iosmobilebackupthread.h"
#include "settings.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtDebug>
#include <exception>
#include <filesystem>
#include <system_error>

namespace {

// The maker's help page on turning Find My iPhone off, under the web host setting.
constexpr char kFindMyIPhoneHelpPage[] = "/help/disable-find-my-iphone.html";

// Puts the backup's Info.plist back from where the job kept it. The name is replaced in one
// step: after a killed run the backup tool may have left its own copy under the name.
void putBack(const QString &aside, const QString &info)
{
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(aside).toStdString()),
        std::filesystem::path(QFile::encodeName(info).toStdString()), error);
    if (error)
        qWarning() << "can not put the backup's Info.plist back:" << error.message().c_str();
}

} // namespace

IOSMobileRestoreThread::IOSMobileRestoreThread(
    const IOSDevice &device, const QDir &backupRoot, JobReporter *ui, QObject *parent)
    : IOSBackupToolThread(device, backupRoot, ui, parent)
{
}

QString IOSMobileRestoreThread::mapRestoreError(const QString &message)
{
    QString m = message;
    m.replace(QLatin1Char('<'), QLatin1String("&lt;")).replace(QLatin1Char('>'), QLatin1String("&gt;"));
    if (m.contains(QLatin1String("Find My iPhone must be disabled"), Qt::CaseInsensitive)) {
        return QStringLiteral("Please follow <a href=\"%1\"> this tutorial</a> to disable \"Find my "
                              "iPhone\" first and then restart your iPhone to try again.<br/><br/>")
            .arg(htmlAttributeEscape(Settings::webHost() + QLatin1String(kFindMyIPhoneHelpPage)));
    }
    static const QRegularExpression space(
        QStringLiteral("Insufficient free disk space on device to restore \\((\\d+) [^\\d]+ (\\d+)\\)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = space.match(m);
    bool isNumber = false;
    const qint64 required = match.hasMatch() ? match.captured(2).toLongLong(&isNumber) : 0;
    if (isNumber) {
        const double gb = double(required) / 1024 / 1024 / 1024;
        // One significant digit, but never in exponent form ("2e+01" for 15 GB).
        const QString amount = gb < 9.5 ? QString::number(gb, 'g', 1) : QString::number(gb, 'f', 0);
        return QStringLiteral("%1 GB free disk space on your device is required restore data.  "
                              "Please remove some camera roll videos from your device to computer to "
                              "free up disk space first and then try again.")
            .arg(amount);
    }
    // The rest is the backup job's mapping; escaping twice would show "&amp;lt;".
    return IOSMobileBackupThread::mapConnectionError(message);
}

void IOSMobileRestoreThread::run()
{
    ui->postUpdateProgress(QStringLiteral("Transferring data to Device..."), 0, QString());
    // The UDID names the backup folder whose Info.plist is moved: never join an unchecked one.
    if (!isBackupUdid(device.udid)) {
        ui->postErrorOccurred(invalidUdidText());
        return;
    }
    const QString info = QDir(backupRoot.filePath(device.udid)).filePath(QStringLiteral("Info.plist"));
    const QString aside
        = info + QLatin1Char('-') + QString::number(QDateTime::currentMSecsSinceEpoch());
    // A missing Info.plist is no error: the tool then judges the backup without it.
    const bool moved = QFileInfo(info).isFile() && QFile::rename(info, aside);
    try {
        backup2tool_op op;
        op.op = 1;
        tool->runThrow(op);
        if (moved)
            putBack(aside, info);
        // A cancelled run returns normally too; the dialog has already closed as failed.
        if (!ui->cancelled)
            ui->postSucceed(QString());
    } catch (const std::exception &e) {
        if (moved)
            putBack(aside, info);
        ui->postErrorOccurred(mapRestoreError(QString::fromUtf8(e.what())));
    }
}
