/*
 * Drives a companion script from a test through files in a scenario folder: switches go out in
 * companion.json, and companion.log is parsed again at each query, so a result shows the log as it
 * stood at that moment. startControlServer() runs the script as a child process owned by this
 * object. Companions started through the rule from broadcastRule() are known here only by the ids
 * in companion.pids. The destructor therefore ends the child through QProcess and the recorded
 * ones by signal.
 */
#include "fakecompanion.h"

#include "testenv.h"
#include "testwait.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTcpServer>
#include <csignal>
#include <sys/types.h>

namespace {

QString scriptPath()
{
    return QDir(testSupportDir()).filePath(QStringLiteral("fakecompanion.py"));
}

// Only a process that still runs the fake companion is ended: a recorded id may have been
// reused since.
bool isCompanionProcess(qint64 pid)
{
    // The kernel lists a process's arguments here, so the script's name shows although an
    // interpreter runs it. For a process that has ended the file can not be opened, and the answer
    // is false.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    return cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("fakecompanion.py");
}

} // namespace

FakeCompanion::FakeCompanion(const QString &scenarioDir)
    : m_dir(scenarioDir)
{
    QDir(m_dir).mkpath(QStringLiteral("phone"));
}

FakeCompanion::~FakeCompanion()
{
    if (m_control) {
        m_control->kill();
        m_control->waitForFinished(3000);
    }
    const QByteArray pids = readTestFile(QDir(m_dir).filePath(QStringLiteral("companion.pids")));
    for (const QByteArray &line : pids.split('\n')) {
        bool ok = false;
        const qint64 pid = line.trimmed().toLongLong(&ok);
        // Ids below 2 are skipped: kill() with 0 or a negative id signals whole groups of
        // processes, and 1 is the init process.
        if (ok && pid > 1 && isCompanionProcess(pid))
            ::kill(pid_t(pid), SIGTERM);
    }
}

void FakeCompanion::set(const QString &key, const QJsonValue &value)
{
    // Earlier switches stay in m_config, so each write holds all that were set so far.
    m_config.insert(key, value);
    writeTestFile(
        QDir(m_dir).filePath(QStringLiteral("companion.json")), QJsonDocument(m_config).toJson());
}

QString FakeCompanion::phoneDir() const
{
    return QDir(m_dir).filePath(QStringLiteral("phone"));
}

QJsonObject FakeCompanion::broadcastRule()
{
    QJsonObject rule;
    rule.insert(QStringLiteral("args"),
        QJsonArray::fromStringList(
            { QStringLiteral("-s"), QStringLiteral("*"), QStringLiteral("shell"),
                QStringLiteral("am"), QStringLiteral("broadcast"), QStringLiteral("-n"),
                QStringLiteral("com.quillmarten.tolvan/.AdbSyncBroadcastReceiver"),
                QStringLiteral("-d"), QStringLiteral("*") }));
    rule.insert(QStringLiteral("stdout"),
        QStringLiteral("Broadcasting: Intent { flg=0x400000 "
                       "cmp=com.quillmarten.tolvan/.AdbSyncBroadcastReceiver }\n"
                       "Broadcast completed: result=0\n"));
    QJsonObject action;
    action.insert(QStringLiteral("type"), QStringLiteral("companion"));
    rule.insert(QStringLiteral("actions"), QJsonArray { action });
    return rule;
}

int FakeCompanion::startControlServer()
{
    m_control = std::make_unique<QProcess>();
    // Standard error stays apart so that it can not mix with the line that names the port.
    m_control->setProcessChannelMode(QProcess::SeparateChannels);
    // The script's own interpreter line names the system's python3, like the fake adb's.
    m_control->start(scriptPath(),
        { QStringLiteral("--scenario"), m_dir, QStringLiteral("--control"), QStringLiteral("0") });
    if (!m_control->waitForStarted(kWindowWaitMs))
        return 0;
    QByteArray out;
    // The line may arrive in pieces, and the time limit applies to each wait anew. "control 40123"
    // gives 40123; a second word that is no number gives 0, the same as a failure.
    while (!out.contains('\n') && m_control->waitForReadyRead(kWindowWaitMs))
        out += m_control->readAllStandardOutput();
    const QList<QByteArray> words = out.trimmed().split(' ');
    if (words.size() != 2 || words.at(0) != "control")
        return 0;
    return words.at(1).toInt();
}

QList<FakeCompanion::Line> FakeCompanion::log() const
{
    QList<Line> lines;
    const QByteArray all = readTestFile(QDir(m_dir).filePath(QStringLiteral("companion.log")));
    for (const QByteArray &raw : all.split('\n')) {
        if (raw.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(raw).object();
        lines.append({ o.value(QStringLiteral("url")).toString(),
            o.value(QStringLiteral("from")).toString() == QLatin1String("system"),
            o.value(QStringLiteral("line")).toString() });
    }
    return lines;
}

QStringList FakeCompanion::linesFromSystem() const
{
    QStringList out;
    for (const Line &l : log()) {
        if (l.fromSystem)
            out.append(l.text);
    }
    return out;
}

QStringList FakeCompanion::linesFromApp() const
{
    QStringList out;
    for (const Line &l : log()) {
        if (!l.fromSystem)
            out.append(l.text);
    }
    return out;
}

QString FakeCompanion::deviceInfo(const QString &version)
{
    return QStringLiteral("version=%1;model=Pixel 7;manufacturer=Google;imei=356938035643809;"
                          "uid=a1b2c3d4e5f6;sdk=13;sdk_id=33;root=1;storage1=/storage/emulated/0;")
        .arg(version);
}

int FakeCompanion::freePort()
{
    QTcpServer server;
    // Port 0 lets the system choose; the listener closes on return, which frees the port for the
    // caller.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}
