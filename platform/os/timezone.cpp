#include "timezone.h"

#include <QFileInfo>
#include <QtGlobal>
#include <ctime>

namespace Os {

bool pinLocalTimeZone()
{
    if (qEnvironmentVariableIsSet("TZ"))
        return false;
    const char *zoneFile = "/etc/localtime";
    if (!QFileInfo::exists(QString::fromLatin1(zoneFile)))
        return false; // the C library's default (UTC) stays
    qputenv("TZ", QByteArray(":") + zoneFile);
    tzset();
    return true;
}

} // namespace Os
