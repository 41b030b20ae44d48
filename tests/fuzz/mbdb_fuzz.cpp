// Feeds arbitrary bytes to the Manifest.mbdb reader and writes what it accepts back out.
#include "mbdb.h"

#include <QBuffer>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    try {
        QList<MbdbRecord> records = readMbdbThrow(in).values();
        sortMbdbRecords(records);
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        writeMbdbThrow(static_cast<const QList<MbdbRecord> &>(records), out);
        for (const MbdbRecord &r : std::as_const(records))
            (void)r.isDir();
    } catch (const std::runtime_error &) {
    }
    return 0;
}
