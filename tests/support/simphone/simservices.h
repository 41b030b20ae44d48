#pragma once

// Controls of the simulated phone's default service servers (see simphone.h for the phones).
// notification_proxy, file_relay, mobilebackup2 and mobilesync answer like a phone; every other
// service echoes framed messages. Each server records what it receives.

#include "amdevice.h"

#include <cstddef>

#ifndef SIMPHONE_API
#define SIMPHONE_API __attribute__((visibility("default")))
#endif

extern "C" {

// notification_proxy: every connection of the phone that observes name (ObserveNotification)
// gets {"Command": "RelayNotification", "Name": name}. A posted name (PostNotification) is
// relayed the same way; "Shutdown" is answered with {"Command": "ProxyDeath"} before the server
// closes. Returns the number of connections relayed to.
SIMPHONE_API int simphone_relay_notification(AMDeviceRef device, const char *name);

// mobilesync: the batches "SDMessageGetAllRecordsFromDevice" sends for dataClass, from a property
// list (XML or binary) whose root is an array: each item goes out as item 2 of one
// "SDMessageProcessChanges", and the next waits for its acknowledgement. 0 on success, -1 when
// the bytes are not an array.
SIMPHONE_API int simphone_set_sync_records(
    AMDeviceRef device, const char *dataClass, const char *plist, size_t length);

// What the default server of service received on the phone, in order, as an XML property list:
// an array of dictionaries with "Message" (the parsed property list, or the raw bytes as data
// when they do not parse) and "Binary" (whether it came in binary form). Copies at most capacity
// bytes; returns the whole length.
SIMPHONE_API size_t simphone_copy_service_log(
    AMDeviceRef device, const char *service, char *buffer, size_t capacity);

} // extern "C"
