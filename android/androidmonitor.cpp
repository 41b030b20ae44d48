/*
 * Keeps a set of announced serials and compares it with each fresh adb listing, emitting a signal
 * for every difference. One pool task alternates pass() and pause() until the destructor sets
 * stop. serialsLock guards the set against readers on other threads, while m_pauseLock and m_wake
 * serve only to cut the pause short.
 */
#include "androidmonitor.h"

#include "adbclient.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>

AndroidMonitor::AndroidMonitor(QObject *parent)
    : QThread(parent)
{
    AdbDevice::registerMetaType();
}

AndroidMonitor::~AndroidMonitor()
{
    qDebug("%s", "~AndroidMonitor begin");
    {
        // Setting stop under the lock keeps the wake-up from falling between pause()'s check of
        // stop and its wait, where it would be lost.
        QMutexLocker lock(&m_pauseLock);
        stop = true;
        m_wake.wakeAll();
    }
    // The task uses this object's members, so it must end before they go; a pass still running
    // could also bring the server up again after the kill.
    future.waitForFinished();
    AdbClient().killServer(m_commandTimeout);
    qDebug("%s", "~AndroidMonitor end");
}

void AndroidMonitor::startMonitor()
{
    future = QtConcurrent::run(QThreadPool::globalInstance(), [this] { monitor(); });
}

bool AndroidMonitor::hasConnectedDevices() const
{
    QMutexLocker lock(&serialsLock);
    return !serials.isEmpty();
}

void AndroidMonitor::monitor()
{
    startServer();
    while (!stop) {
        pass();
        pause();
    }
}

void AndroidMonitor::startServer()
{
    AdbClient adb;
    const QString output = adb.execute({ QStringLiteral("start-server") }, false, m_commandTimeout);
    if (output.contains(QLatin1String("daemon started successfully"), Qt::CaseInsensitive))
        return;
    if (stop)
        return;
    // Elsewhere the maker's device-manager tool would be started here to bring the server up;
    // this platform has none, so adb is simply asked once more.
    qDebug("%s",
        "adb server not confirmed; no device-manager tool on this platform, starting it again");
    adb.execute({ QStringLiteral("start-server") }, false, m_commandTimeout);
}

void AndroidMonitor::pass()
{
    try {
        QSet<QString> seen;
        const QList<AdbDevice> devices = AdbClient().devicesThrow(m_commandTimeout);
        for (const AdbDevice &device : devices) {
            seen.insert(device.serial);
            bool known;
            {
                QMutexLocker lock(&serialsLock);
                known = serials.contains(device.serial);
            }
            if (!known) {
                // Emitted without the lock, as a directly connected receiver may call
                // hasConnectedDevices(), which takes the same non-recursive mutex.
                emit deviceConnected(device);
                QMutexLocker lock(&serialsLock);
                serials.insert(device.serial);
            }
        }
        // Collected first, because removing from the set while iterating over it is not allowed
        // and the signals must go out unlocked.
        QStringList gone;
        {
            QMutexLocker lock(&serialsLock);
            for (const QString &serial : std::as_const(serials)) {
                if (!seen.contains(serial))
                    gone.append(serial);
            }
        }
        gone.sort(); // a stable order, whatever the set's
        for (const QString &serial : std::as_const(gone)) {
            {
                QMutexLocker lock(&serialsLock);
                serials.remove(serial);
            }
            emit deviceDisconnected(serial);
        }
    } catch (const std::exception &) {
        // adb missing or complaining: try again after the pause.
    }
}

void AndroidMonitor::pause()
{
    QMutexLocker lock(&m_pauseLock);
    if (stop)
        return;
    QDeadlineTimer deadline(m_passInterval);
    // A wait may return early without cause, so the loop checks again; the fixed deadline keeps
    // the total at one interval.
    while (!stop && !deadline.hasExpired())
        m_wake.wait(&m_pauseLock, deadline);
}
