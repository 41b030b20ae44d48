#pragma once

// Only for the tests registered with itunes_cf_test (tests/itunes/CMakeLists.txt), which define
// where the CoreFoundation stand-in and the MobileDevice stub lie.
#include "mobiledeviceloader.h"

#include <QString>
#include <QtDebug>

// Loads the CoreFoundation stand-in through which property lists are read; true when loaded.
inline bool loadPlistLibrary()
{
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", VINTELBAR_TEST_MD_STUB_DIR);
    qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_TEST_CF_DIR);
    QString error;
    if (!mobiledevice_load(error))
        qWarning("%s", qPrintable(error));
    return mobiledevice_is_loaded();
}
