/*
 * Runs adb once per command, waits for it to end and judges the outcome by the text it printed.
 * The command methods build an argument list and hand it to execute, whose throwOnError flag
 * decides whether trouble comes back as an exception or as ordinary text. Methods that run it
 * leniently search that text themselves or ignore it. Nothing is kept between calls, so no order
 * of calls is required here.
 */
#include "adbclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <stdexcept>

namespace {

const char RunFailed[] = "run adb failed.";

QString latin1Text(const QByteArray &bytes)
{
    const qsizetype end = bytes.indexOf('\0');
    return QString::fromLatin1(end < 0 ? bytes : bytes.left(end));
}

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// What may be handed to the phone's shell as one word without quoting.
bool isShellWord(const QString &word)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_./:=@%+,-]+$"));
    return safe.match(word).hasMatch();
}

bool allShellWords(const QStringList &words)
{
    for (const QString &w : words) {
        if (!isShellWord(w)) {
            qWarning("adb: refusing a shell argument with unsafe characters");
            return false;
        }
    }
    return true;
}

// The pair is listed first so that a carriage return with line feed counts as one break rather
// than two with an empty line between them.
QStringList lines(const QString &text)
{
    return text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
}

// The word must fill a line of its own: " success " counts, "Success: done" does not.
bool hasSuccessLine(const QString &output)
{
    for (const QString &line : lines(output)) {
        if (line.trimmed().compare(QLatin1String("Success"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

QString AdbClient::programName()
{
    // The application's folder is known only while an application object exists; without one the
    // plain name is used.
    if (QCoreApplication::instance()) {
        const QFileInfo beside(QDir(QCoreApplication::applicationDirPath()).filePath("adb"));
        if (beside.isFile() && beside.isExecutable())
            return beside.absoluteFilePath();
    }
    return QStringLiteral("adb");
}

QString AdbClient::execute(const QStringList &args, bool throwOnError, int timeoutMs)
{
    QProcess process;
    process.start(programName(), args, QIODevice::ReadWrite);
    if (!process.waitForStarted(10000)) {
        if (throwOnError)
            fail(QLatin1String(RunFailed));
        return QLatin1String(RunFailed);
    }
    // waitForFinished also returns false when the process has already ended, so the state tells a
    // real timeout from that case.
    if (!process.waitForFinished(timeoutMs) && process.state() != QProcess::NotRunning) {
        process.kill();
        // Gives the killed process up to five seconds to go away before its QProcess is destroyed.
        process.waitForFinished(5000);
        // Three significant digits: 1500 ms reads as "1.5" and 60000 ms as "60".
        const QString text = QStringLiteral("adb did not answer within %1 seconds.")
                                 .arg(timeoutMs / 1000.0, 0, 'g', 3);
        if (throwOnError)
            fail(text);
        return text;
    }
    const QString err = latin1Text(process.readAllStandardError());
    const QString out = latin1Text(process.readAllStandardOutput());
    // Any text on standard error counts as trouble, even if adb also printed a result.
    if (err.isEmpty())
        return out;
    if (throwOnError)
        fail(err);
    return err + QLatin1Char('\n') + out;
}

void AdbClient::killServer(int timeoutMs)
{
    execute({ QStringLiteral("kill-server") }, false, timeoutMs);
}

void AdbClient::forwardThrow(const QString &serial, int localPort, int remotePort)
{
    execute({ QStringLiteral("-s"), serial, QStringLiteral("forward"),
                QStringLiteral("tcp:%1").arg(localPort), QStringLiteral("tcp:%1").arg(remotePort) },
        true);
}

QString AdbClient::logcat(const QString &serial)
{
    return execute({ QStringLiteral("-s"), serial, QStringLiteral("shell"),
                       QStringLiteral("logcat"), QStringLiteral("-d") },
        false);
}

void AdbClient::forceStop(const QString &serial, const QString &package)
{
    // An unsuitable name ends the call quietly with only the logged warning, as this method
    // reports nothing to its caller.
    if (!allShellWords({ package }))
        return;
    execute({ QStringLiteral("-s"), serial, QStringLiteral("shell"), QStringLiteral("am"),
                QStringLiteral("force-stop"), package },
        false);
}

QList<AdbDevice> AdbClient::devicesThrow(int timeoutMs)
{
    return parseDeviceList(execute({ QStringLiteral("devices") }, true, timeoutMs));
}

QList<AdbDevice> AdbClient::parseDeviceList(const QString &output)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QList<AdbDevice> devices;
    bool inList = false;
    for (const QString &raw : lines(output)) {
        const QString line = raw.trimmed();
        // Skips whatever precedes the header, and the header line itself. After it, a line "ABC123
        // device" gives the serial ABC123 and the state "device".
        if (!inList) {
            inList
                = line.compare(QLatin1String("List of devices attached"), Qt::CaseInsensitive) == 0;
            continue;
        }
        const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
        if (fields.size() < 2)
            continue;
        AdbDevice device;
        device.line = line;
        device.serial = fields.at(0);
        device.state = fields.at(1);
        devices.append(device);
    }
    return devices;
}

// Runs leniently: an error text has no line starting with "package:", so a failed run normally
// yields an empty set. Callers cannot tell that from a phone that listed nothing.
QSet<QString> AdbClient::packages(const QString &serial)
{
    QSet<QString> names;
    const QString output = execute({ QStringLiteral("-s"), serial, QStringLiteral("shell"),
                                       QStringLiteral("pm"), QStringLiteral("-l") },
        false);
    for (const QString &raw : lines(output)) {
        const QString line = raw.trimmed();
        // The prefix is eight characters long, so "package:com.x" is stored as "com.x".
        if (line.startsWith(QLatin1String("package:")))
            names.insert(line.mid(8).trimmed());
    }
    return names;
}

void AdbClient::installThrow(const QString &serial, const QString &apkPath)
{
    // Lenient, because a throwing run would stop at any text on standard error before the success
    // line could be looked for.
    const QString output
        = execute({ QStringLiteral("-s"), serial, QStringLiteral("install"), apkPath }, false);
    if (!hasSuccessLine(output))
        fail(output);
}

void AdbClient::uninstallThrow(const QString &serial, const QString &package)
{
    const QString output
        = execute({ QStringLiteral("-s"), serial, QStringLiteral("uninstall"), package }, true);
    if (!hasSuccessLine(output))
        fail(output);
}

void AdbClient::activityManagerThrow(const QString &serial, const QString &command,
    const QString &component, const QString &action, const QString &data,
    const QStringList &categories, const QString &mimeType)
{
    QStringList shellWords { QStringLiteral("am"), command };
    // Leaves out the flag together with an empty value; a flag on its own would take the following
    // word as its value.
    const auto addOption = [&shellWords](const char *flag, const QString &value) {
        if (!value.isEmpty())
            shellWords << QLatin1String(flag) << value;
    };
    addOption("-n", component);
    addOption("-a", action);
    addOption("-d", data);
    for (const QString &category : categories)
        shellWords << QStringLiteral("-c") << category;
    addOption("-t", mimeType);
    // Checks the complete list before adb starts, so a single refused word means that nothing is
    // run.
    if (!allShellWords(shellWords))
        fail(QStringLiteral("refused to pass unsafe text to the phone's shell."));

    const QString output = execute(
        QStringList { QStringLiteral("-s"), serial, QStringLiteral("shell") } + shellWords, false);
    // The run is lenient, so both output streams are in this text and an error line is found in
    // either.
    for (const QString &line : lines(output)) {
        if (line.trimmed().toLower().startsWith(QLatin1String("error:")))
            fail(output);
    }
}
