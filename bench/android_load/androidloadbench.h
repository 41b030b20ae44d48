#pragma once

// What the Android benchmarks share: the loader's queries for the sqlite3 CLI, and readings of
// this process's memory and CPU time.

#include <QByteArray>
#include <QFile>
#include <sys/resource.h>

namespace androidbench {

// A field of /proc/self/status in KiB.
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

// Starts a new peak: the kernel sets the peak resident size back to the current one.
inline bool resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

inline double cpuSeconds(int who)
{
    rusage u {};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline const char *const loaderQueries
    = "select * from KIKcontactsTable;"
      "select m.*, c._id as user_id, c2._id as member_id from memberTable as m inner join "
      "KIKcontactsTable as c on m.group_id=c.jid inner join KIKcontactsTable as c2 on "
      "m.member_jid=c2.jid;"
      "select m.*, c1._id as target_id, c2._id as chat_id from messagesTable as m inner join "
      "KIKcontactsTable as c2 on m.bin_id=c2.jid left join KIKcontactsTable as c1 on "
      "m.partner_jid=c1.jid;"
      "select * from KIKContentTable;"
      "select * from KIKContentURITable order by content_id asc;";

} // namespace androidbench
