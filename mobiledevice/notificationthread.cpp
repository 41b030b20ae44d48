/*
 * Runs the relay's receive loop on a thread and hands each name out as a signal. The socket number
 * is shared state: it is stored, copied, shut down and closed under the mutex, and 0 means there
 * is none. startObserving has to come before start, because run returns at once without a socket.
 */
#include "notificationthread.h"

#include "notificationrelay.h"
#include "servicesocket.h"

#include <QDebug>
#include <chrono>
#include <stdexcept>
#include <sys/socket.h>

namespace {
constexpr std::chrono::milliseconds kPassPause(1000);
}

mobiledevice_notification_thread::mobiledevice_notification_thread(
    AMDeviceRef device, QObject *parent)
    : QThread(parent)
    , stop(false)
    , device(device)
    , sock(0)
{
}

mobiledevice_notification_thread::~mobiledevice_notification_thread()
{
    // Destroying a QThread that still runs aborts the process.
    requestStop();
    // The loop works on its own copy of the descriptor, so it has to end before the socket is
    // closed here.
    wait();
    closeSocket();
}

void mobiledevice_notification_thread::startObserving(const QStringList &names)
{
    int started = 0;
    mobiledevice_notification_start_service_throw(device, &started);
    {
        std::lock_guard lock(m_mutex);
        if (sock != 0)
            mobiledevice_close_socket(sock);
        sock = started;
    }
    for (const QString &name : names)
        mobiledevice_notification_observe(started, name);
}

void mobiledevice_notification_thread::requestStop()
{
    std::lock_guard lock(m_mutex);
    // Set under the mutex, so the loop cannot miss the wake-up between testing the flag and going
    // to sleep.
    stop = true;
    // Shutting down wakes a blocked receive but keeps the descriptor number reserved until
    // closeSocket.
    if (sock != 0)
        ::shutdown(sock, SHUT_RDWR);
    m_wake.notify_all();
}

void mobiledevice_notification_thread::closeSocket()
{
    std::lock_guard lock(m_mutex);
    if (sock != 0)
        mobiledevice_close_socket(sock);
    // With 0 stored, a second call, such as the destructor's after run has ended, does nothing.
    sock = 0;
}

void mobiledevice_notification_thread::run()
{
    int fd;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that the lock is not held during the receive; otherwise requestStop would
        // block behind it.
        fd = sock;
    }
    if (fd == 0) {
        qDebug("mobiledevice_notification_thread::run, %s",
            "mobiledevice_notification_thread::run, start service first.");
        return;
    }
    while (!stop) {
        try {
            const QString name = mobiledevice_notification_get_throw(fd);
            emit recNotification(name);
        } catch (const std::exception &e) {
            qDebug("mobiledevice_notification_thread::run, %s", e.what());
        }
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, kPassPause, [this] { return stop.load(); });
    }
    closeSocket();
}
