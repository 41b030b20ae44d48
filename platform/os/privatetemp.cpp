#include "privatetemp.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder is usable when it is a real folder of ours that nobody else can enter. A folder
// of ours with wider rights (an older run, a umask) is narrowed to 0700.
bool makePrivate(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

QString sharedName()
{
    return QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("vintelbar-%1").arg(::geteuid()));
}

QString uniqueFolder()
{
    QByteArray pattern = QFile::encodeName(
        QDir(QDir::tempPath()).absoluteFilePath(QStringLiteral("vintelbar-XXXXXX")));
    // mkdtemp creates the folder atomically with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return QFile::decodeName(pattern);
}

} // namespace

namespace Os {

QString privateTempDir()
{
    static QMutex mutex;
    static QString chosen;
    QMutexLocker lock(&mutex);

    const QString shared = sharedName();
    // A changed temporary folder (TMPDIR) starts the choice again.
    if (!chosen.isEmpty() && QFileInfo(chosen).absolutePath() != QFileInfo(shared).absolutePath())
        chosen.clear();
    if (!chosen.isEmpty() && makePrivate(QFile::encodeName(chosen)))
        return chosen;
    if (chosen.isEmpty() || chosen == shared) {
        const QByteArray native = QFile::encodeName(shared);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return {};
        if (makePrivate(native)) {
            chosen = shared;
            return chosen;
        }
    }
    chosen = uniqueFolder();
    return chosen;
}

} // namespace Os
