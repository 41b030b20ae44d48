/*
 * Simulates the device library in memory: the control functions shape the phones and the AMDevice
 * entry points answer from that state. A device handle is the address of a phone record, and the
 * entry points look it up in the list before using it, so an unknown or null handle is refused.
 * One mutex guards the records and the service tables; announcements and service servers run
 * without it. A caller connects, then starts a session, then starts services, and the counts
 * raised on the way decide whether the next step is allowed. A started service talks over a socket
 * pair, with its server on a detached thread.
 */
#include "simphone.h"

#include "afcserver.h"
#include "devicenotifier.h"
#include "plistcf.h"
#include "simserver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <plist/plist.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Service
{
    simphone_service_fn fn = nullptr;
    void *context = nullptr;
};

// What one phone knows and what tests have queued for it, guarded by Sim's mutex. The exception is
// the object behind afc: its pointer is copied out under the mutex and then used without it.
struct PhoneState
{
    std::string udid;
    bool attached = false;
    bool paired = true;
    int pairingRefusal = 0;
    // Raised by AMDeviceConnect and lowered by AMDeviceDisconnect. Sessions do not outlast it,
    // because the last disconnect sets them to 0.
    int connections = 0;
    int sessions = 0;
    std::map<std::string, plist_t> domains; // owned dictionaries
    // Codes per entry point, taken from the front; a 0 holds a place for a call that is to work
    // normally.
    std::map<std::string, std::deque<int>> failures;
    std::map<std::string, int> refusals;
    std::map<std::string, int> calls;
    std::map<std::string, Service> services;
    std::map<std::string, int> serviceStarts;
    plist_t setLog = nullptr; // owned array
    std::string mediaFolder;
    std::map<std::string, std::string> containers; // app identifier to folder
    AfcServerControl *afc = new AfcServerControl; // never freed: servers may still use it
};

// The head must stay the first member: the record's address is the handle given out, and the live
// word is read at a fixed offset from it.
struct PhoneRecord
{
    AMDeviceRecordHead head;
    PhoneState *state;
};

// Everything lives on the heap and is never freed: server threads and the notifier may still
// run while the process exits.
struct Sim
{
    std::mutex mutex;
    std::vector<PhoneRecord *> phones;
    std::map<std::string, Service> services;
    // Source of the live words. It is raised before use, so the first phone gets 1 and not 0,
    // which would mark a record to ignore.
    uint32_t lastNumber = 0;
    // Set by an explicit load as well as by the first subscription, so the scenario named in the
    // environment is not read on top of one a test loaded.
    bool scenarioRead = false;
    std::atomic<int> runningServices { 0 };
};

Sim &sim()
{
    static Sim *s = new Sim;
    return *s;
}

// Compares addresses without dereferencing device, so any value may be passed. The caller holds
// the mutex, as for the other functions whose names end in Locked.
PhoneRecord *findLocked(AMDeviceRef device)
{
    for (PhoneRecord *r : sim().phones)
        if (r == device)
            return r;
    return nullptr;
}

// Finds the phone or makes one that is detached and paired and has no domains. An empty UDID is a
// key like any other, so null and "" passed to the controls reach the same phone.
PhoneRecord *phoneLocked(const std::string &udid)
{
    for (PhoneRecord *r : sim().phones)
        if (r->state->udid == udid)
            return r;
    auto *r = new PhoneRecord;
    std::memset(&r->head, 0, sizeof r->head);
    r->head.liveWord = ++sim().lastNumber;
    r->state = new PhoneState;
    r->state->udid = udid;
    r->state->setLog = plist_new_array();
    sim().phones.push_back(r);
    return r;
}

// Counts the call and answers a queued failure; true when the caller must return *code.
bool injected(PhoneState *st, const char *entryPoint, int *code)
{
    // Counted before the queue is looked at, so a call that is made to fail counts too. With 0 and
    // 5 queued, the first call takes the 0 and proceeds, the second takes the 5 and fails with it,
    // and the third finds the queue empty and proceeds.
    ++st->calls[entryPoint];
    auto it = st->failures.find(entryPoint);
    if (it == st->failures.end() || it->second.empty())
        return false;
    *code = it->second.front();
    it->second.pop_front();
    return *code != 0;
}

// The 64 MiB limit also keeps the cast to uint32_t below from cutting the length short. Returns
// null for empty or unparsable input; otherwise the caller owns the node.
plist_t parsePlist(const char *data, size_t length)
{
    if (!data || length == 0 || length > 64u * 1024u * 1024u)
        return nullptr;
    plist_t node = nullptr;
    plist_from_memory(data, uint32_t(length), &node);
    return node;
}

// Takes ownership of dict and frees the dictionary it replaces, so a node pointer into the old one
// must not be kept across this call.
void setDomainLocked(PhoneState *st, const std::string &domain, plist_t dict)
{
    auto it = st->domains.find(domain);
    if (it != st->domains.end())
        plist_free(it->second);
    st->domains[domain] = dict;
}

// The default server: sends every framed message back unchanged until the peer closes.
void echoServer(AMDeviceRef, int fd, void *)
{
    std::string body;
    while (simReadFrame(fd, &body) && simWriteFrame(fd, body)) { }
    close(fd);
}

// The phone's own file service: AFC over the media folder.
void afcServer(AMDeviceRef device, int fd, void *)
{
    std::string root;
    AfcServerControl *control = nullptr;
    {
        // Copies what serving needs and releases the mutex, since serving lasts as long as the
        // connection and would otherwise block every entry point. A folder changed later does not
        // reach a connection already being served.
        std::lock_guard lock(sim().mutex);
        if (PhoneRecord *r = findLocked(device)) {
            root = r->state->mediaFolder;
            control = r->state->afc;
        }
    }
    afcserver_serve(fd, root, control);
}

// The library allocates the XML buffer, so the text is copied out before the buffer is freed. A
// failed conversion gives an empty string.
std::string xmlOf(plist_t node)
{
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    std::string text = xml ? std::string(xml, length) : std::string();
    if (xml)
        plist_to_xml_free(xml);
    return text;
}

// A null dictionary, a missing key and a value that is not a string all give an empty string, so
// callers cannot tell these from a string that is empty.
std::string stringItem(plist_t dict, const char *key)
{
    plist_t node = dict && plist_get_node_type(dict) == PLIST_DICT ? plist_dict_get_item(dict, key)
                                                                   : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::string();
    char *value = nullptr;
    plist_get_string_val(node, &value);
    std::string text = value ? value : "";
    free(value);
    return text;
}

// house_arrest: one VendContainer request, then AFC on the app's container, or an error reply.
void houseArrestServer(AMDeviceRef device, int fd, void *)
{
    std::string body;
    if (!simReadFrame(fd, &body)) {
        close(fd);
        return;
    }
    plist_t request = parsePlist(body.data(), body.size());
    const std::string command = stringItem(request, "Command");
    const std::string appId = stringItem(request, "Identifier");
    if (request)
        plist_free(request);
    std::string root;
    AfcServerControl *control = nullptr;
    bool found = false;
    {
        std::lock_guard lock(sim().mutex);
        if (PhoneRecord *r = findLocked(device)) {
            auto it = r->state->containers.find(appId);
            // Both conditions must hold, so a different command gets the same lookup error as an
            // app without a container.
            found = command == "VendContainer" && it != r->state->containers.end();
            if (found)
                root = it->second;
            control = r->state->afc;
        }
    }
    plist_t reply = plist_new_dict();
    if (found)
        plist_dict_set_item(reply, "Status", plist_new_string("Complete"));
    else
        plist_dict_set_item(reply, "Error", plist_new_string("InstallationLookupFailed"));
    // The reply has to be on the socket before AFC starts, because both use the same stream. If it
    // cannot be written the connection is closed instead of served.
    const bool sent = simWriteFrame(fd, xmlOf(reply));
    plist_free(reply);
    if (found && sent) {
        // There is no close on this path: the descriptor is left to afcserver_serve.
        afcserver_serve(fd, root, control);
        return;
    }
    close(fd);
}

// Merges the file into the current state: a phone whose UDID is known is updated, and keys the
// file leaves out keep their present values. A file that cannot be opened or parsed changes
// nothing. Attaching here announces nothing; that is left to the callers.
void readScenarioLocked(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    plist_t root = parsePlist(bytes.data(), bytes.size());
    if (!root)
        return;
    plist_t phones
        = plist_get_node_type(root) == PLIST_DICT ? plist_dict_get_item(root, "Phones") : nullptr;
    const uint32_t count
        = phones && plist_get_node_type(phones) == PLIST_ARRAY ? plist_array_get_size(phones) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        plist_t p = plist_array_get_item(phones, i);
        plist_t udidNode
            = plist_get_node_type(p) == PLIST_DICT ? plist_dict_get_item(p, "UDID") : nullptr;
        // An entry without a string UDID is skipped and the rest of the array is still read.
        if (!udidNode || plist_get_node_type(udidNode) != PLIST_STRING)
            continue;
        char *udid = nullptr;
        plist_get_string_val(udidNode, &udid);
        // Two entries with the same UDID land on the same record, the later one adding to or
        // overriding the earlier.
        PhoneRecord *r = phoneLocked(udid ? udid : "");
        free(udid);
        PhoneState *st = r->state;
        if (plist_t n = plist_dict_get_item(p, "Paired");
            n && plist_get_node_type(n) == PLIST_BOOLEAN)
            st->paired = plist_bool_val_is_true(n);
        if (plist_t n = plist_dict_get_item(p, "LiveWord");
            n && plist_get_node_type(n) == PLIST_UINT) {
            uint64_t v = 0;
            plist_get_uint_val(n, &v);
            // Keeps the low 32 bits, so 4294967297 becomes 1.
            r->head.liveWord = uint32_t(v);
        }
        // Walks a dictionary and ignores anything that is not one. A null value marks the end. The
        // key is allocated for each step and freed here, while the value still belongs to the
        // dictionary, so fn must copy what it keeps.
        auto eachEntry = [](plist_t dict, auto fn) {
            if (!dict || plist_get_node_type(dict) != PLIST_DICT)
                return;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(dict, &it);
            for (;;) {
                char *key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(dict, it, &key, &value);
                if (!value) {
                    free(key);
                    break;
                }
                fn(std::string(key ? key : ""), value);
                free(key);
            }
            free(it);
        };
        eachEntry(plist_dict_get_item(p, "Domains"), [&](const std::string &domain, plist_t v) {
            // A copy is needed because the domain owns its dictionary and the whole scenario tree
            // is freed at the end.
            if (plist_get_node_type(v) == PLIST_DICT)
                setDomainLocked(st, domain, plist_copy(v));
        });
        // Goes through uint32_t so that an error code with its top bit set becomes the matching
        // negative int: 4294967295 becomes -1. A value that is not an integer gives 0.
        auto code = [](plist_t v) {
            uint64_t c = 0;
            if (plist_get_node_type(v) == PLIST_UINT)
                plist_get_uint_val(v, &c);
            return int(uint32_t(c));
        };
        if (const std::string media = stringItem(p, "MediaFolder"); !media.empty())
            st->mediaFolder = media;
        eachEntry(plist_dict_get_item(p, "Containers"), [&](const std::string &appId, plist_t v) {
            if (plist_get_node_type(v) != PLIST_STRING)
                return;
            char *folder = nullptr;
            plist_get_string_val(v, &folder);
            st->containers[appId] = folder ? folder : "";
            free(folder);
        });
        eachEntry(plist_dict_get_item(p, "RefuseServices"),
            [&](const std::string &name, plist_t v) { st->refusals[name] = code(v); });
        // Appends one code per entry point, behind any that a test has already queued.
        eachEntry(plist_dict_get_item(p, "Fail"),
            [&](const std::string &entry, plist_t v) { st->failures[entry].push_back(code(v)); });
        st->attached = true;
    }
    plist_free(root);
}

// Phones come in the order their records were made, which is also the order in which
// simphone_load_scenario announces them.
std::vector<AMDeviceRef> attachedLocked()
{
    std::vector<AMDeviceRef> result;
    for (PhoneRecord *r : sim().phones)
        if (r->state->attached)
            result.push_back(r);
    return result;
}

// A null reference gives an empty string, which is also the key of the default domain.
std::string textOf(AMCFTypeRef value)
{
    std::string s;
    if (value)
        cfStringUtf8(value, &s);
    return s;
}

} // namespace

extern "C" {

// Controls --------------------------------------------------------------------------------------

SIMPHONE_API AMDeviceRef simphone_device(const char *udid)
{
    std::lock_guard lock(sim().mutex);
    return phoneLocked(udid ? udid : "");
}

SIMPHONE_API AMDeviceRef simphone_attach(const char *udid)
{
    PhoneRecord *r;
    {
        std::lock_guard lock(sim().mutex);
        r = phoneLocked(udid ? udid : "");
        r->state->attached = true;
    }
    // Posted after the mutex is released, so a subscriber that calls an entry point from its
    // callback does not wait for a lock held here. Attaching a phone that is already attached
    // announces it again.
    DeviceNotifier::instance().post(r, kAMDeviceConnected);
    return r;
}

SIMPHONE_API void simphone_detach(AMDeviceRef device)
{
    {
        std::lock_guard lock(sim().mutex);
        PhoneRecord *r = findLocked(device);
        if (!r)
            return;
        // Open connections and sessions keep their counts, as a program still has to close them
        // after the phone has gone; what changes is that a new AMDeviceConnect returns
        // kAMDDeviceGone.
        r->state->attached = false;
    }
    DeviceNotifier::instance().post(device, kAMDeviceDisconnected);
}

SIMPHONE_API void simphone_set_live_word(AMDeviceRef device, uint32_t word)
{
    std::lock_guard lock(sim().mutex);
    if (PhoneRecord *r = findLocked(device))
        r->head.liveWord = word;
}

SIMPHONE_API void simphone_notify_raw(AMDeviceRef device, uint32_t message)
{
    // The handle is passed on without a lookup, so tests can announce null or a handle that
    // belongs to no phone.
    DeviceNotifier::instance().post(device, message);
}

SIMPHONE_API void simphone_drain(void)
{
    // Runs without the mutex, because callbacks being waited for may themselves call entry points
    // that take it.
    DeviceNotifier::instance().drain();
}

SIMPHONE_API void simphone_reset(void)
{
    // Held throughout, so no entry point sees a phone that is half reset. Service threads already
    // running are not stopped here, and scenarioRead stays as it is, so a later subscription does
    // not read the environment's scenario again if it was read before.
    std::lock_guard lock(sim().mutex);
    uint32_t number = 0;
    for (PhoneRecord *r : sim().phones) {
        PhoneState *st = r->state;
        // Live words are dealt out afresh in list order, which undoes simphone_set_live_word. With
        // three phones they become 1, 2 and 3, and the next new phone gets 4.
        r->head.liveWord = ++number;
        st->attached = false;
        st->paired = true;
        st->pairingRefusal = 0;
        st->connections = 0;
        st->sessions = 0;
        for (auto &d : st->domains)
            plist_free(d.second);
        st->domains.clear();
        st->failures.clear();
        st->refusals.clear();
        st->calls.clear();
        st->services.clear();
        st->serviceStarts.clear();
        st->mediaFolder.clear();
        st->containers.clear();
        st->afc->reset();
        plist_free(st->setLog);
        // A fresh array and not null, because AMDeviceSetValue appends to the log without checking
        // it.
        st->setLog = plist_new_array();
    }
    sim().lastNumber = number;
    sim().services.clear();
    simResetServices();
}

SIMPHONE_API int simphone_load_scenario(const char *path)
{
    if (!path)
        return -1;
    // Opened once here to supply the -1, since readScenarioLocked reports no result.
    std::ifstream probe(path, std::ios::binary);
    if (!probe)
        return -1;
    std::vector<AMDeviceRef> arrived;
    {
        std::lock_guard lock(sim().mutex);
        // Comparing the attached phones before and after finds the new arrivals. A phone that was
        // attached already has its values updated but is not announced a second time.
        const std::vector<AMDeviceRef> before = attachedLocked();
        readScenarioLocked(path);
        sim().scenarioRead = true;
        for (AMDeviceRef d : attachedLocked())
            if (std::find(before.begin(), before.end(), d) == before.end())
                arrived.push_back(d);
    }
    for (AMDeviceRef d : arrived)
        DeviceNotifier::instance().post(d, kAMDeviceConnected);
    return 0;
}

SIMPHONE_API int simphone_set_domain(
    AMDeviceRef device, const char *domain, const char *plist, size_t length)
{
    // Parsed before the mutex is taken. The dictionary is freed here on the failing paths and
    // otherwise passes to setDomainLocked, which keeps it.
    plist_t dict = parsePlist(plist, length);
    if (!dict || plist_get_node_type(dict) != PLIST_DICT) {
        if (dict)
            plist_free(dict);
        return -1;
    }
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r) {
        plist_free(dict);
        return -1;
    }
    setDomainLocked(r->state, domain ? domain : "", dict);
    return 0;
}

SIMPHONE_API void simphone_set_paired(AMDeviceRef device, int paired)
{
    std::lock_guard lock(sim().mutex);
    if (PhoneRecord *r = findLocked(device))
        r->state->paired = paired != 0;
}

SIMPHONE_API void simphone_refuse_pairing(AMDeviceRef device, int code)
{
    std::lock_guard lock(sim().mutex);
    // The code stays in force for every later AMDevicePair until it is set back to 0 or the phone
    // is reset, unlike a failure queued with simphone_fail_next, which is used up by one call.
    if (PhoneRecord *r = findLocked(device))
        r->state->pairingRefusal = code;
}

SIMPHONE_API void simphone_fail_next(AMDeviceRef device, const char *entryPoint, int code)
{
    std::lock_guard lock(sim().mutex);
    if (PhoneRecord *r = findLocked(device); r && entryPoint)
        r->state->failures[entryPoint].push_back(code);
}

SIMPHONE_API void simphone_refuse_service(AMDeviceRef device, const char *service, int code)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r || !service)
        return;
    if (code)
        r->state->refusals[service] = code;
    else
        r->state->refusals.erase(service);
}

SIMPHONE_API int simphone_open_connections(AMDeviceRef device)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    return r ? r->state->connections : 0;
}

SIMPHONE_API int simphone_open_sessions(AMDeviceRef device)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    return r ? r->state->sessions : 0;
}

SIMPHONE_API int simphone_call_count(AMDeviceRef device, const char *entryPoint)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r || !entryPoint)
        return 0;
    auto it = r->state->calls.find(entryPoint);
    return it == r->state->calls.end() ? 0 : it->second;
}

SIMPHONE_API size_t simphone_copy_set_log(AMDeviceRef device, char *buffer, size_t capacity)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r)
        return 0;
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(r->state->setLog, &xml, &length);
    if (!xml)
        return 0;
    // A short buffer gets the first capacity bytes, and no terminating zero is added. Calling with
    // a null buffer gives the length to allocate: for a log of 300 bytes it returns 300 and copies
    // nothing.
    if (buffer && capacity)
        std::memcpy(buffer, xml, std::min<size_t>(capacity, length));
    plist_to_xml_free(xml);
    return length;
}

SIMPHONE_API int simphone_running_services(void)
{
    // The counter is atomic and read without the mutex, since server threads lower it without
    // taking the mutex.
    return sim().runningServices.load();
}

SIMPHONE_API void simphone_set_service(const char *name, simphone_service_fn fn, void *context)
{
    std::lock_guard lock(sim().mutex);
    if (!name)
        return;
    // Takes effect at the next start of the service; a server already running works from its own
    // copy of the function and context.
    if (fn)
        sim().services[name] = Service { fn, context };
    else
        sim().services.erase(name);
}

SIMPHONE_API void simphone_set_device_service(
    AMDeviceRef device, const char *name, simphone_service_fn fn, void *context)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r || !name)
        return;
    if (fn)
        r->state->services[name] = Service { fn, context };
    else
        r->state->services.erase(name);
}

SIMPHONE_API void simphone_set_media_folder(AMDeviceRef device, const char *folder)
{
    std::lock_guard lock(sim().mutex);
    if (PhoneRecord *r = findLocked(device))
        r->state->mediaFolder = folder ? folder : "";
}

SIMPHONE_API void simphone_set_app_container(
    AMDeviceRef device, const char *appId, const char *folder)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r || !appId)
        return;
    // An empty folder string still counts as an installed app; null is what removes it.
    if (folder)
        r->state->containers[appId] = folder;
    else
        r->state->containers.erase(appId);
}

SIMPHONE_API int simphone_afc_count(AMDeviceRef device, uint64_t operation)
{
    AfcServerControl *control = nullptr;
    {
        std::lock_guard lock(sim().mutex);
        if (PhoneRecord *r = findLocked(device))
            control = r->state->afc;
    }
    // Used after the mutex is released, which is valid because the control object lives as long as
    // the process.
    return control ? control->count(operation) : 0;
}

SIMPHONE_API void simphone_afc_next_reply(
    AMDeviceRef device, uint64_t operation, const char *bytes, size_t length)
{
    AfcServerControl *control = nullptr;
    {
        std::lock_guard lock(sim().mutex);
        if (PhoneRecord *r = findLocked(device))
            control = r->state->afc;
    }
    if (!control)
        return;
    AfcScriptedReply reply;
    if (bytes) {
        reply.kind = AfcScriptedReply::Raw;
        reply.bytes.assign(bytes, length);
    } else {
        // Without bytes, length selects the behaviour: 1 stalls, 2 answers normally, 3 closes
        // after carrying the request out, and 0 or any other number closes at once.
        reply.kind = length == SIMPHONE_AFC_STALL ? AfcScriptedReply::Stall
            : length == SIMPHONE_AFC_NORMAL       ? AfcScriptedReply::Normal
            : length == SIMPHONE_AFC_CLOSE_AFTER  ? AfcScriptedReply::CloseAfter
                                                  : AfcScriptedReply::Close;
    }
    control->queueReply(operation, reply);
}

SIMPHONE_API void simphone_afc_next_status(AMDeviceRef device, uint64_t operation, uint64_t status)
{
    std::string code;
    // Writes the status as eight bytes, lowest first: 8 becomes 08 followed by seven zero bytes,
    // and 258 becomes 02 01 followed by six.
    for (int i = 0; i < 8; ++i)
        code.push_back(char((status >> (8 * i)) & 0xFF));
    const std::string packet = afcserver_packet(1, code); // AFC_OP_STATUS
    simphone_afc_next_reply(device, operation, packet.data(), packet.size());
}

SIMPHONE_API int simphone_service_starts(AMDeviceRef device, const char *name)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r || !name)
        return 0;
    auto it = r->state->serviceStarts.find(name);
    return it == r->state->serviceStarts.end() ? 0 : it->second;
}

// MobileDevice entry points ---------------------------------------------------------------------

AMDEVICE_API int AMDeviceNotificationSubscribe(
    AMDeviceNotificationCallback callback, uint32_t, uint32_t, void *context, void **notification)
{
    if (!callback)
        return int(kAMDInvalidArgument);
    std::vector<AMDeviceRef> present;
    {
        std::lock_guard lock(sim().mutex);
        if (!sim().scenarioRead) {
            // Set before the attempt, so the environment is consulted once even when the variable
            // is unset or the file cannot be read.
            sim().scenarioRead = true;
            if (const char *path = std::getenv("VINTELBAR_SIMPHONE_SCENARIO"); path && *path)
                readScenarioLocked(path);
        }
        // Taken after the scenario is read, so that its phones are in the list given to the first
        // subscriber.
        present = attachedLocked();
    }
    void *s = DeviceNotifier::instance().subscribe(callback, context, present);
    if (notification)
        *notification = s;
    return 0;
}

AMDEVICE_API int AMDeviceNotificationUnsubscribe(void *notification)
{
    return DeviceNotifier::instance().unsubscribe(notification) ? 0 : int(kAMDInvalidArgument);
}

// A queued failure is taken before the attached check, so its code is returned even for a detached
// phone, and the connection count stays as it was.
AMDEVICE_API int AMDeviceConnect(AMDeviceRef device)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r)
        return int(kAMDInvalidArgument);
    int code = 0;
    if (injected(r->state, "AMDeviceConnect", &code))
        return code;
    if (!r->state->attached)
        return int(kAMDDeviceGone);
    ++r->state->connections;
    return 0;
}

// Returns a truth value and not an error code: 0 stands for an unpaired phone as well as an
// unknown handle. It needs no connection.
AMDEVICE_API int AMDeviceIsPaired(AMDeviceRef device)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r)
        return 0;
    int code = 0;
    if (injected(r->state, "AMDeviceIsPaired", &code))
        return code;
    return r->state->paired ? 1 : 0;
}

AMDEVICE_API int AMDevicePair(AMDeviceRef device)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r)
        return int(kAMDInvalidArgument);
    int code = 0;
    if (injected(r->state, "AMDevicePair", &code))
        return code;
    if (r->state->connections == 0)
        return int(kAMDNotConnected);
    // A refusal leaves the paired flag alone, so refusing a phone that is already paired does not
    // unpair it.
    if (r->state->pairingRefusal)
        return r->state->pairingRefusal;
    r->state->paired = true;
    return 0;
}

AMDEVICE_API int AMDeviceValidatePairing(AMDeviceRef device)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r)
        return int(kAMDInvalidArgument);
    int code = 0;
    if (injected(r->state, "AMDeviceValidatePairing", &code))
        return code;
    if (r->state->connections == 0)
        return int(kAMDNotConnected);
    // The same code that AMDeviceStartSession returns for an unpaired phone, so both calls report
    // a missing pairing alike.
    return r->state->paired ? 0 : int(kAMDLockdownBase | 21u);
}

AMDEVICE_API int AMDeviceStartSession(AMDeviceRef device)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r)
        return int(kAMDInvalidArgument);
    int code = 0;
    if (injected(r->state, "AMDeviceStartSession", &code))
        return code;
    if (r->state->connections == 0)
        return int(kAMDNotConnected);
    if (!r->state->paired)
        return int(kAMDLockdownBase | 21u);
    // Sessions are counted and not tied to a particular connection, so each successful start needs
    // its own stop, unless the last disconnect clears them.
    ++r->state->sessions;
    return 0;
}

AMDEVICE_API int AMDeviceStopSession(AMDeviceRef device)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r)
        return int(kAMDInvalidArgument);
    int code = 0;
    if (injected(r->state, "AMDeviceStopSession", &code))
        return code;
    // No connection check is needed here: without a connection there are no sessions either, so
    // this test covers both cases.
    if (r->state->sessions == 0)
        return int(kAMDNoSession);
    --r->state->sessions;
    return 0;
}

AMDEVICE_API int AMDeviceDisconnect(AMDeviceRef device)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r)
        return int(kAMDInvalidArgument);
    int code = 0;
    if (injected(r->state, "AMDeviceDisconnect", &code))
        return code;
    if (r->state->connections == 0)
        return int(kAMDNotConnected);
    // With two connections and one session, the first disconnect leaves the session open and the
    // second drops both counts to 0.
    if (--r->state->connections == 0)
        r->state->sessions = 0;
    return 0;
}

AMDEVICE_API AMCFTypeRef AMDeviceCopyValue(AMDeviceRef device, AMCFTypeRef domain, AMCFTypeRef key)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r)
        return nullptr;
    int code = 0;
    // The queued code itself is lost, since this function can report a failure only as null.
    if (injected(r->state, "AMDeviceCopyValue", &code) || r->state->connections == 0)
        return nullptr;
    // Like lockdown, the default domain is asked for with no domain at all; an empty domain
    // name is a domain the phone does not have.
    if (domain && textOf(domain).empty())
        return nullptr;
    auto it = r->state->domains.find(textOf(domain));
    if (it == r->state->domains.end())
        return nullptr;
    // Without a key the whole domain is converted; the stored dictionary is not altered by reading
    // it.
    if (!key)
        return cfFromPlist(it->second);
    plist_t value = plist_dict_get_item(it->second, textOf(key).c_str());
    return value ? cfFromPlist(value) : nullptr;
}

AMDEVICE_API int AMDeviceSetValue(
    AMDeviceRef device, AMCFTypeRef domain, AMCFTypeRef key, AMCFTypeRef value)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r)
        return int(kAMDInvalidArgument);
    int code = 0;
    if (injected(r->state, "AMDeviceSetValue", &code))
        return code;
    if (r->state->connections == 0)
        return int(kAMDNotConnected);
    // Converted before anything is stored, so a value that cannot be converted leaves both the log
    // and the domain unchanged.
    plist_t node = plistFromCf(value);
    if (!node)
        return int(kAMDInvalidArgument);
    const std::string domainText = textOf(domain);
    const std::string keyText = textOf(key);
    plist_t entry = plist_new_dict();
    plist_dict_set_item(entry, "Domain", plist_new_string(domainText.c_str()));
    plist_dict_set_item(entry, "Key", plist_new_string(keyText.c_str()));
    // The log takes a copy because node itself goes into the domain below, and a node can belong
    // to one container only. The log thus keeps the value as sent even if the domain changes
    // later.
    plist_dict_set_item(entry, "Value", plist_copy(node));
    plist_array_append_item(r->state->setLog, entry);
    auto it = r->state->domains.find(domainText);
    // Setting a value in an unknown domain creates that domain. A null domain and an empty name
    // both write to the default one, whereas AMDeviceCopyValue rejects the empty name.
    if (it == r->state->domains.end())
        it = r->state->domains.emplace(domainText, plist_new_dict()).first;
    plist_dict_set_item(it->second, keyText.c_str(), node);
    return 0;
}

// Needs neither a connection nor an attached phone, so the identifier can still be read after a
// detach.
AMDEVICE_API AMCFTypeRef AMDeviceCopyDeviceIdentifier(AMDeviceRef device)
{
    std::lock_guard lock(sim().mutex);
    PhoneRecord *r = findLocked(device);
    if (!r)
        return nullptr;
    int code = 0;
    if (injected(r->state, "AMDeviceCopyDeviceIdentifier", &code))
        return nullptr;
    return cfStringFromUtf8(r->state->udid);
}

AMDEVICE_API int AMDeviceStartService(
    AMDeviceRef device, AMCFTypeRef serviceName, int *socket, void *)
{
    Service server;
    {
        std::lock_guard lock(sim().mutex);
        PhoneRecord *r = findLocked(device);
        const std::string name = textOf(serviceName);
        if (!r || !socket || name.empty())
            return int(kAMDInvalidArgument);
        int code = 0;
        if (injected(r->state, "AMDeviceStartService", &code))
            return code;
        if (r->state->sessions == 0)
            return int(kAMDNoSession);
        // Checked before any server is looked up, so a refusal also applies to a service that a
        // test has installed.
        if (auto it = r->state->refusals.find(name); it != r->state->refusals.end())
            return it->second;
        // The first match wins: the phone's own server, then the one for all phones, then the
        // built-in file services. The echo server at the end also marks that nothing matched,
        // which the check after this block relies on.
        if (auto it = r->state->services.find(name); it != r->state->services.end())
            server = it->second;
        else if (auto g = sim().services.find(name); g != sim().services.end())
            server = g->second;
        else if (name == "com.apple.afc")
            server = Service { afcServer, nullptr };
        else if (name == "com.apple.mobile.house_arrest")
            server = Service { houseArrestServer, nullptr };
        else
            server = Service { echoServer, nullptr };
        ++r->state->serviceStarts[name];
    }
    // No server installed and none of the phone's own above: the relays, backup and sync.
    if (server.fn == echoServer) {
        // A null result leaves the echo server in place.
        if (simphone_service_fn fn = simDefaultServer(textOf(serviceName)))
            server = Service { fn, nullptr };
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return int(kAMDSocketFailed);
    // The caller treats 0 as "no socket": hand out descriptors numbered 3 or above only.
    for (int &fd : pair) {
        if (fd < 3) {
            // Duplicates the descriptor onto the lowest free number from 3 up and then closes the
            // old one: if 0 was free, the pair may hold 0, which moves to 3 or above. A failed
            // fcntl stores -1, which the check after the loop catches.
            const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            close(fd);
            fd = moved;
        }
    }
    if (pair[0] < 0 || pair[1] < 0) {
        if (pair[0] >= 0)
            close(pair[0]);
        if (pair[1] >= 0)
            close(pair[1]);
        return int(kAMDSocketFailed);
    }
    // Raised before the thread starts, so a test that reads the count right after this call
    // already sees the service. It is lowered once the server function has returned.
    ++sim().runningServices;
    // The thread captures copies of the server and its descriptor, so it depends on neither this
    // call's locals nor later changes to the service tables. It owns pair[1], while pair[0]
    // becomes the caller's to close.
    std::thread([server, device, fd = pair[1]] {
        server.fn(device, fd, server.context);
        --sim().runningServices;
    }).detach();
    *socket = pair[0];
    return 0;
}

} // extern "C"
