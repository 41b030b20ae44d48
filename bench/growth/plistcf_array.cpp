// A phone's binary property list holding one array of 80,000 short strings per scale step, read
// by the codec and turned into CoreFoundation values. The items are walked once, so the time
// grows with the array.
#include "growthbench.h"
#include "plistcf.h"

#include <QByteArray>
#include <cstdio>

namespace {

// The array as the codec reads it from the phone's bytes: an array it reads keeps no index of
// its items, unlike one it builds item by item.
plist_t readArray(int items)
{
    plist_t built = plist_new_array();
    for (int i = 0; i < items; ++i)
        plist_array_append_item(built, plist_new_string(QByteArray::number(i).constData()));
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(built, &bytes, &length);
    plist_free(built);
    plist_t read = nullptr;
    if (bytes)
        plist_from_bin(bytes, length, &read);
    plist_to_bin_free(bytes);
    return read;
}

double run(int scale)
{
    plist_t array = readArray(80000 * scale);
    AMCFTypeRef value = nullptr;
    const double seconds = growth::timed([&] { value = cfFromPlist(array); });
    if (!value)
        std::fprintf(stderr, "plistcf_array: the array was not converted\n");
    cfRelease(value);
    plist_free(array);
    return seconds;
}

static growth::Register shape({ "plistcf_array",
    "phone property list to CoreFoundation, an array of 80,000 strings per step", run });

} // namespace
