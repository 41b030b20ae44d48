#pragma once

#include "amdevice.h"

#include <atomic>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <mutex>
#include <string>
#include <vector>

// The connection state of one phone, behind its device record. Guarded by mutex (attached
// excepted, which the event thread sets without waiting for a device call to end); the counts
// make nested Connect/StartSession calls share one lockdown connection and one session.
struct RealDeviceState
{
    std::mutex mutex;
    std::string udid;
    std::atomic<bool> attached { false };
    idevice_t device = nullptr;
    lockdownd_client_t lockdown = nullptr;
    int connections = 0;
    int sessions = 0;
    std::string sessionId;
};

// What an AMDeviceRef of the real back end points at.
struct RealDeviceRecord
{
    AMDeviceRecordHead head;
    RealDeviceState *state;
};

// The notification message for one multiplexer event: 1 for the arrival and 2 for the departure
// of a USB device; 0 (not passed on) for pairing events and for devices reached over the network.
uint32_t notificationMessageFor(int eventType, int connectionType);

// The device records of the real back end, one per UDID, made on first sight and never freed.
class RealDevices
{
public:
    static RealDevices &instance();

    // The record of udid; made (with a non-zero live word) on first use.
    RealDeviceRecord *recordFor(const std::string &udid);
    // The state behind a handle this library handed out; null for any other pointer.
    RealDeviceState *stateOf(AMDeviceRef device);

    struct Mapped
    {
        AMDeviceRef device;
        uint32_t message; // 0: not passed on
    };
    // Applies one multiplexer event: maps it and keeps the record's attached flag.
    Mapped applyEvent(int eventType, const char *udid, int connectionType);
    // Records of the devices attached now.
    std::vector<AMDeviceRef> attached();
    // Forgets every attachment (the event source was stopped).
    void detachAll();

private:
    RealDevices() = default;
    std::mutex m_mutex;
    std::vector<RealDeviceRecord *> m_records;
    uint32_t m_lastNumber = 0;
};
