/*
 * Derives the job's local paths from the device's cache folder and ends leftover adb processes.
 */
#include "androidworkfolder.h"

#include "androiddevice.h"

namespace androidworkfolder {

QDir workDir(const AndroidDevice &device)
{
    return QDir(device.cacheDir().absoluteFilePath(QStringLiteral("ab-extract")));
}

QString phoneCopyPath(const AndroidDevice &device)
{
    return workDir(device).absoluteFilePath(QStringLiteral("apps/kik.android/db/kikDatabase.db"));
}

QString thumbsDir(const AndroidDevice &device)
{
    return workDir(device).absoluteFilePath(QStringLiteral("apps/kik.android/f/staging/thumbs"));
}

ProcessEnder::~ProcessEnder()
{
    // kill() only requests the end, so the wait gives the process up to 3 seconds to be gone.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace androidworkfolder
