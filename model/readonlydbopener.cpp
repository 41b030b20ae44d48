#include "readonlydbopener.h"

#include "common.h"
#include "sqlite_qt.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <sqlite3.h>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// Bytes 18 and 19 of the header (write and read version) are 2 for a file in WAL mode.
bool isWalFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(20);
    return head.size() == 20 && (head.at(18) == 2 || head.at(19) == 2);
}

qint64 sizeOf(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

} // namespace

ReadOnlyDbOpener::ReadOnlyDbOpener() = default;

ReadOnlyDbOpener::~ReadOnlyDbOpener() = default;

void ReadOnlyDbOpener::openThrow(Sqlite3DB &db, const QString &path)
{
    db.close();
    m_workCopy.reset();
    const QString shown = QDir::toNativeSeparators(path);
    if (!QFileInfo(path).isFile())
        fail(QStringLiteral("The database \"%1\" does not exist.").arg(shown));

    QStringList pending; // companions holding bytes SQLite would have to apply or undo
    for (const char *suffix : { "-wal", "-journal" }) {
        if (sizeOf(path + QLatin1String(suffix)) > 0)
            pending << QLatin1String(suffix);
    }

    if (pending.isEmpty()) {
        if (isWalFile(path) || QFileInfo::exists(path + QStringLiteral("-wal"))) {
            // Nothing waits in "-wal", so the file alone is the whole database; immutable keeps
            // SQLite from creating "-wal" and "-shm" (or writing to an existing "-shm").
            const QString uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())
                                    .toString(QUrl::FullyEncoded)
                + QStringLiteral("?immutable=1");
            db.openThrow(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        } else {
            db.openThrow(path, SQLITE_OPEN_READONLY);
        }
        return;
    }

    QDir().mkpath(dataCacheDir().absolutePath());
    auto work
        = std::make_unique<QTemporaryDir>(dataCacheDir().filePath(QStringLiteral("ro-XXXXXX")));
    if (!work->isValid())
        fail(QStringLiteral("Can't make a temporary copy of the database \"%1\": %2")
                 .arg(shown, work->errorString()));
    const QString copy = QDir(work->path()).filePath(QStringLiteral("copy.db"));
    QStringList parts { QString() };
    parts << pending;
    for (const QString &suffix : std::as_const(parts)) {
        QFile source(path + suffix);
        if (!source.copy(copy + suffix))
            fail(QStringLiteral("Can't make a temporary copy of the database \"%1\": %2")
                     .arg(QDir::toNativeSeparators(path + suffix), source.errorString()));
    }
    // A read-write connection lets SQLite apply "-wal" or roll "-journal" back in the copy;
    // closing it leaves a plain file, which is then opened read-only like any other.
    try {
        db.openThrow(copy, SQLITE_OPEN_READWRITE);
        db.executeThrow("select count(*) from sqlite_master");
        db.close();
        db.openThrow(copy, SQLITE_OPEN_READONLY);
    } catch (...) {
        db.close(); // before the folder goes
        throw;
    }
    m_workCopy = std::move(work);
}
