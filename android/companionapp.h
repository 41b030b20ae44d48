#pragma once

#include <QString>

class AndroidDevice;

// The companion app on the phone: its names, the package the program carries, and the
// device-information conversation both connect jobs hold with it.
namespace companionapp {

// The app's package name on the phone, and its receiver of USB sessions.
inline const QString &packageName()
{
    static const QString name = QStringLiteral("com.quillmarten.tolvan");
    return name;
}
inline QString receiverComponent()
{
    return packageName() + QStringLiteral("/.AdbSyncBroadcastReceiver");
}
// The messenger's package name on the phone.
inline const QString &messengerPackage()
{
    static const QString name = QStringLiteral("kik.android");
    return name;
}
// The app's WiFi control port.
constexpr int WifiControlPort = 49002;
// The time limit every session opening uses, in ms.
constexpr int SessionTimeout = 10000;
// The installable package among the program's resources.
inline const QString &packageResource()
{
    static const QString path = QStringLiteral(":/res/com.quillmarten.tolvan.apk");
    return path;
}

// The error shown when the app reports no version above 0.
inline QString tooOldMessage()
{
    return QStringLiteral("Quillmarten Tolvan on Android is too old. %1 needed. Please update it "
                          "from Google Play.")
        .arg(QStringLiteral("3.1.1"));
}

// Copies the package out of the resources into the data folder as
// "com.quillmarten.tolvan.apk" (an old copy is replaced; the copy is readable and writable by
// the user only) and returns its path. Throws std::runtime_error when that fails.
QString copyPackageThrow();

// The device-information conversation: opens a "backup://127.0.0.1:<port>/device-info"
// session with device.connectThrow(url, sessionTimeout), reads the "$hello:" line, says
// "$bye:", closes, and fills device with parseDeviceInfo. Throws the protocol's and the
// session's exceptions, and the integer -1 on cancel (see simpleprotocol::CancelScope).
void readDeviceInfoThrow(AndroidDevice &device, int sessionTimeout = SessionTimeout);

} // namespace companionapp
