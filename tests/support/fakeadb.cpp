/*
 * Redirects programs that look up adb on PATH to a scripted fake, and reads back what it was
 * asked. FakeAdb changes the environment of the whole process; rules collect in m_rules and are
 * saved as scenario.json after each addition, while calls.log in the same folder carries the
 * received arguments back. Each object restores the PATH it found, so nested ones, NoAdbOnPath
 * included, must end in reverse order.
 */
#include "fakeadb.h"

#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Fields at their default are left out, so a plain success with no output gives an empty object.
QJsonObject replyObject(const FakeAdb::Reply &reply)
{
    QJsonObject o;
    if (!reply.out.isEmpty())
        o.insert(QStringLiteral("stdout"), reply.out);
    if (!reply.err.isEmpty())
        o.insert(QStringLiteral("stderr"), reply.err);
    if (reply.exitCode)
        o.insert(QStringLiteral("exit"), reply.exitCode);
    if (reply.sleepSeconds > 0)
        o.insert(QStringLiteral("sleep"), reply.sleepSeconds);
    return o;
}

} // namespace

FakeAdb::FakeAdb()
{
    m_oldPath = qgetenv("PATH");
    m_hadScenario = qEnvironmentVariableIsSet("VINTELBAR_FAKEADB_SCENARIO");
    m_oldScenario = qgetenv("VINTELBAR_FAKEADB_SCENARIO");
    const QString fakeDir = QDir(testSupportDir()).filePath(QStringLiteral("fakeadb"));
    qputenv("PATH", QFile::encodeName(fakeDir) + ':' + m_oldPath);
    qputenv("VINTELBAR_FAKEADB_SCENARIO", QFile::encodeName(m_dir.path()));
    // Saves a scenario with no rules, so that one is in place before the first call.
    save();
}

FakeAdb::~FakeAdb()
{
    qputenv("PATH", m_oldPath);
    if (m_hadScenario)
        qputenv("VINTELBAR_FAKEADB_SCENARIO", m_oldScenario);
    else
        qunsetenv("VINTELBAR_FAKEADB_SCENARIO");
}

void FakeAdb::addRule(const QStringList &args, const Reply &reply)
{
    QJsonObject rule = replyObject(reply);
    rule.insert(QStringLiteral("args"), QJsonArray::fromStringList(args));
    addRawRule(rule);
}

void FakeAdb::addSequence(const QStringList &args, const QList<Reply> &replies)
{
    QJsonArray sequence;
    for (const Reply &r : replies)
        sequence.append(replyObject(r));
    QJsonObject rule;
    rule.insert(QStringLiteral("args"), QJsonArray::fromStringList(args));
    rule.insert(QStringLiteral("sequence"), sequence);
    addRawRule(rule);
}

void FakeAdb::addRawRule(const QJsonObject &rule)
{
    // Appending keeps the order of the calls, and earlier rules win, so add specific rules before
    // general ones.
    m_rules.append(rule);
    save();
}

QList<QStringList> FakeAdb::calls() const
{
    QList<QStringList> result;
    const QByteArray log = readTestFile(QDir(m_dir.path()).filePath(QStringLiteral("calls.log")));
    // Each line is one JSON array of arguments. Blank lines, such as the piece after the last
    // newline, are skipped.
    for (const QByteArray &line : log.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        QStringList args;
        for (const QJsonValue &v : QJsonDocument::fromJson(line).array())
            args.append(v.toString());
        result.append(args);
    }
    return result;
}

void FakeAdb::clearCalls()
{
    QFile::remove(QDir(m_dir.path()).filePath(QStringLiteral("calls.log")));
}

QString FakeAdb::deviceList(const QList<QPair<QString, QString>> &devices)
{
    // A device A1 in state "device" gives the heading, a line with A1, a tab and device, then an
    // empty line.
    QString text = QStringLiteral("List of devices attached\n");
    for (const auto &d : devices)
        text += d.first + QLatin1Char('\t') + d.second + QLatin1Char('\n');
    return text + QLatin1Char('\n');
}

void FakeAdb::save() const
{
    QJsonObject root;
    root.insert(QStringLiteral("rules"), m_rules);
    writeTestFile(
        QDir(m_dir.path()).filePath(QStringLiteral("scenario.json")), QJsonDocument(root).toJson());
}

NoAdbOnPath::NoAdbOnPath()
{
    m_oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(m_empty.path()));
}

NoAdbOnPath::~NoAdbOnPath()
{
    qputenv("PATH", m_oldPath);
}
