// Bytes from a phone's service connection: the frame receiver reads a length and a body from
// them. The bytes go through a socket pair whose writing end is closed, so every read ends.

#include "serviceframe.h"

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    int big = 256 * 1024;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(sv[0], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    close(sv[0]);
    // Read frames until the bytes run out.
    for (int i = 0; i < 64; ++i) {
        const ReceivedFrame frame = receiveServiceFrame(sv[1], 10, 10);
        if (frame.failure != FrameFailure::None)
            break;
        if (frame.body.size() > qsizetype(kMaxServiceMessageLength))
            __builtin_trap();
    }
    close(sv[1]);
    return 0;
}
