/*
 * Opens the file service either directly or on one app's container. For a container, a
 * house_arrest connection is started and asked to vend it, after which the same socket serves the
 * file client.
 */
#include "housearrest.h"

#include "afcclient.h"
#include "devicesession.h"
#include "servicemsg.h"
#include "servicesocket.h"

#include <stdexcept>

namespace {

constexpr int kVendTimeoutMs = 60000;
const char kAfcService[] = "com.apple.afc";
const char kHouseArrestService[] = "com.apple.mobile.house_arrest";

} // namespace

void mobiledevice_house_arrest_vend_throw(int sock, const QString &appId)
{
    CFType request = CFType::createDictionary();
    request.setValue(
        QStringLiteral("Command"), CFType::fromString(QStringLiteral("VendContainer")));
    request.setValue(QStringLiteral("Identifier"), CFType::fromString(appId));
    mobiledevice_sendmsg(sock, request, false, kVendTimeoutMs);
    const CFType reply = mobiledevice_recmsg(sock, request, kVendTimeoutMs);
    // A reply that is no property list is no container either.
    QString shown;
    // Success is judged by the absence of "Error"; no other key of the reply is tested.
    if (reply.ref()) {
        if (!reply.value(QStringLiteral("Error")).ref())
            return;
        shown = QString::fromUtf8(reply.toPlistData(100));
        // The error text is HTML, so "<key>" becomes "&lt;key&gt;" and shows as written.
        shown.replace(QLatin1String("<"), QLatin1String("&lt;"));
        shown.replace(QLatin1String(">"), QLatin1String("&gt;"));
    }
    throw std::runtime_error(
        QStringLiteral("can not find %1.<br/>%2").arg(appId, shown).toUtf8().toStdString());
}

void AfcClient::startThrow(const QString &appId)
{
    // A second start must not leak the first connection.
    close();
    // An empty appId selects the general file service, which needs no vend request.
    if (appId.isEmpty()) {
        mobiledevice_start_service_throw(device, kAfcService, &sock);
        return;
    }
    mobiledevice_start_service_throw(device, kHouseArrestService, &sock);
    // If this throws, sock still holds the started connection.
    mobiledevice_house_arrest_vend_throw(sock, appId);
}
