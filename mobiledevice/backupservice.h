#pragma once

#include "cftype.h"
#include "devicenotify.h"

#include <QString>

// Client of the phone's backup service ("com.apple.mobilebackup2") over DeviceLink: the start with
// its handshake, the "Hello" version exchange, requests, status responses and the service's
// "Response". Each service message is a dictionary named by "MessageName", carried as item 1 of a
// "DLMessageProcessMessage" array and sent in binary form. Every send waits 60 s for room, every
// receive 60 s for the body. Nothing here closes the socket; quoted messages have their
// passwords blanked.

// Starts the service (its socket, owned by the caller, goes to *sock) and runs the DeviceLink
// handshake. Throws what those throw; when the handshake fails *sock is set and stays open.
void mobiledevice_backup2_start_throw(AMDeviceRef device, int *sock);

// Sends "Hello" with the first count versions (as reals, in order; none for a count of 0 or less)
// and returns the "ProtocolVersion" the service chose (0.0 when missing). Throws
// "mobiledevice_backup2_version_exchange: MOBILEBACKUP2_E_NO_COMMON_VERSION" for error code 1,
// "...: MOBILEBACKUP2_E_REPLY_NOT_OK" for any other non-zero code.
double mobiledevice_backup2_version_exchange(int sock, const double *versions, signed char count);

// Sets "MessageName" to name in the caller's dictionary (the caller sees it), sends it and
// returns the copy of the array sent.
CFType mobiledevice_backup2_send_message(int sock, const QString &name, CFType dict);

// Any DeviceLink message: its whole array and its name.
void mobiledevice_backup2_receive_message(int sock, CFType *message, QString *name);

// Receives the service's "Response" (else throws "Did not receive a message(\"Message Name\" is
// \"Response\").\n%1" quoting the whole array) and stores its "ErrorCode" in *errorCode: 0 when
// missing or not a number, -1 when it is a number that is no 32-bit integer. Stores the array in
// *message when that is not null; returns an independent copy of the response dictionary.
CFType mobiledevice_backup2_receive_response(
    int sock, int *errorCode, const CFType &request, CFType *message);

// Sends a request named request: "TargetIdentifier" always, "SourceIdentifier" when source is not
// empty, "Options" when options holds an object; "Unback" copies the options' "Password",
// "EnableCloudBackup" their "CloudBackupState". Returns the copy of the array sent.
CFType mobiledevice_backup2_send_request(int sock, const QString &request, const QString &target,
    const QString &source, const CFType &options);

// Sends ["DLMessageStatusResponse", code, text or placeholder, dict or placeholder] (binary)
// and returns an independent copy of it; receives nothing.
CFType mobiledevice_backup2_send_status_response(
    int sock, int code, const QString &text, const CFType &dict);

// Sends the "Backup" request for identifier, with {"ForceFullBackup": true} as options for a
// full backup and no options otherwise; reading the answer is the caller's.
void mobiledevice_backup2_request_backup(int sock, const QString &identifier, bool full);

// Sends "EnableCloudBackup" with the wanted state and requires a "Response" with error code 0;
// throws "Set EnableCloudBackup error code: %1" otherwise.
void mobiledevice_backup2_enable_cloud_backup(int sock, const QString &identifier, bool enable);
