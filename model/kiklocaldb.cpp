#include "kiklocaldb.h"

#include "common.h"

#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>
#include <stdexcept>

namespace {

const char kDbFileName[] = "quillmarten-kik.db";

void removeDbFiles(const QString &path)
{
    for (const char *suffix : { "", "-journal", "-wal", "-shm" })
        QFile::remove(path + QLatin1String(suffix));
}

} // namespace

KikLocalDb::KikLocalDb(const QDir &root, OpenMode mode)
    : root(root)
    , thumbs(root.absoluteFilePath(QStringLiteral("thumbs")))
    , prof(root.absoluteFilePath(QStringLiteral("prof")))
    , files(root.absoluteFilePath(QStringLiteral("files")))
    , mode(mode)
{
}

// The connection may live in the opener's temporary folder: close it before that goes.
KikLocalDb::~KikLocalDb()
{
    close();
}

void KikLocalDb::openDbThrow()
{
    if (isOpen())
        return;
    if (mode == OpenMode::ReadOnly) {
        readOnlyOpener.openThrow(*this, root.absoluteFilePath(QLatin1String(kDbFileName)));
        return;
    }
    for (const QDir *folder : { &thumbs, &prof, &files }) {
        if (!folder->exists())
            QDir().mkpath(folder->absolutePath());
    }
    const QString path = root.absoluteFilePath(QLatin1String(kDbFileName));
    if (!QFileInfo::exists(path))
        createThrow(path);
    openThrow(path, SQLITE_OPEN_READWRITE);
}

// The new file is built under a temporary name and renamed into place only once the schema has
// run, so a store file that exists always holds the schema: a failure (or a crash) half-way
// leaves no file that a later open would take as a valid store.
void KikLocalDb::createThrow(const QString &path)
{
    const QString tempPath = path + QStringLiteral(".creating");
    removeDbFiles(tempPath);
    try {
        openThrow(tempPath, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        QFile resource(schemaResource);
        if (!resource.open(QIODevice::ReadOnly))
            throw std::runtime_error(resource.errorString().toUtf8().toStdString());
        QByteArray script = resource.readAll();
        const qsizetype nul = script.indexOf('\0');
        if (nul >= 0)
            script.truncate(nul);
        beginTran(); // one sync for the whole script
        char *error = nullptr;
        if (sqlite3_exec(handle(), script.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(message);
        }
        commitTran();
        close();
    } catch (...) {
        close();
        removeDbFiles(tempPath);
        throw;
    }
    if (!QFile::rename(tempPath, path))
        removeDbFiles(tempPath); // another creator won the race: open what it made
}

void KikLocalDb::checkWritableThrow() const
{
    if (mode == OpenMode::ReadOnly)
        throw std::runtime_error(
            QStringLiteral("The database \"%1\" is open read-only and is never written.")
                .arg(QDir::toNativeSeparators(root.absoluteFilePath(QLatin1String(kDbFileName))))
                .toUtf8()
                .toStdString());
}

QString KikLocalDb::storeFilePath(const QDir &folder, const QString &name)
{
    if (!isPlainName(name))
        return QString();
    return folder.absoluteFilePath(name);
}

QString KikLocalDb::photoPathFor(const QString &jid) const
{
    return storeFilePath(prof, validFileName(jid));
}
