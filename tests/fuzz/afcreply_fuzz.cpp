// Bytes from a phone's file service: a listing, a path's information, a file read into a buffer
// of exactly the size asked for, and a write, all answered from one stream of replies. The bytes
// wait in a socket pair whose phone end stops writing after them, so every read ends.

#include "afcclient.h"
#include "afcprotocol.h"
#include "socketfeed.h"

#include <cstddef>
#include <cstdint>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    static const bool once = [] {
        setAfcTimeoutMsForTests(10);
        return true;
    }();
    (void)once;
    int sv[2];
    if (!feedSocketPair(data, size, sv))
        return 0;
    {
        AfcClient client(nullptr);
        client.sock = sv[0];
        client.list(QStringLiteral("/"));
        client.stat(QStringLiteral("/a"));
        AfcFile file;
        file.sock = sv[0];
        file.handle = 1;
        const int wanted = 70000;
        std::vector<char> buffer(wanted); // exactly what is asked for: a longer reply must not land
        const int got = file.read(buffer.data(), wanted);
        if (got > wanted)
            __builtin_trap();
        const std::vector<char> out(40000, 'x');
        file.write(out.data(), int(out.size()));
    } // closes sv[0]
    close(sv[1]);
    return 0;
}
