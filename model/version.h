#pragma once

#include <QObject>
#include <QString>

// The product's title and version as shown in captions, the about box and error reports.

// The version text.
inline constexpr char kProductVersion[] = "3.1.02";
// The build number that follows the version in reports ("3.1.02(2)").
inline constexpr int kProductBuild = 2;

// The product title "Vintelbar", through translation (context "QObject").
inline QString productTitle()
{
    return QObject::tr("Vintelbar");
}
