/*
 * Builds request packets for the phone's file service, sends them over a socket and turns each
 * reply into bytes, a handle, a count or an exception. Plain requests go through requestThrow,
 * which fills the header, sends, and lets mobiledevice_afc_recv_throw read header, then payload,
 * then judge the operation code. File reads, writes and locks build their own packets but share
 * the same checks. A reply must be read before the next request goes out, because replies are
 * paired with requests by order alone. The only mutable shared state is the time-out override.
 */
#include "afcprotocol.h"

#include "servicesocket.h"

#include <QtEndian>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace {

// Eight raw bytes without a closing NUL, so they are copied and compared by length, not as a
// string.
const char kMagic[8] = { 'C', 'F', 'A', '6', 'L', 'P', 'A', 'A' };
// 0 means no override; the value is atomic so that it can be changed while another thread waits on
// a socket.
std::atomic<int> g_timeoutOverride { 0 };

[[noreturn]] void throwText(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

[[noreturn]] void throwHeaderFailed()
{
    throwText(QStringLiteral("read AFC header failed."));
}

[[noreturn]] void throwDataFailed()
{
    throwText(QStringLiteral("read AFC file block data failed."));
}

// Bytes 01 02 alone give 513. The tolerance for short input lets the text for an unknown operation
// quote a parameter even when the payload is empty.
quint64 le64(const QByteArray &bytes, int offset = 0)
{
    // Missing bytes read as 0.
    char buffer[8] = {};
    // The test comes first because a negative difference cast to size_t would become a huge copy
    // length.
    if (bytes.size() > offset)
        std::memcpy(
            buffer, bytes.constData() + offset, size_t(qMin<qsizetype>(8, bytes.size() - offset)));
    return qFromLittleEndian<quint64>(buffer);
}

QByteArray le64Bytes(quint64 value)
{
    QByteArray b(8, '\0');
    qToLittleEndian<quint64>(value, b.data());
    return b;
}

// The closing NUL is part of the payload: "/a" becomes 3 bytes. It is also what separates the two
// paths of a rename.
QByteArray pathBytes(const QString &path)
{
    QByteArray b = path.toUtf8();
    b.append('\0');
    return b;
}

// Receives the header of a reply; returns the payload length it announces, checked.
quint64 readHeaderThrow(int sock, AfcHeader *header)
{
    char bytes[kAfcHeaderSize];
    if (mobiledevice_recv_bytes(sock, bytes, kAfcHeaderSize, afcTimeoutMs()) < kAfcHeaderSize)
        throwHeaderFailed();
    // The length test must precede the subtraction below: an entireLength of 39 would wrap round
    // to nearly 2^64 and be reported as a data failure instead of a header failure.
    if (!header->fromBytes(bytes) || header->entireLength < quint64(kAfcHeaderSize))
        throwHeaderFailed();
    const quint64 n = header->entireLength - quint64(kAfcHeaderSize);
    // Besides bounding the allocation, this limit (16,777,216) keeps the later casts of the length
    // to int exact.
    if (n > kAfcMaxReplyPayload)
        throwDataFailed();
    return n;
}

QByteArray readPayloadThrow(int sock, quint64 n)
{
    if (n == 0)
        return QByteArray();
    // The buffer may start unfilled because a short receive throws before anyone can see it.
    QByteArray payload(qsizetype(n), Qt::Uninitialized);
    if (mobiledevice_recv_bytes(sock, payload.data(), int(n), afcTimeoutMs()) < int(n))
        throwDataFailed();
    return payload;
}

// What a reply means, once its payload is in: see mobiledevice_afc_recv_throw.
QByteArray dispatchThrow(const AfcHeader &header, const QByteArray &payload, int *status)
{
    switch (header.operation) {
    case AFC_OP_DATA:
    case AFC_OP_FILE_OPEN_RESULT:
    case AFC_OP_FILE_TELL_RESULT:
        return payload;
    case AFC_OP_STATUS: {
        if (payload.size() < 8)
            throwDataFailed();
        const quint64 code = le64(payload);
        // A caller that passes status wants the code as a value, so a refusal does not throw here.
        if (status) {
            *status = int(quint32(code));
            return payload;
        }
        // The code travels in the exception as well as in the text, so a caller can compare it
        // with kAfcStatusObjectNotFound without parsing the message.
        if (code != 0)
            throw AfcStatusError(
                QStringLiteral("read AFC failed, received AFC_OP_STATUS, param1=%1.")
                    .arg(code)
                    .toStdString(),
                code);
        return payload;
    }
    default:
        throwText(QStringLiteral("read AFC failed, Unknown operation code received %1, param1=%2.")
                      .arg(QString::number(header.operation), QString::number(le64(payload))));
    }
}

// One request without data and its reply.
QByteArray requestThrow(int sock, int operation, const QByteArray &payload, int *status = nullptr)
{
    // The socket number doubles as the packet number, so requests on one connection all carry the
    // same one; the number in the reply is not compared.
    AfcHeader header(sock, operation);
    // Without trailing file data both lengths cover the whole packet: for the path "/a" they are
    // 40 + 3 = 43.
    header.thisLength = header.entireLength = quint64(kAfcHeaderSize + payload.size());
    mobiledevice_afc_send_throw(sock, &header, payload.constData(), int(payload.size()));
    AfcHeader reply;
    return mobiledevice_afc_recv_throw(sock, &reply, status);
}

// Empty pieces are kept: "a", NUL, NUL, "b", NUL gives "a", "" and "b". Callers have to expect
// them.
QStringList splitAtNul(const QByteArray &bytes)
{
    // Text after the last NUL is ignored.
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) == '\0') {
            pieces.append(QString::fromUtf8(bytes.constData() + start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

} // namespace

// Asked anew before each wait, so a changed override applies from the next send or receive on.
int afcTimeoutMs()
{
    const int o = g_timeoutOverride.load();
    return o > 0 ? o : kAfcTimeoutMs;
}

void setAfcTimeoutMsForTests(int ms)
{
    g_timeoutOverride.store(ms > 0 ? ms : 0);
}

AfcHeader::AfcHeader()
{
    std::memcpy(magic, kMagic, sizeof magic);
}

AfcHeader::AfcHeader(int packetNum, int operation)
    : AfcHeader()
{
    this->packetNum = packetNum == 0 ? quint64(0xFFFFFFFFu) : quint64(qint64(packetNum));
    this->operation = quint64(qint64(operation));
}

// The offsets must stay the mirror image of fromBytes; on the wire entireLength comes before
// thisLength.
QByteArray AfcHeader::toBytes() const
{
    QByteArray b(kAfcHeaderSize, '\0');
    std::memcpy(b.data(), magic, 8);
    qToLittleEndian<quint64>(entireLength, b.data() + 8);
    qToLittleEndian<quint64>(thisLength, b.data() + 16);
    qToLittleEndian<quint64>(packetNum, b.data() + 24);
    qToLittleEndian<quint64>(operation, b.data() + 32);
    return b;
}

// The fields are overwritten even when the magic is wrong, so the result has to be checked before
// they are used.
bool AfcHeader::fromBytes(const char *bytes)
{
    std::memcpy(magic, bytes, 8);
    entireLength = qFromLittleEndian<quint64>(bytes + 8);
    thisLength = qFromLittleEndian<quint64>(bytes + 16);
    packetNum = qFromLittleEndian<quint64>(bytes + 24);
    operation = qFromLittleEndian<quint64>(bytes + 32);
    return std::memcmp(magic, kMagic, 8) == 0;
}

int mobiledevice_afc_send_throw(int sock, AfcHeader *header, const char *payload, int length)
{
    // Header and payload leave in one buffer; the counts still tell which part fell short.
    QByteArray packet = header->toBytes();
    if (length > 0)
        packet.append(payload, length);
    const int sent
        = mobiledevice_send_bytes(sock, packet.constData(), int(packet.size()), afcTimeoutMs());
    // With 16 payload bytes, a result of 30 fails here as a header error, while 45 passes and
    // fails below, since 5 is not 16.
    if (sent < kAfcHeaderSize)
        throwText(QStringLiteral("send AFC header (%1) error.").arg(header->operation));
    // A negative length counts as 0, matching the append that was skipped for it above.
    if (sent - kAfcHeaderSize != qMax(length, 0))
        throwText(QStringLiteral("send AFC content (%1) error.").arg(header->operation));
    return sent - kAfcHeaderSize;
}

// The payload is taken off the socket before the reply is judged. After an AfcStatusError the
// connection therefore stands at a packet boundary and can carry the next request.
QByteArray mobiledevice_afc_recv_throw(int sock, AfcHeader *header, int *status)
{
    const quint64 n = readHeaderThrow(sock, header);
    return dispatchThrow(*header, readPayloadThrow(sock, n), status);
}

quint64 mobiledevice_afc_file_open_throw(int sock, const QString &path, int mode)
{
    // The mode takes the first 8 bytes, widened without sign, and the path follows. A success
    // status in place of an open result also yields handle 0, because its code is 0.
    const QByteArray reply
        = requestThrow(sock, AFC_OP_FILE_OPEN, le64Bytes(quint64(quint32(mode))) + pathBytes(path));
    // A reply shorter than a handle gives no handle.
    return reply.size() < 8 ? 0 : le64(reply);
}

void mobiledevice_afc_file_close_throw(int sock, quint64 handle)
{
    requestThrow(sock, AFC_OP_FILE_CLOSE, le64Bytes(handle));
}

// Keeps asking until length bytes are in or the phone has no more. For 100000 bytes the requests
// are 65536 and then 34464; a shorter answer only makes the next request ask for the rest. When a
// later request throws, the count read so far is lost to the caller.
int mobiledevice_afc_file_read_throw(int sock, quint64 handle, char *buffer, uint length)
{
    uint count = 0;
    while (count < length) {
        const uint want = qMin<uint>(length - count, kAfcReadChunk);
        char request[16];
        qToLittleEndian<quint64>(handle, request);
        qToLittleEndian<quint64>(want, request + 8);
        AfcHeader header(sock, AFC_OP_FILE_READ);
        header.thisLength = header.entireLength = quint64(kAfcHeaderSize + sizeof request);
        mobiledevice_afc_send_throw(sock, &header, request, int(sizeof request));

        AfcHeader reply;
        // Only the header is read here, not the whole reply, so that file data needs no
        // intermediate buffer.
        const quint64 n = readHeaderThrow(sock, &reply);
        if (reply.operation == AFC_OP_DATA || reply.operation == AFC_OP_FILE_TELL_RESULT) {
            // The data goes straight into the caller's buffer, never beyond what was asked for.
            if (n > want)
                throwDataFailed();
            if (n == 0)
                return int(count);
            if (mobiledevice_recv_bytes(sock, buffer + count, int(n), afcTimeoutMs()) < int(n))
                throwDataFailed();
            count += uint(n);
            continue;
        }
        // A non-zero status or an unknown operation throws from here, after its payload has been
        // consumed.
        dispatchThrow(reply, readPayloadThrow(sock, n), nullptr);
        // A status of success carries no file data: the file ends here.
        return int(count);
    }
    return int(count);
}

int mobiledevice_afc_file_write_throw(int sock, quint64 handle, const char *data, uint length)
{
    uint count = 0;
    const QByteArray handleBytes = le64Bytes(handle);
    while (count < length) {
        const uint chunk = qMin<uint>(length - count, kAfcWriteChunk);
        AfcHeader header(sock, AFC_OP_FILE_WRITE);
        // thisLength covers the header and the handle, entireLength the file data too. Writing
        // 40000 bytes makes two packets: 32768 bytes with an entireLength of 32816, then 7232 with
        // 7280; thisLength is 48 in both.
        header.thisLength = quint64(kAfcHeaderSize + 8);
        header.entireLength = quint64(kAfcHeaderSize + 8) + chunk;
        mobiledevice_afc_send_throw(sock, &header, handleBytes.constData(), 8);
        // The header announced the whole chunk: anything less breaks the connection.
        if (mobiledevice_send_bytes(sock, data + count, int(chunk), afcTimeoutMs()) != int(chunk))
            throwText(QStringLiteral("write AFC file error."));
        AfcHeader reply;
        // Each chunk is acknowledged before the next is sent; a refused one throws, so returning
        // at all means that length bytes were accepted.
        mobiledevice_afc_recv_throw(sock, &reply, nullptr);
        count += chunk;
    }
    return int(count);
}

// Unlike the other requests, this one hands the phone's status back as its result, so the caller
// must check for non-zero itself.
int mobiledevice_afc_file_lock_throw(int sock, quint64 handle, int operation)
{
    int status = 0;
    const QByteArray payload = le64Bytes(handle) + le64Bytes(quint64(quint32(operation)));
    AfcHeader header(sock, AFC_OP_FILE_LOCK);
    header.thisLength = header.entireLength = quint64(kAfcHeaderSize + payload.size());
    mobiledevice_afc_send_throw(sock, &header, payload.constData(), int(payload.size()));
    AfcHeader reply;
    mobiledevice_afc_recv_throw(sock, &reply, &status);
    return reply.operation == AFC_OP_STATUS ? status : 0;
}

void mobiledevice_afc_remove_path_throw(int sock, const QString &path)
{
    requestThrow(sock, AFC_OP_REMOVE_PATH, pathBytes(path));
}

// The old path must come first; "/a" and "/b" travel as 6 bytes.
void mobiledevice_afc_rename_path_throw(int sock, const QString &oldPath, const QString &newPath)
{
    requestThrow(sock, AFC_OP_RENAME_PATH, pathBytes(oldPath) + pathBytes(newPath));
}

void mobiledevice_afc_make_dir_throw(int sock, const QString &path)
{
    requestThrow(sock, AFC_OP_MAKE_DIR, pathBytes(path));
}

// Names are passed on unfiltered, in the order received.
QStringList mobiledevice_afc_read_dir_throw(int sock, const QString &path)
{
    return splitAtNul(requestThrow(sock, AFC_OP_READ_DIR, pathBytes(path)));
}

// Pieces alternate between key and value. An empty piece where a key is due is skipped, whereas an
// empty value is stored. So "k", "5", "", "m", "7" gives k=5 and m=7. A last key without a value
// is dropped, and a repeated key keeps its later value.
QMap<QString, QString> mobiledevice_afc_get_file_info_throw(int sock, const QString &path)
{
    QMap<QString, QString> info;
    QString key;
    bool haveKey = false;
    for (const QString &piece :
        splitAtNul(requestThrow(sock, AFC_OP_GET_FILE_INFO, pathBytes(path)))) {
        if (!haveKey) {
            key = piece;
            haveKey = !piece.isEmpty();
        } else {
            info.insert(key, piece);
            haveKey = false;
        }
    }
    return info;
}
