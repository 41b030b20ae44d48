/*
 * Each setting is looked up afresh on every call: the environment variable if set, else the
 * compiled-in default. Web addresses then lose their trailing slashes, while folders, the tool
 * path and plain texts are returned untouched.
 */
#include "settings.h"

#include "settingsdefaults.h"

#include <QtGlobal>

namespace {

QString value(const char *name, const char *fallback)
{
    // Tests for being set, not for being non-empty: an empty variable must be able to switch off a
    // non-empty default.
    if (qEnvironmentVariableIsSet(name))
        return qEnvironmentVariable(name);
    return QString::fromUtf8(fallback);
}

QString withoutTrailingSlash(QString s)
{
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

} // namespace

namespace Settings {

QString webHost() { return withoutTrailingSlash(value("VINTELBAR_WEB_HOST", VINTELBAR_DEFAULT_WEB_HOST)); }
QString smileyBase() { return withoutTrailingSlash(value("VINTELBAR_SMILEY_BASE", VINTELBAR_DEFAULT_SMILEY_BASE)); }
QString memeBase() { return withoutTrailingSlash(value("VINTELBAR_MEME_BASE", VINTELBAR_DEFAULT_MEME_BASE)); }
QString supportEmail() { return value("VINTELBAR_SUPPORT_EMAIL", VINTELBAR_DEFAULT_SUPPORT_EMAIL); }
QString copyrightNotice() { return value("VINTELBAR_COPYRIGHT_NOTICE", VINTELBAR_DEFAULT_COPYRIGHT_NOTICE); }
QString homePage() { return withoutTrailingSlash(value("VINTELBAR_HOME_PAGE", VINTELBAR_DEFAULT_HOME_PAGE)); }
QString mobileDeviceDir() { return value("VINTELBAR_MOBILEDEVICE_DIR", VINTELBAR_DEFAULT_MOBILEDEVICE_DIR); }
QString coreFoundationDir() { return value("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_DEFAULT_COREFOUNDATION_DIR); }
QString backupTool() { return value("VINTELBAR_BACKUP_TOOL", VINTELBAR_DEFAULT_BACKUP_TOOL); }
QString kikGroupSuffix() { return value("VINTELBAR_KIK_GROUP_SUFFIX", VINTELBAR_DEFAULT_KIK_GROUP_SUFFIX); }

} // namespace Settings
