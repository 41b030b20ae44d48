// An XML property list that opens with many declarations: 100,000 "<!DOCTYPE plist>" per scale
// step before a small root. The check before the parser reads each declaration up to its own
// end, so its time grows with the text.
#include "corefoundation.h"
#include "growthbench.h"

#include <QByteArray>

namespace {

double run(int scale)
{
    const QByteArray bytes = QByteArray("<!DOCTYPE plist>").repeated(100000 * scale)
        + "<plist><array><string>a</string></array></plist>";
    CFDataRef data = CFDataCreate(
        nullptr, reinterpret_cast<const UInt8 *>(bytes.constData()), CFIndex(bytes.size()));
    CFPropertyListRef value = nullptr;
    const double seconds = growth::timed(
        [&] { value = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr); });
    if (value)
        CFRelease(value);
    CFRelease(data);
    return seconds;
}

static growth::Register shape({ "plist_declarations",
    "XML property list read, 100,000 declarations before the root per step", run });

} // namespace
