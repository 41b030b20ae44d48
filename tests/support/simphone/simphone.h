#pragma once

// The simulated phone: a MobileDevice library (libiTunesMobileDevice.so, the same exported entry
// points as our real one, see amdevice.h) whose phones come from a scenario file and from the
// control functions below. Tests point the program's loader at its folder and link the library
// themselves to reach the controls (the dynamic loader keeps one instance of it).
//
// Phones behave like a paired, trusting iPhone unless told otherwise: Connect/StartSession are
// counted, values come from lockdown domains given as property lists, services run on socket
// pairs with one server thread each. Device records are never freed.
//
// Scenario: when VINTELBAR_SIMPHONE_SCENARIO names a property-list file, the first subscription
// reads it and every phone in it arrives. Its root dictionary holds "Phones", an array of
// dictionaries: "UDID" (string, required), "Paired" (bool, default true), "LiveWord" (integer,
// default non-zero), "Domains" (dictionary: domain name, "" for the default domain, to a
// dictionary of values), "RefuseServices" (dictionary: service name to error code), "Fail"
// (dictionary: entry point name to the error code of its next call).

#include "amdevice.h"

#include <cstddef>
#include <cstdint>

#define SIMPHONE_API __attribute__((visibility("default")))

extern "C" {

// Phones ----------------------------------------------------------------------------------------

// The phone with this UDID (made on first use), marked attached and announced with message 1.
SIMPHONE_API AMDeviceRef simphone_attach(const char *udid);
// Marks the phone detached and announces message 2 (its record stays valid).
SIMPHONE_API void simphone_detach(AMDeviceRef device);
// The phone with this UDID, made if needed, without announcing anything.
SIMPHONE_API AMDeviceRef simphone_device(const char *udid);
// Sets the 32-bit word at byte offset 36 of the phone's record (0 makes a record the program
// must ignore).
SIMPHONE_API void simphone_set_live_word(AMDeviceRef device, uint32_t word);
// Delivers any message with any handle (null included) to every subscriber.
SIMPHONE_API void simphone_notify_raw(AMDeviceRef device, uint32_t message);
// Waits until every notification announced so far has been delivered.
SIMPHONE_API void simphone_drain(void);
// Back to a clean state: every phone detached without an announcement, values, faults, refusals,
// counters, logs and per-phone services cleared, phones paired again. Records stay valid.
SIMPHONE_API void simphone_reset(void);
// Reads a scenario file now (see above); 0 on success, -1 when it cannot be read.
SIMPHONE_API int simphone_load_scenario(const char *path);

// Lockdown values -------------------------------------------------------------------------------
// AMDeviceCopyValue reads the default domain for a null domain (an empty domain name finds
// nothing, as on a phone) and the whole domain for a null key. AMDeviceSetValue stores into the
// domain named (an empty name is the default domain) and logs the call.

// Replaces one domain ("" or null = the default domain) with the dictionary of a property list
// (XML or binary). 0 on success, -1 when the bytes are not a dictionary.
SIMPHONE_API int simphone_set_domain(
    AMDeviceRef device, const char *domain, const char *plist, size_t length);
// Whether this computer counts as paired with the phone (AMDeviceIsPaired); AMDevicePair pairs.
SIMPHONE_API void simphone_set_paired(AMDeviceRef device, int paired);
// With non-zero, AMDevicePair fails with this code (the user did not trust the computer).
SIMPHONE_API void simphone_refuse_pairing(AMDeviceRef device, int code);

// Faults ----------------------------------------------------------------------------------------

// The next call of the named entry point ("AMDeviceConnect", "AMDeviceStartSession", ...) on
// this phone returns code instead of doing its work. Queued: each call takes the next entry, and
// an entry of 0 lets its call work normally (to fail, say, the second connect only).
SIMPHONE_API void simphone_fail_next(AMDeviceRef device, const char *entryPoint, int code);
// AMDeviceStartService of this service fails with code (0 lifts the refusal).
SIMPHONE_API void simphone_refuse_service(AMDeviceRef device, const char *service, int code);

// Observation -----------------------------------------------------------------------------------

// Connections (Connect minus Disconnect) and sessions open on the phone now.
SIMPHONE_API int simphone_open_connections(AMDeviceRef device);
SIMPHONE_API int simphone_open_sessions(AMDeviceRef device);
// How often the named entry point was called for the phone.
SIMPHONE_API int simphone_call_count(AMDeviceRef device, const char *entryPoint);
// What AMDeviceSetValue received, as an XML property list: an array of dictionaries with
// "Domain", "Key" and "Value". Copies at most capacity bytes; returns the whole length.
SIMPHONE_API size_t simphone_copy_set_log(AMDeviceRef device, char *buffer, size_t capacity);
// Service server threads running now.
SIMPHONE_API int simphone_running_services(void);

// Services --------------------------------------------------------------------------------------

// A service server: runs on its own thread with the phone's end of the socket pair, which it
// owns and must close. The defaults are in simservices.h; every other service echoes framed
// messages.
typedef void (*simphone_service_fn)(AMDeviceRef device, int fd, void *context);
// Installs the server of a service for every phone (fn null restores the default).
SIMPHONE_API void simphone_set_service(const char *name, simphone_service_fn fn, void *context);
// Installs the server of a service for one phone; it wins over the one for every phone.
SIMPHONE_API void simphone_set_device_service(
    AMDeviceRef device, const char *name, simphone_service_fn fn, void *context);

// The file service -------------------------------------------------------------------------------
// "com.apple.afc" speaks AFC over the phone's media folder (no folder: every path is missing).
// "com.apple.mobile.house_arrest" answers VendContainer with {"Status": "Complete"} and then
// speaks AFC on the app's container folder, or answers {"Error": "InstallationLookupFailed"}
// and closes. A service installed with simphone_set_service wins over both.

// The local folder served as the phone's media area (null: none).
SIMPHONE_API void simphone_set_media_folder(AMDeviceRef device, const char *folder);
// The local folder served as the container of appId (folder null: the app is not installed).
SIMPHONE_API void simphone_set_app_container(
    AMDeviceRef device, const char *appId, const char *folder);
// AFC requests of one operation code received on the phone's file-service connections.
SIMPHONE_API int simphone_afc_count(AMDeviceRef device, uint64_t operation);
// Replaces the next reply to an operation: with bytes, those raw bytes are sent instead (the
// request is not carried out); with bytes null, length SIMPHONE_AFC_CLOSE closes the connection,
// SIMPHONE_AFC_STALL stops answering until the peer closes, SIMPHONE_AFC_NORMAL answers normally
// (to reach a later reply), SIMPHONE_AFC_CLOSE_AFTER carries the request out and then closes the
// connection without answering (a reply lost on the way). Queued per operation.
#define SIMPHONE_AFC_CLOSE 0
#define SIMPHONE_AFC_STALL 1
#define SIMPHONE_AFC_NORMAL 2
#define SIMPHONE_AFC_CLOSE_AFTER 3
SIMPHONE_API void simphone_afc_next_reply(
    AMDeviceRef device, uint64_t operation, const char *bytes, size_t length);
// Queues, as simphone_afc_next_reply does, a status reply with this code (the request is not
// carried out): 8 is the phone's "object not found", 7 "invalid argument".
SIMPHONE_API void simphone_afc_next_status(AMDeviceRef device, uint64_t operation, uint64_t status);
// Successful starts of the named service on the phone.
SIMPHONE_API int simphone_service_starts(AMDeviceRef device, const char *name);

} // extern "C"

#include "simservices.h"
