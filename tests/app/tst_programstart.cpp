#include "common.h"
#include "fakeadb.h"
#include "testenv.h"
#include "websandbox.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

constexpr int kWindowWaitMs = 90 * 1000; // the first start of the web engine can be slow
constexpr int kStaysUpMs = 10 * 1000;
constexpr int kEndWaitMs = 10 * 1000;

// Reads what the process writes until done() is true, the process ends or ms pass.
void readUntil(QProcess &process, QByteArray &output, const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        output += process.readAll();
    }
    output += process.readAll();
}

QString logText()
{
    QString text;
    const QDir logs(dataDir().filePath("qlogs"));
    for (const QString &name : logs.entryList(QDir::Files, QDir::Name))
        text += QString::fromUtf8(readTestFile(logs.filePath(name)));
    return text;
}

} // namespace

// Starts the built program, build/bin/vintelbar, as a process of its own on the test's display
// (the test runs under xvfb-run) with the web engine's variables removed from its environment,
// as a user starts it: as root, as the tests run in CI, the program must turn the sandbox off
// itself or the web engine refuses to start and the program ends before its window appears.
class TestProgramStart : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void windowStaysUpWithoutSandboxVariables();

private:
    std::unique_ptr<TestDataHome> m_home;
    std::unique_ptr<FakeAdb> m_adb;
};

void TestProgramStart::init()
{
    m_home = std::make_unique<TestDataHome>();
    resetDataDirCache();
    // Started adb servers would outlive the test: the fake answers instead.
    m_adb = std::make_unique<FakeAdb>();
    m_adb->addRule({ "start-server" }, { "* daemon started successfully\n" });
    m_adb->addRule({ "devices" }, { FakeAdb::deviceList({}) });
}

void TestProgramStart::cleanup()
{
    m_adb.reset();
    m_home.reset();
    resetDataDirCache();
}

void TestProgramStart::windowStaysUpWithoutSandboxVariables()
{
    QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs a display: the test runs under xvfb-run");
    const QString program = qEnvironmentVariable("VINTELBAR_BIN_DIR") + "/vintelbar";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QTWEBENGINE_DISABLE_SANDBOX");
    env.remove("QTWEBENGINE_CHROMIUM_FLAGS");
    // The libraries built beside the program, as for a user.
    env.remove("VINTELBAR_MOBILEDEVICE_DIR");
    env.remove("VINTELBAR_COREFOUNDATION_DIR");

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Whatever happens below, the process does not outlive the test.
    auto end = qScopeGuard([&process] {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(kEndWaitMs)) {
            process.kill();
            process.waitForFinished(kEndWaitMs);
        }
    });
    process.start(program, {});
    QVERIFY2(process.waitForStarted(kEndWaitMs), qPrintable(process.errorString()));

    QByteArray output;
    const auto shown = [&output] { return output.contains("main window shown"); };
    readUntil(process, output, shown, kWindowWaitMs);
    QVERIFY2(shown(),
        qPrintable(QStringLiteral("no window; process %1, exit code %2, output:\n%3")
                       .arg(process.state() == QProcess::Running ? "running" : "ended")
                       .arg(process.exitCode())
                       .arg(QString::fromLocal8Bit(output))));

    readUntil(process, output, [] { return false; }, kStaysUpMs);
    QVERIFY2(process.state() == QProcess::Running,
        qPrintable(QStringLiteral("ended within %1 s of showing its window, exit code %2, "
                                  "output:\n%3")
                       .arg(kStaysUpMs / 1000)
                       .arg(process.exitCode())
                       .arg(QString::fromLocal8Bit(output))));

    // The program's log names the decision, before the window.
    const QString expected = Os::describeWebSandbox(
        Os::runsAsRoot() ? Os::WebSandbox::TurnedOff : Os::WebSandbox::KeptOn);
    const QString log = logText();
    const qsizetype decision = log.indexOf(expected);
    QVERIFY2(decision >= 0, qPrintable(log));
    QVERIFY2(log.indexOf("main window shown") > decision, qPrintable(log));

    // Ends it: asked first, then forced.
    process.terminate();
    if (!process.waitForFinished(kEndWaitMs)) {
        process.kill();
        QVERIFY(process.waitForFinished(kEndWaitMs));
    }
    QCOMPARE(process.state(), QProcess::NotRunning);
}

QTEST_GUILESS_MAIN(TestProgramStart)
#include "tst_programstart.moc"
