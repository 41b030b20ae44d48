/*
 * Turns the MobileDevice library's device notifications into Qt slot calls. Subscribing hands the
 * library a context pointer, which comes back with each notification; the callback filters the
 * record, picks the slot name by message number and invokes it on the context's receiver. The
 * context is read at that moment, so it may be filled after subscribing.
 */
#include "devicenotify.h"

#include "mobiledeviceloader.h"

#include <QMetaObject>
#include <cstdint>
#include <cstring>
#include <stdexcept>

_DeviceNotifyContext deviceNotifyContext;

_DeviceNotifyContext::_DeviceNotifyContext()
    : receiver(nullptr)
    , connectedMethod("")
    , disconnectedMethod("")
{
}

// Just the pointers are stored, so the two names must live as long as the context; string literals
// do.
_DeviceNotifyContext::_DeviceNotifyContext(
    QObject *receiver, const char *connectedMethod, const char *disconnectedMethod)
    : receiver(receiver)
    , connectedMethod(connectedMethod)
    , disconnectedMethod(disconnectedMethod)
{
}

namespace {

// The leading fields of the library's notification record, as far as they are read here.
struct NotificationRecord
{
    AMDeviceRef device;
    quint32 message;
};

// The byte offset of the word that is 0 in device records the program must not touch.
constexpr size_t kLiveWordOffset = 36;

typedef void (*NotifyCallback)(const void *info, void *context);
typedef int (*NotificationSubscribeFn)(
    NotifyCallback callback, quint32, quint32, void *context, void **notification);

} // namespace

void mobiledevice_subscribe_throw(_DeviceNotifyContext *context)
{
    if (!mobiledevice_is_loaded()) {
        QString error;
        if (!mobiledevice_load(error))
            throw std::runtime_error(error.toUtf8().toStdString());
    }
    // The lookup must follow the load, because it throws when the entry point is not found.
    const auto subscribe
        = mobiledevice_md_functionThrow<NotificationSubscribeFn>("AMDeviceNotificationSubscribe");
    // The handle is never used: nothing unsubscribes.
    static void *notification = nullptr;
    subscribe(&mobiledevice_device_notify, 0, 0, context, &notification);
}

void mobiledevice_device_notify(const void *info, void *context)
{
    if (!info || !context)
        return;
    NotificationRecord record;
    std::memcpy(&record, info, sizeof record);
    if (!record.device)
        return;
    quint32 live = 0;
    std::memcpy(&live, static_cast<const char *>(record.device) + kLiveWordOffset, sizeof live);
    if (live == 0)
        return;
    const auto *ctx = static_cast<const _DeviceNotifyContext *>(context);
    // Message 1 picks the connected slot and 2 the disconnected one; a 3 leaves method null and
    // ends at the test below.
    const char *method = nullptr;
    if (record.message == 1)
        method = ctx->connectedMethod;
    else if (record.message == 2)
        method = ctx->disconnectedMethod;
    if (!method || !*method || !ctx->receiver)
        return;
    // Qt looks the slot up by its bare name, without SLOT() or a parameter list. A queued call
    // carries the device handle itself, not a pointer into the library's record.
    QMetaObject::invokeMethod(
        ctx->receiver, method, Qt::AutoConnection, Q_ARG(void *, record.device));
}
