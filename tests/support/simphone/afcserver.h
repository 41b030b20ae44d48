#pragma once

// The phone's side of the file service (AFC) over a local folder, for the simulated phone and for
// tests and benchmarks that serve a bare socket pair. Plain C++, no Qt.
//
// Every request of the protocol is answered: listings (with "." and ".."), path information from
// lstat (kind, size, modification time in nanoseconds; links are "S_IFLNK"), make folder (with
// its parents), remove, rename, open (modes 1-6), read, write, close, lock. A missing path, a bad
// handle or an unknown operation gets a non-zero status. Phone paths never leave the root: ".."
// stops at it and files are opened without following a link.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

// What a server answers in place of the next reply to one operation. CloseAfter carries the
// request out and closes the connection without its reply.
struct AfcScriptedReply
{
    enum Kind { Normal, Raw, Stall, Close, CloseAfter };
    Kind kind = Normal;
    std::string bytes; // Raw: sent as they are instead of the reply
};

// Shared between a test and the servers of one phone: per-operation request counts and scripted
// replies. Thread-safe.
class AfcServerControl
{
public:
    void reset();
    int count(uint64_t operation);
    // Queued per operation: each request of that operation takes the next entry.
    void queueReply(uint64_t operation, const AfcScriptedReply &reply);

    // For the server: counts the request and takes its scripted reply (Normal when none).
    AfcScriptedReply take(uint64_t operation);

private:
    std::mutex m_mutex;
    std::map<uint64_t, int> m_counts;
    std::map<uint64_t, std::deque<AfcScriptedReply>> m_replies;
};

// One request as it arrived.
struct AfcRequest
{
    uint64_t operation = 0;
    std::string payload; // the header payload
    std::string data; // what followed the header payload (write data)
};

// Serves root on fd until the peer closes or a scripted Close, CloseAfter or Stall ends it;
// closes fd.
// control may be null. An empty root has no paths at all.
void afcserver_serve(int fd, const std::string &root, AfcServerControl *control);

// Building blocks for scripted peers. Each returns false when the connection ended.
bool afcserver_read_request(int fd, AfcRequest *request);
bool afcserver_send_reply(int fd, uint64_t operation, const std::string &payload);
bool afcserver_send_all(int fd, const char *data, size_t length);
bool afcserver_recv_all(int fd, char *data, size_t length);
// Reads and drops everything until the peer closes.
void afcserver_drain(int fd);
// A reply packet: header and payload, as afcserver_send_reply sends it.
std::string afcserver_packet(uint64_t operation, const std::string &payload);
