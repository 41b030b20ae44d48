/*
 * Plays one end of a connection from a script. The builder methods queue steps, and run() then
 * executes them in order on one descriptor until a step returns false, closes the descriptor and
 * marks the peer done. Frames are a four-byte big-endian length and a body; received ones are
 * recorded, and an unmet expectation leaves a failure text, both under the mutex so that the test
 * thread can read them meanwhile. The step list itself is read without the lock, so the script
 * must be complete before the peer starts.
 */
#include "scriptedpeer.h"

#include <QtEndian>
#include <cerrno>
#include <chrono>
#include <plist/plist.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr quint32 kMaxFrame = 32u * 1024u * 1024u;

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
// connection into an error instead of a SIGPIPE that would end the test process.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n
            = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Reads exactly length bytes before the deadline; false on time-out, close or error.
bool readAll(int fd, char *data, size_t length, std::chrono::steady_clock::time_point deadline)
{
    size_t got = 0;
    while (got < length) {
        // Worked out again on each round, so bytes that trickle in do not extend the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return false;
        pollfd p { fd, POLLIN, 0 };
        const int ready = ::poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t n = ::recv(fd, data + got, length - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

// TimedOut also stands for a frame that breaks off or announces more than kMaxFrame.
enum class ReadResult { Frame, Closed, TimedOut };

ReadResult readFrame(int fd, int timeoutMs, QByteArray *body)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char head[4];
    // A close before any byte of the length is a clean end, not a broken frame.
    pollfd p { fd, POLLIN, 0 };
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready <= 0)
        return ReadResult::TimedOut;
    // Peeking leaves the byte in the stream, so readAll still gets the whole length.
    char probe;
    if (::recv(fd, &probe, 1, MSG_PEEK) <= 0)
        return ReadResult::Closed;
    if (!readAll(fd, head, 4, deadline))
        return ReadResult::TimedOut;
    const quint32 length = qFromBigEndian<quint32>(head);
    if (length > kMaxFrame)
        return ReadResult::TimedOut;
    // A length of 0 is a valid frame with an empty body, and nothing more is read for it.
    body->resize(qsizetype(length));
    if (length && !readAll(fd, body->data(), length, deadline))
        return ReadResult::TimedOut;
    return ReadResult::Frame;
}

QByteArray frameOf(const QByteArray &body)
{
    // A body of 5 bytes gets the head 00 00 00 05.
    QByteArray head(4, '\0');
    qToBigEndian<quint32>(quint32(body.size()), head.data());
    return head + body;
}

// A property list (XML or binary) written again as binary or XML; empty when it does not parse.
QByteArray convertPlist(const QByteArray &bytes, bool binary)
{
    if (bytes.isEmpty())
        return QByteArray();
    plist_t node = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &node);
    if (!node)
        return QByteArray();
    char *data = nullptr;
    uint32_t length = 0;
    if (binary)
        plist_to_bin(node, &data, &length);
    else
        plist_to_xml(node, &data, &length);
    plist_free(node);
    // Copies the bytes, because the library's buffer is freed next.
    const QByteArray converted(data, qsizetype(length));
    if (binary)
        plist_to_bin_free(data);
    else
        plist_to_xml_free(data);
    return converted;
}

} // namespace

ScriptedPeer::~ScriptedPeer()
{
    // A peer run through serve has no thread here to join, so the destructor waits for the
    // script's end instead.
    if (m_started)
        waitDone(10000);
    if (m_thread.joinable())
        m_thread.join();
}

QByteArray ScriptedPeer::plist(const QByteArray &element)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD "
           "PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">"
        + element + "</plist>\n";
}

ScriptedPeer &ScriptedPeer::expect(int timeoutMs)
{
    // The step captures this, so the peer must outlive its run.
    m_steps.push_back([this, timeoutMs](int fd) {
        QByteArray body;
        switch (readFrame(fd, timeoutMs, &body)) {
        case ReadResult::Frame:
            record(body);
            return true;
        case ReadResult::Closed:
            fail(QStringLiteral("expected a frame, the other end closed"));
            return false;
        case ReadResult::TimedOut:
            break;
        }
        fail(QStringLiteral("expected a frame, none came whole within %1 ms").arg(timeoutMs));
        return false;
    });
    return *this;
}

ScriptedPeer &ScriptedPeer::sendXml(const QByteArray &xml)
{
    // The text is sent as given and not parsed, so a damaged property list can be sent too.
    return sendFrame(xml);
}

ScriptedPeer &ScriptedPeer::sendBinary(const QByteArray &xml)
{
    // Converted while the script is being built, so bad XML shows up in the test's own thread.
    const QByteArray binary = convertPlist(xml, true);
    Q_ASSERT_X(!binary.isEmpty(), "ScriptedPeer::sendBinary", "not an XML property list");
    return sendFrame(binary);
}

ScriptedPeer &ScriptedPeer::sendFrame(const QByteArray &body)
{
    return sendRaw(frameOf(body));
}

ScriptedPeer &ScriptedPeer::sendRaw(const QByteArray &bytes)
{
    m_steps.push_back([bytes](int fd) {
        // The result is dropped: if the other end has already closed, the script goes on and no
        // failure is noted.
        writeAll(fd, bytes);
        return true;
    });
    return *this;
}

ScriptedPeer &ScriptedPeer::sendLengthOnly(quint32 length)
{
    QByteArray head(4, '\0');
    qToBigEndian<quint32>(length, head.data());
    return sendRaw(head);
}

ScriptedPeer &ScriptedPeer::pause(int ms)
{
    m_steps.push_back([ms](int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    });
    return *this;
}

// Records frames until the other end closes. The time limit covers the whole step, not each frame.
ScriptedPeer &ScriptedPeer::drain(int timeoutMs)
{
    m_steps.push_back([this, timeoutMs](int fd) {
        const auto deadline
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now())
                                  .count();
            QByteArray body;
            // A negative time-out would make poll wait without end, so a spent deadline is handled
            // here.
            const ReadResult r = left > 0 ? readFrame(fd, int(left), &body) : ReadResult::TimedOut;
            if (r == ReadResult::Closed)
                return true;
            if (r == ReadResult::TimedOut) {
                fail(QStringLiteral("the other end did not close within %1 ms").arg(timeoutMs));
                return false;
            }
            record(body);
        }
    });
    return *this;
}

ScriptedPeer &ScriptedPeer::close()
{
    // Ends the script without a failure; run() closes the descriptor, and steps queued after this
    // one are not executed.
    m_steps.push_back([](int) { return false; });
    return *this;
}

int ScriptedPeer::startOnSocketPair()
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    // Set here as well as in run(), because the destructor may come before the new thread gets
    // that far.
    m_started = true;
    m_thread = std::thread([this, fd = sv[1]] { run(fd); });
    // The caller owns this end and must close it; the peer closes the other.
    return sv[0];
}

void ScriptedPeer::serve(void *, int fd, void *peer)
{
    // Runs the script on the calling thread and returns when it has ended. The last argument must
    // point to the ScriptedPeer.
    static_cast<ScriptedPeer *>(peer)->run(fd);
}

void ScriptedPeer::run(int fd)
{
    m_started = true;
    for (const Step &step : m_steps)
        if (!step(fd))
            break;
    ::close(fd);
    // The descriptor is closed before done is set. Notifying under the lock keeps a waiter from
    // returning and destroying the peer before notify_all has finished.
    std::lock_guard lock(m_mutex);
    m_done = true;
    m_doneChanged.notify_all();
}

bool ScriptedPeer::waitDone(int timeoutMs)
{
    // True means that the script has ended, not that it went well; failure() tells that.
    std::unique_lock lock(m_mutex);
    return m_doneChanged.wait_for(
        lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done; });
}

QList<ScriptedPeer::Frame> ScriptedPeer::frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

QString ScriptedPeer::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void ScriptedPeer::record(const QByteArray &body)
{
    Frame frame;
    frame.body = body;
    frame.binary = body.size() >= 8 && plist_is_binary(body.constData(), uint32_t(body.size()));
    // Empty when the body is not a property list; the raw bytes are kept in body either way.
    frame.xml = convertPlist(body, false);
    std::lock_guard lock(m_mutex);
    m_frames.append(frame);
}

void ScriptedPeer::fail(const QString &why)
{
    std::lock_guard lock(m_mutex);
    // The steps that call this return false afterwards, so a run leaves at most one failure.
    m_failure = why;
}
