#pragma once

#include <QDir>
#include <QProcess>
#include <QString>

class AndroidDevice;

// Where the load and restore jobs keep a phone's files: the work folder "ab-extract" in the
// phone's cache folder, laid out as the phone's backup archive.
namespace androidworkfolder {

// The work folder of device (not created).
QDir workDir(const AndroidDevice &device);
// The local copy of the phone's messenger database inside the work folder.
QString phoneCopyPath(const AndroidDevice &device);
// The folder of the phone's thumbnails inside the work folder.
QString thumbsDir(const AndroidDevice &device);

// Ends an adb process, when it still runs, as the route that started it returns. Does not own
// the process.
struct ProcessEnder
{
    QProcess &process;
    ~ProcessEnder();
};

} // namespace androidworkfolder
