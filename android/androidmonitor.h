#pragma once

#include "adbdevice.h"

#include <QFuture>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <atomic>

// Watches adb's device list for the life of the main window. startMonitor() runs the loop as
// one task on Qt's global thread pool (the QThread object itself is never started): it starts
// the adb server, then lists the devices every few seconds and announces phones by serial.
// The signals are emitted on the pool thread; receivers on the GUI thread get them queued.
// A change of state under the same serial is not announced again. A pass in which adb fails
// or complains is skipped: no phone is announced as gone because of it.
class AndroidMonitor : public QThread
{
    Q_OBJECT

public:
    explicit AndroidMonitor(QObject *parent = nullptr);
    // Stops the loop (also in the middle of its pause), waits for it, then stops the adb
    // server.
    ~AndroidMonitor() override;

    // Starts the loop on the global thread pool. Call once.
    void startMonitor();
    // The loop itself; runs until the monitor is destroyed.
    void monitor();

    // Whether at least one phone is announced as connected and not yet as gone; safe from any
    // thread.
    bool hasConnectedDevices() const;

    // Test seams: the pause between passes (default 3000 ms) and the time limit of each of
    // the monitor's own adb commands (default 30000 ms). Set before startMonitor().
    void setPassInterval(int ms) { m_passInterval = ms; }
    void setCommandTimeout(int ms) { m_commandTimeout = ms; }

signals:
    // A serial not yet announced is listed, in whatever state adb reports.
    void deviceConnected(AdbDevice device);
    // A known serial is no longer listed.
    void deviceDisconnected(QString serial);

private:
    void startServer();
    void pass();
    // Sleeps for the pass interval; returns early when the monitor is being destroyed.
    void pause();

    std::atomic<bool> stop { false };
    QSet<QString> serials;
    mutable QMutex serialsLock;
    QFuture<void> future;

    QMutex m_pauseLock;
    QWaitCondition m_wake;
    int m_passInterval = 3000;
    int m_commandTimeout = 30000;
};
