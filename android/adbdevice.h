#pragma once

#include <QMetaType>
#include <QString>

// One line of adb's device list. A copyable value; registered as the meta type "AdbDevice" so
// that the device monitor can hand it across threads in queued signals.
class AdbDevice
{
public:
    QString line; // the whole device-list line, trimmed
    QString serial; // the device's serial as adb prints it
    QString state; // adb's state word: "device", "offline", "unauthorized", ...

    // True when the state is "device" (any letter case): the phone accepts commands.
    bool isOnline() const;
    // True when the state is "offline" or "unauthorized" (any letter case).
    bool isUnavailable() const;

    // Registers the type under the name "AdbDevice"; safe to call more than once.
    static void registerMetaType();
};

Q_DECLARE_METATYPE(AdbDevice)
