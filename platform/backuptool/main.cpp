// AppleMobileBackup: takes the program's two command lines
//   -u UDID --backup --target UDID --root ROOT
//   -u UDID --restore --target UDID --root ROOT --source UDID
// and runs the backup through idevicebackup2 (found on PATH) as "-u UDID backup ROOT", passing its
// output on. Any other command line, and restores, which this build does not make, print an
// "error" line and exit with 2. When idevicebackup2 cannot start, crashes or exits with a failure
// code, an "error" line follows its output and the exit code is not 0.

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

int fail(const QString &text, int code)
{
    std::fprintf(stderr, "error: %s\n", text.toLocal8Bit().constData());
    return code;
}

bool plainUdid(const QString &udid)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Za-z-]{1,64}$"));
    return pattern.match(udid).hasMatch();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const bool backup = args.size() == 7 && args[2] == QLatin1String("--backup");
    const bool restore = args.size() == 9 && args[2] == QLatin1String("--restore")
        && args[7] == QLatin1String("--source") && args[8] == args[1];
    if ((!backup && !restore) || args[0] != QLatin1String("-u") || args[3] != QLatin1String("--target")
        || args[4] != args[1] || args[5] != QLatin1String("--root") || !plainUdid(args[1])
        || !QDir::isAbsolutePath(args[6]))
        return fail(QStringLiteral("unknown command line"), 2);
    if (restore)
        return fail(QStringLiteral("restoring a backup is not available in this build"), 2);

    const QString root = QDir::cleanPath(args[6]);
    if (!QDir().mkpath(root))
        return fail(QStringLiteral("can not create the backup folder %1").arg(root), 1);

    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.setInputChannelMode(QProcess::ForwardedInputChannel);
    // When this program is killed (the user cancelled), the backup goes with it.
    tool.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    tool.start(QStringLiteral("idevicebackup2"),
        { QStringLiteral("-u"), args[1], QStringLiteral("backup"), root });
    if (!tool.waitForStarted(60000))
        return fail(QStringLiteral("can not start idevicebackup2: %1").arg(tool.errorString()), 1);
    tool.waitForFinished(-1);
    std::fflush(stdout);
    if (tool.exitStatus() != QProcess::NormalExit)
        return fail(QStringLiteral("idevicebackup2 crashed"), 1);
    if (tool.exitCode() != 0)
        return fail(QStringLiteral("idevicebackup2 exited with code %1").arg(tool.exitCode()),
            tool.exitCode());
    return 0;
}
