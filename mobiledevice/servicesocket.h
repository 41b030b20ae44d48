#pragma once

// Socket primitives for the service connections the phone hands out (plain blocking stream
// sockets owned by the code that started the service). Time-outs are in milliseconds; 0 or less
// waits without limit. Signals never interrupt them for good (EINTR is retried) and a peer that
// went away never raises SIGPIPE.

#include <atomic>

// While a cancel scope is alive on a thread, every wait of that thread (and so every send and
// receive below) is cut into slices of at most 100 ms and ends like a time-out once the flag is
// set. Scopes nest; the innermost one counts.
class ServiceCancelScope
{
public:
    explicit ServiceCancelScope(const std::atomic<bool> *flag);
    ~ServiceCancelScope();
    ServiceCancelScope(const ServiceCancelScope &) = delete;
    ServiceCancelScope &operator=(const ServiceCancelScope &) = delete;

private:
    const std::atomic<bool> *m_previous;
};

// Waits until sock is readable (forRead) or writable. Positive when ready (a closed or failed
// socket counts as ready: the next call reports it), 0 on time-out, negative on error.
int mobiledevice_wait_socket(int sock, int timeoutMs, bool forRead);

// Sends len bytes, as many calls as the socket needs; each wait for room has the full time-out.
// Returns the number of bytes sent: len when all went, less on a time-out or an error, 0 when
// len is 0 or less.
int mobiledevice_send_bytes(int sock, const char *data, int len, int timeoutMs);

// Receives up to len bytes, waiting for more until len arrived, the peer closed, an error, or
// one wait timed out (each wait has the full time-out). Returns the number received.
int mobiledevice_recv_bytes(int sock, char *buffer, int len, int timeoutMs);

// Closes the socket; the result of close().
int mobiledevice_close_socket(int sock);
