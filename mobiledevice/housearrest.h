#pragma once

#include <QString>

// house_arrest: the one request that turns a fresh house_arrest connection into a file-service
// connection on an app's container.

// Asks for the container of appId on the house_arrest connection sock. Throws
// std::runtime_error "can not find <appId>.<br/><reply>" when the phone refuses (its reply holds
// "Error", shown as escaped XML, or is not a property list at all), and passes on the failures
// of the message framing (a silent peer, a cut connection).
void mobiledevice_house_arrest_vend_throw(int sock, const QString &appId);
