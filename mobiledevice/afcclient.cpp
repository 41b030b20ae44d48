/*
 * Wraps the file service of an iPhone: AfcClient works on paths, AfcFile on one open handle. Both
 * pass a socket to the protocol functions, and open() copies the client's socket into the file, so
 * a file has to be closed before its client. The plain operations turn exceptions into false, -1
 * or an empty answer. The variants ending in Throw report failures and answer empty only when the
 * phone says that the object does not exist.
 */
#include "afcclient.h"

#include "afcprotocol.h"
#include "common.h"
#include "servicesocket.h"

#include <exception>
#include <stdexcept>

_AfcFileInfo::_AfcFileInfo() = default;

_AfcFileInfo::_AfcFileInfo(const QString &path)
    : path(path)
{
}

bool _AfcFileInfo::isFile() const
{
    // An empty ifmt matches neither this nor isDir, so an info that was never filled is no file
    // and no folder.
    return ifmt.compare(QLatin1String("S_IFREG"), Qt::CaseInsensitive) == 0;
}

bool _AfcFileInfo::isDir() const
{
    return ifmt.compare(QLatin1String("S_IFDIR"), Qt::CaseInsensitive) == 0;
}

AfcFile::AfcFile()
    : sock(0)
    , handle(0)
{
}

AfcFile::~AfcFile()
{
    close();
}

void AfcFile::close()
{
    // Handle 0 means no open file, which makes a second close() do nothing.
    if (handle != 0) {
        try {
            // The destructor calls this too, and an exception leaving a destructor would end the
            // program, so a failed close is swallowed.
            mobiledevice_afc_file_close_throw(sock, handle);
        } catch (const std::exception &) {
        }
    }
    handle = 0;
}

int AfcFile::read(char *buffer, int length)
{
    // The protocol call takes an unsigned count: -1 would turn into 4294967295.
    if (length < 0)
        return -1;
    try {
        return mobiledevice_afc_file_read_throw(sock, handle, buffer, uint(length));
    } catch (const std::exception &) {
        return -1;
    }
}

int AfcFile::write(const char *data, int length)
{
    if (length < 0)
        return -1;
    try {
        return mobiledevice_afc_file_write_throw(sock, handle, data, uint(length));
    } catch (const std::exception &) {
        return -1;
    }
}

// No connection is made here: sock starts as 0, the mark for no socket, and has to be set before
// the path operations are used.
AfcClient::AfcClient(AMDeviceRef device)
    : device(device)
    , sock(0)
{
}

AfcClient::~AfcClient()
{
    close();
}

int AfcClient::close()
{
    if (sock == 0)
        return 0;
    const int result = mobiledevice_close_socket(sock);
    // Reset even when closing reported an error, so the destructor does not close the same socket
    // number again.
    sock = 0;
    return result;
}

bool AfcClient::mkdir(const QString &path)
{
    try {
        mobiledevice_afc_make_dir_throw(sock, path);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool AfcClient::remove(const QString &path)
{
    try {
        mobiledevice_afc_remove_path_throw(sock, path);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool AfcClient::rename(const QString &oldPath, const QString &newPath)
{
    try {
        mobiledevice_afc_rename_path_throw(sock, oldPath, newPath);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool AfcClient::open(const QString &path, int mode, AfcFile *file)
{
    quint64 handle = 0;
    try {
        handle = mobiledevice_afc_file_open_throw(sock, path, mode);
    } catch (const std::exception &) {
        return false;
    }
    // AfcFile takes 0 for closed, so an open that yields it counts as failed.
    if (handle == 0)
        return false;
    // Written only on success. A handle already held in file would be overwritten without being
    // closed, so pass a closed one.
    file->sock = sock;
    file->handle = handle;
    return true;
}

bool AfcClient::openRead(const QString &path, AfcFile *file)
{
    return open(path, kAfcModeRead, file);
}

bool AfcClient::openWrite(const QString &path, AfcFile *file)
{
    return open(path, kAfcModeWrite, file);
}

namespace {

// The text of a failure of the file service about one phone path (which may hold anything, so
// it is escaped for the error box).
std::runtime_error pathError(const char *what, const QString &path, const std::exception &e)
{
    return std::runtime_error(
        QStringLiteral("can not %1 %2. %3")
            .arg(QLatin1String(what), htmlEscape(path), QString::fromUtf8(e.what()))
            .toUtf8()
            .toStdString());
}

// The one status that means absence rather than failure; statThrow and listThrow answer it with an
// empty result.
bool isNotFound(const AfcStatusError &e)
{
    return e.status == kAfcStatusObjectNotFound;
}

// The full paths of the names of a listing that can be entries of folder: an empty name would be
// the folder itself, a name with "/" another folder.
QStringList entryPaths(const QString &folder, const QStringList &names)
{
    // Both "/a" and "/a/" give "/a/x" for the name x, and the root "/" gives "/x".
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    QStringList paths;
    for (const QString &name : names) {
        // "." and ".." name the folder itself and its parent, so a caller descending the tree
        // would go round in circles.
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
            || name.contains(QLatin1Char('/')))
            continue;
        paths.append(prefix + name);
    }
    return paths;
}

_AfcFileInfo readInfoThrow(int sock, const QString &path)
{
    const QMap<QString, QString> map = mobiledevice_afc_get_file_info_throw(sock, path);
    _AfcFileInfo info(path);
    info.ifmt = map.value(QStringLiteral("st_ifmt"));
    bool ok = false;
    // ok is false for a missing or non-numeric value, and the size is then 0.
    const qint64 size = map.value(QStringLiteral("st_size")).toLongLong(&ok);
    info.size = ok ? size : 0;
    const auto mtime = map.constFind(QStringLiteral("st_mtime"));
    if (mtime != map.constEnd()) {
        // Nanoseconds, cut toward zero to milliseconds.
        const qint64 ms = mtime->toLongLong() / 1000000;
        // 1500000000123456789 ns become 1500000000123 ms. Without st_mtime in the answer, mtime
        // keeps its default.
        info.mtime = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    }
    return info;
}

} // namespace

_AfcFileInfo AfcClient::stat(const QString &path) const
{
    try {
        // Absent and failed look the same to the caller here; statThrow tells them apart.
        return readInfoThrow(sock, path);
    } catch (const std::exception &) {
        return _AfcFileInfo();
    }
}

_AfcFileInfo AfcClient::statThrow(const QString &path) const
{
    // Declared outside the try so that the check for a missing kind can follow it; thrown inside,
    // that error would be caught and wrapped a second time.
    _AfcFileInfo info;
    try {
        info = readInfoThrow(sock, path);
    } catch (const AfcStatusError &e) {
        // This handler has to stand before the one for std::exception, which would otherwise
        // report a missing path as a failure.
        if (isNotFound(e))
            return _AfcFileInfo();
        throw pathError("read the information of", path, e);
    } catch (const std::exception &e) {
        throw pathError("read the information of", path, e);
    }
    // Without a kind the answer would read as a missing path.
    if (!info.exists())
        throw pathError(
            "read the information of", path, std::runtime_error("The iPhone gave no kind for it."));
    return info;
}

QList<_AfcFileInfo> AfcClient::list(const QString &folder) const
{
    try {
        QList<_AfcFileInfo> result;
        for (const QString &path :
            entryPaths(folder, mobiledevice_afc_read_dir_throw(sock, folder))) {
            // An entry whose stat fails has no kind and is left out, as are links, so the result
            // can be shorter than the folder.
            const _AfcFileInfo info = stat(path);
            if (info.isFile() || info.isDir())
                result.append(info);
        }
        return result;
    } catch (const std::exception &) {
        return {};
    }
}

QList<_AfcFileInfo> AfcClient::listThrow(const QString &folder) const
{
    // Only the reading of names sits in the try: an error from statThrow already names its own
    // path and passes through unchanged.
    QStringList names;
    try {
        names = mobiledevice_afc_read_dir_throw(sock, folder);
    } catch (const AfcStatusError &e) {
        if (isNotFound(e))
            return {};
        throw pathError("list", folder, e);
    } catch (const std::exception &e) {
        throw pathError("list", folder, e);
    }
    QList<_AfcFileInfo> result;
    for (const QString &path : entryPaths(folder, names)) {
        // An entry that vanished since the names were read comes back empty and is skipped; any
        // other failure ends the whole listing.
        const _AfcFileInfo info = statThrow(path);
        if (info.isFile() || info.isDir())
            result.append(info);
    }
    return result;
}
