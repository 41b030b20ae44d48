/*
 * Prepares a phone connected by USB on a worker thread and reports the outcome through the job
 * reporter. The run lists the installed packages, installs the companion app if it is missing,
 * stops that app and then reads the device's details. A run ends with one success or error report,
 * or with none when it was cancelled.
 */
#include "androidconnectwithusbthread.h"

#include "adbclient.h"
#include "common.h"
#include "companionapp.h"
#include "jobreporter.h"
#include "simpleprotocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QUrl>
#include <exception>

namespace {

// For an attribute value inside double quotes.
QString attributeEscape(QString text)
{
    // The ampersand must go first; replaced later, it would spoil the entities already inserted,
    // turning "&quot;" into "&amp;quot;".
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return text;
}

// The boxes show rich text; what adb or the phone says is shown as plain text in them.
QString failureOf(const std::exception &e)
{
    return htmlEscape(QString::fromUtf8(e.what()));
}

QString installFailureText(const std::exception &e)
{
    return QStringLiteral("Please go to Google Play on your Android Phone to download and install "
                          "Quillmarten Tolvan first and then try again. <br/><br/>Error:")
        + failureOf(e);
}

QString usbFailureText(const std::exception &e)
{
    const QString tool = QDir(QCoreApplication::applicationDirPath())
                             .absoluteFilePath(QStringLiteral("QuillmartenDeviceManager.exe"));
    // Full encoding turns a space in the path into %20. The link is inserted by a single arg call,
    // which does not read such percent signs as placeholders.
    const QString link = QUrl::fromLocalFile(tool).toString(QUrl::FullyEncoded);
    return QStringLiteral("Please try the following:<br/><br/>")
        + QStringLiteral("1 Go to Google Play on your phone to download and installed the latest "
                         "version Quillmarten Tolvan.<br/><br/>")
        + QStringLiteral("2 click <a href=\"%1\"><b>HERE</b></a> to run Quillmarten Device "
                         "Manager and then restart your phone to try again.<br/><br/>")
              .arg(attributeEscape(link))
        + failureOf(e);
}

} // namespace

AndroidConnectWithUSBThread::AndroidConnectWithUSBThread(
    const QString &serial, JobReporter *receiver, QObject *parent)
    : QThread(parent)
    , receiver(receiver)
    , sessionTimeout(companionapp::SessionTimeout)
    , installPause(5000)
{
    // Only the connection kind and the serial are set here; run passes the same object on to have
    // the rest read.
    device.wifi = false;
    device.serial = serial;
}

AndroidConnectWithUSBThread::~AndroidConnectWithUSBThread() = default;

void AndroidConnectWithUSBThread::run()
{
    // The receiver is used through a plain pointer for the whole run, so it must outlive the
    // thread.
    simpleprotocol::CancelScope cancelScope(&receiver->cancelled);
    try {
        receiver->postUpdateProgress(tr("IDS_CHECKING_APK_INSTALL"), -1, QString());
        AdbClient adb;
        // An empty set (adb failed, or listed nothing) skips both checks.
        const QSet<QString> packages = adb.packages(device.serial);
        if (!packages.isEmpty()) {
            // The set was taken before any installation and is not refreshed; both checks use that
            // one listing.
            if (!packages.contains(companionapp::packageName())) {
                if (receiver->cancelled)
                    return;
                // Has its own handler so that a failed installation gets its own advice instead of
                // the general USB text from the outer one.
                try {
                    adb.installThrow(device.serial, companionapp::copyPackageThrow());
                } catch (const std::exception &e) {
                    receiver->postErrorOccurred(installFailureText(e));
                    return;
                }
                simpleprotocol::sleepThrow(installPause);
            }
            if (!packages.contains(companionapp::messengerPackage())) {
                receiver->postErrorOccurred(tr("IDS_NOT_INSTALL_KIK"));
                return;
            }
        }
        adb.forceStop(device.serial, companionapp::packageName());
        if (receiver->cancelled)
            return;
        receiver->postUpdateProgress(tr("IDS_GET_ANDROID_DEVICE_INFO"), 99, QString());
        // Works on the member `device`, whose version decides below between success and the "too
        // old" message.
        companionapp::readDeviceInfoThrow(device, sessionTimeout);
        if (device.version > 0)
            receiver->postSucceed(QString());
        else
            receiver->postErrorOccurred(companionapp::tooOldMessage());
    } catch (int) {
        // Cancelled: the dialog has already closed.
    } catch (const std::exception &e) {
        receiver->postErrorOccurred(usbFailureText(e));
    }
}
