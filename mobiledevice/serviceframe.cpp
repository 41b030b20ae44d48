/*
 * Moves one length-prefixed message in either direction and reports which part failed instead of
 * throwing. Both directions handle the length first and touch the body only once the length is
 * through. A failure can leave the stream in the middle of a frame, so the next read need not
 * start at a length.
 */
#include "serviceframe.h"

#include "servicesocket.h"

#include <QtEndian>
#include <atomic>

namespace {
std::atomic<int> g_lengthTimeoutOverride { 0 };
}

int serviceLengthTimeoutMs()
{
    const int o = g_lengthTimeoutOverride.load();
    return o > 0 ? o : kServiceLengthTimeoutMs;
}

void setServiceLengthTimeoutMsForTests(int ms)
{
    g_lengthTimeoutOverride.store(ms > 0 ? ms : 0);
}

FrameFailure sendServiceFrame(int sock, const QByteArray &body, int timeoutMs)
{
    char length[4];
    // A body of 300 bytes is announced as 00 00 01 2C.
    qToBigEndian<quint32>(quint32(body.size()), length);
    if (mobiledevice_send_bytes(sock, length, 4, timeoutMs) < 4)
        return FrameFailure::Length;
    if (mobiledevice_send_bytes(sock, body.constData(), int(body.size()), timeoutMs) < body.size())
        return FrameFailure::Body;
    return FrameFailure::None;
}

ReceivedFrame receiveServiceFrame(int sock, int lengthTimeoutMs, int bodyTimeoutMs)
{
    ReceivedFrame result;
    char length[4];
    const int got = mobiledevice_recv_bytes(sock, length, 4, lengthTimeoutMs);
    if (got < 4) {
        result.failure = FrameFailure::Length;
        result.received = got;
        return result;
    }
    const quint32 announced = qFromBigEndian<quint32>(length);
    // Tested before anything is allocated: exactly 32 MiB (0x02000000) passes, one byte more is
    // refused. The cap also keeps the casts to int below lossless.
    if ((announced & 0x80000000u) || announced > kMaxServiceMessageLength) {
        result.failure = FrameFailure::Body;
        return result;
    }
    // A zero length is a complete frame, so it succeeds without waiting for a body.
    if (announced == 0)
        return result;
    QByteArray body(qsizetype(announced), Qt::Uninitialized);
    const int bodyGot = mobiledevice_recv_bytes(sock, body.data(), int(announced), bodyTimeoutMs);
    if (bodyGot < int(announced)) {
        result.failure = FrameFailure::Body;
        result.received = bodyGot;
        return result;
    }
    result.body = body;
    return result;
}
