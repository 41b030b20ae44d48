// Turns the smiley spans of arbitrary render_instructions blobs into their characters over an
// arbitrary body, as the Android loader does with a phone's rows. The first two bytes give the
// body's length in UTF-16 units; the body follows, the rest is the blob. The result may only
// hold the body's characters and smiley characters, so it can never be longer than the body
// plus one character per record.
#include "androidemoji.h"
#include "bodyandblob.h"

#include <QString>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BodyAndBlob input;
    if (!splitBodyAndBlob(data, size, input))
        return 0;
    const QString &body = input.body;
    const QByteArray &blob = input.blob;

    const QString out = androidRenderEmoji(body, blob);
    // A record that adds a character holds at least its end field: 0x0A, its length, 0x10 and a
    // byte. Each adds one character and may copy the body once.
    const qsizetype records = blob.size() / 4;
    if (out.size() > (records + 1) * (body.size() + 1))
        std::abort();
    return 0;
}
