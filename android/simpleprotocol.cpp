#include "simpleprotocol.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <utility>

namespace simpleprotocol {

namespace {

// Short enough that a cancel is seen well within a second, long enough not to spin.
constexpr int SliceMs = 50;

thread_local const std::atomic<bool> *t_cancelled = nullptr;
std::atomic<int> g_idleLimit { DefaultIdleLimit };

QMutex g_portMutex;
int g_portCounter = 1;
std::function<int()> g_portProvider;

std::string utf8(const QString &text)
{
    return text.toUtf8().toStdString();
}

int limitOf(int timeout)
{
    return timeout >= 0 ? timeout : idleLimit();
}

QAbstractSocket *socketOf(QIODevice *device)
{
    return qobject_cast<QAbstractSocket *>(device);
}

// A failed slice of a socket wait that only ran out of time, on a socket still connected:
// the wait goes on with the next slice.
bool onlySliceTimedOut(QIODevice *device)
{
    QAbstractSocket *socket = socketOf(device);
    return socket && socket->error() == QAbstractSocket::SocketTimeoutError
        && socket->state() == QAbstractSocket::ConnectedState;
}

[[noreturn]] void throwTimedOut(QIODevice *device)
{
    QAbstractSocket *socket = socketOf(device);
    if (socket && socket->error() == QAbstractSocket::SocketTimeoutError)
        throw SocketDataTransferException(socket->errorString());
    throw SocketDataTransferException(QStringLiteral("Socket operation timed out"));
}

// Waits in slices until `ready` (given the slice's length) reports progress; between slices it
// sees the job's cancel. Throws when the device fails or when the limit passes without progress.
template <typename Ready> void waitSlicedThrow(QIODevice *device, int timeout, Ready ready)
{
    const int limit = limitOf(timeout);
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        checkCancel();
        const qint64 left = limit - timer.elapsed();
        if (left <= 0)
            throwTimedOut(device);
        if (ready(int(qMin<qint64>(left, SliceMs))))
            return;
        if (!onlySliceTimedOut(device))
            throw SocketDataTransferException(device->errorString());
    }
}

// Returns once the device has something new to read.
void waitReadableThrow(QIODevice *device, int timeout)
{
    waitSlicedThrow(device, timeout,
        [device](int ms) { return device->waitForReadyRead(ms) || device->bytesAvailable() > 0; });
}

// Returns once the device has handed some buffered bytes on.
void waitWrittenThrow(QIODevice *device, int timeout)
{
    waitSlicedThrow(device, timeout, [device](int ms) { return device->waitForBytesWritten(ms); });
}

// Waits until nothing is left in the device's write buffer. flush() itself returning false
// only says that nothing could be written just now (an empty buffer included).
void flushThrow(QIODevice *device, int timeout)
{
    if (QAbstractSocket *socket = socketOf(device))
        socket->flush();
    while (device->bytesToWrite() > 0)
        waitWrittenThrow(device, timeout);
}

} // namespace

SocketDataTransferException::SocketDataTransferException(const QString &message)
    : std::runtime_error(utf8(message))
{
}

RemoteException::RemoteException(const QString &message)
    : std::runtime_error(utf8(message))
{
}

LocalException::LocalException(QIODevice *peer, const QString &message)
    : std::runtime_error(utf8(message))
{
    if (peer) {
        sendCommandThrow(peer, QStringLiteral("$error:"),
            QString::fromLatin1(message.toUtf8().toBase64()), true, NoTimeLimit);
    }
}

CancelScope::CancelScope(const std::atomic<bool> *cancelled)
    : m_previous(t_cancelled)
{
    t_cancelled = cancelled;
}

CancelScope::~CancelScope()
{
    t_cancelled = m_previous;
}

void checkCancel()
{
    if (t_cancelled && t_cancelled->load())
        throw -1;
}

int idleLimit()
{
    return g_idleLimit.load();
}

int setIdleLimit(int ms)
{
    return g_idleLimit.exchange(ms);
}

bool waitForConnected(QAbstractSocket *socket, int timeout)
{
    // QAbstractSocket::waitForConnected gives up the connection attempt when it times out, so
    // it cannot be sliced; a local event loop woken by the socket or a short timer can.
    const int limit = limitOf(timeout);
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(SliceMs);
    QObject::connect(&tick, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::stateChanged, &loop, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    tick.start();
    for (;;) {
        const auto state = socket->state();
        if (state == QAbstractSocket::ConnectedState)
            return true;
        if (state != QAbstractSocket::HostLookupState && state != QAbstractSocket::ConnectingState)
            return false;
        if (t_cancelled && t_cancelled->load()) {
            socket->abort();
            throw -1;
        }
        if (timer.elapsed() >= limit) {
            socket->abort();
            return false;
        }
        loop.exec();
    }
}

void sleepThrow(int ms)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        checkCancel();
        const qint64 left = ms - timer.elapsed();
        if (left <= 0)
            return;
        QThread::msleep(qMin<qint64>(left, SliceMs));
    }
}

int newSessionPort()
{
    std::function<int()> provider;
    {
        QMutexLocker lock(&g_portMutex);
        provider = g_portProvider;
    }
    if (provider)
        return provider();
    return newSessionPortAt(QTime::currentTime());
}

int newSessionPortAt(const QTime &now)
{
    QMutexLocker lock(&g_portMutex);
    if (g_portCounter % 100 == 0)
        g_portCounter = 1;
    const int port = (now.minute() % 4 + 1) * 10000 + now.second() * 100 + g_portCounter;
    ++g_portCounter;
    return port;
}

int setSessionPortCounter(int value)
{
    QMutexLocker lock(&g_portMutex);
    return std::exchange(g_portCounter, value);
}

std::function<int()> setSessionPortProvider(std::function<int()> provider)
{
    QMutexLocker lock(&g_portMutex);
    return std::exchange(g_portProvider, std::move(provider));
}

QString readLineThrow(QIODevice *device, int timeout)
{
    QByteArray bytes;
    qint64 seen = 0;
    for (;;) {
        char c;
        if (device->getChar(&c)) {
            if (c == '\n')
                return QString::fromLatin1(bytes);
            if (++seen > MaxLineLength)
                throw SocketDataTransferException(QStringLiteral("Line too long."));
            if (c != '\r')
                bytes.append(c);
            continue;
        }
        waitReadableThrow(device, timeout);
    }
}

void writeThrow(QIODevice *device, const char *data, qint64 length, bool flush, int timeout)
{
    if (length <= 0)
        return;
    qint64 done = 0;
    while (done < length) {
        const qint64 n = device->write(data + done, length - done);
        if (n < 0)
            throw SocketDataTransferException(device->errorString());
        if (n == 0)
            waitWrittenThrow(device, timeout);
        done += n;
    }
    if (flush)
        flushThrow(device, timeout);
}

void writeStringThrow(QIODevice *device, const QString &text, bool flush, int timeout)
{
    const QByteArray bytes = text.toUtf8();
    writeThrow(device, bytes.constData(), bytes.size(), flush, timeout);
}

void readFullyThrow(QIODevice *device, char *buffer, qint64 length, int timeout)
{
    qint64 done = 0;
    while (done < length) {
        const qint64 n = device->read(buffer + done, length - done);
        if (n < 0)
            throw SocketDataTransferException(device->errorString());
        if (n == 0)
            waitReadableThrow(device, timeout);
        done += n;
    }
}

QString readCommandThrow(QIODevice *device, int timeout)
{
    const QString line = readLineThrow(device, timeout);
    if (line.isEmpty())
        throw SocketDataTransferException(QStringLiteral("Null command."));
    static const QString errorTag = QStringLiteral("$error:");
    if (line.startsWith(errorTag)) {
        const QByteArray text = QByteArray::fromBase64(line.mid(errorTag.size()).toLatin1());
        throw RemoteException(QString::fromUtf8(text));
    }
    return line;
}

void sendCommandThrow(
    QIODevice *device, const QString &tag, const QString &payload, bool flush, int timeout)
{
    const QString line = tag + payload;
    // A line break inside a payload would end the line early and let the rest of it (a phone
    // path, say) pass as a second command of its own.
    for (const QChar c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0)) {
            throw LocalException(
                device, QStringLiteral("refused to send a line holding a line break or NUL."));
        }
    }
    writeStringThrow(device, line + QLatin1Char('\n'), flush, timeout);
}

QString expectCommandThrow(QIODevice *device, const QString &tag, int timeout)
{
    const QString line = readCommandThrow(device, timeout);
    if (!line.startsWith(tag))
        throw LocalException(
            device, QStringLiteral("invalid feedback [%1], must be [%2]").arg(line, tag));
    return line;
}

qint64 blockSizeThrow(QIODevice *peer, const QString &blockLine)
{
    static const QString blockTag = QStringLiteral("$block:");
    bool ok = false;
    const qint64 size
        = blockLine.startsWith(blockTag) ? blockLine.mid(blockTag.size()).toLongLong(&ok) : 0;
    if (!ok || size < 0 || size > MaxBlockSize)
        throw LocalException(peer, QStringLiteral("invalid block size [%1]").arg(blockLine));
    return size;
}

qint64 readBlockThrow(QIODevice *device, const QString &blockLine, QByteArray &buffer, int timeout)
{
    const qint64 size = blockSizeThrow(device, blockLine);
    if (buffer.size() < size)
        buffer.resize(size);
    readFullyThrow(device, buffer.data(), size, timeout);
    return size;
}

} // namespace simpleprotocol
