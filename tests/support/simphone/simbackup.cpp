// The phone's backup service after the DeviceLink handshake: "Hello" chooses the highest offered
// protocol version the phone knows, "EnableCloudBackup" is answered, everything else is only
// recorded. "DLMessageDisconnect" or the computer closing ends the connection.

#include "simserver.h"

#include <unistd.h>

namespace {

const char kService[] = "com.apple.mobilebackup2";
// Offers are compared with == and no rounding, so 2.2 matches neither.
const double kKnownVersions[] = { 2.0, 2.1 };

plist_t response()
{
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "MessageName", plist_new_string("Response"));
    return dict;
}

// The answer to "Hello": the highest offered version the phone knows, else ErrorCode 1.
plist_t helloResponse(plist_t hello)
{
    plist_t offered = plist_dict_get_item(hello, "SupportedProtocolVersions");
    const uint32_t count = offered && plist_get_node_type(offered) == PLIST_ARRAY
        ? plist_array_get_size(offered)
        : 0;
    // Stays 0 when nothing matches, which includes an offer that is missing or not an array.
    double chosen = 0;
    for (uint32_t i = 0; i < count; ++i) {
        plist_t item = plist_array_get_item(offered, i);
        // An offer written as an integer is skipped; it has to be a real number to match.
        if (plist_get_node_type(item) != PLIST_REAL)
            continue;
        double v = 0;
        plist_get_real_val(item, &v);
        // Offers may come in any order: 2.1, 2.0, 3.0 leave 2.1, since 2.0 is not higher and 3.0
        // is unknown.
        for (double known : kKnownVersions)
            if (v == known && v > chosen)
                chosen = v;
    }
    plist_t dict = response();
    if (chosen > 0) {
        plist_dict_set_item(dict, "ErrorCode", plist_new_uint(0));
        plist_dict_set_item(dict, "ProtocolVersion", plist_new_real(chosen));
    } else {
        plist_dict_set_item(dict, "ErrorCode", plist_new_uint(1));
    }
    return dict;
}

// Takes over dict: the message array owns it once appended and frees it with itself, so the caller
// must not free or use it afterwards.
void sendProcessMessage(int fd, plist_t dict)
{
    plist_t message = plist_new_array();
    plist_array_append_item(message, plist_new_string("DLMessageProcessMessage"));
    plist_array_append_item(message, dict);
    simSendPlist(fd, message, true);
    plist_free(message);
}

} // namespace

void simBackupServer(AMDeviceRef device, int fd, void *)
{
    if (simDeviceLinkHandshake(device, kService, fd)) {
        plist_t msg = nullptr;
        while (simReceive(device, kService, fd, &msg)) {
            const std::string name = simMessageName(msg);
            // The request is the array's second item, so the size is checked first. dict still
            // belongs to msg and must not be used after the plist_free below.
            plist_t dict = name == "DLMessageProcessMessage" && plist_array_get_size(msg) >= 2
                ? plist_array_get_item(msg, 1)
                : nullptr;
            if (dict && plist_get_node_type(dict) == PLIST_DICT) {
                const std::string request = simString(plist_dict_get_item(dict, "MessageName"));
                if (request == "Hello") {
                    sendProcessMessage(fd, helloResponse(dict));
                } else if (request == "EnableCloudBackup") {
                    plist_t answer = response();
                    plist_dict_set_item(answer, "ErrorCode", plist_new_uint(0));
                    sendProcessMessage(fd, answer);
                }
            }
            if (msg)
                plist_free(msg);
            // Cleared so that a freed pointer is neither passed to the next simReceive nor freed
            // again.
            msg = nullptr;
            if (name == "DLMessageDisconnect")
                break;
        }
    }
    // Reached after a failed handshake as well, so fd is closed here in either case.
    close(fd);
}
