#include "copynewfile.h"

#include <QFile>

bool copyNewFile(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    QFile target(to);
    if (!target.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = source.read(buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0 || target.write(buffer, n) != n) {
            target.close();
            target.remove();
            return false;
        }
    }
    target.close();
    if (target.error() != QFileDevice::NoError) {
        target.remove();
        return false;
    }
    return true;
}
