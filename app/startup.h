#pragma once

#include <QStringList>
#include <functional>

class MainWindow;
class QApplication;

// The program's start: DPI awareness, the application object with the built-in English
// translation, the database wrapper's version test, the log, Apple's libraries, then the one
// main window and the event loop. GUI thread only.

// What a test or benchmark may replace in, or add to, the start. Empty members keep the real
// behaviour.
struct StartupSeams
{
    // The database wrapper's version; empty: sqlite_qt_version().
    std::function<int()> wrapperVersion;
    // Loads Apple's libraries and tells whether both are loaded; empty: mobiledevice_load, then
    // mobiledevice_is_loaded.
    std::function<bool()> loadAppleLibraries;
    // Called once from the event loop after the window was shown.
    std::function<void(MainWindow &)> windowShown;
};

// Everything after the application object exists: installs ":/en.qm", refuses a database
// wrapper whose version is not 7 (error box, result 1, no log started), starts the log in
// dataDir()/"qlogs" keeping 10 files and logs each of startNotes (what was decided before the
// log existed), loads Apple's libraries (error box with the help page's address on the maker's
// web host, result -1), then builds and shows the main window, logs "main window shown" from
// the event loop, runs the loop and returns its result after the window is destroyed.
int startProgram(QApplication &app, const StartupSeams &seams = {},
    const QStringList &startNotes = {});

// The whole start from main(): the web engine's sandbox (turned off when running as root and
// the user set none of the web engine's variables, see Os::settleWebSandbox), the DPI step, the
// application object, then startProgram with the sandbox decision as a start note. Returns the
// process's exit code.
int runProgram(int argc, char **argv);
