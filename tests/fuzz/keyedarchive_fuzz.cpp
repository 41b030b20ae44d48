// Reads arbitrary bytes as the metadata keyed archive of an attachment: whatever the bytes, the
// reader answers a hash (empty for anything it cannot use), never reads outside the archive and
// leaves no CoreFoundation object behind. Seeds: any binary or XML property list.
#include "cfstandin.h"
#include "iosattachment.h"

#include <QByteArray>
#include <QString>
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
    const QHash<QString, QString> hash
        = keyedArchiveDataToHash(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    // n pairs come from 2n + 2 objects at least: the hash can never outgrow the input.
    if (qsizetype(hash.size()) > qsizetype(size))
        std::abort();
    if (cfLiveObjects() != before)
        std::abort();
    return 0;
}
