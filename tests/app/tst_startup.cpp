/*
 * Runs startProgram() inside the test process with its surroundings replaced: environment
 * variables lead to other library folders and another web host, StartupSeams swaps single steps,
 * and a recorder takes the message boxes. Each test compares the exit code (1 for a wrong wrapper
 * version, -1 without the Apple libraries, otherwise the event loop's result). Log files and
 * top-level windows show how far the start got. Every test has a data home of its own.
 */
#include "common.h"
#include "fakeadb.h"
#include "loopbackhttpserver.h"
#include "mainwindow.h"
#include "messageboxrecorder.h"
#include "mobiledeviceloader.h"
#include "startup.h"
#include "testenv.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// An absent folder gives an empty list as well, so this can be called before any log exists.
QStringList logFiles()
{
    return QDir(dataDir().filePath("qlogs")).entryList(QDir::Files);
}

// Points the Apple library folders somewhere for the life of the object.
class AppleFolders
{
public:
    // The old values are saved in the initializer list, before the body overwrites them.
    AppleFolders(const QString &mobileDevice, const QString &coreFoundation)
        : m_md(qgetenv("VINTELBAR_MOBILEDEVICE_DIR"))
        , m_cf(qgetenv("VINTELBAR_COREFOUNDATION_DIR"))
    {
        qputenv("VINTELBAR_MOBILEDEVICE_DIR", mobileDevice.toLocal8Bit());
        qputenv("VINTELBAR_COREFOUNDATION_DIR", coreFoundation.toLocal8Bit());
    }
    ~AppleFolders()
    {
        qputenv("VINTELBAR_MOBILEDEVICE_DIR", m_md);
        qputenv("VINTELBAR_COREFOUNDATION_DIR", m_cf);
    }

private:
    QByteArray m_md;
    QByteArray m_cf;
};

} // namespace

// The order matters: Apple's libraries, once loaded, stay loaded for the life of the process.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void wrongWrapperVersion_data();
    void wrongWrapperVersion();
    void withoutAppleLibraries();
    void normalRunReturnsLoopResult();

private:
    std::unique_ptr<TestDataHome> m_home;
};

void TestStartup::init()
{
    m_home = std::make_unique<TestDataHome>();
    // Needed after the home is replaced, so that dataDir() is worked out anew and log files of an
    // earlier test are not counted.
    resetDataDirCache();
}

void TestStartup::cleanup()
{
    m_home.reset();
    resetDataDirCache();
}

void TestStartup::wrongWrapperVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("version-6") << 6;
    QTest::newRow("version-8") << 8;
}

void TestStartup::wrongWrapperVersion()
{
    QFETCH(int, version);
    MessageBoxRecorder boxes;
    StartupSeams seams;
    // Only this seam is replaced; the others keep their defaults.
    seams.wrapperVersion = [version] { return version; };
    QCOMPARE(startProgram(*qApp, seams), 1);
    QCOMPARE(boxes.calls().size(), 1);
    QCOMPARE(boxes.calls().first().icon, int(QMessageBox::Critical));
    QVERIFY(boxes.calls().first().text.contains("invalid libsqlite_qt."));
    QVERIFY(logFiles().isEmpty()); // the log was never started
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<MainWindow *>(w)); // no main window was built
}

void TestStartup::withoutAppleLibraries()
{
    QTemporaryDir empty;
    // Neither subfolder is ever created, so there is no library to find in them.
    AppleFolders folders(empty.filePath("md"), empty.filePath("cf"));
    LoopbackHttpServer web;
    QVERIFY(web.isListening());
    // Sets the host that the help link in the message is built from, so the text can be compared
    // exactly.
    qputenv("VINTELBAR_WEB_HOST", web.baseUrl().toUtf8());
    MessageBoxRecorder boxes;

    const int code = startProgram(*qApp);
    // Cleared before the checks, since a failing one returns at once and would leave the variable
    // set for the next test.
    qputenv("VINTELBAR_WEB_HOST", "");
    QCOMPARE(code, -1);
    QCOMPARE(boxes.calls().size(), 1);
    const QString text = boxes.calls().first().text;
    QVERIFY2(text.contains("Failed to load (Apple Mobile Device) framework. Plese click <a href=\""
                 + web.baseUrl()
                 + "/tutorial/how-to-connect-ios-device-to-quillmarten-successfully.html\">HERE</a>"
                   " for help."),
        qPrintable(text));
    QVERIFY(!logFiles().isEmpty()); // the log started before the libraries were tried
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<MainWindow *>(w)); // no main window was built
}

void TestStartup::normalRunReturnsLoopResult()
{
    // The stand-in libraries the build puts beside the program.
    const QDir common(qEnvironmentVariable("VINTELBAR_BIN_DIR") + "/CommonFiles/Apple");
    AppleFolders folders(
        common.filePath("Mobile Device Support"), common.filePath("Apple Application Support"));
    QString error;
    // Loading once in advance decides whether the test can run at all. It must follow the folder
    // setup above, which tells it where to look.
    if (!mobiledevice_load(error))
        QSKIP("the MobileDevice stand-in library is not part of this build");

    FakeAdb adb;
    adb.addRule({ "start-server" }, { "* daemon started successfully\n" });
    // Answers with an empty device list, so the start finds no phone.
    adb.addRule({ "devices" }, { FakeAdb::deviceList({}) });
    MessageBoxRecorder boxes;
    bool shown = false;
    StartupSeams seams;
    // Once the window is up, close it: the event loop ends and its result is the exit code.
    seams.windowShown = [&shown](MainWindow &window) {
        // Read before close(), after which the window would no longer be visible.
        shown = window.isVisible() && window.windowTitle() == "Vintelbar";
        window.close();
    };
    QCOMPARE(startProgram(*qApp, seams), 0);
    QVERIFY(shown);
    QVERIFY(boxes.calls().isEmpty());
    // The adb server must have been told to stop by the time startProgram() returns.
    QVERIFY(adb.calls().contains(QStringList({ "kill-server" })));
    QVERIFY(mobiledevice_is_loaded());
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
