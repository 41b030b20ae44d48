#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <stdexcept>

// The wire and request layers of the phone's file service (AFC): 40-byte little-endian packet
// headers, one request and one reply at a time on a service socket. Every function throws
// std::runtime_error with one of the texts below; nothing resynchronises a connection after a
// packet failed half-way.

enum AfcOperation : quint64 {
    AFC_OP_STATUS = 1,
    AFC_OP_DATA = 2,
    AFC_OP_READ_DIR = 3,
    AFC_OP_REMOVE_PATH = 8,
    AFC_OP_MAKE_DIR = 9,
    AFC_OP_GET_FILE_INFO = 10,
    AFC_OP_FILE_OPEN = 13,
    AFC_OP_FILE_OPEN_RESULT = 14,
    AFC_OP_FILE_READ = 15,
    AFC_OP_FILE_WRITE = 16,
    AFC_OP_FILE_TELL_RESULT = 19,
    AFC_OP_FILE_CLOSE = 20,
    AFC_OP_RENAME_PATH = 24,
    AFC_OP_FILE_LOCK = 27,
};

constexpr int kAfcHeaderSize = 40;
// The most a read request asks for, and the most a write packet carries.
constexpr int kAfcReadChunk = 65536;
constexpr int kAfcWriteChunk = 32768;
// The longest reply payload accepted; a longer announcement fails before anything is allocated.
constexpr quint64 kAfcMaxReplyPayload = 16u * 1024u * 1024u;
// File open modes.
constexpr int kAfcModeRead = 1;
constexpr int kAfcModeWrite = 3;
// The phone's status for a path it does not have: the only failure that means "absent".
constexpr quint64 kAfcStatusObjectNotFound = 8;

// A request the phone answered with a non-zero status (the text names the status as well).
class AfcStatusError : public std::runtime_error
{
public:
    AfcStatusError(const std::string &what, quint64 status)
        : std::runtime_error(what)
        , status(status)
    {
    }
    quint64 status;
};

// The packet header as it travels (every field little-endian on the wire; the struct holds host
// values and is encoded by toBytes).
struct AfcHeader
{
    AfcHeader();
    // The magic, packetNum sign-extended (0 is written as 0xFFFFFFFF), the operation
    // sign-extended; the lengths are left 0 for the request to fill.
    AfcHeader(int packetNum, int operation);

    QByteArray toBytes() const;
    // Reads the 40 bytes of a reply header; false when the magic is wrong.
    bool fromBytes(const char *bytes);

    char magic[8];
    quint64 entireLength = 0;
    quint64 thisLength = 0;
    quint64 packetNum = 0;
    quint64 operation = 0;
};

// Sends one packet: the header with its lengths filled, then length payload bytes. Returns the
// payload bytes sent. "send AFC header (op) error." / "send AFC content (op) error.".
int mobiledevice_afc_send_throw(int sock, AfcHeader *header, const char *payload, int length);

// Reads one reply into *header and returns its bytes after the header. Refuses a wrong magic or
// an entireLength below 40 ("read AFC header failed."), a payload above kAfcMaxReplyPayload or a
// short one ("read AFC file block data failed."). A status reply: with status, its low 32 bits
// are stored and the bytes returned; without, a non-zero status throws AfcStatusError "read AFC
// failed, received AFC_OP_STATUS, param1=N.". A status shorter than 8 bytes fails as a short
// payload.
// Other operations than data, open result and tell result throw "read AFC failed, Unknown
// operation code received N, param1=M.".
QByteArray mobiledevice_afc_recv_throw(int sock, AfcHeader *header, int *status);

quint64 mobiledevice_afc_file_open_throw(int sock, const QString &path, int mode);
void mobiledevice_afc_file_close_throw(int sock, quint64 handle);
// Reads up to length bytes in requests of at most 64 KiB; stops early at an empty data reply.
// A data reply longer than the bytes still wanted fails as "read AFC file block data failed.".
int mobiledevice_afc_file_read_throw(int sock, quint64 handle, char *buffer, uint length);
// Writes in packets of at most 32 KiB; a chunk that does not go out whole throws "write AFC
// file error.".
int mobiledevice_afc_file_write_throw(int sock, quint64 handle, const char *data, uint length);
int mobiledevice_afc_file_lock_throw(int sock, quint64 handle, int operation);
void mobiledevice_afc_remove_path_throw(int sock, const QString &path);
void mobiledevice_afc_rename_path_throw(int sock, const QString &oldPath, const QString &newPath);
void mobiledevice_afc_make_dir_throw(int sock, const QString &path);
QStringList mobiledevice_afc_read_dir_throw(int sock, const QString &path);
QMap<QString, QString> mobiledevice_afc_get_file_info_throw(int sock, const QString &path);

// The time-out of every wait of this layer (60 s), and its test seam (0 restores it).
constexpr int kAfcTimeoutMs = 60000;
int afcTimeoutMs();
void setAfcTimeoutMsForTests(int ms);
