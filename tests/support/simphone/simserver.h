#pragma once

// What the simulated phone's default service servers share: framed property-list I/O on the
// phone's end of a service socket, the log of received messages, and the choice of the server.

#include "simphone.h"

#include <plist/plist.h>
#include <string>

// One framed message: false when the peer closed, a read failed or the length is out of range.
bool simReadFrame(int fd, std::string *body);
bool simWriteFrame(int fd, const std::string &body);
// Writes node as one framed message, binary or XML. False when it could not be written.
bool simSendPlist(int fd, plist_t node, bool binary);
// The parsed property list of body (owned by the caller), null when it does not parse.
plist_t simParsePlist(const std::string &body);
// Records body as received by service on device.
void simLogReceived(AMDeviceRef device, const char *service, const std::string &body);

// Reads one frame, records it and returns it parsed (owned; null when the body does not parse).
// False when no frame arrived.
bool simReceive(AMDeviceRef device, const char *service, int fd, plist_t *message);
// Item 0 of an array as text ("" otherwise), and a string value as text ("" for other nodes).
std::string simMessageName(plist_t message);
std::string simString(plist_t node);

// The DeviceLink handshake of the phone's side: a version message, then "DLMessageDeviceReady"
// once the computer answers "DLVersionsOk". False when the computer answered anything else.
bool simDeviceLinkHandshake(AMDeviceRef device, const char *service, int fd);

// The default server of a service, null for the echo.
simphone_service_fn simDefaultServer(const std::string &service);
// Forgets logs, observers and sync records (part of simphone_reset).
void simResetServices();
void simResetNotifications();
void simResetSync();

// The default servers.
void simNotificationServer(AMDeviceRef device, int fd, void *context);
void simFileRelayServer(AMDeviceRef device, int fd, void *context);
void simBackupServer(AMDeviceRef device, int fd, void *context);
void simSyncServer(AMDeviceRef device, int fd, void *context);
