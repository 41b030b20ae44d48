#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The phone's end of one service connection, following a script: for edge cases and hostile
// replies that the simulated phone's own servers never send. Steps run in order on a thread;
// when the script ends (or an expected frame does not arrive) the peer closes its end.
//
// It runs on a bare socket pair (startOnSocketPair) or as a service of the simulated phone:
// simphone_set_device_service(device, name, ScriptedPeer::serve, &peer). Set up the whole script
// before it starts; the peer must outlive the connection (the destructor waits for its thread).
class ScriptedPeer
{
public:
    // One frame the peer received.
    struct Frame
    {
        QByteArray body;
        bool binary = false; // a binary property list
        QByteArray xml; // the body as an XML property list; empty when it is no property list
    };

    ScriptedPeer() = default;
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    // An XML property list document around the given plist element(s).
    static QByteArray plist(const QByteArray &element);

    // Reads one frame (waiting up to timeoutMs) and records it; a missing frame ends the script
    // with a failure.
    ScriptedPeer &expect(int timeoutMs = 5000);
    // Sends a property list (given as XML text) framed, as XML or converted to binary.
    ScriptedPeer &sendXml(const QByteArray &xml);
    ScriptedPeer &sendBinary(const QByteArray &xml);
    // Sends body framed as it is (need not be a property list), or bytes without any framing.
    ScriptedPeer &sendFrame(const QByteArray &body);
    ScriptedPeer &sendRaw(const QByteArray &bytes);
    // Sends a big-endian length and no body.
    ScriptedPeer &sendLengthOnly(quint32 length);
    ScriptedPeer &pause(int ms);
    // Records every frame until the other end closes (at most timeoutMs).
    ScriptedPeer &drain(int timeoutMs = 5000);
    // Closes the peer's end now; later steps are skipped.
    ScriptedPeer &close();

    // Runs the script on a new socket pair and returns the other end (owned by the caller).
    int startOnSocketPair();
    // A simulated-phone service server (simphone_service_fn) running the script of peer on fd.
    static void serve(void *device, int fd, void *peer);

    // Waits until the script has ended; false on time-out.
    bool waitDone(int timeoutMs = 5000);
    QList<Frame> frames() const;
    // Why the script stopped early ("" when it ran to its end).
    QString failure() const;

private:
    using Step = std::function<bool(int fd)>; // false ends the script
    void run(int fd);
    void record(const QByteArray &body);
    void fail(const QString &why);

    std::vector<Step> m_steps;
    mutable std::mutex m_mutex;
    std::condition_variable m_doneChanged;
    bool m_done = false;
    std::atomic<bool> m_started { false };
    QList<Frame> m_frames;
    QString m_failure;
    std::thread m_thread;
};
