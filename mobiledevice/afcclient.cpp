#include "afcclient.h"

#include "afcprotocol.h"
#include "servicesocket.h"

#include <exception>

_AfcFileInfo::_AfcFileInfo() = default;

_AfcFileInfo::_AfcFileInfo(const QString &path)
    : path(path)
{
}

bool _AfcFileInfo::isFile() const
{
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
    if (handle != 0) {
        try {
            mobiledevice_afc_file_close_throw(sock, handle);
        } catch (const std::exception &) {
        }
    }
    handle = 0;
}

int AfcFile::read(char *buffer, int length)
{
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
    if (handle == 0)
        return false;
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

_AfcFileInfo AfcClient::stat(const QString &path) const
{
    try {
        const QMap<QString, QString> map = mobiledevice_afc_get_file_info_throw(sock, path);
        _AfcFileInfo info(path);
        info.ifmt = map.value(QStringLiteral("st_ifmt"));
        bool ok = false;
        const qint64 size = map.value(QStringLiteral("st_size")).toLongLong(&ok);
        info.size = ok ? size : 0;
        const auto mtime = map.constFind(QStringLiteral("st_mtime"));
        if (mtime != map.constEnd()) {
            // Nanoseconds, cut toward zero to milliseconds.
            const qint64 ms = mtime->toLongLong() / 1000000;
            info.mtime = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
        }
        return info;
    } catch (const std::exception &) {
        return _AfcFileInfo();
    }
}

QList<_AfcFileInfo> AfcClient::list(const QString &folder) const
{
    try {
        const QStringList names = mobiledevice_afc_read_dir_throw(sock, folder);
        QList<_AfcFileInfo> result;
        const QString prefix
            = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        for (const QString &name : names) {
            // An empty name would be the folder itself, a name with "/" another folder.
            if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
                || name.contains(QLatin1Char('/')))
                continue;
            const _AfcFileInfo info = stat(prefix + name);
            if (info.isFile() || info.isDir())
                result.append(info);
        }
        return result;
    } catch (const std::exception &) {
        return {};
    }
}
