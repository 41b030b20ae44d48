/*
 * Turns multiplexer events into notification messages and keeps one permanent record per UDID. An
 * event is mapped first; only one that is passed on looks up or creates the record and updates its
 * attached flag. The mutex guards the record list, while the flag is atomic and changes outside
 * it.
 */
#include "realdevices.h"

#include <algorithm>
#include <cstring>

uint32_t notificationMessageFor(int eventType, int connectionType)
{
    if (connectionType != CONNECTION_USBMUXD)
        return 0;
    switch (eventType) {
    case IDEVICE_DEVICE_ADD:
        return kAMDeviceConnected;
    case IDEVICE_DEVICE_REMOVE:
        return kAMDeviceDisconnected;
    default:
        return 0;
    }
}

RealDevices &RealDevices::instance()
{
    // Never destroyed: handles stay valid for the life of the process.
    static RealDevices *devices = new RealDevices;
    return *devices;
}

RealDeviceRecord *RealDevices::recordFor(const std::string &udid)
{
    // The lock covers both search and insertion, so two threads asking for the same new UDID
    // cannot create two records.
    std::lock_guard lock(m_mutex);
    for (RealDeviceRecord *r : m_records)
        if (r->state->udid == udid)
            return r;
    auto *r = new RealDeviceRecord;
    std::memset(&r->head, 0, sizeof r->head);
    r->head.liveWord = ++m_lastNumber;
    r->state = new RealDeviceState;
    r->state->udid = udid;
    m_records.push_back(r);
    return r;
}

// The handle is only compared by address, so an unknown pointer is never dereferenced.
RealDeviceState *RealDevices::stateOf(AMDeviceRef device)
{
    std::lock_guard lock(m_mutex);
    for (RealDeviceRecord *r : m_records)
        if (r == device)
            return r->state;
    return nullptr;
}

RealDevices::Mapped RealDevices::applyEvent(int eventType, const char *udid, int connectionType)
{
    const uint32_t message = notificationMessageFor(eventType, connectionType);
    if (message == 0 || !udid || !*udid)
        return { nullptr, 0 };
    RealDeviceRecord *r = recordFor(udid);
    r->state->attached = message == kAMDeviceConnected;
    return { r, message };
}

std::vector<AMDeviceRef> RealDevices::attached()
{
    // Copying the pointers is enough: records are never freed, so they stay valid after the lock
    // is released.
    std::vector<RealDeviceRecord *> all;
    {
        std::lock_guard lock(m_mutex);
        all = m_records;
    }
    std::vector<AMDeviceRef> result;
    for (RealDeviceRecord *r : all)
        if (r->state->attached)
            result.push_back(r);
    return result;
}

void RealDevices::detachAll()
{
    std::vector<RealDeviceRecord *> all;
    {
        std::lock_guard lock(m_mutex);
        all = m_records;
    }
    for (RealDeviceRecord *r : all)
        r->state->attached = false;
}
