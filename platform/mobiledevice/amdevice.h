#pragma once

// The exported interface of our MobileDevice library (libiTunesMobileDevice.so), written from what
// the program resolves by name. Both the real-phone back end in this folder and the simulated
// phone of the tests export exactly these names with these signatures.
//
// Conventions shared by every entry point:
// - A device handle (AMDeviceRef) points at a record that the library keeps for the life of the
//   process; it is never freed, and its 32-bit word at byte offset 36 is non-zero for every device
//   the library hands out, in arrival and departure notifications alike.
// - Results of type int are 0 on success, otherwise an error code with the top bits 0xE8.
// - Values are objects of our CoreFoundation library; "Copy" results are owned by the caller.

#include <cstddef>
#include <cstdint>

// Marks the entry points a MobileDevice library exports (everything else stays hidden).
#define AMDEVICE_API __attribute__((visibility("default")))

extern "C" {

typedef const void *AMCFTypeRef;
typedef void *AMDeviceRef;

// The leading part of every device record. The words before liveWord are reserved (zero).
struct AMDeviceRecordHead
{
    uint32_t reserved[9];
    uint32_t liveWord;
};
static_assert(offsetof(AMDeviceRecordHead, liveWord) == 36, "the live word sits at byte 36");

// Messages of a device notification.
enum AMDeviceNotificationMessage : uint32_t {
    kAMDeviceConnected = 1,
    kAMDeviceDisconnected = 2,
    kAMDeviceUnsubscribed = 3,
};

// What a notification callback receives: the device handle, then the message number.
struct AMDeviceNotificationInfo
{
    AMDeviceRef device;
    uint32_t message;
    uint32_t reserved;
    void *subscription;
};

typedef void (*AMDeviceNotificationCallback)(const AMDeviceNotificationInfo *info, void *context);

// Error codes of this library.
enum AMDeviceError : uint32_t {
    kAMDErrorBase = 0xE8000000u,
    kAMDInvalidArgument = 0xE8000001u,
    kAMDNotConnected = 0xE8000002u,
    kAMDNoSession = 0xE8000003u,
    kAMDDeviceGone = 0xE8000004u,
    kAMDServiceRefused = 0xE8000005u,
    kAMDSocketFailed = 0xE8000006u,
    // A failure reported by the lockdown layer: kAMDLockdownBase | (its negated error number).
    kAMDLockdownBase = 0xE8010000u,
    // A failure of the USB multiplexer connection: kAMDMuxBase | (its negated error number).
    kAMDMuxBase = 0xE8020000u,
};

// Calls callback(info, context) on a thread of the library for every arrival (message 1) and
// departure (message 2) of a USB device; devices already present arrive right after the call.
// *notification receives a handle for AMDeviceNotificationUnsubscribe. unused0/unused1 are 0.
AMDEVICE_API int AMDeviceNotificationSubscribe(AMDeviceNotificationCallback callback,
    uint32_t unused0, uint32_t unused1, void *context, void **notification);
// Ends a subscription; no callback of it runs after this returns.
AMDEVICE_API int AMDeviceNotificationUnsubscribe(void *notification);

// Opens the connection to the device's lockdown service (counted: balanced by AMDeviceDisconnect).
AMDEVICE_API int AMDeviceConnect(AMDeviceRef device);
// Non-zero when this computer holds a pairing record for the device.
AMDEVICE_API int AMDeviceIsPaired(AMDeviceRef device);
// Pairs with the device (the phone asks its user to trust this computer). Needs a connection.
AMDEVICE_API int AMDevicePair(AMDeviceRef device);
// Checks the pairing with the device. Needs a connection.
AMDEVICE_API int AMDeviceValidatePairing(AMDeviceRef device);
// Starts a lockdown session (counted: balanced by AMDeviceStopSession). Needs a connection.
AMDEVICE_API int AMDeviceStartSession(AMDeviceRef device);
AMDEVICE_API int AMDeviceStopSession(AMDeviceRef device);
AMDEVICE_API int AMDeviceDisconnect(AMDeviceRef device);

// One lockdown value; domain null = the default domain, key null = the whole domain. An owned
// object, or null when the device has no such value or no session is open.
AMDEVICE_API AMCFTypeRef AMDeviceCopyValue(AMDeviceRef device, AMCFTypeRef domain, AMCFTypeRef key);
// Sets one lockdown value; an empty domain string means the default domain.
AMDEVICE_API int AMDeviceSetValue(
    AMDeviceRef device, AMCFTypeRef domain, AMCFTypeRef key, AMCFTypeRef value);
// The device's identifier (its UDID) as an owned string.
AMDEVICE_API AMCFTypeRef AMDeviceCopyDeviceIdentifier(AMDeviceRef device);
// Starts the named service in an open session. On success *socket is a connected, blocking
// stream socket numbered 3 or above that belongs to the caller (close it with close()).
AMDEVICE_API int AMDeviceStartService(
    AMDeviceRef device, AMCFTypeRef serviceName, int *socket, void *unused);

} // extern "C"
