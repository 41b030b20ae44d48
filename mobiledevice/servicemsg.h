#pragma once

#include "cftype.h"

// Property-list messages on a service socket: a 4-byte big-endian length, then the property list
// (XML or binary; the receiver accepts both). Failures name the operation and the part of the
// message, and quote the message concerned as XML (values under the key "Password" blanked out),
// cut to 800 characters.

// Sends msg as one message: binary (format 200) when binary, else XML (format 100); each wait for
// room has timeoutMs. A value that cannot be written in that format is not sent (no error).
// Throws std::runtime_error "mobiledevice_sendmsg(msg-length) error.\n<msg>" or
// "mobiledevice_sendmsg(msg) error.\n<msg>" when the length or the body does not go out whole.
void mobiledevice_sendmsg(int sock, const CFType &msg, bool binary, int timeoutMs);

// Receives one message and returns its property list; a null CFType when the body does not parse
// or is empty. The length is awaited 60 seconds per wait, the body timeoutMs per wait. request,
// the message this one answers (may be null), only goes into the error text. Throws
// std::runtime_error "mobiledevice_recmsg(msg-length) error, received length: N." or
// "mobiledevice_recmsg(msg) error, received length: N." (+ "\n<request>" when there is one) when
// the length or the body does not arrive whole, or the length is refused (top bit set or above
// the cap; N is then 0).
CFType mobiledevice_recmsg(int sock, const CFType &request, int timeoutMs);

// The XML text of msg for an error message: values under the key "Password" (at any depth)
// replaced, cut to its first 800 characters. Empty for a null value.
QString mobiledevice_quote_message(const CFType &msg);
// The same for the texts that quote a whole reply: when longer than 65,536 characters, its first
// 65,536 followed by "\n[... cut]". Only the part of the message that fits is written out.
QString mobiledevice_quote_whole_message(const CFType &msg);
