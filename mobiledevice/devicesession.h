#pragma once

#include "cftype.h"
#include "devicenotify.h"

#include <QList>
#include <QString>
#include <QStringList>

// Lockdown sessions, values and services of one iPhone, through the MobileDevice library. Every
// value, identifier and service operation opens its own session and closes it before it returns
// or throws; no session outlives one call. Texts of failures are HTML fragments for the user.

// Connects, pairs when the computer is not paired yet, validates the pairing and starts a
// session. 0 on success (errorText untouched); otherwise the failing call's code, with errorText
// asking the user to restart and trust the computer and naming the call and its code. After a
// failure nothing stays open.
int mobiledevice_session_open(AMDeviceRef device, QString *errorText);
// Stops the session and disconnects; results are ignored.
void mobiledevice_session_close(AMDeviceRef device);

// One value per key, in the order of keys (a null CFType where the phone has none). An empty key
// asks for the whole domain, an empty domain for the default domain. Throws std::runtime_error
// with the session's text when the session cannot be opened.
QList<CFType> mobiledevice_copy_values_throw(
    AMDeviceRef device, const QStringList &keys, const QString &domain);
// Sets one value (an empty domain or key is sent as an empty string). Returns the library's
// code, 0 on success; throws only when the session cannot be opened.
int mobiledevice_set_value_throw(
    AMDeviceRef device, const QString &domain, const QString &key, const CFType &value);
// The device's identifier. Throws when the session cannot be opened.
QString mobiledevice_copy_device_identifier_throw(AMDeviceRef device);
// Starts the named service and writes its socket to *sock; the socket then belongs to the caller
// (close it with mobiledevice_close_socket). Throws std::runtime_error when the session cannot be
// opened or the phone refuses the service (the text names the phone, the service and the code).
void mobiledevice_start_service_throw(AMDeviceRef device, const char *serviceName, int *sock);
