#pragma once

#include "cftype.h"

#include <QString>

// The DeviceLink layer shared by the backup and the sync service clients. A DeviceLink message
// is one property-list array: item 0 its name, the parameters after it by position. Every send
// waits 60 s for room, every receive 60 s for the body. Nothing here closes the socket, also not
// when it throws; quoted messages have their passwords blanked.

// Text sent in place of an empty text parameter and of a dictionary parameter that is missing.
extern const char kDeviceLinkEmptyParameter[]; // "___EmptyParameterString___"

// The name of a received DeviceLink message: item 0 as text, "" when there is none.
QString mobiledevice_link_message_name(const CFType &message);

// The handshake after the start of a DeviceLink service: done when the phone's first message is
// "DLMessageDeviceReady"; otherwise answers ["DLMessageVersionExchange", "DLVersionsOk"] (XML)
// and requires "DLMessageDeviceReady" next. Throws std::runtime_error "invalid feedback after
// send DLMessageVersionExchange.\n%1" (the received message as XML) and the framing's errors.
void mobiledevice_link_sc_version_exchange(int sock);

// Sends ["DLMessageProcessMessage", dict] (binary) and returns an independent copy of the array
// sent, to pass as the request of the receive that follows.
CFType mobiledevice_link_sc_send_process_message(int sock, const CFType &dict);

// Sends ["DLMessageDisconnect", text] (binary; the placeholder for an empty text).
void mobiledevice_link_sc_send_disconnect(int sock, const QString &text);

// Receives one message whose name begins with "DL" (any letter case) and stores the array in
// *message and its name in *name. Otherwise logs it and throws std::runtime_error "Did not receive
// a DL* message as expected.", leaving both untouched. request only goes into the framing's
// error texts.
void mobiledevice_link_sc_recv_dlmessaeg(
    int sock, CFType *message, QString *name, const CFType &request);

// Receives one message that must be named exactly "DLMessageProcessMessage" (else throws
// "Did not receive DLMessageProcessMessage as expected."); stores the array in *message when
// message is not null and returns an independent copy of item 1 (null when it has none).
CFType mobiledevice_link_sc_recv_process_message(int sock, const CFType &request, CFType *message);
