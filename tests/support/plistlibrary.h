#pragma once

#include "mobiledeviceloader.h"

#include <QString>
#include <QtGlobal>

// Loads the CoreFoundation stand-in through which property lists are read, beside the
// MobileDevice stub. For tests built with VINTELBAR_TEST_CF_DIR and VINTELBAR_TEST_MD_STUB_DIR
// defined (the itunes tests' itunes_cf_test); header-only, the test links the mobiledevice
// library. False, with the loader's text as a warning, when the library did not load.
inline bool loadPlistLibrary()
{
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", VINTELBAR_TEST_MD_STUB_DIR);
    qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_TEST_CF_DIR);
    QString error;
    if (!mobiledevice_load(error))
        qWarning("%s", qPrintable(error));
    return mobiledevice_is_loaded();
}
