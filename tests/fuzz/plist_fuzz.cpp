// Property-list bytes from phones and files, through the wrapper into our CoreFoundation
// stand-in: parsing must never crash or leak, and whatever parses must write and read back to
// the same XML.

#include "cfstandin.h"
#include "cftype.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    loadCoreFoundationForFuzzing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const CFIndex before = cfLiveObjects();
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
    if (cfLiveObjects() != before)
        std::abort();
    return 0;
}
