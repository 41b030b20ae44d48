// The phone's notification relay: connections observe names, posted and relayed names go to
// the connections that observe them, and "Shutdown" ends a connection with "ProxyDeath".

#include "simserver.h"
#include "simservices.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <unistd.h>
#include <vector>

namespace {

const char kService[] = "com.apple.mobile.notification_proxy";

// A server thread and the relays running on other threads share this record through shared_ptr, so
// it outlives its removal from the registry while a relay still holds it.
struct Observer
{
    AMDeviceRef device = nullptr;
    int fd = -1;
    std::set<std::string> names; // under the registry's mutex
    std::mutex writeMutex; // one writer at a time; guards closed
    bool closed = false;
};

struct Registry
{
    std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;
};

// Allocated once and not deleted, so a server thread still running at process exit finds its mutex
// and list intact.
Registry &registry()
{
    static Registry *r = new Registry;
    return *r;
}

plist_t commandMessage(const char *command, const std::string *name)
{
    plist_t msg = plist_new_dict();
    plist_dict_set_item(msg, "Command", plist_new_string(command));
    if (name)
        plist_dict_set_item(msg, "Name", plist_new_string(name->c_str()));
    return msg;
}

void sendTo(Observer &observer, plist_t msg)
{
    std::lock_guard lock(observer.writeMutex);
    if (!observer.closed)
        simSendPlist(observer.fd, msg, false);
}

// The matching observers are copied under the registry mutex and written to after it is released,
// so a peer that is slow to read does not block subscriptions. The result counts matches, not
// successful writes: an observer that closed in between is skipped by sendTo but still counted.
int relay(AMDeviceRef device, const std::string &name)
{
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(registry().mutex);
        for (const auto &o : registry().observers)
            if (o->device == device && o->names.count(name))
                targets.push_back(o);
    }
    plist_t msg = commandMessage("RelayNotification", &name);
    for (const auto &o : targets)
        sendTo(*o, msg);
    plist_free(msg);
    return int(targets.size());
}

} // namespace

void simNotificationServer(AMDeviceRef device, int fd, void *)
{
    auto self = std::make_shared<Observer>();
    self->device = device;
    self->fd = fd;
    {
        std::lock_guard lock(registry().mutex);
        registry().observers.push_back(self);
    }
    std::string body;
    while (simReadFrame(fd, &body)) {
        plist_t msg = simParsePlist(body);
        plist_t commandNode = msg && plist_get_node_type(msg) == PLIST_DICT
            ? plist_dict_get_item(msg, "Command")
            : nullptr;
        const std::string command = simString(commandNode);
        const std::string name
            = commandNode ? simString(plist_dict_get_item(msg, "Name")) : std::string();
        if (msg)
            plist_free(msg);
        if (command == "ObserveNotification") {
            std::lock_guard lock(registry().mutex);
            self->names.insert(name);
        }
        // Logged once handled: a test that saw the subscription in the log can rely on it.
        simLogReceived(device, kService, body);
        if (command == "PostNotification") {
            relay(device, name);
        } else if (command == "Shutdown") {
            // Goes through sendTo so that the message cannot interleave with a relay writing to
            // the same connection from another thread.
            plist_t death = commandMessage("ProxyDeath", nullptr);
            sendTo(*self, death);
            plist_free(death);
            break;
        }
    }
    {
        // Leaving the registry first keeps new relays from finding this observer. A relay that
        // copied it earlier either finishes its write before the close or sees closed set, so it
        // cannot write to a descriptor number the system has since reused.
        std::lock_guard lock(registry().mutex);
        auto &all = registry().observers;
        all.erase(std::remove(all.begin(), all.end(), self), all.end());
    }
    std::lock_guard lock(self->writeMutex);
    self->closed = true;
    close(fd);
}

void simResetNotifications()
{
    // Running connections end when their peers close; only their subscriptions are dropped.
    std::lock_guard lock(registry().mutex);
    for (const auto &o : registry().observers)
        o->names.clear();
}

extern "C" SIMPHONE_API int simphone_relay_notification(AMDeviceRef device, const char *name)
{
    return name ? relay(device, name) : 0;
}
