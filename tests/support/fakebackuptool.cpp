/*
 * Points the program under test at fake backup tools through environment variables and talks with
 * the fake through files in a temporary folder. Replies gather in two JSON objects, and each
 * setter rewrites the whole scenario.json from them, so a reply has to be set before the run it is
 * meant for. The queries read the fake's own files in the same folder afresh at each call.
 */
#include "fakebackuptool.h"

#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

FakeBackupTool::FakeBackupTool()
{
    m_oldPath = qgetenv("PATH");
    // qgetenv() gives the same empty array for an unset and an empty variable; this flag tells
    // them apart for the destructor.
    m_hadTool = qEnvironmentVariableIsSet("VINTELBAR_BACKUP_TOOL");
    m_oldTool = qgetenv("VINTELBAR_BACKUP_TOOL");
    const QString fakeDir = QDir(testSupportDir()).filePath(QStringLiteral("fakebackup"));
    // Put in front of the old PATH, not in its place, so that other programs are still found.
    qputenv("PATH", QFile::encodeName(fakeDir) + ':' + m_oldPath);
    qputenv("VINTELBAR_FAKEBACKUP_SCENARIO", QFile::encodeName(m_dir.path()));
    qputenv("VINTELBAR_BACKUP_TOOL",
        QFile::encodeName(QDir(qEnvironmentVariable("VINTELBAR_BIN_DIR")).filePath("AppleMobileBackup")));
    setReply({}, {}); // writes the empty scenario
    m_scenario = {};
}

FakeBackupTool::~FakeBackupTool()
{
    qputenv("PATH", m_oldPath);
    qunsetenv("VINTELBAR_FAKEBACKUP_SCENARIO");
    if (m_hadTool)
        qputenv("VINTELBAR_BACKUP_TOOL", m_oldTool);
    else
        qunsetenv("VINTELBAR_BACKUP_TOOL");
}

void FakeBackupTool::setReply(const QString &udid, const Reply &reply)
{
    if (!udid.isEmpty()) {
        QJsonObject o;
        o.insert(QStringLiteral("stdout"), reply.out);
        o.insert(QStringLiteral("stderr"), reply.err);
        o.insert(QStringLiteral("exit"), reply.exitCode);
        o.insert(QStringLiteral("sleep"), reply.sleepSeconds);
        if (!reply.sourceFolder.isEmpty())
            o.insert(QStringLiteral("source"), reply.sourceFolder);
        // A second reply for the same UDID replaces the first.
        m_scenario.insert(udid, o);
    }
    writeScenario();
}

void FakeBackupTool::setRestoreReply(const QString &udid, const RestoreReply &reply)
{
    QJsonObject o;
    o.insert(QStringLiteral("stdout"), reply.out);
    o.insert(QStringLiteral("stderr"), reply.err);
    o.insert(QStringLiteral("exit"), reply.exitCode);
    o.insert(QStringLiteral("sleep"), reply.sleepSeconds);
    QJsonObject containers;
    for (auto it = reply.containers.cbegin(); it != reply.containers.cend(); ++it)
        containers.insert(it.key(), it.value());
    o.insert(QStringLiteral("containers"), containers);
    m_restores.insert(udid, o);
    writeScenario();
}

// Backup replies stand at the top level by UDID, restore replies below "restore": with one of each
// for A the file is {"A": {...}, "restore": {"A": {...}}}. The merge works on a copy, so
// m_scenario keeps the backup replies only.
void FakeBackupTool::writeScenario()
{
    QJsonObject scenario = m_scenario;
    scenario.insert(QStringLiteral("restore"), m_restores);
    writeTestFile(QDir(m_dir.path()).filePath(QStringLiteral("scenario.json")),
        QJsonDocument(scenario).toJson());
}

QList<QStringList> FakeBackupTool::calls() const
{
    QList<QStringList> out;
    const QList<QByteArray> lines
        = readTestFile(QDir(m_dir.path()).filePath(QStringLiteral("calls.log"))).split('\n');
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        QStringList args;
        // A line that is no JSON array still adds an empty list, so the number of calls stays that
        // of the non-blank lines.
        for (const QJsonValue &v : QJsonDocument::fromJson(line).array())
            args << v.toString();
        out << args;
    }
    return out;
}

QList<FakeBackupTool::RestoreCall> FakeBackupTool::restores() const
{
    QList<RestoreCall> out;
    const QList<QByteArray> lines
        = readTestFile(QDir(m_dir.path()).filePath(QStringLiteral("restores.log"))).split('\n');
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        out.append({ o.value(QStringLiteral("udid")).toString(),
            o.value(QStringLiteral("infoPlist")).toBool(),
            o.value(QStringLiteral("infoPlistSha1")).toString().toLatin1() });
    }
    return out;
}

qint64 FakeBackupTool::lastPid() const
{
    return readTestFile(QDir(m_dir.path()).filePath(QStringLiteral("pid"))).trimmed().toLongLong();
}
