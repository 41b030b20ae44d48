#pragma once

#include "devicenotify.h"

#include <QString>

// Client of the phone's notification relay ("com.apple.mobile.notification_proxy"): posts named
// notifications on the phone and receives the ones it was asked to observe. Messages are XML
// dictionaries with a "Command"; incoming commands are compared without regard to letter case.
// The socket belongs to the caller, who closes it with mobiledevice_close_socket.

// Starts the service and writes its socket to *sock. Throws what mobiledevice_start_service_throw
// throws.
void mobiledevice_notification_start_service_throw(AMDeviceRef device, int *sock);

// Asks the phone to relay the notification name. Throws the framing's send errors.
void mobiledevice_notification_observe(int sock, const QString &name);

// Waits for one relayed notification and returns its name: the length as long as the framing
// waits for it, the body bodyTimeoutMs per wait. Throws std::runtime_error
// "ERROR: NotificationProxy died!" on "ProxyDeath", "unknown NotificationProxy command '%1'
// received!" on any other command, and the framing's errors.
QString mobiledevice_notification_get_throw(int sock, int bodyTimeoutMs = 500);

// Posts name on the phone, then shuts the service down and reads the answer (answerTimeoutMs per
// wait for its body). An answer other than "ProxyDeath" is logged, not thrown; the framing's
// errors pass through. The socket stays open.
void mobiledevice_notification_post(int sock, const QString &name, int answerTimeoutMs = 60000);
