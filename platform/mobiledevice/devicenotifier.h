#pragma once

#include "amdevice.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Delivers device notifications to the subscribers of one MobileDevice library. Every callback
// runs on the notifier's own thread, one at a time and in the order the events were posted, so a
// subscriber never sees its callback on the thread that subscribed or posted.
//
// The object is made once per library and never destroyed: its thread may still wait on it while
// the process exits.
class DeviceNotifier
{
public:
    static DeviceNotifier &instance();

    // Adds a subscriber. The devices in present arrive at it (message 1) before any later event.
    // Returns the subscription handle (never null).
    void *subscribe(AMDeviceNotificationCallback callback, void *context,
        const std::vector<AMDeviceRef> &present);
    // Removes a subscription; once this returns, none of its callbacks runs any more (unless the
    // call comes from inside one of its own callbacks). Returns false for an unknown handle.
    bool unsubscribe(void *subscription);
    // Number of subscriptions now.
    size_t subscriberCount();
    // Posts one event for every subscriber. device may be null and message any number: the
    // subscribers decide what they ignore.
    void post(AMDeviceRef device, uint32_t message);
    // Blocks until every event posted before this call has been delivered.
    void drain();

private:
    DeviceNotifier() = default;
    struct Subscription
    {
        AMDeviceNotificationCallback callback;
        void *context;
    };
    struct Event
    {
        Subscription *only; // null: every subscriber
        AMDeviceRef device;
        uint32_t message;
        uint64_t serial;
    };
    void run();
    void startLocked();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_delivered;
    std::deque<Event> m_queue;
    std::vector<Subscription *> m_subscriptions;
    std::vector<Subscription *> m_retired;
    std::mutex m_deliveryMutex; // held while a callback runs
    std::thread::id m_threadId;
    bool m_started = false;
    uint64_t m_posted = 0;
    uint64_t m_done = 0;
};
