#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Points the program's data home (XDG_DATA_HOME) at a fresh temporary folder for the life of
// the object, and restores the previous value afterwards.
class TestDataHome
{
public:
    TestDataHome();
    ~TestDataHome();
    TestDataHome(const TestDataHome &) = delete;
    TestDataHome &operator=(const TestDataHome &) = delete;

    QString path() const { return m_dir.path(); }
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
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
