#pragma once

// Only for the window tests that link the simulated phone (simphone) and the model library.
#include "common.h"
#include "ioskikfixture.h"
#include "simphone.h"
#include "testenv.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QString>
#include <QtDebug>

// An XML property list of one dictionary: string values, then boolean flags.
inline QByteArray lockdownPlist(
    const QList<QPair<QString, QString>> &values, const QList<QPair<QString, bool>> &flags = {})
{
    QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>";
    for (const auto &v : values)
        xml += "<key>" + v.first.toUtf8() + "</key><string>" + v.second.toUtf8() + "</string>";
    for (const auto &f : flags)
        xml += "<key>" + f.first.toUtf8() + "</key><" + (f.second ? "true" : "false") + "/>";
    return xml + "</dict></plist>";
}

// Readies the simulated iPhone "Pocket" (iOS 9.3.5, iPhone8,1) of udid without announcing it:
// its messenger's container is the standard fixture written into container, with the group
// messages only in a non-empty -wal (the messenger is running), and the backup work folder of
// the program lies in workRoot. Returns the phone's handle, null (with a warning) on failure.
inline AMDeviceRef prepareSimulatedIPhone(
    const char *udid, const QString &container, const QString &workRoot)
{
    IosKikFixture::Options options;
    options.withWal = true;
    if (IosKikFixture::write(container, options).isEmpty()
        || QFileInfo(container + "/Documents/kik.sqlite-wal").size() <= 0) {
        qWarning("the container fixture was not written");
        return nullptr;
    }
    if (!writeTestFile(dataDir().filePath("__quillmarten_iosbk_temp.path"), workRoot.toUtf8()))
        return nullptr;
    AMDeviceRef phone = simphone_device(udid);
    const QByteArray lockdown
        = lockdownPlist({ { "UniqueDeviceID", udid }, { "DeviceName", "Pocket" },
            { "ProductVersion", "9.3.5" }, { "ProductType", "iPhone8,1" } });
    if (simphone_set_domain(phone, "", lockdown.constData(), size_t(lockdown.size())) != 0) {
        qWarning("the phone's lockdown values were refused");
        return nullptr;
    }
    simphone_set_app_container(phone, "com.kik.chat", QFile::encodeName(container).constData());
    return phone;
}
