// The MobileDevice entry points over libimobiledevice, libusbmuxd and libplist: real iPhones on
// USB, reached through the usbmuxd daemon.

#include "amdevice.h"
#include "devicenotifier.h"
#include "plistcf.h"
#include "realdevices.h"
#include "servicerelay.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <memory>
#include <mutex>
#include <unistd.h>
#include <usbmuxd.h>

namespace {

// The label lockdown shows for our requests.
constexpr const char *kLabel = "Vintelbar";

// The library's errors are negative, so the number is negated and its low 16 bits are placed under
// the lockdown base: an error of -5 gives 0xE8010005. The mask keeps a large number from spilling
// into the base bits.
int lockdownCode(lockdownd_error_t e)
{
    return int(kAMDLockdownBase | (uint32_t(-int(e)) & 0xFFFFu));
}

// Takes the number with either sign, because callers pass both idevice errors and usbmuxd results:
// 3 and -3 both give 0xE8020003. An input of 0 still gives the non-zero base 0xE8020000, so it
// reads as a failure.
int muxCode(int e)
{
    return int(kAMDMuxBase | (uint32_t(e < 0 ? -e : e) & 0xFFFFu));
}

// Held throughout subscribe and unsubscribe, so that the number of subscribers and g_sourceRunning
// change as one step. onEvent does not take it.
std::mutex g_sourceMutex;
// True while onEvent is registered with libimobiledevice. One registration serves all subscribers;
// DeviceNotifier fans the events out.
bool g_sourceRunning = false;

void onEvent(const idevice_event_t *event, void *)
{
    if (!event)
        return;
    const RealDevices::Mapped m
        = RealDevices::instance().applyEvent(event->event, event->udid, event->conn_type);
    // A zero message means the event has nothing to announce to subscribers.
    if (m.message)
        DeviceNotifier::instance().post(m.device, m.message);
}

// The HostID of this computer's pairing record for udid; empty when there is none.
std::string pairedHostId(const std::string &udid)
{
    char *data = nullptr;
    uint32_t size = 0;
    if (usbmuxd_read_pair_record(udid.c_str(), &data, &size) < 0 || !data)
        return {};
    // The buffer was allocated by usbmuxd for the caller; the guard frees it on the early return
    // below as well.
    std::unique_ptr<char, decltype(&free)> keep(data, &free);
    plist_t record = nullptr;
    plist_from_memory(data, size, &record);
    if (!record)
        return {};
    std::string hostId;
    // The node still belongs to record, so it is not freed separately, and it must not be used
    // after plist_free(record).
    plist_t node = plist_dict_get_item(record, "HostID");
    if (node && plist_get_node_type(node) == PLIST_STRING) {
        // plist_get_string_val hands out a copy, which has to be freed here once hostId holds the
        // text.
        char *s = nullptr;
        plist_get_string_val(node, &s);
        if (s)
            hostId = s;
        free(s);
    }
    plist_free(record);
    return hostId;
}

// The text of a string argument, or the null pointer for a null or empty one.
bool optionalText(AMCFTypeRef value, std::string *out, bool *present)
{
    *present = false;
    if (!value)
        return true;
    // False is kept for an object whose text cannot be read. A null or empty argument succeeds
    // with *present false, which lets callers tell "use the default" from a bad argument.
    if (!cfStringUtf8(value, out))
        return false;
    *present = !out->empty();
    return true;
}

} // namespace

extern "C" {

AMDEVICE_API int AMDeviceNotificationSubscribe(
    AMDeviceNotificationCallback callback, uint32_t, uint32_t, void *context, void **notification)
{
    if (!callback)
        return int(kAMDInvalidArgument);
    std::lock_guard lock(g_sourceMutex);
    // The subscriber is registered before the source starts, so the first events already find it.
    // The list of attached devices lets a later subscriber, for whom the source is already
    // running, learn of phones that arrived earlier.
    void *s = DeviceNotifier::instance().subscribe(
        callback, context, RealDevices::instance().attached());
    if (!g_sourceRunning) {
        const idevice_error_t e = idevice_event_subscribe(onEvent, nullptr);
        if (e != IDEVICE_E_SUCCESS) {
            // Without a source the subscription would stay silent, so it is withdrawn;
            // *notification is left unwritten.
            DeviceNotifier::instance().unsubscribe(s);
            return muxCode(e);
        }
        g_sourceRunning = true;
    }
    if (notification)
        *notification = s;
    return 0;
}

AMDEVICE_API int AMDeviceNotificationUnsubscribe(void *notification)
{
    std::lock_guard lock(g_sourceMutex);
    if (!DeviceNotifier::instance().unsubscribe(notification))
        return int(kAMDInvalidArgument);
    // Only the departure of the last subscriber stops the source. With two subscribers, the first
    // to leave brings the count to 1 and events keep flowing.
    if (g_sourceRunning && DeviceNotifier::instance().subscriberCount() == 0) {
        idevice_event_unsubscribe();
        g_sourceRunning = false;
        // With the source stopped, departures go unnoticed, so the list of attached devices could
        // not be kept true. A later start reports the phones present afresh.
        RealDevices::instance().detachAll();
    }
    return 0;
}

AMDEVICE_API int AMDeviceConnect(AMDeviceRef device)
{
    RealDeviceState *st = RealDevices::instance().stateOf(device);
    if (!st)
        return int(kAMDInvalidArgument);
    std::lock_guard lock(st->mutex);
    // Nested connects share one lockdown client and only raise the count; the matching disconnects
    // lower it again.
    if (st->connections > 0) {
        ++st->connections;
        return 0;
    }
    idevice_t dev = nullptr;
    const idevice_error_t e
        = idevice_new_with_options(&dev, st->udid.c_str(), IDEVICE_LOOKUP_USBMUX);
    if (e != IDEVICE_E_SUCCESS || !dev)
        return e == IDEVICE_E_NO_DEVICE ? int(kAMDDeviceGone) : muxCode(e);
    lockdownd_client_t client = nullptr;
    // This creates the client without a handshake, so a phone that is not yet paired can be
    // connected and then paired. Sessions are opened separately by AMDeviceStartSession.
    lockdownd_error_t le = lockdownd_client_new(dev, &client, kLabel);
    if (le == LOCKDOWN_E_SUCCESS) {
        char *type = nullptr;
        // The type itself is discarded; the query only proves that lockdown answers before the
        // connection is recorded.
        le = lockdownd_query_type(client, &type);
        free(type);
        if (le != LOCKDOWN_E_SUCCESS)
            lockdownd_client_free(client);
    }
    if (le != LOCKDOWN_E_SUCCESS) {
        idevice_free(dev);
        return lockdownCode(le);
    }
    // The record is filled in only after every step has succeeded, so a failed connect leaves it
    // as it was and can be retried.
    st->device = dev;
    st->lockdown = client;
    st->connections = 1;
    return 0;
}

AMDEVICE_API int AMDeviceIsPaired(AMDeviceRef device)
{
    RealDeviceState *st = RealDevices::instance().stateOf(device);
    if (!st)
        return 0;
    // Looks only at the record held through usbmuxd, without asking the phone, so it needs no
    // connection and does not take the device's mutex. AMDeviceValidatePairing is the call that
    // asks the phone.
    return pairedHostId(st->udid).empty() ? 0 : 1;
}

namespace {

// Runs one pairing request of lockdown on the device's connection.
int pairingRequest(
    AMDeviceRef device, lockdownd_error_t (*request)(lockdownd_client_t, lockdownd_pair_record_t))
{
    RealDeviceState *st = RealDevices::instance().stateOf(device);
    if (!st)
        return int(kAMDInvalidArgument);
    std::lock_guard lock(st->mutex);
    if (!st->lockdown)
        return int(kAMDNotConnected);
    // A null record makes libimobiledevice use this computer's own pairing record. The mutex stays
    // held during the request, so a disconnect cannot free the client under it.
    const lockdownd_error_t le = request(st->lockdown, nullptr);
    return le == LOCKDOWN_E_SUCCESS ? 0 : lockdownCode(le);
}

} // namespace

AMDEVICE_API int AMDevicePair(AMDeviceRef device)
{
    return pairingRequest(device, lockdownd_pair);
}

AMDEVICE_API int AMDeviceValidatePairing(AMDeviceRef device)
{
    return pairingRequest(device, lockdownd_validate_pair);
}

AMDEVICE_API int AMDeviceStartSession(AMDeviceRef device)
{
    RealDeviceState *st = RealDevices::instance().stateOf(device);
    if (!st)
        return int(kAMDInvalidArgument);
    std::lock_guard lock(st->mutex);
    if (!st->lockdown)
        return int(kAMDNotConnected);
    if (st->sessions > 0) {
        ++st->sessions;
        return 0;
    }
    const std::string hostId = pairedHostId(st->udid);
    // Reported with lockdown's own error for an unknown host, without a round trip to the phone.
    if (hostId.empty())
        return lockdownCode(LOCKDOWN_E_INVALID_HOST_ID);
    char *sessionId = nullptr;
    const lockdownd_error_t le
        = lockdownd_start_session(st->lockdown, hostId.c_str(), &sessionId, nullptr);
    if (le != LOCKDOWN_E_SUCCESS) {
        free(sessionId);
        return lockdownCode(le);
    }
    // Kept because lockdown wants the same identifier back when the session is stopped.
    st->sessionId = sessionId ? sessionId : "";
    free(sessionId);
    st->sessions = 1;
    return 0;
}

AMDEVICE_API int AMDeviceStopSession(AMDeviceRef device)
{
    RealDeviceState *st = RealDevices::instance().stateOf(device);
    if (!st)
        return int(kAMDInvalidArgument);
    std::lock_guard lock(st->mutex);
    if (st->sessions == 0 || !st->lockdown)
        return int(kAMDNoSession);
    // After two starts, the first stop lowers the count to 1 and leaves the session open; the
    // second reaches 0 and ends it on the phone.
    if (--st->sessions == 0) {
        lockdownd_stop_session(st->lockdown, st->sessionId.c_str());
        st->sessionId.clear();
    }
    return 0;
}

AMDEVICE_API int AMDeviceDisconnect(AMDeviceRef device)
{
    RealDeviceState *st = RealDevices::instance().stateOf(device);
    if (!st)
        return int(kAMDInvalidArgument);
    std::lock_guard lock(st->mutex);
    if (st->connections == 0)
        return int(kAMDNotConnected);
    if (--st->connections > 0)
        return 0;
    // Sessions still counted when the last connection goes are ended here, whatever their number.
    // A later AMDeviceStopSession then gets kAMDNoSession.
    if (st->sessions > 0 && st->lockdown)
        lockdownd_stop_session(st->lockdown, st->sessionId.c_str());
    st->sessions = 0;
    st->sessionId.clear();
    // The client goes before the device, since it talks through it. Clearing both pointers
    // afterwards is what makes the other entry points answer that the phone is not connected.
    if (st->lockdown)
        lockdownd_client_free(st->lockdown);
    if (st->device)
        idevice_free(st->device);
    st->lockdown = nullptr;
    st->device = nullptr;
    return 0;
}

AMDEVICE_API AMCFTypeRef AMDeviceCopyValue(AMDeviceRef device, AMCFTypeRef domain, AMCFTypeRef key)
{
    RealDeviceState *st = RealDevices::instance().stateOf(device);
    if (!st)
        return nullptr;
    std::string domainText, keyText;
    bool hasDomain = false, hasKey = false;
    if (!optionalText(domain, &domainText, &hasDomain) || !optionalText(key, &keyText, &hasKey))
        return nullptr;
    plist_t value = nullptr;
    {
        // The lock covers only the exchange with the phone; value belongs to this call, so
        // converting it needs no lock.
        std::lock_guard lock(st->mutex);
        if (!st->lockdown)
            return nullptr;
        if (lockdownd_get_value(st->lockdown, hasDomain ? domainText.c_str() : nullptr,
                hasKey ? keyText.c_str() : nullptr, &value)
            != LOCKDOWN_E_SUCCESS) {
            if (value)
                plist_free(value);
            return nullptr;
        }
    }
    AMCFTypeRef result = cfFromPlist(value);
    if (value)
        plist_free(value);
    return result;
}

AMDEVICE_API int AMDeviceSetValue(
    AMDeviceRef device, AMCFTypeRef domain, AMCFTypeRef key, AMCFTypeRef value)
{
    RealDeviceState *st = RealDevices::instance().stateOf(device);
    if (!st)
        return int(kAMDInvalidArgument);
    std::string domainText, keyText;
    bool hasDomain = false, hasKey = false;
    // Unlike reading, writing needs a key: a null or empty one is refused, while a missing domain
    // selects the default.
    if (!optionalText(domain, &domainText, &hasDomain) || !optionalText(key, &keyText, &hasKey)
        || !hasKey)
        return int(kAMDInvalidArgument);
    plist_t node = plistFromCf(value);
    if (!node)
        return int(kAMDInvalidArgument);
    std::lock_guard lock(st->mutex);
    if (!st->lockdown) {
        // The node has not been handed to lockdown yet, so it is still ours to free on this path.
        plist_free(node);
        return int(kAMDNotConnected);
    }
    // lockdownd_set_value takes the node over, also when it fails.
    const lockdownd_error_t le = lockdownd_set_value(
        st->lockdown, hasDomain ? domainText.c_str() : nullptr, keyText.c_str(), node);
    return le == LOCKDOWN_E_SUCCESS ? 0 : lockdownCode(le);
}

AMDEVICE_API AMCFTypeRef AMDeviceCopyDeviceIdentifier(AMDeviceRef device)
{
    RealDeviceState *st = RealDevices::instance().stateOf(device);
    if (!st)
        return nullptr;
    // The mutex is not taken and no connection is needed.
    return cfStringFromUtf8(st->udid);
}

AMDEVICE_API int AMDeviceStartService(
    AMDeviceRef device, AMCFTypeRef serviceName, int *socket, void *)
{
    RealDeviceState *st = RealDevices::instance().stateOf(device);
    std::string name;
    if (!st || !socket || !cfStringUtf8(serviceName, &name) || name.empty())
        return int(kAMDInvalidArgument);
    // Held to the end, so that st->device and st->lockdown stay valid through all the steps below.
    std::lock_guard lock(st->mutex);
    if (!st->lockdown || !st->device)
        return int(kAMDNotConnected);
    if (st->sessions == 0)
        return int(kAMDNoSession);
    lockdownd_service_descriptor_t service = nullptr;
    const lockdownd_error_t le = lockdownd_start_service(st->lockdown, name.c_str(), &service);
    if (le != LOCKDOWN_E_SUCCESS || !service) {
        if (service)
            lockdownd_service_descriptor_free(service);
        return le != LOCKDOWN_E_SUCCESS ? lockdownCode(le) : int(kAMDServiceRefused);
    }
    // Both values are copied out because the descriptor is freed before either is used.
    const uint16_t port = service->port;
    const bool ssl = service->ssl_enabled != 0;
    lockdownd_service_descriptor_free(service);

    if (!ssl) {
        // usbmuxd addresses a phone by its numeric handle and not by its UDID.
        uint32_t handle = 0;
        if (idevice_get_handle(st->device, &handle) != IDEVICE_E_SUCCESS)
            return int(kAMDDeviceGone);
        const int sfd = usbmuxd_connect(handle, port);
        if (sfd < 0)
            return muxCode(sfd);
        // The caller gets the descriptor returned here, which need not be sfd.
        const int fd = ownServiceFd(sfd);
        if (fd < 0)
            return int(kAMDSocketFailed);
        *socket = fd;
        return 0;
    }
    // The service wants SSL: the caller gets one end of a socket pair that a thread relays
    // through the encrypted connection.
    idevice_connection_t connection = nullptr;
    idevice_error_t e = idevice_connect(st->device, port, &connection);
    if (e != IDEVICE_E_SUCCESS)
        return muxCode(e);
    e = idevice_connection_enable_ssl(connection);
    if (e != IDEVICE_E_SUCCESS) {
        idevice_disconnect(connection);
        return muxCode(e);
    }
    // The relay goes on using connection after this function returns, so a successful start must
    // not be followed by a disconnect here.
    const int fd = startSslRelay(connection);
    if (fd < 0)
        return int(kAMDSocketFailed);
    *socket = fd;
    return 0;
}

} // extern "C"
