// Bytes from a phone's service connection: the frame receiver reads a length and a body from
// them. The bytes go through a socket pair whose writing end stopped writing, so every read ends.

#include "serviceframe.h"
#include "socketfeed.h"

#include <cstddef>
#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    int sv[2];
    if (!feedSocketPair(data, size, sv))
        return 0;
    // Read frames until the bytes run out.
    for (int i = 0; i < 64; ++i) {
        const ReceivedFrame frame = receiveServiceFrame(sv[0], 10, 10);
        if (frame.failure != FrameFailure::None)
            break;
        if (frame.body.size() > qsizetype(kMaxServiceMessageLength))
            __builtin_trap();
    }
    close(sv[0]);
    close(sv[1]);
    return 0;
}
