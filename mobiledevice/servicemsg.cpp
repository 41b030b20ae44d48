#include "servicemsg.h"

#include "serviceframe.h"

#include <stdexcept>

namespace {

constexpr int kQuoteLength = 800;
constexpr qsizetype kWholeQuoteLength = 65536;
const char kCutMarker[] = "\n[... cut]";
constexpr int kMaxRedactDepth = 64;
const char kPasswordKey[] = "Password";

// Room left in a quote while its copy is made. Every value takes at least one character of the
// XML text and a text or data at least one more for each unit or byte: once the room is used
// up, the text written so far already holds the quote's length, so the rest of the value is
// left out without changing what is quoted.
struct QuoteRoom
{
    qsizetype left;
    bool cut = false;
};

// value, or the start of it that fills the room.
CFType fitted(const CFType &value, QuoteRoom *room)
{
    const qsizetype left = qMax<qsizetype>(0, room->left);
    if (value.isString() && value.stringLength() > left) {
        room->left = 0;
        room->cut = true;
        return CFType::fromString(value.toQString().left(left));
    }
    if (value.isData() && value.dataLength() > left) {
        room->left = 0;
        room->cut = true;
        return CFType::fromByteArray(value.toByteArray().left((left + 2) / 3 * 3));
    }
    room->left -= 1 + (value.isString() ? value.stringLength() : value.dataLength());
    return value;
}

// A copy of value in which every value under the key "Password" is replaced. Containers are
// rebuilt; other values are shared with the original, which the caller keeps alive. With a
// room, only what fits it is copied.
CFType redacted(const CFType &value, int depth, QuoteRoom *room = nullptr)
{
    if (depth > kMaxRedactDepth) {
        const CFType dots = CFType::fromString(QStringLiteral("..."));
        return room ? fitted(dots, room) : dots;
    }
    if (value.isDictionary()) {
        CFType copy = CFType::createDictionary();
        for (const CFType &key : value.keys()) {
            if (room && room->left <= 0) {
                room->cut = true;
                break;
            }
            const bool password = key.isString() && key.toQString() == QLatin1String(kPasswordKey);
            const CFType name = room ? fitted(key, room) : key;
            if (name.ref() != key.ref() && copy.get(name).ref())
                break; // the start of a long key is a key of its own
            if (password) {
                const CFType stars = CFType::fromString(QStringLiteral("********"));
                copy.set(name, room ? fitted(stars, room) : stars);
            } else {
                copy.set(name, redacted(value.get(key), depth + 1, room));
            }
        }
        return copy;
    }
    if (value.isArray()) {
        CFType copy = CFType::createArray();
        for (int i = 0; i < value.arrayCount(); ++i) {
            if (room && room->left <= 0) {
                room->cut = true;
                break;
            }
            copy.append(redacted(value.at(i), depth + 1, room));
        }
        return copy;
    }
    return room ? fitted(value, room) : value;
}

[[noreturn]] void throwText(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

} // namespace

QString mobiledevice_quote_message(const CFType &msg)
{
    if (!msg.ref())
        return QString();
    const CFType safe = redacted(msg, 0);
    return QString::fromUtf8(safe.toPlistData(100)).left(kQuoteLength);
}

QString mobiledevice_quote_whole_message(const CFType &msg)
{
    if (!msg.ref())
        return QString();
    // A reply may be hundreds of megabytes once its shared values are written out.
    QuoteRoom room { kWholeQuoteLength };
    const QString text = QString::fromUtf8(redacted(msg, 0, &room).toPlistData(100));
    if (!room.cut && text.size() <= kWholeQuoteLength)
        return text;
    return text.left(kWholeQuoteLength) + QLatin1String(kCutMarker);
}

void mobiledevice_sendmsg(int sock, const CFType &msg, bool binary, int timeoutMs)
{
    const QByteArray data = msg.toPlistData(binary ? 200 : 100);
    if (data.isEmpty())
        return;
    switch (sendServiceFrame(sock, data, timeoutMs)) {
    case FrameFailure::None:
        return;
    case FrameFailure::Length:
        throwText(QStringLiteral("mobiledevice_sendmsg(msg-length) error.\n")
            + mobiledevice_quote_message(msg));
    case FrameFailure::Body:
        throwText(
            QStringLiteral("mobiledevice_sendmsg(msg) error.\n") + mobiledevice_quote_message(msg));
    }
}

CFType mobiledevice_recmsg(int sock, const CFType &request, int timeoutMs)
{
    const ReceivedFrame frame = receiveServiceFrame(sock, serviceLengthTimeoutMs(), timeoutMs);
    if (frame.failure != FrameFailure::None) {
        QString text = frame.failure == FrameFailure::Length
            ? QStringLiteral("mobiledevice_recmsg(msg-length) error, received "
                             "length: %1.")
            : QStringLiteral("mobiledevice_recmsg(msg) error, received length: %1.");
        text = text.arg(frame.received);
        if (request.ref())
            text += QLatin1Char('\n') + mobiledevice_quote_message(request);
        throwText(text);
    }
    return frame.body.isEmpty() ? CFType() : CFType::fromPlistData(frame.body);
}
