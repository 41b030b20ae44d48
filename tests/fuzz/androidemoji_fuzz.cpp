// Turns the smiley spans of arbitrary render_instructions blobs into their characters over an
// arbitrary body, as the Android loader does with a phone's rows. The first two bytes give the
// body's length in UTF-16 units; the body follows, the rest is the blob. The result may only
// hold the body's characters, each at most once, and smiley characters, so it can never be
// longer than the body plus one character per record.
#include "androidemoji.h"
#include "bodyandblob.h"
#include "messagetext.h"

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
    // Each character of the body is copied at most once; each record adds at most one smiley
    // character, a single UTF-16 unit.
    qsizetype records = 0;
    RenderInsReader reader(blob);
    RenderInsRecord record;
    while (reader.next(record))
        ++records;
    if (out.size() > body.size() + records)
        std::abort();
    return 0;
}
