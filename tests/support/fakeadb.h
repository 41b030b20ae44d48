#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Puts the fake adb (tests/support/fakeadb/adb) first on PATH for the life of the object and
// gives it a fresh scenario folder; restores PATH and the scenario variable afterwards. Rules
// tell the fake what to answer (see the script's own description); every call it receives
// lands in the call log.
class FakeAdb
{
public:
    struct Reply
    {
        Reply(const QString &out = {}, const QString &err = {}, int exitCode = 0,
            double sleepSeconds = 0)
            : out(out)
            , err(err)
            , exitCode(exitCode)
            , sleepSeconds(sleepSeconds)
        {
        }
        QString out; // standard output
        QString err; // standard error
        int exitCode; // exit code
        double sleepSeconds; // pause before answering
    };

    FakeAdb();
    ~FakeAdb();
    FakeAdb(const FakeAdb &) = delete;
    FakeAdb &operator=(const FakeAdb &) = delete;

    // Answers every call whose arguments match `args` ("*" one argument, "**" the rest) with
    // `reply`. Earlier rules win.
    void addRule(const QStringList &args, const Reply &reply);
    // Answers the n-th matching call with the n-th reply; the last one repeats.
    void addSequence(const QStringList &args, const QList<Reply> &replies);
    // Adds a raw rule object (for fields the helpers above do not cover).
    void addRawRule(const QJsonObject &rule);

    // Every argument list received so far, in order.
    QList<QStringList> calls() const;
    void clearCalls();

    QString scenarioDir() const { return m_dir.path(); }
    bool isValid() const { return m_dir.isValid(); }

    // "List of devices attached" followed by one "serial<TAB>state" line per pair.
    static QString deviceList(const QList<QPair<QString, QString>> &devices);

private:
    void save() const;

    QTemporaryDir m_dir;
    QJsonArray m_rules;
    QByteArray m_oldPath;
    QByteArray m_oldScenario;
    bool m_hadScenario = false;
};

// Leaves no adb anywhere on PATH for the life of the object (PATH = an empty folder).
class NoAdbOnPath
{
public:
    NoAdbOnPath();
    ~NoAdbOnPath();
    NoAdbOnPath(const NoAdbOnPath &) = delete;
    NoAdbOnPath &operator=(const NoAdbOnPath &) = delete;

private:
    QTemporaryDir m_empty;
    QByteArray m_oldPath;
};
