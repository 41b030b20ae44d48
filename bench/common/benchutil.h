#pragma once

// What the benchmarks share: readings of this process's memory and CPU time, and a reporter that
// keeps how a job ended.

#include "jobreporter.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <sys/resource.h>

namespace bench {

// A field of /proc/self/status ("VmRSS", "VmHWM", ...) in KiB; -1 when it cannot be read.
inline qint64 procStatusKiB(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts a new peak: the kernel sets the peak resident size (VmHWM) back to the current one.
inline bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// User plus system CPU seconds of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpuSeconds(int who)
{
    rusage u {};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Counts a job's progress reports and keeps how it ended. An error or an instruction (which
// needs a person) ends the job: both are kept in `error`.
class CountingReporter : public JobReporter
{
public:
    void postUpdateProgress(const QString &, int, const QString &) override { ++progress; }
    void postErrorOccurred(const QString &message) override
    {
        error = message;
        cancelled = true;
    }
    void postSucceed(const QString &message) override
    {
        success = message;
        succeeded = true;
    }
    void postTipsWait(const QString &message) override { error = message; }

    int progress = 0;
    bool succeeded = false;
    QString error;
    QString success;
};

} // namespace bench
