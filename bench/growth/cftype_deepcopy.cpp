// A phone message holding a text of 1 MiB of '&' per scale step, deep-copied. The copy reads
// and makes each text once, so its time grows with the text.
#include "cftype.h"
#include "growthbench.h"

#include <cstdio>

namespace {

double run(int scale)
{
    if (!growth::coreFoundationLoaded()) {
        std::fprintf(stderr, "cftype_deepcopy: no CoreFoundation library\n");
        return 0;
    }
    CFType message = CFType::createArray();
    CFType dict = CFType::createDictionary();
    dict.setValue(QStringLiteral("Text"), CFType::fromString(QString(1024 * 1024 * scale, '&')));
    message.append(CFType::fromString(QStringLiteral("DLMessageProcessMessage"))).append(dict);
    CFType copy;
    const double seconds = growth::timed([&] { copy = CFType::deepCopy(message); });
    if (copy.at(1).value(QStringLiteral("Text")).stringLength() != 1024 * 1024 * scale)
        std::fprintf(stderr, "cftype_deepcopy: the copy differs\n");
    return seconds;
}

static growth::Register shape(
    { "cftype_deepcopy", "deep copy of a message holding 1 MiB of '&' per step", run });

} // namespace
