// AppleMobileBackup: takes the program's two command lines
//   -u UDID --backup --target UDID --root ROOT
//   -u UDID --restore --target UDID --root ROOT --source UDID
// and runs idevicebackup2 (found on PATH) with an argument list, passing its output on:
//   backup:  idevicebackup2 -u UDID backup ROOT
//   restore: idevicebackup2 -u UDID -s UDID restore --reboot --skip-apps ROOT
// A restore puts the backup's files back over the phone's (the phone's settings and system files
// stay, items the backup lacks are not deleted, the phone restarts to take the files in) and does
// not ask the phone to reinstall the apps listed in Info.plist: they are on the phone already.
// Any other command line prints an "error" line and exits with 2. When idevicebackup2 cannot
// start, crashes or exits with a failure code, an "error" line follows its output and the exit
// code is not 0.
//
// While the program restores a backup it keeps the backup's Info.plist aside as
// "Info.plist-<digits>", but idevicebackup2 refuses a backup without one. So when Info.plist is
// missing, the newest such file is copied to Info.plist for the run and the copy is removed when
// the run ends, also on SIGTERM, SIGINT and SIGHUP (after SIGKILL the program puts its own file
// back over the copy).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The Info.plist copied for a restore, removed by the signal handler; empty when none.
char g_copiedInfoPlist[PATH_MAX] = {};

void removeCopyAndExit(int signal)
{
    if (g_copiedInfoPlist[0])
        ::unlink(g_copiedInfoPlist);
    ::_exit(128 + signal);
}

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

// The newest "Info.plist-<digits>" of the backup folder (the largest number); empty when none.
QString newestAsideInfoPlist(const QDir &backup)
{
    static const QRegularExpression aside(QStringLiteral("^Info\\.plist-(\\d{1,19})$"));
    QString newest;
    qulonglong newestTime = 0;
    const QStringList names = backup.entryList({ QStringLiteral("Info.plist-*") },
        QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = aside.match(name);
        bool ok = false;
        const qulonglong time = match.hasMatch() ? match.captured(1).toULongLong(&ok) : 0;
        if (ok && (newest.isEmpty() || time > newestTime)) {
            newest = backup.filePath(name);
            newestTime = time;
        }
    }
    return newest;
}

// Copies source to a new file target, written under its own name (so that the signal handler
// removes a partial copy).
bool copyFile(const QString &source, const QString &target)
{
    QFile in(source);
    QFile out(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    char buffer[65536];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            return out.flush();
        if (out.write(buffer, n) != n)
            return false;
    }
}

// The Info.plist idevicebackup2 needs for a restore, copied from the newest one kept aside when
// the backup has none of its own. The copy stays registered with the signal handler until
// release() or the end of the object, which removes it.
class InfoPlistCopy
{
public:
    // False when a copy was needed but could not be made.
    bool provide(const QDir &backup)
    {
        const QString info = backup.filePath(QStringLiteral("Info.plist"));
        if (QFileInfo::exists(info) || QFileInfo(info).isSymLink())
            return true;
        const QString source = newestAsideInfoPlist(backup);
        if (source.isEmpty())
            return true; // idevicebackup2 says what is missing
        const QByteArray path = QFile::encodeName(info);
        if (path.size() >= PATH_MAX)
            return false;
        // Registered first, so that a signal during the copy removes a partial file too.
        std::memcpy(g_copiedInfoPlist, path.constData(), size_t(path.size()) + 1);
        if (!copyFile(source, info)) {
            release();
            return false;
        }
        return true;
    }
    ~InfoPlistCopy() { release(); }
    void release()
    {
        if (!g_copiedInfoPlist[0])
            return;
        ::unlink(g_copiedInfoPlist);
        g_copiedInfoPlist[0] = '\0';
    }
};

int runIdevicebackup2(const QStringList &args)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.setInputChannelMode(QProcess::ForwardedInputChannel);
    // When this program is killed (the user cancelled), the tool goes with it.
    tool.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    tool.start(QStringLiteral("idevicebackup2"), args);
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

    const QString udid = args[1];
    const QString root = QDir::cleanPath(args[6]);
    if (backup) {
        if (!QDir().mkpath(root))
            return fail(QStringLiteral("can not create the backup folder %1").arg(root), 1);
        return runIdevicebackup2({ QStringLiteral("-u"), udid, QStringLiteral("backup"), root });
    }

    for (const int signal : { SIGTERM, SIGINT, SIGHUP }) {
        struct sigaction action = {};
        action.sa_handler = removeCopyAndExit;
        ::sigaction(signal, &action, nullptr);
    }
    InfoPlistCopy infoPlist;
    if (!infoPlist.provide(QDir(QDir(root).filePath(udid))))
        return fail(QStringLiteral("can not copy the backup's Info.plist"), 1);
    return runIdevicebackup2({ QStringLiteral("-u"), udid, QStringLiteral("-s"), udid,
        QStringLiteral("restore"), QStringLiteral("--reboot"), QStringLiteral("--skip-apps"), root });
}
