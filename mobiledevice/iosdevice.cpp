/*
 * Reads a connected phone's identity into a plain record and derives from it the cache folders, a
 * check of the backup settings and the numeric version. The identifier is checked when a phone's
 * record is made and again before it becomes part of a path, since the fields are public and can
 * be set without fromDeviceThrow. The mirror folder's path builds on cacheDir and so has the same
 * check and exception.
 */
#include "iosdevice.h"

#include "common.h"
#include "devicesession.h"
#include "messagebox.h"

#include <QRegularExpression>
#include <stdexcept>

// The warning pictures live in a resource of a static library: register it before first use.
static void registerWarningPictures()
{
    // A linker may drop a resource initialiser in a static library when nothing refers to it; this
    // call is that reference. The macro declares a function, so it must not be used inside a
    // namespace.
    Q_INIT_RESOURCE(iosdevice);
}

IOSDevice::IOSDevice()
    : device(nullptr)
{
}

bool IOSDevice::isValidUdid(const QString &udid)
{
    // Neither a dot nor a slash is accepted, so ".." and "a/b" fail. \z also refuses a trailing
    // newline, which $ would let through.
    static const QRegularExpression pattern(
        QStringLiteral("\\A(?:virtual_)?[0-9A-Fa-f-]{1,64}\\z"));
    return pattern.match(udid).hasMatch();
}

// A phone whose own identifier starts with "virtual_" is refused, because that prefix marks backup
// records and the two would share one cache folder.
IOSDevice IOSDevice::fromDeviceThrow(AMDeviceRef device)
{
    // The values are read below by position, so the order of these names and the indexes must
    // change together.
    const QList<CFType> values = mobiledevice_copy_values_throw(device,
        { QStringLiteral("UniqueDeviceID"), QStringLiteral("DeviceName"),
            QStringLiteral("MobileSubscriberCountryCode"), QStringLiteral("ProductVersion"),
            QStringLiteral("ProductType") },
        QString());
    IOSDevice d;
    d.device = device;
    d.udid = values.at(0).toQString();
    d.deviceName = values.at(1).toQString();
    d.countryCode = values.at(2).toQString();
    d.productVersion = values.at(3).toQString();
    d.productType = values.at(4).toQString();
    // A phone value becomes a folder name: refuse one that could leave ios_cache.
    if (!isValidUdid(d.udid) || d.udid.startsWith(QLatin1String("virtual_")))
        throw std::runtime_error("The iPhone reported an invalid device identifier.");
    return d;
}

QDir IOSDevice::cacheDir() const
{
    if (!isValidUdid(udid))
        throw std::runtime_error("The iPhone reported an invalid device identifier.");
    const QString path = dataDir().absoluteFilePath(QStringLiteral("ios_cache/") + udid);
    QDir dir(path);
    if (!dir.exists())
        QDir().mkpath(path);
    return QDir(path);
}

QDir IOSDevice::kikCacheDir() const
{
    return QDir(cacheDir().absoluteFilePath(QStringLiteral("com.kik.chat")));
}

bool IOSDevice::checkBackupSettings(bool checkICloud, bool checkEncryption) const
{
    // The initialiser of a static local runs once, so the pictures are registered on the first
    // check only; the comma expression merely supplies a value to store.
    static const bool registered = (registerWarningPictures(), true);
    Q_UNUSED(registered);
    static const QString frame = QStringLiteral("%1<br/><br/><img src=\"%2\"/>");
    try {
        const QList<CFType> values = mobiledevice_copy_values_throw(
            device, { QString() }, QStringLiteral("com.apple.mobile.backup"));
        if (!values.isEmpty()) {
            const CFType &d = values.first();
            // iCloud is tested first and returns at once: with both settings on, the user sees
            // only this warning, and the encryption warning can appear on the next attempt.
            if (checkICloud && d.value(QStringLiteral("CloudBackupEnabled")).toBool(false)) {
                showWarning(frame.arg(QStringLiteral("Failed to transfer data to device. Please "
                                                     "turn off iCloud backup on your iPhone to "
                                                     "try again."),
                    QStringLiteral(":res/close_icloudbk.jpg")));
                return false;
            }
            if (checkEncryption && d.value(QStringLiteral("WillEncrypt")).toBool(false)) {
                showWarning(frame.arg(
                    QStringLiteral("Failed to transfer data to device. Your iTunes backup is "
                                   "encrypted. Please run iTunes on computer and then uncheck "
                                   "\"Encrypt iPhone backup\" option to try again."),
                    QStringLiteral(":res/close_itunesbkenc.jpg")));
                return false;
            }
        }
    } catch (const std::exception &) {
        // A phone that cannot be asked counts as having both settings off.
    }
    return true;
}

QList<int> IOSDevice::versionNumbers() const
{
    // The search is not tied to the current position, so other text between numbers is skipped:
    // "10.0b2" gives 10, 0, 2. The list is as long as the version has numbers, two for "9.3" and
    // none for an empty string, so check its length before indexing.
    static const QRegularExpression number(QStringLiteral("\\.?(\\d+)"));
    QList<int> numbers;
    qsizetype pos = 0;
    for (;;) {
        const QRegularExpressionMatch m = number.match(productVersion, pos);
        if (!m.hasMatch())
            break;
        numbers.append(m.captured(1).toInt(nullptr, 10));
        // A match holds at least one digit, so the position moves forward each time and the loop
        // ends.
        pos = m.capturedStart() + m.capturedLength();
    }
    return numbers;
}
