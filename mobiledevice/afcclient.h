#pragma once

#include "devicenotify.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The object layer of the phone's file service: one connection (AfcClient), one open file of it
// (AfcFile) and the information of one phone path (_AfcFileInfo). These never throw, except
// AfcClient::startThrow, statThrow and listThrow: a failure answers false, -1, the empty record
// or the empty list. Where a missing path and a failure must not be taken for each other, the
// caller uses statThrow and listThrow.

// The information of one phone path, as the phone reported it.
class _AfcFileInfo
{
public:
    // The empty record: no path, no kind.
    _AfcFileInfo();
    // path set, kind empty, null date.
    explicit _AfcFileInfo(const QString &path);

    // The information was read (the kind is not empty).
    bool exists() const { return !ifmt.isEmpty(); }
    // The kind is "S_IFREG" / "S_IFDIR", any case.
    bool isFile() const;
    bool isDir() const;

    QString path;
    qint64 size = 0;
    QDateTime mtime; // milliseconds since the epoch, UTC; null when the phone gave none
    QString ifmt;
};

// One open phone file of an AfcClient. It does not own the connection and must not outlive it.
class AfcFile
{
public:
    AfcFile();
    // Closes the file.
    ~AfcFile();
    AfcFile(const AfcFile &) = delete;
    AfcFile &operator=(const AfcFile &) = delete;

    // Sends the close request when the file is open (a failure is ignored); the handle is 0
    // afterwards in every case.
    void close();
    // Up to length bytes; fewer at the end of the file, 0 at its end, -1 on failure.
    int read(char *buffer, int length);
    // The bytes written (length), or -1 on failure.
    int write(const char *data, int length);

    int sock;
    quint64 handle; // 0: closed
};

// One connection to the phone's file service or to an app's container. Owns its socket.
class AfcClient
{
public:
    // Keeps the handle; nothing touches the phone.
    explicit AfcClient(AMDeviceRef device);
    // Closes the connection.
    ~AfcClient();
    AfcClient(const AfcClient &) = delete;
    AfcClient &operator=(const AfcClient &) = delete;

    // Opens the connection: the file service for an empty appId, else the app's container
    // through house_arrest. A connection already open is closed first. Throws std::runtime_error;
    // the socket stays set when the service started and the container was refused afterwards.
    void startThrow(const QString &appId);
    // Closes the connection; the close call's result, 0 when nothing was open.
    int close();

    bool mkdir(const QString &path);
    bool remove(const QString &path);
    bool rename(const QString &oldPath, const QString &newPath);
    // Opens path with mode into file (which must be closed); false on failure or handle 0.
    bool open(const QString &path, int mode, AfcFile *file);
    bool openRead(const QString &path, AfcFile *file);
    bool openWrite(const QString &path, AfcFile *file);
    // The information of path; the empty record when it cannot be read (also for a missing path).
    _AfcFileInfo stat(const QString &path) const;
    // The information of path; the empty record only when the phone answers that it has no such
    // path. Any other failure, and information without a kind, throws std::runtime_error "can
    // not read the information of <path>. <reason>".
    _AfcFileInfo statThrow(const QString &path) const;
    // The regular files and folders directly inside folder, with full paths, in the phone's
    // order; an empty list on any failure. ".", "..", empty names and names holding "/" are
    // left out, and so are other kinds and entries whose information cannot be read.
    QList<_AfcFileInfo> list(const QString &folder) const;
    // As list, but only a folder the phone does not have answers the empty list, and only an
    // entry gone between the listing and its information is left out; any other failure throws
    // std::runtime_error ("can not list <folder>. <reason>", or the text of statThrow).
    QList<_AfcFileInfo> listThrow(const QString &folder) const;

    AMDeviceRef device;
    int sock; // 0: closed
};
