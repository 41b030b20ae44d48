// A phone's property list holding one array of 80,000 short strings per scale step, turned into
// CoreFoundation values. The items are walked once, so the time grows with the array.
#include "growthbench.h"
#include "plistcf.h"

#include <QByteArray>
#include <cstdio>

namespace {

double run(int scale)
{
    plist_t array = plist_new_array();
    for (int i = 0; i < 80000 * scale; ++i)
        plist_array_append_item(array, plist_new_string(QByteArray::number(i).constData()));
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
