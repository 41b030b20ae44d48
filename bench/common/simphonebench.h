#pragma once

// What the benchmarks on the simulated phone share: loading it, and how many file-service
// requests it answered. Only for programs that link the simulated phone and define
// VINTELBAR_BENCH_SIMPHONE_DIR and VINTELBAR_BENCH_CF_DIR (the folders the build puts the
// simulated phone and the CoreFoundation stand-in in).

#include "afcprotocol.h"
#include "mobiledeviceloader.h"
#include "simphone.h"

#include <QString>
#include <cstdio>

namespace bench {

// Points the loader at the simulated phone (and at the build's CoreFoundation stand-in unless
// the environment names one) and loads both; false, with the reason on stderr after `program`,
// when that fails.
inline bool loadSimulatedPhone(const char *program)
{
    qputenv("VINTELBAR_MOBILEDEVICE_DIR", VINTELBAR_BENCH_SIMPHONE_DIR);
    if (qgetenv("VINTELBAR_COREFOUNDATION_DIR").isEmpty())
        qputenv("VINTELBAR_COREFOUNDATION_DIR", VINTELBAR_BENCH_CF_DIR);
    QString error;
    if (!mobiledevice_load(error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.toUtf8().constData());
        return false;
    }
    return true;
}

// File-service requests of every operation the program sends, received by the phone so far.
inline int afcRequests(AMDeviceRef phone)
{
    static const uint64_t ops[] = { AFC_OP_READ_DIR, AFC_OP_REMOVE_PATH, AFC_OP_MAKE_DIR,
        AFC_OP_GET_FILE_INFO, AFC_OP_FILE_OPEN, AFC_OP_FILE_READ, AFC_OP_FILE_WRITE,
        AFC_OP_FILE_CLOSE, AFC_OP_RENAME_PATH, AFC_OP_FILE_LOCK };
    int n = 0;
    for (uint64_t op : ops)
        n += simphone_afc_count(phone, op);
    return n;
}

} // namespace bench
