/*
 * Turns the app's information line into fields and derives the phone's display text, identity and
 * paths from them. The derived values are computed on each call from the current fields, so they
 * can change once parseDeviceInfo has run.
 */
#include "androiddevice.h"

#include "common.h"

#include <QRegularExpression>

void AndroidDevice::parseDeviceInfo(const QString &info)
{
    // Both sides need at least one character: in "model=;root=1" the first pair matches nothing
    // and the search resumes at "root=1". A value also ends at a second "=", so "model=A=B" gives
    // "A".
    static const QRegularExpression pair(QStringLiteral("([^=;]+)=([^=;]+);?"));
    QRegularExpressionMatchIterator it = pair.globalMatch(info);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString key = m.captured(1);
        const QString value = m.captured(2);
        if (key == QLatin1String("version"))
            version = value.toInt();
        else if (key == QLatin1String("model"))
            model = value;
        else if (key == QLatin1String("manufacturer"))
            manufacturer = value;
        else if (key == QLatin1String("imei"))
            imei = value;
        else if (key == QLatin1String("uid"))
            uid = value;
        else if (key == QLatin1String("sdk"))
            sdk = value;
        else if (key == QLatin1String("sdk_id"))
            sdk_id = value.toInt();
        else if (key == QLatin1String("root"))
            root = value.toInt() != 0;
        else if (key == QLatin1String("storage1"))
            storage1 = value;
    }
}

QString AndroidDevice::displayName() const
{
    QString name = manufacturer;
    if (!model.isEmpty())
        name += QLatin1Char(' ') + model;
    return name.trimmed();
}

QString AndroidDevice::id() const
{
    return wifi ? uid : serial;
}

QString AndroidDevice::cacheFolderName() const
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    // The IMEI is text reported by the phone and becomes a path component, so one such as "12/34"
    // is hashed rather than used as it stands.
    if (!imei.isEmpty())
        return isPlainName(imei) && plain.match(imei).hasMatch() ? imei : md5Hex(imei);
    return md5Hex(uid.isEmpty() ? serial : uid);
}

QDir AndroidDevice::cacheDir() const
{
    const QString path = dataDir().filePath(QStringLiteral("android_cache/") + cacheFolderName());
    QDir().mkpath(path);
    return QDir(path);
}

QUrl AndroidDevice::storagePath(const QString &relativePath) const
{
    const QString base = storage1.isEmpty() ? QStringLiteral("/storage/emulated/0") : storage1;
    return QUrl::fromLocalFile(QDir(base).filePath(relativePath));
}
