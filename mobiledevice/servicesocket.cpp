/*
 * Wraps poll, send and recv so that callers move whole buffers with a time-out per wait. The send
 * and receive loops wait before each system call and return the bytes moved so far when a wait
 * runs out. A per-thread flag pointer, installed by the cancel scope, reaches the waits without
 * being passed through the calls between.
 */
#include "servicesocket.h"

#include <QElapsedTimer>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kCancelSliceMs = 100;
thread_local const std::atomic<bool> *t_cancelFlag = nullptr;

} // namespace

ServiceCancelScope::ServiceCancelScope(const std::atomic<bool> *flag)
    : m_previous(t_cancelFlag)
{
    t_cancelFlag = flag;
}

ServiceCancelScope::~ServiceCancelScope()
{
    // Restoring the saved pointer lets scopes nest, provided they end in reverse order on the
    // thread that made them.
    t_cancelFlag = m_previous;
}

int mobiledevice_wait_socket(int sock, int timeoutMs, bool forRead)
{
    const std::atomic<bool> *cancel = t_cancelFlag;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Tested before polling, so a flag already set ends the wait even when the socket is
        // ready.
        if (cancel && cancel->load())
            return 0;
        int wait = -1;
        bool lastSlice = true;
        if (timeoutMs > 0) {
            // Recomputed on each pass, so interruptions and slices do not lengthen the wait.
            const qint64 left = timeoutMs - clock.elapsed();
            wait = left > 0 ? int(left) : 0;
        }
        // With a flag and a time-out of 250 ms, the polls last about 100, 100 and 50 ms; only the
        // final one counts as the last slice and may report a time-out.
        if (cancel && (wait < 0 || wait > kCancelSliceMs)) {
            wait = kCancelSliceMs;
            lastSlice = false;
        }
        pollfd p { sock, short(forRead ? POLLIN : POLLOUT), 0 };
        const int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0 && !lastSlice)
            continue;
        // poll reports an invalid descriptor as a positive result, which is turned into an error
        // here. Hang-ups and socket errors stay positive.
        if (r > 0 && (p.revents & POLLNVAL))
            return -1;
        return r;
    }
}

int mobiledevice_send_bytes(int sock, const char *data, int len, int timeoutMs)
{
    if (len <= 0)
        return 0;
    int total = 0;
    while (total < len) {
        // A wait error does not stop the send: send() itself reports what is wrong.
        if (mobiledevice_wait_socket(sock, timeoutMs, false) == 0)
            break;
        const ssize_t n = send(sock, data + total, size_t(len - total), MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            break;
        total += int(n);
    }
    return total;
}

int mobiledevice_recv_bytes(int sock, char *buffer, int len, int timeoutMs)
{
    int total = 0;
    while (total < len) {
        if (mobiledevice_wait_socket(sock, timeoutMs, true) == 0)
            break;
        const ssize_t n = recv(sock, buffer + total, size_t(len - total), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // 0 means the peer closed the stream; the bytes received before that still count in the
        // result.
        if (n <= 0)
            break;
        total += int(n);
    }
    return total;
}

int mobiledevice_close_socket(int sock)
{
    return close(sock);
}
