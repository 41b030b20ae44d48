/*
 * Gives tests temporary environment folders, whole-file reading and writing, and a way to run the
 * Python helper script. The helper is looked up in the folder named by an environment variable, so
 * that must be set before runAbTool is called.
 */
#include "testenv.h"

#include "testwait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtDebug>

// Keeps the pointer, not a copy, so variable must outlive the object, as a string literal does.
TestEnvFolder::TestEnvFolder(const char *variable)
    : m_variable(variable)
{
    // qgetenv returns an empty array for both an unset and an empty variable; this flag tells them
    // apart.
    m_hadPrevious = qEnvironmentVariableIsSet(variable);
    m_previous = qgetenv(variable);
    qputenv(variable, m_dir.path().toUtf8());
}

TestEnvFolder::~TestEnvFolder()
{
    if (m_hadPrevious)
        qputenv(m_variable, m_previous);
    else
        qunsetenv(m_variable);
}

bool writeTestFile(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Flushing brings out write errors that buffering would otherwise hide until close.
    return f.write(bytes) == bytes.size() && f.flush();
}

QByteArray readTestFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString testSupportDir()
{
    return qEnvironmentVariable("VINTELBAR_TEST_SUPPORT_DIR");
}

QByteArray runAbTool(const QStringList &args, bool *ok)
{
    // Debian's own interpreter when present: a version manager's shim on PATH costs seconds.
    const QString python = QFileInfo::exists("/usr/bin/python3")
        ? QStringLiteral("/usr/bin/python3")
        : QStringLiteral("python3");
    QProcess p;
    p.start(python, QStringList { QDir(testSupportDir()).filePath("abtool.py") } + args);
    // A program that cannot start, a timeout, a crash and a non-zero exit code all count as
    // failure.
    const bool done = p.waitForFinished(kWindowWaitMs) && p.exitStatus() == QProcess::NormalExit
        && p.exitCode() == 0;
    if (ok)
        *ok = done;
    if (!done) {
        qWarning() << "abtool failed:" << p.readAllStandardError();
        return {};
    }
    return p.readAllStandardOutput();
}
