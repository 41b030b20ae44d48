#pragma once

#include <QByteArray>
#include <QString>
#include <QTime>
#include <atomic>
#include <functional>
#include <stdexcept>

class QIODevice;
class QAbstractSocket;

// The line protocol spoken with the companion app on the phone, over any QIODevice that can
// wait for data (in practice a connected QTcpSocket used by one thread).
//
// A line is a tag ("$ready:", "$hello:", "$bye:", "$error:", "$sucmd:", "$dload:", "$file:",
// "$block:"), a payload and a line feed; "." and the WiFi control line carry no tag. Lines are
// written as UTF-8 and read byte by byte as Latin-1, carriage returns dropped. A "$block:" line
// announces a raw block of that many bytes. Texts beyond ASCII travel as Base64 of UTF-8.
//
// The peer is not trusted: a line longer than MaxLineLength or a block larger than
// MaxBlockSize is refused, and a payload that would break its line is never sent.
//
// Waiting: every wait runs in short slices. A timeout of NoTimeLimit (-1) means the idle
// limit (idleLimit(), 120 s by default): the wait fails when that long passes without a byte
// going either way. Between slices the wait looks at the cancel flag of the calling thread's
// CancelScope and, when it is set, throws the integer -1 (the jobs' "cancelled" signal).
namespace simpleprotocol {

// A read, write or flush failed, timed out or the peer closed; or an empty line arrived.
class SocketDataTransferException : public std::runtime_error
{
public:
    explicit SocketDataTransferException(const QString &message);
};

// The peer sent "$error:"; the message is its text, decoded from Base64 and UTF-8.
class RemoteException : public std::runtime_error
{
public:
    explicit RemoteException(const QString &message);
};

// This side found the conversation wrong. Constructing it sends "$error:" with the Base64 of
// the message's UTF-8 bytes to peer (when peer is not null); when that send fails, the send's
// SocketDataTransferException is thrown in place of this one.
class LocalException : public std::runtime_error
{
public:
    LocalException(QIODevice *peer, const QString &message);
};

constexpr int NoTimeLimit = -1;
constexpr qint64 MaxLineLength = 64 * 1024;
constexpr qint64 MaxBlockSize = 64 * 1024 * 1024;
constexpr int DefaultIdleLimit = 120000;

// Makes `cancelled` the cancel flag seen by every wait of this thread while the scope lives
// (a job builds one at the start of run() with its reporter's flag). Scopes nest; the flag is
// not owned and must outlive the scope.
class CancelScope
{
public:
    explicit CancelScope(const std::atomic<bool> *cancelled);
    ~CancelScope();
    CancelScope(const CancelScope &) = delete;
    CancelScope &operator=(const CancelScope &) = delete;

private:
    const std::atomic<bool> *m_previous;
};

// Throws the integer -1 when the current thread's cancel flag is set.
void checkCancel();

// The idle limit in ms used for NoTimeLimit; process-wide. setIdleLimit returns the old value
// (tests shorten it).
int idleLimit();
int setIdleLimit(int ms);

// Waits, sliced and cancel-aware, until socket is connected; false when it is not within
// timeout ms (NoTimeLimit: the idle limit) or the connection failed. The caller has called
// connectToHost.
bool waitForConnected(QAbstractSocket *socket, int timeout);

// Sleeps ms in slices; throws the integer -1 when the thread's cancel flag becomes set.
void sleepThrow(int ms);

// The port of a new session URL: (minute mod 4 + 1) * 10000 + second * 100 + counter, local
// time, with a process-wide counter running 1..99 (never 100). Thread-safe. When a provider is
// installed (setSessionPortProvider), it answers instead.
int newSessionPort();
// The formula at a given time, advancing the same counter.
int newSessionPortAt(const QTime &now);
// Test seams: the counter's next value (1..99 expected), and a provider replacing the formula
// (an empty function restores it). Both return what was there before.
int setSessionPortCounter(int value);
std::function<int()> setSessionPortProvider(std::function<int()> provider);

// One line without its line feed; carriage returns are dropped, bytes become Latin-1
// characters. Throws SocketDataTransferException (also for a line over MaxLineLength).
QString readLineThrow(QIODevice *device, int timeout);

// Writes all length bytes (nothing, and no flush, when length <= 0); with flush, waits until
// the device has handed every buffered byte on. Throws SocketDataTransferException.
void writeThrow(QIODevice *device, const char *data, qint64 length, bool flush, int timeout);
// writeThrow of text's UTF-8 bytes.
void writeStringThrow(QIODevice *device, const QString &text, bool flush, int timeout);
// Reads exactly length bytes into buffer (nothing when length <= 0). Throws
// SocketDataTransferException.
void readFullyThrow(QIODevice *device, char *buffer, qint64 length, int timeout);

// One line: empty -> SocketDataTransferException "Null command."; beginning with "$error:" ->
// RemoteException; otherwise the whole line, tag included.
QString readCommandThrow(QIODevice *device, int timeout);
// Writes tag + payload + "\n" as UTF-8. A tag or payload holding CR, LF or NUL is refused
// with LocalException before anything of the line is written.
void sendCommandThrow(
    QIODevice *device, const QString &tag, const QString &payload, bool flush, int timeout);
// readCommandThrow; the line must begin with tag, else LocalException "invalid feedback [%1],
// must be [%2]" (line, tag), which the peer is told as well. Returns the whole line.
QString expectCommandThrow(QIODevice *device, const QString &tag, int timeout);

// The byte count of a "$block:" line (the rest after the tag, in decimal). A count that is not
// a number, is negative or exceeds MaxBlockSize raises LocalException "invalid block size
// [%1]" with the line, which the peer is told.
qint64 blockSizeThrow(QIODevice *peer, const QString &blockLine);
// Reads the raw block that blockLine announces into buffer, which grows to the largest block
// and never shrinks; returns the block's size.
qint64 readBlockThrow(QIODevice *device, const QString &blockLine, QByteArray &buffer, int timeout);

} // namespace simpleprotocol
