#pragma once

#include <libimobiledevice/libimobiledevice.h>

// Makes fd a blocking, close-on-exec descriptor numbered 3 or above (callers take 0 to mean "no
// socket", and 1 and 2 belong to the standard streams). Returns -1, with fd closed, on failure.
int ownServiceFd(int fd);

// Relays an encrypted service connection to a plain socket: returns the caller's end of a socket
// pair (owned by the caller, numbered 3 or above) whose other end a detached thread copies to
// and from the connection until either side closes. Takes the connection over in every case;
// -1 when no socket pair could be made.
int startSslRelay(idevice_connection_t connection);
