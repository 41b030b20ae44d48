#include "mobiledeviceloader.h"

#include "settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QtDebug>

namespace {

// Process-wide and never unloaded: once loaded, a library stays for the life of the process.
// The MobileDevice object is constructed first. Neither object is ever destroyed, so that a
// wrapper released during the program's exit can still look up "CFRelease".
QLibrary *const mobileDeviceLibrary = new QLibrary;
QLibrary *const coreFoundationLibrary = new QLibrary;

const QString mobileDeviceKey = QStringLiteral("SOFTWARE\\Apple Inc.\\Apple Mobile Device Support");
const QString appSupportKey = QStringLiteral("SOFTWARE\\Apple Inc.\\Apple Application Support");
const QString installDirValue = QStringLiteral("InstallDir");

// The "Common Files" folder where Apple's installers put both libraries: here, a folder beside
// the program, where the build puts the stand-ins.
QString commonFilesDir()
{
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("CommonFiles"));
}

} // namespace

QString mobiledevice_read_reg_string(const QString &keyPath, const QString &valueName)
{
    if (valueName != installDirValue)
        return QString();
    if (keyPath == mobileDeviceKey)
        return Settings::mobileDeviceDir();
    if (keyPath == appSupportKey)
        return Settings::coreFoundationDir();
    return QString();
}

bool mobiledevice_load(QString &error)
{
    QString mobileDeviceDir = mobiledevice_read_reg_string(mobileDeviceKey, installDirValue);
    QString appSupportDir = mobiledevice_read_reg_string(appSupportKey, installDirValue);
    if (mobileDeviceDir.isEmpty() || appSupportDir.isEmpty()) {
        const QDir common(commonFilesDir());
        if (mobileDeviceDir.isEmpty())
            mobileDeviceDir = QDir::toNativeSeparators(
                common.absoluteFilePath(QStringLiteral("Apple/Mobile Device Support")));
        if (appSupportDir.isEmpty())
            appSupportDir = QDir::toNativeSeparators(
                common.absoluteFilePath(QStringLiteral("Apple/Apple Application Support")));
    }

    // The two folders go in front of PATH. An unset or empty PATH gets no trailing separator:
    // an empty entry would put the current folder on the program search path.
    const QString separator = QString(QDir::listSeparator());
    const QString oldPath = qEnvironmentVariable("PATH");
    QString newPath = mobileDeviceDir + separator + appSupportDir;
    if (!oldPath.isEmpty())
        newPath += separator + oldPath;
    if (!qputenv("PATH", newPath.toLocal8Bit())) {
        error = QStringLiteral("SetEnvironmentVariable(PATH=%1) failed.").arg(newPath);
        return false;
    }

    // Each library is loaded by its full path: the dynamic loader does not search PATH.
    mobileDeviceLibrary->setFileName(
        QDir(mobileDeviceDir).filePath(QStringLiteral("iTunesMobileDevice")));
    coreFoundationLibrary->setFileName(
        QDir(appSupportDir).filePath(QStringLiteral("CoreFoundation")));
    const bool mobileDeviceLoaded = mobileDeviceLibrary->load();
    const bool coreFoundationLoaded = coreFoundationLibrary->load();
    if (!mobileDeviceLoaded) {
        qWarning() << "MobileDevice library:" << mobileDeviceLibrary->errorString();
        error = QStringLiteral("Failed to load (Mobile Device) framework.");
        return false;
    }
    if (!coreFoundationLoaded) {
        qWarning() << "CoreFoundation library:" << coreFoundationLibrary->errorString();
        error = QStringLiteral("Failed to load (CoreFoundation) framework.");
        return false;
    }
    return true;
}

bool mobiledevice_is_loaded()
{
    return mobileDeviceLibrary->isLoaded() && coreFoundationLibrary->isLoaded();
}

void *mobiledevice_md_resolve(const char *name)
{
    if (!mobileDeviceLibrary->isLoaded())
        return nullptr;
    return reinterpret_cast<void *>(mobileDeviceLibrary->resolve(name));
}

void *mobiledevice_cf_resolve(const char *name)
{
    if (!coreFoundationLibrary->isLoaded())
        return nullptr;
    return reinterpret_cast<void *>(coreFoundationLibrary->resolve(name));
}

void mobiledevice_warn_missing(const char *library, const char *name)
{
    qWarning("The %s library has no entry point \"%s\".", library, name);
}

void mobiledevice_throw_missing(const char *library, const char *name)
{
    throw std::runtime_error(QStringLiteral("The %1 library has no entry point \"%2\".")
                                 .arg(QString::fromLatin1(library), QString::fromLatin1(name))
                                 .toStdString());
}
