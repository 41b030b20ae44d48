// Walks arbitrary render_ins records over an arbitrary body, with and without HTML escaping, and
// summarises the message. The first two bytes give the body's length in UTF-16 units; the body
// follows, the rest is the blob.
#include "bodyandblob.h"
#include "emoji.h"
#include "kikentity.h"
#include "messagetext.h"

#include <QString>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    BodyAndBlob input;
    if (!splitBodyAndBlob(data, size, input))
        return 0;
    const QString &body = input.body;
    const QByteArray &blob = input.blob;

    auto echo = [](const char *type, const char *value) {
        return QString::fromLatin1(type) + QString::fromLatin1(value ? value : "");
    };
    renderInsToText(body, blob, echo, true);
    renderInsToText(body, blob, echo, false);

    _KikMessage message;
    message.body = body;
    message.render_ins = blob;
    message.summaryText();
    replaceEmoji(body, emojiPlaceholder, nullptr);

    RenderInsReader reader(blob);
    RenderInsRecord record;
    while (reader.next(record)) { }
    return 0;
}
