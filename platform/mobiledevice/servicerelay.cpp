/*
 * Gives callers a plain socket for an encrypted device connection. A socket pair is made, one end
 * goes to the caller, and a detached thread moves bytes between the other end and the connection.
 * That thread alternates between the two directions with short waits, and closes both sides when
 * either one ends or fails.
 */
#include "servicerelay.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

int ownServiceFd(int fd)
{
    if (fd < 0)
        return -1;
    if (fd < 3) {
        // Picks the lowest free descriptor from 3 up. The old one is closed even if this fails, so
        // the caller has nothing left to clean up.
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        if (moved < 0)
            return -1;
        fd = moved;
    } else {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

namespace {

bool writeAll(int fd, const char *data, size_t len)
{
    while (len > 0) {
        // MSG_NOSIGNAL turns a closed reader into an error instead of a SIGPIPE that could end the
        // process.
        const ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= size_t(n);
    }
    return true;
}

bool sendAll(idevice_connection_t connection, const char *data, uint32_t len)
{
    while (len > 0) {
        uint32_t sent = 0;
        // Success with nothing sent also counts as failure; otherwise the loop could spin forever.
        if (idevice_connection_send(connection, data, len, &sent) != IDEVICE_E_SUCCESS || sent == 0)
            return false;
        data += sent;
        len -= sent;
    }
    return true;
}

// Whether the device side of the connection was closed (an SSL read reports a time-out and a
// closed peer alike, so the raw socket is asked).
bool peerClosed(idevice_connection_t connection)
{
    int raw = -1;
    if (idevice_connection_get_fd(connection, &raw) != IDEVICE_E_SUCCESS || raw < 0)
        return true;
    char c;
    // Peeking leaves the byte for the real read. 0 means an orderly close, while EAGAIN means an
    // open but quiet peer.
    const ssize_t n = recv(raw, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// One thread serves both directions: the SSL session of the connection must not be used by two
// threads at once.
void relay(idevice_connection_t connection, int local)
{
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        pollfd p { local, POLLIN, 0 };
        // Waits at most 10 ms, so a silent caller does not hold up data from the device.
        const int ready = poll(&p, 1, 10);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready > 0) {
            const ssize_t n = recv(local, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || !sendAll(connection, buffer.data(), uint32_t(n)))
                break;
        }
        uint32_t got = 0;
        const idevice_error_t e = idevice_connection_receive_timeout(
            connection, buffer.data(), uint32_t(buffer.size()), &got, 10);
        if (got > 0 && !writeAll(local, buffer.data(), got))
            break;
        if (got == 0 && e != IDEVICE_E_SUCCESS && peerClosed(connection))
            break;
    }
    idevice_disconnect(connection);
    close(local);
}

} // namespace

int startSslRelay(idevice_connection_t connection)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        idevice_disconnect(connection);
        return -1;
    }
    // On failure pair[0] is already closed, which leaves only pair[1] and the connection to
    // release.
    const int mine = ownServiceFd(pair[0]);
    if (mine < 0) {
        close(pair[1]);
        idevice_disconnect(connection);
        return -1;
    }
    std::thread(relay, connection, pair[1]).detach();
    return mine;
}
