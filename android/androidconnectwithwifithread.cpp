/*
 * Puts the fixed WiFi address data into the record on construction and then, on the worker thread,
 * runs one device-information session with it. Because wifi is set, connectThrow takes the
 * control-port route instead of adb.
 */
#include "androidconnectwithwifithread.h"

#include "common.h"
#include "companionapp.h"
#include "jobreporter.h"
#include "simpleprotocol.h"

#include <exception>

AndroidConnectWithWiFiThread::AndroidConnectWithWiFiThread(
    const QString &host, JobReporter *receiver, QObject *parent)
    : QThread(parent)
    , receiver(receiver)
    , sessionTimeout(companionapp::SessionTimeout)
{
    device.wifi = true;
    device.host = host;
    device.port = companionapp::WifiControlPort;
}

AndroidConnectWithWiFiThread::~AndroidConnectWithWiFiThread() = default;

void AndroidConnectWithWiFiThread::run()
{
    // The cancel flag is registered per thread, so this belongs in run() and not in the
    // constructor; a set flag surfaces as the integer caught below.
    simpleprotocol::CancelScope cancelScope(&receiver->cancelled);
    try {
        receiver->postUpdateProgress(tr("IDS_GET_ANDROID_DEVICE_INFO"), 99, QString());
        companionapp::readDeviceInfoThrow(device, sessionTimeout);
        if (device.version > 0)
            receiver->postSucceed(QString());
        else
            receiver->postErrorOccurred(companionapp::tooOldMessage());
    } catch (int) {
        // Cancelled: the dialog has already closed.
    } catch (const std::exception &e) {
        // The box shows rich text; whatever the peer said is shown as plain text.
        receiver->postErrorOccurred(htmlEscape(QString::fromUtf8(e.what())));
    }
}
