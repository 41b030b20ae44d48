#pragma once

#include "devicenotify.h"

#include <QStringList>

// Client of the phone's file relay ("com.apple.mobile.file_relay"): one request naming the wanted
// sources, answered by an acknowledgement. What the service sends after it, and closing the
// socket, are the caller's.

// Starts the service and writes its socket (owned by the caller) to *sock. Throws what
// mobiledevice_start_service_throw throws.
void mobiledevice_file_relay_start_service_throw(AMDeviceRef device, int *sock);

// Sends {"Sources": sources} (XML) and requires a reply whose "Status" is "Acknowledged" in any
// letter case; the reply's body is awaited replyTimeoutMs per wait. Throws std::runtime_error
// "invalid feedback.\n%1" (the whole reply as XML, passwords blanked; empty when the reply is no
// property list) and the framing's errors.
void mobiledevice_file_relay_request_throw(
    int sock, const QStringList &sources, int replyTimeoutMs = 3600000);
