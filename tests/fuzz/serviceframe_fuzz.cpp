// Bytes from a phone's service connection: the frame receiver reads a length and a body from
// them. The bytes go through a socket pair whose writing end is shut, so every read ends.

#include "serviceframe.h"
#include "socketinput.h"

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    int sv[2];
    if (!socketWithInput(data, size, sv))
        return 0;
    // Read frames until the bytes run out.
    for (int i = 0; i < 64; ++i) {
        const ReceivedFrame frame = receiveServiceFrame(sv[1], 10, 10);
        if (frame.failure != FrameFailure::None)
            break;
        if (frame.body.size() > qsizetype(kMaxServiceMessageLength))
            __builtin_trap();
    }
    close(sv[1]);
    close(sv[0]);
    return 0;
}
