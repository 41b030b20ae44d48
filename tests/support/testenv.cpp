#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtDebug>

TestDataHome::TestDataHome()
{
    m_hadPrevious = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    m_previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", m_dir.path().toUtf8());
}

TestDataHome::~TestDataHome()
{
    if (m_hadPrevious)
        qputenv("XDG_DATA_HOME", m_previous);
    else
        qunsetenv("XDG_DATA_HOME");
}

bool writeTestFile(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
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
    const bool done
        = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = done;
    if (!done) {
        qWarning() << "abtool failed:" << p.readAllStandardError();
        return {};
    }
    return p.readAllStandardOutput();
}
