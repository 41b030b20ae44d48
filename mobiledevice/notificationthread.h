#pragma once

#include "devicenotify.h"

#include <QStringList>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

// Observes named notifications of one phone on a thread of its own and emits recNotification for
// each one the phone relays. startObserving starts the service and subscribes (on the caller's
// thread); start() then runs the relay loop, which reads one notification per pass and pauses
// passPauseMs between passes. The thread owns the service socket: run closes it when it ends,
// and the destructor stops the loop, waits for it and closes a socket that run never took.
class mobiledevice_notification_thread : public QThread
{
    Q_OBJECT

public:
    explicit mobiledevice_notification_thread(AMDeviceRef device, QObject *parent = nullptr);
    ~mobiledevice_notification_thread() override;

    // Starts the notification service for the device and observes each name in order. Throws
    // std::runtime_error from the service start or the sends.
    void startObserving(const QStringList &names);

    // Ends the loop: sets the stop flag and shuts the socket down, so that a waiting receive
    // returns at once. Safe from any thread; a stop asked for before run starts is kept.
    void requestStop();

signals:
    void recNotification(QString name);

protected:
    void run() override;

private:
    void closeSocket();

    std::atomic<bool> stop;
    AMDeviceRef device;
    int sock;
    std::mutex m_mutex; // guards sock against a stop request from another thread
    std::condition_variable m_wake;
};
