#pragma once

// For fuzz targets that read a service connection: a socket pair whose one end has received the
// input bytes and then the end of the stream.
#include <cstddef>
#include <cstdint>
#include <sys/socket.h>

// Makes the pair (false when it cannot), sends bytes into sv[1] through sv[0] with room for 256 KB,
// and shuts sv[0] for writing so that every read of sv[1] ends. Both ends are the caller's.
inline bool socketWithInput(const uint8_t *bytes, size_t size, int sv[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return false;
    int big = 256 * 1024;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(sv[0], bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    shutdown(sv[0], SHUT_WR);
    return true;
}
