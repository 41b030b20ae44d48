#include "companionapp.h"

#include "androiddevice.h"
#include "common.h"
#include "simpleprotocol.h"

#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <memory>
#include <stdexcept>

// The package resource lives in the static resources library; its registration is referenced
// from here so that the linker keeps it.
static void initCompanionResource()
{
    Q_INIT_RESOURCE(companion_apk);
}

namespace companionapp {

QString copyPackageThrow()
{
    initCompanionResource();
    const QString target = dataDir().filePath(QFileInfo(packageResource()).fileName());
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        QFile::remove(target);
    QFile source(packageResource());
    if (!source.copy(target)) {
        throw std::runtime_error(
            QStringLiteral("copy %1 error. %2").arg(target, source.errorString()).toStdString());
    }
    QFile::setPermissions(target, QFileDevice::ReadUser | QFileDevice::WriteUser);
    return target;
}

void readDeviceInfoThrow(AndroidDevice &device, int sessionTimeout)
{
    using namespace simpleprotocol;
    const QString url = QStringLiteral("backup://127.0.0.1:%1/device-info").arg(newSessionPort());
    std::unique_ptr<QTcpSocket> session(device.connectThrow(url, sessionTimeout));
    // The tag itself is not compared: whatever line comes is the device information.
    const QString info = readCommandThrow(session.get(), NoTimeLimit).mid(7);
    sendCommandThrow(session.get(), QStringLiteral("$bye:"), QString(), true, NoTimeLimit);
    session->disconnectFromHost();
    session.reset();
    device.parseDeviceInfo(info);
}

} // namespace companionapp
