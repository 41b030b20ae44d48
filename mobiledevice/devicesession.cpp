/*
 * Wraps the MobileDevice library's device calls in short sessions. The operations that throw
 * follow one pattern: look up the entry point, open a session, put a SessionGuard on the stack,
 * make the call, and let the guard close the session on return or exception. Opening runs connect,
 * pairing, validation and session start in that order and stops at the first failing step.
 * Starting a service goes further on failure: it opens a second session to read the phone's name
 * and versions for the error text.
 */
#include "devicesession.h"

#include "common.h"
#include "mobiledeviceloader.h"

#include <stdexcept>

namespace {

typedef int (*DeviceFn)(AMDeviceRef);
typedef CFTypeRef (*CopyValueFn)(AMDeviceRef, CFTypeRef domain, CFTypeRef key);
typedef int (*SetValueFn)(AMDeviceRef, CFTypeRef domain, CFTypeRef key, CFTypeRef value);
typedef CFTypeRef (*CopyIdentifierFn)(AMDeviceRef);
typedef int (*StartServiceFn)(AMDeviceRef, CFTypeRef name, int *sock, void *unused);

template <typename F> F entry(const char *name)
{
    return mobiledevice_md_functionThrow<F>(name);
}

QString sessionErrorText(const QString &call)
{
    // Both arguments go in with one arg() call, so a percent sign in either is not taken for a
    // place marker.
    return QStringLiteral("%1<br/><br/>Error code: %2")
        .arg(QStringLiteral("Please restart your iPhone and computer to try again. If a prompt "
                            "message pops out on your iPhone, please click \"Trust\"."),
            call);
}

[[noreturn]] void throwText(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// On failure mobiledevice_session_open has already disconnected, so callers create their
// SessionGuard after this call and not before it.
void openSessionThrow(AMDeviceRef device)
{
    QString error;
    if (mobiledevice_session_open(device, &error) != 0)
        throwText(error);
}

// Closes the session when it leaves scope, also on an exception.
struct SessionGuard
{
    AMDeviceRef device;
    ~SessionGuard() { mobiledevice_session_close(device); }
};

} // namespace

int mobiledevice_session_open(AMDeviceRef device, QString *errorText)
{
    // All six entry points are looked up before the first one is called. A missing one therefore
    // returns -1 while no connection is open yet.
    DeviceFn connect, isPaired, pair, validate, start, disconnect;
    try {
        connect = entry<DeviceFn>("AMDeviceConnect");
        isPaired = entry<DeviceFn>("AMDeviceIsPaired");
        pair = entry<DeviceFn>("AMDevicePair");
        validate = entry<DeviceFn>("AMDeviceValidatePairing");
        start = entry<DeviceFn>("AMDeviceStartSession");
        disconnect = entry<DeviceFn>("AMDeviceDisconnect");
    } catch (const std::exception &e) {
        if (errorText)
            *errorText = QString::fromUtf8(e.what());
        return -1;
    }

    QString call;
    // code carries the state through the steps: 0 lets the next step run, anything else skips the
    // rest. If connect gives 0, isPaired 0 and pair 5, then validate and start are skipped, the
    // device is disconnected, and the text names AMDevicePair(5).
    int code = connect(device);
    if (code != 0) {
        call = QStringLiteral("AMDeviceConnect(%1)").arg(code);
    } else {
        // Every failure after a successful connect disconnects again, so that a retry does not
        // leave one more connection open.
        if (isPaired(device) == 0) {
            // For a paired device this is skipped and code keeps the 0 from connect, so validation
            // still runs.
            code = pair(device);
            if (code != 0)
                call = QStringLiteral("AMDevicePair(%1)").arg(code);
        }
        if (code == 0) {
            code = validate(device);
            if (code != 0)
                call = QStringLiteral("AMDeviceValidatePairing(%1)").arg(code);
        }
        if (code == 0) {
            code = start(device);
            if (code != 0)
                call = QStringLiteral("AMDeviceStartSession(%1)").arg(code);
        }
        if (code != 0)
            disconnect(device);
    }
    if (code != 0 && errorText)
        *errorText = sessionErrorText(call);
    return code;
}

// Undoes mobiledevice_session_open in reverse order: the session is stopped before the connection
// under it is dropped.
void mobiledevice_session_close(AMDeviceRef device)
{
    // Called from destructors and error paths: a missing entry point is skipped, never thrown.
    if (const auto stop = mobiledevice_md_function<DeviceFn>("AMDeviceStopSession"))
        stop(device);
    if (const auto disconnect = mobiledevice_md_function<DeviceFn>("AMDeviceDisconnect"))
        disconnect(device);
}

QList<CFType> mobiledevice_copy_values_throw(
    AMDeviceRef device, const QStringList &keys, const QString &domain)
{
    // Looked up before the session opens, so a missing entry point throws without having touched
    // the phone.
    const auto copyValue = entry<CopyValueFn>("AMDeviceCopyValue");
    openSessionThrow(device);
    SessionGuard session { device };
    const CFType domainRef = domain.isEmpty() ? CFType() : CFType::fromString(domain);
    QList<CFType> values;
    for (const QString &key : keys) {
        // An empty key or domain becomes a null reference here, not an empty string.
        const CFType keyRef = key.isEmpty() ? CFType() : CFType::fromString(key);
        // By Core Foundation's Copy naming rule the caller owns the returned reference. A null
        // result is appended too, which keeps values in step with keys.
        values.append(CFType(copyValue(device, domainRef.ref(), keyRef.ref()), true));
    }
    return values;
}

int mobiledevice_set_value_throw(
    AMDeviceRef device, const QString &domain, const QString &key, const CFType &value)
{
    const auto setValue = entry<SetValueFn>("AMDeviceSetValue");
    openSessionThrow(device);
    SessionGuard session { device };
    const CFType domainRef = CFType::fromString(domain);
    const CFType keyRef = CFType::fromString(key);
    // The result is computed before the guard's destructor closes the session.
    return setValue(device, domainRef.ref(), keyRef.ref(), value.ref());
}

QString mobiledevice_copy_device_identifier_throw(AMDeviceRef device)
{
    const auto copyIdentifier = entry<CopyIdentifierFn>("AMDeviceCopyDeviceIdentifier");
    openSessionThrow(device);
    SessionGuard session { device };
    // The text is taken out of the identifier while the session is still open.
    return CFType(copyIdentifier(device), true).toQString();
}

void mobiledevice_start_service_throw(AMDeviceRef device, const char *serviceName, int *sock)
{
    const auto startService = entry<StartServiceFn>("AMDeviceStartService");
    const QString name = QString::fromUtf8(serviceName ? serviceName : "");
    int code;
    {
        // The inner block ends the session before the error path below, where
        // mobiledevice_copy_values_throw opens one of its own. On success the socket is used after
        // the session has closed.
        openSessionThrow(device);
        SessionGuard session { device };
        const CFType nameRef = CFType::fromString(name);
        code = startService(device, nameRef.ref(), sock, nullptr);
    }
    if (code == 0)
        return;

    // Stays "Unknown" when the phone cannot be asked. That second failure is swallowed so that the
    // caller hears of the service's own code.
    QString description = QStringLiteral("Unknown");
    try {
        const QList<CFType> v = mobiledevice_copy_values_throw(device,
            { QStringLiteral("DeviceName"), QStringLiteral("ProductType"),
                QStringLiteral("ProductVersion") },
            QString());
        // One pass over the pattern: a "%2" in the phone's name stays as it is. The phone's
        // values go into a box that shows markup: they are escaped.
        if (v.size() == 3)
            description = QStringLiteral("%1, %2, iOS %3")
                              .arg(htmlEscape(v.at(0).toQString()), htmlEscape(v.at(1).toQString()),
                                  htmlEscape(v.at(2).toQString()));
    } catch (const std::exception &) {
    }
    // arg() applies to the separate pieces before they are joined, so a "%1" in the phone's name
    // cannot catch the service name.
    throwText(QStringLiteral("<br/><br/>device:%1 <br/><br/>").arg(description)
        + QStringLiteral("Please turn off Wifi Sync on iTunes or disconnect computer "
                         "internet connections to try again.<br/>")
        + QStringLiteral("Error code: AMDeviceStartService(%1)=%2")
              .arg(name, QString::number(code)));
}
