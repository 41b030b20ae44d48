// Reads arbitrary bytes as the metadata keyed archive of an attachment: whatever the bytes, the
// reader answers a hash (empty for anything it cannot use), never reads outside the archive and
// leaves no CoreFoundation object behind. Seeds: any binary or XML property list.
#include "iosattachment.h"
#include "mobiledeviceloader.h"

#include <QByteArray>
#include <QString>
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
    const QHash<QString, QString> hash
        = keyedArchiveDataToHash(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    // n pairs come from 2n + 2 objects at least: the hash can never outgrow the input.
    if (qsizetype(hash.size()) > qsizetype(size))
        std::abort();
    if (liveObjects() != before)
        std::abort();
    return 0;
}
