#include "growthbench.h"
#include "mobiledeviceloader.h"

namespace growth {

bool coreFoundationLoaded()
{
    static const bool loaded = [] {
        // Only the CoreFoundation stand-in is needed; it loads without the device library.
        if (qgetenv("VINTELBAR_COREFOUNDATION_DIR").isEmpty())
            qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_BENCH_CF_DIR);
        qputenv("VINTELBAR_MOBILEDEVICE_DIR", "/nonexistent");
        QString error;
        mobiledevice_load(error);
        return mobiledevice_cf_resolve("CFGetTypeID") != nullptr;
    }();
    return loaded;
}

} // namespace growth
