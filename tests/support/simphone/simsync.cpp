// The phone's sync service after the DeviceLink handshake: answers each request of a sync the
// way the computer expects, sending the stored batches of a data class one at a time.

#include "simserver.h"
#include "simservices.h"

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace {

// Also the log key of this server's messages, equal to the name simDefaultServer maps to
// simSyncServer.
const char kService[] = "com.apple.mobilesync";

// The mutex covers both the map and the arrays in it, since a stored array can be freed by a
// clear, a replacement or a reset.
struct Records
{
    std::mutex mutex;
    std::map<std::pair<AMDeviceRef, std::string>, plist_t> batches; // owned arrays
};

Records &records()
{
    static Records *r = new Records;
    return *r;
}

// A copy of the stored batches of the data class (owned), an empty array when there are none.
plist_t batchesOf(AMDeviceRef device, const std::string &dataClass)
{
    // Copying under the lock lets sendAllRecords wait on the socket without holding it, while the
    // stored array may be replaced or freed.
    std::lock_guard lock(records().mutex);
    auto it = records().batches.find({ device, dataClass });
    return it == records().batches.end() ? plist_new_array() : plist_copy(it->second);
}

// Takes ownership of the items: appending moves them into message, and freeing message frees them.
// Callers must therefore pass new nodes or copies. A failed send is not reported here; a closed
// connection shows up at the next simReceive.
void sendArray(int fd, std::initializer_list<plist_t> items)
{
    plist_t message = plist_new_array();
    for (plist_t item : items)
        plist_array_append_item(message, item);
    simSendPlist(fd, message, false);
    plist_free(message);
}

// The result is borrowed from message. Null for a short or non-array message is fine for the
// callers, as simString makes "" of it and remapOf an empty dictionary.
plist_t item(plist_t message, uint32_t index)
{
    if (!message || plist_get_node_type(message) != PLIST_ARRAY)
        return nullptr;
    return plist_array_get_size(message) > index ? plist_array_get_item(message, index) : nullptr;
}

// Sends every batch and waits for its acknowledgement; false when the computer went away.
bool sendAllRecords(AMDeviceRef device, int fd, const std::string &dataClass)
{
    plist_t batches = batchesOf(device, dataClass);
    const uint32_t count = plist_array_get_size(batches);
    bool alive = true;
    for (uint32_t i = 0; i < count && alive; ++i) {
        // The last item tells whether more batches follow: three batches carry true, true, false.
        // The batch is copied because sendArray frees what it is given.
        sendArray(fd,
            { plist_new_string("SDMessageProcessChanges"), plist_new_string(dataClass.c_str()),
                plist_copy(plist_array_get_item(batches, i)), plist_new_bool(i + 1 < count) });
        plist_t ack = nullptr;
        // Any frame counts as the acknowledgement; its content is logged but not examined.
        alive = simReceive(device, kService, fd, &ack);
        if (ack)
            plist_free(ack);
    }
    plist_free(batches);
    // With no stored batches the loop is skipped and this is the only message sent.
    if (alive)
        sendArray(fd, { plist_new_string("SDMessageDeviceReadyToReceiveChanges") });
    return alive;
}

// The new identifier of every record sent: "sim-" and the old one.
plist_t remapOf(plist_t entities)
{
    // A record keyed "A1" gives the pair "A1" and "sim-A1"; the record's own value is not used.
    plist_t remap = plist_new_dict();
    if (!entities || plist_get_node_type(entities) != PLIST_DICT)
        return remap;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(entities, &it);
    for (;;) {
        char *key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(entities, it, &key, &value);
        // A null value marks the end of the dictionary. Each key is a heap copy that has to be
        // freed, whereas the value still belongs to entities.
        if (!value) {
            free(key);
            break;
        }
        plist_dict_set_item(remap, key, plist_new_string((std::string("sim-") + key).c_str()));
        free(key);
    }
    free(it);
    return remap;
}

} // namespace

// Owns fd and closes it on every way out, including a failed handshake. After the handshake it
// handles one request at a time until the peer goes away or disconnects; a request with an unknown
// name is logged and gets no answer.
void simSyncServer(AMDeviceRef device, int fd, void *)
{
    bool alive = simDeviceLinkHandshake(device, kService, fd);
    plist_t msg = nullptr;
    while (alive && simReceive(device, kService, fd, &msg)) {
        const std::string name = simMessageName(msg);
        // Read for every message before the name is examined; it is "" where item 1 is missing or
        // not a string.
        const std::string dataClass = simString(item(msg, 1));
        if (name == "SDMessageSyncDataClassWithDevice") {
            sendArray(fd,
                { plist_new_string("SDMessageSyncDataClassWithComputer"),
                    plist_new_string(dataClass.c_str()),
                    plist_new_string(simString(item(msg, 3)).c_str()) });
        } else if (name == "SDMessageGetAllRecordsFromDevice") {
            // The acknowledgements are read inside this call, so they do not come back through
            // this loop as requests.
            alive = sendAllRecords(device, fd, dataClass);
        } else if (name == "SDMessageClearAllRecordsOnDevice") {
            {
                // The lock ends with this block, before the answer is written, so a slow peer
                // cannot hold up other users of the records.
                std::lock_guard lock(records().mutex);
                auto it = records().batches.find({ device, dataClass });
                if (it != records().batches.end()) {
                    plist_free(it->second);
                    records().batches.erase(it);
                }
            }
            sendArray(fd, { plist_new_string("SDMessageDeviceWillClearAllRecords") });
        } else if (name == "SDMessageProcessChanges") {
            sendArray(fd,
                { plist_new_string("SDMessageRemapRecordIdentifiers"),
                    plist_new_string(dataClass.c_str()), remapOf(item(msg, 2)) });
        } else if (name == "SDMessageFinishSessionOnDevice") {
            sendArray(fd,
                { plist_new_string("SDMessageDeviceFinishedSession"),
                    plist_new_string(dataClass.c_str()) });
        } else if (name == "DLMessageDisconnect") {
            // Ends the loop through its condition instead of a break, so that msg is still freed
            // below.
            alive = false;
        }
        if (msg)
            plist_free(msg);
        msg = nullptr;
    }
    close(fd);
}

void simResetSync()
{
    std::lock_guard lock(records().mutex);
    for (auto &entry : records().batches)
        plist_free(entry.second);
    records().batches.clear();
}

extern "C" SIMPHONE_API int simphone_set_sync_records(
    AMDeviceRef device, const char *dataClass, const char *plist, size_t length)
{
    // The upper limit also keeps the length within the 32 bits simParsePlist passes on.
    if (!plist || length == 0 || length > 64u * 1024u * 1024u)
        return -1;
    plist_t batches = simParsePlist(std::string(plist, length));
    if (!batches || plist_get_node_type(batches) != PLIST_ARRAY) {
        if (batches)
            plist_free(batches);
        return -1;
    }
    // Parsing is done before locking, and rejected bytes leave the earlier batches in place.
    std::lock_guard lock(records().mutex);
    plist_t &stored = records().batches[{ device, dataClass ? dataClass : "" }];
    // Null for a data class seen for the first time, otherwise the array being replaced. A sync
    // already sending works on its own copy and is not affected.
    if (stored)
        plist_free(stored);
    stored = batches;
    return 0;
}
