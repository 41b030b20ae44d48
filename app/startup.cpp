#include "startup.h"

#include "common.h"
#include "log.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "mobiledeviceloader.h"
#include "settings.h"
#include "sqlite_qt.h"
#include "translation.h"
#include "websandbox.h"

#include <QApplication>
#include <QLibrary>
#include <QTimer>
#include <QtDebug>

namespace {

constexpr int kWrapperVersion = 7;
constexpr int kLogFilesKept = 10;
constexpr char kDeviceHelpPage[]
    = "/tutorial/how-to-connect-ios-device-to-quillmarten-successfully.html";

} // namespace

int startProgram(QApplication &app, const StartupSeams &seams, const QStringList &startNotes)
{
    installTranslation();

    const int version = seams.wrapperVersion ? seams.wrapperVersion() : sqlite_qt_version();
    if (version != kWrapperVersion) {
        // Before the log starts: this run leaves no log file.
        showError(QStringLiteral("invalid libsqlite_qt."));
        return 1;
    }

    initLog(dataDir().absoluteFilePath(QStringLiteral("qlogs")), kLogFilesKept);
    for (const QString &note : startNotes)
        qDebug().noquote() << note;

    bool appleLoaded = false;
    if (seams.loadAppleLibraries) {
        appleLoaded = seams.loadAppleLibraries();
    } else {
        QString loadError; // not shown: the box below says what to do
        mobiledevice_load(loadError);
        appleLoaded = mobiledevice_is_loaded();
    }
    if (!appleLoaded) {
        showError(QStringLiteral("Failed to load (Apple Mobile Device) framework. Plese click "
                                 "<a href=\"%1\">HERE</a> for help.")
                      .arg(Settings::webHost() + QLatin1String(kDeviceHelpPage)));
        return -1;
    }

    MainWindow window;
    window.show();
    QTimer::singleShot(0, &window, [&window, &seams] {
        qDebug("main window shown");
        if (seams.windowShown)
            seams.windowShown(window);
    });
    return app.exec();
}

int runProgram(int argc, char **argv)
{
    // Before the web engine can start: it reads its variables once, when it starts.
    const Os::WebSandbox sandbox = Os::settleWebSandbox();

    // Where the system offers it, the process declares itself not DPI-aware so that the system
    // scales its windows. The library stays loaded until the program ends.
    QLibrary shcore(QStringLiteral("shcore"));
    if (shcore.load()) {
        using SetAwareness = long (*)(int);
        if (auto set = reinterpret_cast<SetAwareness>(shcore.resolve("SetProcessDpiAwareness")))
            qDebug("SetProcessDpiAwareness returned %d", int(set(0)));
    }

    QApplication app(argc, argv);
    return startProgram(app, {}, { Os::describeWebSandbox(sandbox) });
}
