// Property-list bytes from phones and files, through the wrapper into our CoreFoundation
// stand-in: parsing must never crash or leak, and whatever parses must write and read back to
// the same XML.

#include "cftype.h"
#include "mobiledeviceloader.h"

#include <cstdint>
#include <cstdlib>

namespace {

CFIndex (*liveObjects)() = nullptr;

void quiet(QtMsgType, const QMessageLogContext &, const QString &)
{
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quiet);
    qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_FUZZ_CF_DIR);
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", "/nonexistent");
    QString error;
    mobiledevice_load(error); // only CoreFoundation is needed; it loads without MobileDevice
    liveObjects
        = reinterpret_cast<CFIndex (*)()>(mobiledevice_cf_resolve("vintelbar_cf_live_objects"));
    if (!liveObjects)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const CFIndex before = liveObjects();
    {
        const CFType value = CFType::fromPlistData(
            QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
        if (value.ref()) {
            value.toString();
            for (const CFType &key : value.keys())
                value.get(key).toString();
            for (int k = 0; k < value.arrayCount() && k < 64; ++k)
                value.at(k).toDateTime();
            const QByteArray xml = value.toPlistData(100);
            const QByteArray binary = value.toPlistData(200);
            if (xml.isEmpty() != binary.isEmpty())
                std::abort();
            if (!xml.isEmpty()) {
                if (CFType::fromPlistData(xml).toPlistData(100) != xml)
                    std::abort();
                if (CFType::fromPlistData(binary).toPlistData(100) != xml)
                    std::abort();
            }
        }
    }
    if (liveObjects() != before)
        std::abort();
    return 0;
}
