#pragma once

#include <QString>

// The program's few settings: compile-time defaults (CMake cache variables) that an
// environment variable of the same name overrides, even when set to an empty value.
// No settings file is read or written.
namespace Settings {

// Base URL of the maker's web service ("http://host" or "http://host:port"); empty means
// that nothing is ever sent: no error report, no version check, no advertising request.
QString webHost();
// Base addresses of the messenger's smiley pictures and meme service, without a trailing slash.
QString smileyBase();
QString memeBase();
// The support address named in the error box.
QString supportEmail();
// The about box's notice line, "%1" standing for the current year.
QString copyrightNotice();
// The maker's home page the about box links to; empty = no link.
QString homePage();
// Folders holding the MobileDevice and CoreFoundation libraries; empty = the defaults beside
// the program.
QString mobileDeviceDir();
QString coreFoundationDir();
// The backup tool program; empty = the one beside the program.
QString backupTool();
// The ending of the messenger's group addresses, an at sign and the group domain: a JID that
// ends with it (in any letter case) names a group.
QString kikGroupSuffix();

} // namespace Settings
