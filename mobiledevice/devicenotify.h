#pragma once

#include <QObject>

// The handle of one connected iPhone as the MobileDevice library delivers it. Never freed by the
// program; it stays valid for the life of the process.
typedef void *AMDeviceRef;

// Who hears of iPhone arrivals and departures: the slots named connectedMethod (message 1) and
// disconnectedMethod (message 2) of receiver, each taking one void* (the AMDeviceRef), invoked
// by name with the automatic connection type (queued into the receiver's thread).
struct _DeviceNotifyContext
{
    _DeviceNotifyContext();
    _DeviceNotifyContext(
        QObject *receiver, const char *connectedMethod, const char *disconnectedMethod);

    QObject *receiver;
    const char *connectedMethod;
    const char *disconnectedMethod;
};

// The process-wide context, empty until the main window fills it; it outlives the subscription
// (which is never cancelled).
extern _DeviceNotifyContext deviceNotifyContext;

// Loads Apple's libraries when they are not loaded yet, then subscribes mobiledevice_device_notify
// with context (which must live as long as the process). Throws std::runtime_error with the
// loader's text when the libraries cannot be loaded, or naming a missing entry point.
void mobiledevice_subscribe_throw(_DeviceNotifyContext *context);

// The subscription callback; runs on a thread of the MobileDevice library. info is the library's
// notification record (the device handle, then the 32-bit message number), context a
// _DeviceNotifyContext. Ignores a null record, a null handle, a device record whose 32-bit word
// at byte offset 36 is 0, a null receiver and every message other than 1 and 2.
void mobiledevice_device_notify(const void *info, void *context);
