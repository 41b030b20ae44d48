#pragma once

#include "adbdevice.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The Android Debug Bridge, run as a child process: every operation is one run of adb with a
// fixed argument list, and adb's text output (never its exit code) decides success. Holds no
// state: build one on the stack right before a command; any number may run at once, on any
// thread. Failures are std::runtime_error with a UTF-8 text.
//
// Arguments that end up in the phone's shell ("adb shell ...") are fixed words chosen by this
// program; an argument holding anything but letters, digits and . _ - / : = @ % + , is refused
// rather than handed to the phone's shell.
class AdbClient
{
public:
    // Wait without limit (the default of every command).
    static constexpr int NoTimeLimit = -1;

    AdbClient() = default;

    // The adb program to start: the one beside this program when present, else "adb", which
    // the system's program search finds on PATH. The backup and restore routes start their own
    // QProcess with it.
    static QString programName();

    // Runs adb with `args`. Start failure: throws or (lenient) returns "run adb failed.".
    // Returns standard output when standard error is empty; otherwise throws standard error,
    // or (lenient) returns standard error, a line feed and standard output. Output is read as
    // Latin-1 up to the first zero byte. With a time limit (in ms), a process still running
    // then is killed and the command fails like a start failure, with its own text.
    QString execute(const QStringList &args, bool throwOnError, int timeoutMs = NoTimeLimit);

    // "kill-server"; never fails.
    void killServer(int timeoutMs = NoTimeLimit);
    // "-s serial forward tcp:local tcp:remote"; throws as execute does.
    void forwardThrow(const QString &serial, int localPort, int remotePort);
    // The phone's log dumped once ("shell logcat -d"); lenient.
    QString logcat(const QString &serial);
    // "shell am force-stop package"; never fails.
    void forceStop(const QString &serial, const QString &package);
    // "devices", parsed (see parseDeviceList); throws as execute does.
    QList<AdbDevice> devicesThrow(int timeoutMs = NoTimeLimit);
    // Package names installed on the phone ("shell pm -l"); empty when adb fails.
    QSet<QString> packages(const QString &serial);
    // "-s serial install apkPath" (lenient, no time limit): needs a line "Success" (any case),
    // else throws adb's whole output.
    void installThrow(const QString &serial, const QString &apkPath);
    // "-s serial uninstall package" (throwing): needs a line "Success", else throws the output.
    void uninstallThrow(const QString &serial, const QString &package);
    // "shell am command [-n component] [-a action] [-d data] [-c category]... [-t mimeType]"
    // (lenient; empty parts are left out): throws the whole output when a line, trimmed,
    // begins with "error:" in any letter case.
    void activityManagerThrow(const QString &serial, const QString &command,
        const QString &component, const QString &action, const QString &data,
        const QStringList &categories, const QString &mimeType);

    // The devices of a "devices" output: lines after the header "List of devices attached"
    // (any letter case); serial = the first whitespace-separated field, state = the second;
    // lines with fewer than two fields are skipped. Output order.
    static QList<AdbDevice> parseDeviceList(const QString &output);
};
