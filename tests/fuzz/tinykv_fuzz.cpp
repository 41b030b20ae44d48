// Reads arbitrary bytes as a tinykv blob. Whatever reads back must write again, and the written
// blob must read back to the same bytes: a stored attachment never changes by being loaded and
// saved again.
#include "tinykv.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray blob(reinterpret_cast<const char *>(data), qsizetype(size));
    const QVariantHash hash = tinykvToHash(blob);
    const QByteArray written = tinykvFromHash(hash);
    if (written.isEmpty())
        abort(); // everything that reads must write
    if (tinykvFromHash(tinykvToHash(written)) != written)
        abort();
    return 0;
}
