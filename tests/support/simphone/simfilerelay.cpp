// The phone's file relay: records the request, acknowledges it and closes (it sends no data).

#include "simserver.h"

#include <unistd.h>

void simFileRelayServer(AMDeviceRef device, int fd, void *)
{
    plist_t request = nullptr;
    if (simReceive(device, "com.apple.mobile.file_relay", fd, &request)) {
        if (request)
            plist_free(request);
        plist_t reply = plist_new_dict();
        plist_dict_set_item(reply, "Status", plist_new_string("Acknowledged"));
        simSendPlist(fd, reply, false);
        plist_free(reply);
    }
    close(fd);
}
