// Walks arbitrary render_ins records over an arbitrary body, with and without HTML escaping, and
// summarises the message. The first two bytes give the body's length in UTF-16 units; the body
// follows, the rest is the blob.
#include "emoji.h"
#include "kikentity.h"
#include "messagetext.h"

#include <QString>
#include <algorithm>
#include <cstdint>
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
