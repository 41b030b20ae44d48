/*
 * Builds, sends and checks DeviceLink messages through mobiledevice_sendmsg and
 * mobiledevice_recmsg. No state is kept between calls, so the caller owns the socket and the
 * order: version exchange first, then process messages, then the disconnect. The array returned by
 * a process-message send is meant to be passed to the next receive as its request. The receives
 * test the message name before they write through the caller's pointers.
 */
#include "devicelink.h"

#include "servicemsg.h"

#include <QDebug>
#include <stdexcept>

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope is otherwise local to its own source file.
const char kDeviceLinkEmptyParameter[] = "___EmptyParameterString___";

namespace {

constexpr int kTimeoutMs = 60000;
const char kDeviceReady[] = "DLMessageDeviceReady";
const char kProcessMessage[] = "DLMessageProcessMessage";

[[noreturn]] void throwText(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

CFType textOrPlaceholder(const QString &text)
{
    return CFType::fromString(text.isEmpty() ? QLatin1String(kDeviceLinkEmptyParameter) : text);
}

} // namespace

QString mobiledevice_link_message_name(const CFType &message)
{
    return message.at(0).toQString();
}

void mobiledevice_link_sc_version_exchange(int sock)
{
    // The phone speaks first, so there is no request to pass along yet.
    const CFType first = mobiledevice_recmsg(sock, CFType(), kTimeoutMs);
    if (mobiledevice_link_message_name(first) == QLatin1String(kDeviceReady))
        return;
    // Any other first name, even an empty one, gets this answer; the phone's version items are not
    // looked at.
    CFType answer = CFType::createArray();
    answer.append(CFType::fromString(QStringLiteral("DLMessageVersionExchange")));
    answer.append(CFType::fromString(QStringLiteral("DLVersionsOk")));
    mobiledevice_sendmsg(sock, answer, false, kTimeoutMs);
    const CFType second = mobiledevice_recmsg(sock, answer, kTimeoutMs);
    if (mobiledevice_link_message_name(second) != QLatin1String(kDeviceReady))
        throwText(QStringLiteral("invalid feedback after send DLMessageVersionExchange.\n%1")
                      .arg(mobiledevice_quote_whole_message(second)));
}

CFType mobiledevice_link_sc_send_process_message(int sock, const CFType &dict)
{
    CFType message = CFType::createArray();
    message.append(CFType::fromString(QLatin1String(kProcessMessage)));
    // With a null dict the array holds just the name.
    if (dict.ref())
        message.append(dict);
    mobiledevice_sendmsg(sock, message, true, kTimeoutMs);
    // The copy is deep, so a later change to dict does not alter the request quoted in error
    // texts.
    return CFType::deepCopy(message);
}

void mobiledevice_link_sc_send_disconnect(int sock, const QString &text)
{
    CFType message = CFType::createArray();
    message.append(CFType::fromString(QStringLiteral("DLMessageDisconnect")));
    message.append(textOrPlaceholder(text));
    mobiledevice_sendmsg(sock, message, true, kTimeoutMs);
}

void mobiledevice_link_sc_recv_dlmessaeg(
    int sock, CFType *message, QString *name, const CFType &request)
{
    const CFType received = mobiledevice_recmsg(sock, request, kTimeoutMs);
    const QString receivedName = mobiledevice_link_message_name(received);
    // "dlmessagedisconnect" passes this test, an empty name does not.
    if (!receivedName.startsWith(QLatin1String("DL"), Qt::CaseInsensitive)) {
        qDebug("mobiledevice_link_sc_recv_dlmessaeg recv invalid msg:\n%s",
            mobiledevice_quote_whole_message(received).toUtf8().constData());
        throw std::runtime_error("Did not receive a DL* message as expected.");
    }
    if (message)
        *message = received;
    if (name)
        *name = receivedName;
}

CFType mobiledevice_link_sc_recv_process_message(int sock, const CFType &request, CFType *message)
{
    CFType received;
    QString name;
    mobiledevice_link_sc_recv_dlmessaeg(sock, &received, &name, request);
    // This test is exact: "dlmessageprocessmessage" passes the DL test in the call above but fails
    // here, with *message still unwritten.
    if (name != QLatin1String(kProcessMessage)) {
        qDebug("mobiledevice_link_sc_recv_process_message recv invalid msg:\n%s",
            mobiledevice_quote_whole_message(received).toUtf8().constData());
        throw std::runtime_error("Did not receive DLMessageProcessMessage as expected.");
    }
    if (message)
        *message = received;
    return CFType::deepCopy(received.at(1));
}
