/*
 * Starts the external backup program as a child process and watches it until it ends or is
 * cancelled. runThrow builds the arguments, guesses the run time from the phone's disk use, then
 * polls: each round drains both output channels and emits a progress worked out from the clock,
 * not from anything the tool reports. Cancel flags are looked at between these steps and at every
 * poll. The outcome is judged at the end, from the collected text first and the exit status
 * second. freeDiskSpace is independent of the class.
 */
#include "backup2tool.h"

#include "cftype.h"
#include "devicesession.h"
#include "settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QStorageInfo>
#include <QtDebug>
#include <limits>
#include <stdexcept>

int backup2tool::startTimeoutMs = 60000;
int backup2tool::pollMs = 200;

namespace {

// Appends what the channel has now, keeping the last kOutputCap bytes.
void drain(QByteArray &into, const QByteArray &more)
{
    // Trimming from the front keeps the newest output, so a chatty tool cannot grow the buffer
    // without bound and its final messages survive.
    into.append(more);
    if (into.size() > backup2tool::kOutputCap)
        into.remove(0, into.size() - backup2tool::kOutputCap);
}

// A missing or non-numeric entry counts as 0, which estimateSeconds can still work with.
qint64 integerOf(const CFType &dict, const char *key)
{
    const CFType value = dict.value(QString::fromLatin1(key));
    return value.isNumber() ? value.toInt64(0) : 0;
}

} // namespace

backup2tool::backup2tool(AMDeviceRef device, const QString &udid, const QDir &root, QObject *parent)
    : QObject(parent)
    , m_device(device)
    , m_udid(udid)
    , m_root(root)
{
}

backup2tool::~backup2tool() = default;

// Only sets a flag; the loop in runThrow kills the process at its next poll. Nothing resets the
// flag, so later runs on this object return at once.
void backup2tool::cancel()
{
    m_cancelled = true;
}

bool backup2tool::isCancelled() const
{
    return m_cancelled || (m_externalCancel && *m_externalCancel);
}

qint64 backup2tool::estimateSeconds(qint64 totalBytes, qint64 availableBytes)
{
    // For example, 100 GB in use is 102400 MB, and times 0.03 gives 3072 seconds. An available
    // figure above the total makes this negative and falls to the default of 60.
    const qint64 usedMB = (totalBytes - availableBytes) / 1024 / 1024;
    if (usedMB <= 0)
        return 60;
    // At least 1, because runThrow divides by this value.
    return qMax<qint64>(1, qint64(double(usedMB) * 0.03));
}

qint64 backup2tool::estimateThrowless() const
{
    if (!m_device)
        return 60;
    try {
        const QList<CFType> values = mobiledevice_copy_values_throw(
            m_device, { QString() }, QStringLiteral("com.apple.disk_usage"));
        if (values.isEmpty() || !values.first().isDictionary())
            return 60;
        return estimateSeconds(integerOf(values.first(), "TotalDataCapacity"),
            integerOf(values.first(), "AmountDataAvailable"));
    } catch (...) {
        // The estimate only drives the progress display, so a failed query must not stop the
        // backup or restore itself.
        return 60;
    }
}

QStringList backup2tool::arguments(int op) const
{
    const QString root = QDir::toNativeSeparators(m_root.absolutePath());
    QStringList args { QStringLiteral("-u"), m_udid };
    switch (op) {
    case 0:
        return args << QStringLiteral("--backup") << QStringLiteral("--target") << m_udid
                    << QStringLiteral("--root") << root;
    case 1:
        return args << QStringLiteral("--restore") << QStringLiteral("--target") << m_udid
                    << QStringLiteral("--root") << root << QStringLiteral("--source") << m_udid;
    // The empty list is what runThrow recognises as an unknown operation.
    default:
        return {};
    }
}

QString backup2tool::toolPath()
{
    const QString configured = Settings::backupTool();
    if (!configured.isEmpty())
        return configured;
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("AppleMobileBackup"));
}

void backup2tool::runThrow(const backup2tool_op &op)
{
    m_progress = 0;
    // A cancel that came before the run is kept: the run then starts nothing.
    if (isCancelled())
        return;
    const QStringList args = arguments(op.op);
    if (args.isEmpty())
        throw std::runtime_error("unknown backup2tool_op.");
    const qint64 expected = estimateThrowless();
    // A cancel may have arrived while the phone was being queried.
    if (isCancelled())
        return;

    QProcess process;
    process.setInputChannelMode(QProcess::ManagedInputChannel);
    process.start(toolPath(), args, QIODevice::ReadOnly);
    if (!process.waitForStarted(startTimeoutMs))
        throw std::runtime_error("can not start AppleMobileBackup process.");

    QByteArray out;
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (isCancelled()) {
            process.kill();
            process.waitForFinished(5000);
            qDebug() << "backup tool cancelled";
            return;
        }
        // waitForFinished also returns false when the process has already ended, so the state is
        // checked too; otherwise the loop might never see the end.
        const bool finished = process.waitForFinished(pollMs) || process.state() == QProcess::NotRunning;
        // Read before the break, so that what the tool wrote just before ending is kept as well.
        drain(err, process.readAllStandardError());
        drain(out, process.readAllStandardOutput());
        if (finished)
            break;
        const qint64 elapsed = clock.elapsed() / 1000;
        // With 60 seconds expected, 30 elapsed give 49.5; past 60 the value stays at 99 until the
        // tool really ends.
        m_progress = qMin(99.0, 99.0 * double(elapsed) / double(expected));
        emit update(m_progress, QString(), QStringLiteral("%1 seconds passed").arg(elapsed));
    }

    QByteArray joined = err + '\n' + out;
    const qsizetype zero = joined.indexOf('\0');
    if (zero >= 0)
        joined.truncate(zero);
    const QString text = QString::fromLatin1(joined);
    qDebug().noquote() << "backup tool output:" << text;
    // Checked before the exit status: a run that exits with 0 still fails when its output holds
    // this word.
    if (text.contains(QLatin1String("error"), Qt::CaseInsensitive))
        throw std::runtime_error(text.toUtf8().toStdString());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (!text.trimmed().isEmpty())
            throw std::runtime_error(text.toUtf8().toStdString());
        throw std::runtime_error(QStringLiteral("AppleMobileBackup exited with code %1.")
                                     .arg(process.exitCode())
                                     .toUtf8()
                                     .toStdString());
    }
}

quint64 freeDiskSpace(const QDir &dir)
{
    // The largest value stands for unknown, so a comparison against the space needed does not
    // report a full disk.
    if (!dir.exists())
        return std::numeric_limits<quint64>::max();
    const QStorageInfo volume(dir.absolutePath());
    if (!volume.isValid() || !volume.isReady() || volume.bytesAvailable() < 0)
        return std::numeric_limits<quint64>::max();
    return quint64(volume.bytesAvailable());
}
