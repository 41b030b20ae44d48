#pragma once

// Puts a fuzz input into a socket pair as the bytes a peer sent: sv[0] reads them (and may still
// send, into roomy buffers that nobody reads), sv[1] has stopped writing after them, so every
// read ends. False when no pair could be made. The caller closes both ends.
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

inline bool feedSocketPair(const uint8_t *data, size_t size, int sv[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return false;
    int big = 1024 * 1024;
    for (int i = 0; i < 2; ++i) {
        setsockopt(sv[i], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        setsockopt(sv[i], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(sv[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    shutdown(sv[1], SHUT_WR);
    return true;
}
