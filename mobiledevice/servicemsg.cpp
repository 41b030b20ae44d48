#include "servicemsg.h"

#include "serviceframe.h"

#include <stdexcept>

namespace {

constexpr int kQuoteLength = 800;
constexpr int kMaxRedactDepth = 64;
const char kPasswordKey[] = "Password";

// A copy of value in which every value under the key "Password" is replaced. Containers are
// rebuilt; other values are shared with the original, which the caller keeps alive.
CFType redacted(const CFType &value, int depth)
{
    if (depth > kMaxRedactDepth)
        return CFType::fromString(QStringLiteral("..."));
    if (value.isDictionary()) {
        CFType copy = CFType::createDictionary();
        for (const CFType &key : value.keys()) {
            if (key.isString() && key.toQString() == QLatin1String(kPasswordKey))
                copy.set(key, CFType::fromString(QStringLiteral("********")));
            else
                copy.set(key, redacted(value.get(key), depth + 1));
        }
        return copy;
    }
    if (value.isArray()) {
        CFType copy = CFType::createArray();
        for (int i = 0; i < value.arrayCount(); ++i)
            copy.append(redacted(value.at(i), depth + 1));
        return copy;
    }
    return value;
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
    return QString::fromUtf8(redacted(msg, 0).toPlistData(100));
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
