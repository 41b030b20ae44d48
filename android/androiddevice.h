#pragma once

#include <QDir>
#include <QString>
#include <QUrl>

class QTcpSocket;

// A connected Android phone: how it is reached (adb over USB, or the companion app over WiFi)
// and what the companion app reported about it. A plain copyable value: the connect jobs fill
// it, everything else copies and reads it. A new record has empty texts, false flags and 0
// numbers.
class AndroidDevice
{
public:
    QString serial; // adb serial; empty for a phone reached over WiFi
    QString uid; // the phone's identity as the app reports it
    bool wifi = false; // reached over WiFi
    QString host; // IPv4 address (WiFi only)
    int port = 0; // the app's WiFi control port (WiFi only)
    int version = 0; // the app's version; above 0 means recent enough
    QString model;
    QString manufacturer;
    QString imei;
    QString sdk; // Android release as text
    int sdk_id = 0; // Android API level
    bool root = false; // the app can run commands as root
    QString storage1; // external storage path; empty when the app reports none

    // Fills the fields from the app's device-information line "key=value;key=value;...":
    // version, sdk_id (decimal, 0 when not a number), root (a number other than 0), model,
    // manufacturer, imei, uid, sdk, storage1 (text as is). Keys are compared exactly; other
    // keys and pairs with an empty value are ignored; a repeated key overwrites. Never fails.
    void parseDeviceInfo(const QString &info);

    // The manufacturer, a blank and the model (the blank only when both are set), trimmed.
    QString displayName() const;

    // uid for a WiFi record, else serial: how the main window finds the phone's node.
    QString id() const;

    // The name of the phone's cache folder under "android_cache": the IMEI when it is a plain
    // name of letters, digits, ".", "_" and "-" (not "." or ".."), else the MD5 hex of the
    // IMEI; without an IMEI, the MD5 hex of uid, or of serial when uid is empty too. So two
    // phones without an IMEI never share a cache folder.
    QString cacheFolderName() const;

    // dataDir()/"android_cache"/cacheFolderName(), created with its missing parents.
    QDir cacheDir() const;

    // A local-file URL of relativePath inside storage1, or inside "/storage/emulated/0" when
    // storage1 is empty.
    QUrl storagePath(const QString &relativePath) const;

    // Sessions with the companion app (androiddevice_session.cpp).
    //
    // Opens the data connection of one session: sessionUrl is "<scheme>://127.0.0.1:<port>/<kind>"
    // (simpleprotocol::newSessionPort); over WiFi (connectWiFiThrow) when `wifi` is set, else
    // through adb (connectUsbThrow). timeout is in ms (every caller passes 10000). Returns a
    // connected socket without parent on which the app has already sent "$ready:"; the caller
    // owns it and uses and deletes it on the calling thread. Throws std::runtime_error ("start
    // %1 failed.", "can not connect %1:%2.", "start %1 failed.%2", "connec %1 failed.", adb's
    // texts), the protocol's exceptions, and the integer -1 when the thread's cancel flag is set
    // (simpleprotocol::CancelScope). Every socket made is gone when it throws.
    QTcpSocket *connectThrow(const QString &sessionUrl, int timeout) const;
    // USB: broadcasts the URL to the app's receiver, forwards the URL's port, and connects to
    // 127.0.0.1 on it until the app answers "$ready:" or the time limit has passed.
    QTcpSocket *connectUsbThrow(const QString &sessionUrl, int timeout) const;
    // WiFi: sends the URL over the control port `port` of `host` ("0" + Base64 reason back is a
    // refusal), then connects to `host` on the URL's port. The peer is not authenticated.
    QTcpSocket *connectWiFiThrow(const QString &sessionUrl, int timeout) const;
};
