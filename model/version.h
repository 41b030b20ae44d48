#pragma once

#include <QObject>
#include <QString>

// The product's title, version and id as shown in captions, the about box and error reports
// and as sent to the maker's web service.

// The version text.
inline constexpr char kProductVersion[] = "3.1.02";
// The product id: sent to the maker's web service and the name of the data folder.
inline constexpr char kProductId[] = "7D1F0C93B54E2A86F0B7C31D9E42A5F8";
// The build number that follows the version in reports ("3.1.02(2)").
inline constexpr int kProductBuild = 2;

// The product title "Vintelbar", through translation (context "QObject").
inline QString productTitle()
{
    return QObject::tr("Vintelbar");
}
