// Walks arbitrary render_ins records over an arbitrary body, with and without HTML escaping, and
// summarises the message. The first two bytes give the body's length in UTF-16 units; the body
// follows, the rest is the blob. The result may never be longer than the body and the texts
// handed back for the spans.
#include "bodyandblob.h"
#include "common.h"
#include "emoji.h"
#include "kikentity.h"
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

    // Every character of the body is copied at most once and every record adds only its span's
    // text, so the result never holds more than the body (escaped: escaping works character by
    // character, so the escaped runs add up to at most the escaped body) and the span texts. The
    // span texts come from the records' own bytes, so they add up to at most the blob.
    qsizetype spanText = 0;
    auto echo = [&spanText](const char *type, const char *value) {
        const QString text = QString::fromLatin1(type) + QString::fromLatin1(value ? value : "");
        spanText += text.size();
        return text;
    };
    for (const bool escape : { true, false }) {
        spanText = 0;
        const QString out = renderInsToText(body, blob, echo, escape);
        const qsizetype bodyText = escape ? htmlEscape(body).size() : body.size();
        if (spanText > blob.size() || out.size() > bodyText + spanText)
            std::abort();
    }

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
