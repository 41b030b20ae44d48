/*
 * Starts the phone's file relay service and sends it one request, returning once the phone has
 * acknowledged the wanted sources; the socket then stays open for the data.
 */
#include "filerelay.h"

#include "devicesession.h"
#include "servicemsg.h"

#include <stdexcept>

void mobiledevice_file_relay_start_service_throw(AMDeviceRef device, int *sock)
{
    mobiledevice_start_service_throw(device, "com.apple.mobile.file_relay", sock);
}

void mobiledevice_file_relay_request_throw(int sock, const QStringList &sources, int replyTimeoutMs)
{
    CFType request = CFType::createDictionary();
    CFType list = CFType::createArray();
    for (const QString &source : sources)
        list.append(CFType::fromString(source));
    request.setValue(QStringLiteral("Sources"), list);
    // Sending has a fixed 60 s limit, while the reply uses the caller's limit, by default 3600000
    // ms or one hour.
    mobiledevice_sendmsg(sock, request, false, 60000);
    const CFType reply = mobiledevice_recmsg(sock, request, replyTimeoutMs);
    const QString status = reply.value(QStringLiteral("Status")).toQString();
    // A reply without a Status fails here just like a refusal.
    if (status.compare(QLatin1String("Acknowledged"), Qt::CaseInsensitive) != 0)
        throw std::runtime_error(QStringLiteral("invalid feedback.\n%1")
                                     .arg(mobiledevice_quote_whole_message(reply))
                                     .toUtf8()
                                     .toStdString());
}
