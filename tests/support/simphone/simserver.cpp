/*
 * Moves property lists over a socket as frames, a 4-byte big-endian length followed by the body,
 * and keeps a log of received messages per device and service. simReceive joins the pieces: it
 * reads a frame, logs it, then parses it once more for its caller, so the logged tree and the
 * returned one have separate owners. The DeviceLink handshake is built on the same calls and so
 * appears in the log too. One mutex guards the log, which can be copied out as XML or emptied by a
 * reset.
 */
#include "simserver.h"

#include "afcserver.h"
#include "simservices.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <utility>

namespace {

// Checked before the body is allocated, so a bad length cannot ask for gigabytes; exactly 32 MiB
// still passes.
constexpr uint32_t kMaxFrame = 32u * 1024u * 1024u;

struct ServiceLogs
{
    std::mutex mutex;
    std::map<std::pair<AMDeviceRef, std::string>, plist_t> logs; // owned arrays
};

ServiceLogs &logs()
{
    // Allocated once and not deleted, so the log stays usable while other static objects are
    // destroyed.
    static ServiceLogs *l = new ServiceLogs;
    return *l;
}

} // namespace

bool simReadFrame(int fd, std::string *body)
{
    unsigned char head[4];
    if (!afcserver_recv_all(fd, reinterpret_cast<char *>(head), 4))
        return false;
    // Bytes 00 00 01 2C give 256 + 44 = 300. Widening to uint32_t first keeps a top byte of 0x80
    // or more out of signed shifts.
    const uint32_t length = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16)
        | (uint32_t(head[2]) << 8) | uint32_t(head[3]);
    if (length > kMaxFrame)
        return false;
    // A zero length is a valid frame with an empty body, which simParsePlist later turns into
    // null.
    body->assign(length, '\0');
    return length == 0 || afcserver_recv_all(fd, body->data(), length);
}

bool simWriteFrame(int fd, const std::string &body)
{
    const uint32_t length = uint32_t(body.size());
    const char head[4]
        = { char(length >> 24), char(length >> 16), char(length >> 8), char(length) };
    return afcserver_send_all(fd, head, 4) && afcserver_send_all(fd, body.data(), body.size());
}

bool simSendPlist(int fd, plist_t node, bool binary)
{
    char *data = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(node, &data, &length);
    else
        plist_to_xml(node, &data, &length);
    // Nothing was serialised, so not even a length goes out. The caller keeps ownership of node
    // either way.
    if (!data)
        return false;
    const bool ok = simWriteFrame(fd, std::string(data, length));
    if (binary)
        plist_to_bin_free(data);
    else
        plist_to_xml_free(data);
    return ok;
}

plist_t simParsePlist(const std::string &body)
{
    if (body.empty())
        return nullptr;
    plist_t node = nullptr;
    plist_from_memory(body.data(), uint32_t(body.size()), &node);
    return node;
}

void simLogReceived(AMDeviceRef device, const char *service, const std::string &body)
{
    plist_t entry = plist_new_dict();
    plist_t parsed = simParsePlist(body);
    plist_dict_set_item(
        entry, "Message", parsed ? parsed : plist_new_data(body.data(), uint64_t(body.size())));
    // A body shorter than 8 bytes cannot hold the binary header "bplist00" and counts as not
    // binary.
    plist_dict_set_item(entry, "Binary",
        plist_new_bool(body.size() >= 8 && plist_is_binary(body.data(), uint32_t(body.size()))));
    std::lock_guard lock(logs().mutex);
    // The lookup inserts a null for a new key, and the reference lets the new array land in the
    // map itself. Appending hands entry over to that array, so it is not freed here.
    plist_t &log = logs().logs[{ device, service }];
    if (!log)
        log = plist_new_array();
    plist_array_append_item(log, entry);
}

bool simReceive(AMDeviceRef device, const char *service, int fd, plist_t *message)
{
    std::string body;
    if (!simReadFrame(fd, &body))
        return false;
    // Logged before the caller can answer, so a peer that has seen the answer also finds its
    // request in the log.
    simLogReceived(device, service, body);
    *message = simParsePlist(body);
    return true;
}

std::string simString(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::string();
    char *text = nullptr;
    plist_get_string_val(node, &text);
    std::string result = text ? text : "";
    free(text);
    return result;
}

std::string simMessageName(plist_t message)
{
    if (!message || plist_get_node_type(message) != PLIST_ARRAY
        || plist_array_get_size(message) == 0)
        return std::string();
    // The item is borrowed from message, so it is not freed.
    return simString(plist_array_get_item(message, 0));
}

bool simDeviceLinkHandshake(AMDeviceRef device, const char *service, int fd)
{
    plist_t version = plist_new_array();
    plist_array_append_item(version, plist_new_string("DLMessageVersionExchange"));
    plist_array_append_item(version, plist_new_uint(300));
    plist_array_append_item(version, plist_new_uint(0));
    const bool sent = simSendPlist(fd, version, false);
    plist_free(version);
    plist_t answer = nullptr;
    if (!sent || !simReceive(device, service, fd, &answer))
        return false;
    // The name check comes first because a match proves that answer is a non-empty array; a null
    // or foreign answer never reaches the size call.
    const bool ok = simMessageName(answer) == "DLMessageVersionExchange"
        && plist_array_get_size(answer) >= 2
        && simString(plist_array_get_item(answer, 1)) == "DLVersionsOk";
    if (answer)
        plist_free(answer);
    if (!ok)
        return false;
    plist_t ready = plist_new_array();
    plist_array_append_item(ready, plist_new_string("DLMessageDeviceReady"));
    const bool readySent = simSendPlist(fd, ready, false);
    plist_free(ready);
    return readySent;
}

simphone_service_fn simDefaultServer(const std::string &service)
{
    if (service == "com.apple.mobile.notification_proxy")
        return simNotificationServer;
    if (service == "com.apple.mobile.file_relay")
        return simFileRelayServer;
    if (service == "com.apple.mobilebackup2")
        return simBackupServer;
    if (service == "com.apple.mobilesync")
        return simSyncServer;
    return nullptr;
}

void simResetServices()
{
    {
        // The inner scope releases this lock before the other resets run, and simResetSync takes
        // its own.
        std::lock_guard lock(logs().mutex);
        for (auto &entry : logs().logs)
            plist_free(entry.second);
        logs().logs.clear();
    }
    simResetNotifications();
    simResetSync();
}

extern "C" SIMPHONE_API size_t simphone_copy_service_log(
    AMDeviceRef device, const char *service, char *buffer, size_t capacity)
{
    std::lock_guard lock(logs().mutex);
    // find does not create an entry for an unknown service; such a service yields the XML of an
    // empty array, not 0.
    auto it = logs().logs.find({ device, service ? service : "" });
    plist_t empty = plist_new_array();
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(it == logs().logs.end() ? empty : it->second, &xml, &length);
    plist_free(empty);
    if (!xml)
        return 0;
    // With 500 bytes of XML and a capacity of 200, 200 bytes are copied without a terminator and
    // 500 is returned, so a caller can measure first with a null buffer.
    if (buffer && capacity)
        std::memcpy(buffer, xml, std::min<size_t>(capacity, length));
    plist_to_xml_free(xml);
    return length;
}
