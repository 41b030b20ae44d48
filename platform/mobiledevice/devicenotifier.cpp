#include "devicenotifier.h"

#include <algorithm>

DeviceNotifier &DeviceNotifier::instance()
{
    // Never destroyed: the delivery thread may still wait on it while the process exits.
    static DeviceNotifier *notifier = new DeviceNotifier;
    return *notifier;
}

void DeviceNotifier::startLocked()
{
    if (m_started)
        return;
    m_started = true;
    std::thread t([this] { run(); });
    m_threadId = t.get_id();
    t.detach();
}

void *DeviceNotifier::subscribe(
    AMDeviceNotificationCallback callback, void *context, const std::vector<AMDeviceRef> &present)
{
    std::lock_guard lock(m_mutex);
    startLocked();
    auto *s = new Subscription { callback, context };
    m_subscriptions.push_back(s);
    for (AMDeviceRef device : present)
        m_queue.push_back(Event { s, device, kAMDeviceConnected, ++m_posted });
    m_wake.notify_one();
    return s;
}

bool DeviceNotifier::unsubscribe(void *subscription)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find(m_subscriptions.begin(), m_subscriptions.end(), subscription);
        if (it == m_subscriptions.end())
            return false;
        // Kept, not freed: a queued event may still name it, and a new subscription must never
        // reuse its address.
        m_retired.push_back(*it);
        m_subscriptions.erase(it);
    }
    // Wait out a callback that is running now, unless it is the caller itself.
    if (std::this_thread::get_id() != m_threadId)
        std::lock_guard wait(m_deliveryMutex);
    return true;
}

size_t DeviceNotifier::subscriberCount()
{
    std::lock_guard lock(m_mutex);
    return m_subscriptions.size();
}

void DeviceNotifier::post(AMDeviceRef device, uint32_t message)
{
    std::lock_guard lock(m_mutex);
    startLocked();
    m_queue.push_back(Event { nullptr, device, message, ++m_posted });
    m_wake.notify_one();
}

void DeviceNotifier::drain()
{
    std::unique_lock lock(m_mutex);
    if (std::this_thread::get_id() == m_threadId)
        return;
    const uint64_t target = m_posted;
    m_delivered.wait(lock, [&] { return m_done >= target; });
}

void DeviceNotifier::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_queue.empty(); });
        const Event event = m_queue.front();
        m_queue.pop_front();
        std::vector<Subscription *> targets;
        if (event.only) {
            if (std::find(m_subscriptions.begin(), m_subscriptions.end(), event.only)
                != m_subscriptions.end())
                targets.push_back(event.only);
        } else {
            targets = m_subscriptions;
        }
        for (Subscription *s : targets) {
            std::lock_guard delivering(m_deliveryMutex);
            // Skip a subscriber that left while an earlier callback of this event ran.
            if (std::find(m_subscriptions.begin(), m_subscriptions.end(), s)
                == m_subscriptions.end())
                continue;
            AMDeviceNotificationInfo info { event.device, event.message, 0, s };
            lock.unlock();
            s->callback(&info, s->context);
            lock.lock();
        }
        m_done = event.serial;
        m_delivered.notify_all();
    }
}
