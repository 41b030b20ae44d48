// Replies of a phone's services to our clients: the first byte picks the receiver (notification,
// file relay, DeviceLink handshake, process message, backup response, sync series), the rest
// arrives as the phone's side of the connection. Nothing may crash or leak, and every failure
// must be a std::runtime_error.

#include "backupservice.h"
#include "cfstandin.h"
#include "devicelink.h"
#include "filerelay.h"
#include "notificationrelay.h"
#include "serviceframe.h"
#include "socketfeed.h"
#include "syncservice.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

void receive(uint8_t which, int sock)
{
    switch (which % 6) {
    case 0:
        mobiledevice_notification_get_throw(sock, 10);
        break;
    case 1:
        mobiledevice_file_relay_request_throw(sock, { QStringLiteral("a") }, 10);
        break;
    case 2:
        mobiledevice_link_sc_version_exchange(sock);
        break;
    case 3: {
        CFType message;
        mobiledevice_link_sc_recv_process_message(sock, CFType(), &message).toPlistData(100);
        break;
    }
    case 4: {
        const double versions[] = { 2.0, 2.1 };
        mobiledevice_backup2_version_exchange(sock, versions, 2);
        int code = 0;
        mobiledevice_backup2_receive_response(sock, &code, CFType(), nullptr);
        break;
    }
    default: {
        const QString dataClass = QStringLiteral("com.apple.Contacts");
        for (const CFType &batch : mobiledevice_sync_get_all_records(sock, dataClass))
            batch.toPlistData(100);
        mobiledevice_sync_clear_all_records(sock, dataClass);
        mobiledevice_sync_send_changes(
            sock, CFType::createDictionary(), dataClass, CFType::createDictionary());
        mobiledevice_sync_finish(sock, dataClass, 10);
        break;
    }
    }
}

// Reads and drops what the client sends, on one thread for the whole run (a thread per input
// would cost more than the input itself).
class Drainer
{
public:
    Drainer()
        : m_thread([this] { loop(); })
    {
    }
    // Drains fd until the client's end closes; finish() waits for that.
    void start(int fd)
    {
        std::lock_guard lock(m_mutex);
        m_fd = fd;
        m_changed.notify_all();
    }
    void finish()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_fd < 0; });
    }

private:
    void loop()
    {
        for (;;) {
            int fd;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_fd >= 0; });
                fd = m_fd;
            }
            char buf[4096];
            while (recv(fd, buf, sizeof buf, 0) > 0) { }
            std::lock_guard lock(m_mutex);
            m_fd = -1;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_fd = -1;
    std::thread m_thread;
};

Drainer *drainer = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    loadCoreFoundationForFuzzing();
    setServiceLengthTimeoutMsForTests(10);
    drainer = new Drainer; // runs until the process ends
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 16 * 1024)
        return 0;
    int sv[2];
    if (!feedSocketPair(data + 1, size - 1, sv))
        return 0;
    // The phone has said everything; what the client sends is read and dropped until it closes.
    drainer->start(sv[1]);
    const CFIndex before = cfLiveObjects();
    try {
        receive(data[0], sv[0]);
    } catch (const std::runtime_error &) {
    }
    if (cfLiveObjects() != before)
        std::abort();
    // The drainer ends once the client's end is closed.
    shutdown(sv[0], SHUT_RDWR);
    drainer->finish();
    close(sv[0]);
    close(sv[1]);
    return 0;
}
