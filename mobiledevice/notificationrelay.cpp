/*
 * Builds the relay's command dictionaries, sends them as XML frames and turns what comes back into
 * a name or an exception. The start call yields the socket that the other functions take. Names
 * have to be observed on that socket before a wait for them makes sense. A post also sends
 * Shutdown, so it is the last command of its session.
 */
#include "notificationrelay.h"

#include "devicesession.h"
#include "servicemsg.h"

#include <QDebug>
#include <stdexcept>

namespace {

constexpr int kSendTimeoutMs = 60000;

CFType commandMessage(const QString &command, const QString &name = QString())
{
    CFType msg = CFType::createDictionary();
    msg.setValue(QStringLiteral("Command"), CFType::fromString(command));
    // Tests for null, not empty: an empty but non-null name still writes a "Name" entry, while the
    // default argument, as used for Shutdown, leaves the key out.
    if (!name.isNull())
        msg.setValue(QStringLiteral("Name"), CFType::fromString(name));
    return msg;
}

} // namespace

void mobiledevice_notification_start_service_throw(AMDeviceRef device, int *sock)
{
    mobiledevice_start_service_throw(device, "com.apple.mobile.notification_proxy", sock);
}

void mobiledevice_notification_observe(int sock, const QString &name)
{
    mobiledevice_sendmsg(
        sock, commandMessage(QStringLiteral("ObserveNotification"), name), false, kSendTimeoutMs);
}

QString mobiledevice_notification_get_throw(int sock, int bodyTimeoutMs)
{
    // A relayed message answers no particular request, so a null one is passed and the error text
    // quotes nothing. bodyTimeoutMs starts to count only after the length has arrived.
    const CFType reply = mobiledevice_recmsg(sock, CFType(), bodyTimeoutMs);
    const QString command = reply.value(QStringLiteral("Command")).toQString();
    if (command.compare(QLatin1String("RelayNotification"), Qt::CaseInsensitive) == 0) {
        const QString name = reply.value(QStringLiteral("Name")).toQString();
        qDebug("mobiledevice_notification_get_throw, got notification %s.",
            name.toLocal8Bit().constData());
        return name;
    }
    if (command.compare(QLatin1String("ProxyDeath"), Qt::CaseInsensitive) == 0)
        throw std::runtime_error("ERROR: NotificationProxy died!");
    throw std::runtime_error(QStringLiteral("unknown NotificationProxy command '%1' received!")
                                 .arg(command)
                                 .toUtf8()
                                 .toStdString());
}

void mobiledevice_notification_post(int sock, const QString &name, int answerTimeoutMs)
{
    qDebug("mobiledevice_notification_post, notification:%s", name.toLocal8Bit().constData());
    mobiledevice_sendmsg(
        sock, commandMessage(QStringLiteral("PostNotification"), name), false, kSendTimeoutMs);
    // Kept in a variable because the receive below quotes it if the answer does not arrive whole.
    const CFType shutdown = commandMessage(QStringLiteral("Shutdown"));
    mobiledevice_sendmsg(sock, shutdown, false, kSendTimeoutMs);
    const CFType answer = mobiledevice_recmsg(sock, shutdown, answerTimeoutMs);
    const QString command = answer.value(QStringLiteral("Command")).toQString();
    if (command.compare(QLatin1String("ProxyDeath"), Qt::CaseInsensitive) != 0)
        qDebug("mobiledevice_notification_post, unexpected answer: %s",
            command.toLocal8Bit().constData());
}
