// Reads arbitrary bytes from the companion app as protocol lines and blocks, the way a session
// does: every line read must be free of line breaks and within the line cap, and every block
// within the block cap, whatever the app sends; anything else ends in one of the protocol's
// exceptions.
#include "simpleprotocol.h"

#include <QBuffer>
#include <QByteArray>
#include <cstdint>
#include <cstdlib>
#include <exception>

using namespace simpleprotocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly); // replies to the app fail like a closed connection
    QByteArray block;
    try {
        for (;;) {
            const QString line = readCommandThrow(&device, 0);
            if (line.isEmpty() || line.size() > MaxLineLength || line.contains(QLatin1Char('\n'))
                || line.contains(QLatin1Char('\r')))
                abort();
            if (line.startsWith(QLatin1String("$block:"))) {
                const qint64 n = readBlockThrow(&device, line, block, 0);
                if (n < 0 || n > MaxBlockSize || block.size() < n)
                    abort();
            }
        }
    } catch (const std::exception &) {
    }
    return 0;
}
