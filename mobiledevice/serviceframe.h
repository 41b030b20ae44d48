#pragma once

#include <QByteArray>

// One framed message on a service socket: a 4-byte big-endian length, then that many bytes of
// property list. This layer moves the bytes; the property-list side is in servicemsg.h.

// The largest body a receiver accepts; a longer announced length is refused like one with its
// top bit set (nothing is read or allocated for it).
constexpr quint32 kMaxServiceMessageLength = 32u * 1024u * 1024u;

enum class FrameFailure { None, Length, Body };

// Sends the length and the body, each waiting at most timeoutMs per wait for room.
FrameFailure sendServiceFrame(int sock, const QByteArray &body, int timeoutMs);

struct ReceivedFrame
{
    FrameFailure failure = FrameFailure::None;
    int received = 0; // on failure: bytes of the failing part that did arrive
    QByteArray body; // on success: the body (empty for a length of 0)
};

// Receives one frame: the length with lengthTimeoutMs per wait, the body with bodyTimeoutMs.
// A length with its top bit set or above kMaxServiceMessageLength fails as Body with 0 received.
ReceivedFrame receiveServiceFrame(int sock, int lengthTimeoutMs, int bodyTimeoutMs);

// The fixed per-wait time-out for the length of a reply (the caller's time-out applies to the
// body only), and its test seam: tests set a short one to reach time-outs quickly; 0 restores.
constexpr int kServiceLengthTimeoutMs = 60000;
int serviceLengthTimeoutMs();
void setServiceLengthTimeoutMsForTests(int ms);
