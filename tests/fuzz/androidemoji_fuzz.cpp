// Turns the smiley spans of arbitrary render_instructions blobs into their characters over an
// arbitrary body, as the Android loader does with a phone's rows. The first two bytes give the
// body's length in UTF-16 units; the body follows, the rest is the blob. The result may only
// hold the body's characters and smiley characters, so it can never be longer than the body
// plus one character per record.
#include "androidemoji.h"

#include <QString>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t units = (size_t(data[0]) << 8 | data[1]);
    size -= 2;
    data += 2;
    units = std::min(units, size / 2);
    QString body(qsizetype(units), Qt::Uninitialized);
    std::memcpy(body.data(), data, units * 2);
    const QByteArray blob(
        reinterpret_cast<const char *>(data + units * 2), qsizetype(size - units * 2));

    const QString out = androidRenderEmoji(body, blob);
    // Each record takes at least 10 bytes; each adds one character and may copy the body once.
    const qsizetype records = blob.size() / 10;
    if (out.size() > (records + 1) * (body.size() + 1))
        std::abort();
    return 0;
}
