#pragma once

// For fuzz targets that read property lists: loads our CoreFoundation stand-in (without the
// MobileDevice library), silences Qt's messages, and gives the stand-in's count of live objects,
// so that a target can check it leaks nothing.
#include "corefoundation.h"
#include "mobiledeviceloader.h"

#include <QString>
#include <cstdlib>

inline CFIndex (*cfLiveObjects)() = nullptr;

inline void loadCoreFoundationForFuzzing()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_FUZZ_CF_DIR);
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", "/nonexistent");
    QString error;
    mobiledevice_load(error); // only CoreFoundation is needed; it loads without MobileDevice
    cfLiveObjects
        = reinterpret_cast<CFIndex (*)()>(mobiledevice_cf_resolve("vintelbar_cf_live_objects"));
    if (!cfLiveObjects)
        std::abort();
}
