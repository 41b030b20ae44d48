#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Points an environment variable at a fresh temporary folder for the life of the object, and
// restores the variable's previous value (or its absence) afterwards.
class TestEnvFolder
{
public:
    explicit TestEnvFolder(const char *variable);
    ~TestEnvFolder();
    TestEnvFolder(const TestEnvFolder &) = delete;
    TestEnvFolder &operator=(const TestEnvFolder &) = delete;

    QString path() const { return m_dir.path(); }
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
    const char *m_variable;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

// The program's data home (XDG_DATA_HOME) in a fresh temporary folder.
class TestDataHome : public TestEnvFolder
{
public:
    TestDataHome()
        : TestEnvFolder("XDG_DATA_HOME")
    {
    }
};

// The user's home folder (HOME, and so QDir::homePath and the default backup root) in a fresh
// temporary folder.
class TestHomeDir : public TestEnvFolder
{
public:
    TestHomeDir()
        : TestEnvFolder("HOME")
    {
    }
};

// Writes bytes to a file, creating its folders; returns false on any failure.
bool writeTestFile(const QString &path, const QByteArray &bytes);
// Reads a whole file; empty on failure.
QByteArray readTestFile(const QString &path);
// The folder of the test helpers' sources (fake programs, scripts).
QString testSupportDir();
// Runs tests/support/abtool.py (Android backup archives made and read with python's own zlib
// and tarfile) with args; returns its standard output, or nothing (with a warning) when it
// failed. ok, when given, tells which.
QByteArray runAbTool(const QStringList &args, bool *ok = nullptr);
