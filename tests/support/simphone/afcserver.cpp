/*
 * Serves a local folder over a socket with AFC's binary packets. afcserver_serve reads one request
 * at a time, lets AfcServerControl count it and perhaps script the outcome, and otherwise hands it
 * to a Session, which turns the phone path into a local one, does the file work and replies with
 * data or a status. Open files belong to the Session, so a handle is valid on its own connection
 * only. A failed file operation is reported as a status and the connection goes on; a malformed
 * packet or a failed send ends it.
 */
#include "afcserver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kMagic[8] = { 'C', 'F', 'A', '6', 'L', 'P', 'A', 'A' };
// Eight bytes of magic and four little-endian 64-bit numbers: the whole packet's length at 8, the
// length of header plus payload at 16, a number at 24 that is sent as 0 and ignored on arrival,
// and the operation at 32.
constexpr uint64_t kHeaderSize = 40;
constexpr uint64_t kMaxRequest = 64u * 1024u * 1024u;
constexpr uint64_t kMaxReadReply = 4u * 1024u * 1024u;

// Operation codes and the phone's status codes.
enum : uint64_t {
    OpStatus = 1,
    OpData = 2,
    OpReadDir = 3,
    OpRemovePath = 8,
    OpMakeDir = 9,
    OpGetFileInfo = 10,
    OpFileOpen = 13,
    OpFileOpenResult = 14,
    OpFileRead = 15,
    OpFileWrite = 16,
    OpFileClose = 20,
    OpRenamePath = 24,
    OpFileLock = 27,
};
enum : uint64_t {
    StatusOk = 0,
    StatusUnknown = 1,
    StatusReadError = 4,
    StatusWriteError = 5,
    StatusInvalidArgument = 7,
    StatusNotFound = 8,
    StatusIsDir = 9,
    StatusPermissionDenied = 10,
    StatusNotSupported = 15,
    StatusExists = 16,
};

// Puts the number together byte by byte, so neither the host's byte order nor the alignment of p
// matters. The caller must have checked that eight bytes are there.
uint64_t le64(const char *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | uint8_t(p[i]);
    return v;
}

void putLe64(std::string &out, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

// ELOOP is what open gives for a link under O_NOFOLLOW. ENOTEMPTY can come from rmdir on a folder
// with entries, which is then reported as StatusExists.
uint64_t statusOf(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return StatusNotFound;
    case EISDIR:
        return StatusIsDir;
    case EACCES:
    case EPERM:
        return StatusPermissionDenied;
    case EEXIST:
    case ENOTEMPTY:
        return StatusExists;
    case ELOOP:
    case EINVAL:
        return StatusInvalidArgument;
    default:
        return StatusUnknown;
    }
}

// The first NUL-ended string of bytes at offset; false when there is no NUL.
bool cString(const std::string &bytes, size_t offset, std::string *out, size_t *next = nullptr)
{
    // An offset equal to the size passes here but finds no NUL, so an empty payload or a missing
    // second string is refused rather than read as "".
    if (offset > bytes.size())
        return false;
    const size_t end = bytes.find('\0', offset);
    if (end == std::string::npos)
        return false;
    *out = bytes.substr(offset, end - offset);
    if (next)
        *next = end + 1;
    return true;
}

// One connection's state. It owns the files in m_handles and closes those left open when it ends,
// but not the socket, which afcserver_serve closes.
class Session
{
public:
    Session(int fd, const std::string &root)
        : m_fd(fd)
        , m_root(root)
    {
    }
    ~Session()
    {
        for (auto &h : m_handles)
            close(h.second);
    }

    // Carries one request out without sending its reply.
    void carryOut(const AfcRequest &r)
    {
        // With the flag set, replies go to descriptor -1, so answer does the file work and then
        // returns false; that result means nothing here and is dropped.
        m_silent = true;
        answer(r);
        m_silent = false;
    }

    // Answers one request; false when the connection must end.
    bool answer(const AfcRequest &r)
    {
        switch (r.operation) {
        case OpReadDir:
            return readDir(r);
        case OpGetFileInfo:
            return fileInfo(r);
        case OpMakeDir:
            return pathOp(r, [](const std::string &p) { return makePath(p); });
        case OpRemovePath:
            return pathOp(r, [](const std::string &p) {
                struct stat st;
                // lstat looks at a link itself, so a link to a folder is unlinked and its target
                // stays. A folder goes through rmdir and must be empty.
                if (lstat(p.c_str(), &st) != 0)
                    return errno;
                return (S_ISDIR(st.st_mode) ? rmdir(p.c_str()) : unlink(p.c_str())) == 0 ? 0
                                                                                         : errno;
            });
        case OpRenamePath:
            return renamePath(r);
        case OpFileOpen:
            return fileOpen(r);
        case OpFileRead:
            return fileRead(r);
        case OpFileWrite:
            return fileWrite(r);
        case OpFileClose:
            return fileClose(r);
        case OpFileLock:
            return status(r.payload.size() >= 8 && m_handles.count(le64(r.payload.data()))
                    ? StatusOk
                    : StatusInvalidArgument);
        default:
            return status(StatusNotSupported);
        }
    }

private:
    // Where replies go: nowhere while a request is carried out silently (the send fails).
    int replyFd() const { return m_silent ? -1 : m_fd; }

    bool status(uint64_t code)
    {
        std::string payload;
        putLe64(payload, code);
        return afcserver_send_reply(replyFd(), OpStatus, payload);
    }

    // The local path of a phone path, or false when it has none (no root, or above the root).
    bool local(const std::string &phonePath, std::string *out) const
    {
        if (m_root.empty())
            return false;
        // Resolves the path as text, without asking the disk: "/a/../b//c" leaves the parts b and
        // c and gives root + "/b/c", "/" gives the root itself, and "/../x" fails because there is
        // nothing to pop.
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= phonePath.size()) {
            size_t end = phonePath.find('/', start);
            if (end == std::string::npos)
                end = phonePath.size();
            const std::string part = phonePath.substr(start, end - start);
            if (part == "..") {
                if (parts.empty())
                    return false;
                parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            start = end + 1;
        }
        std::string path = m_root;
        for (const std::string &p : parts)
            path += "/" + p;
        *out = path;
        return true;
    }

    // Makes the prefixes from the top down: for "/r/a/b" it tries "/r", "/r/a" and "/r/a/b". Those
    // that exist fail with EEXIST, which is accepted. Starting at 1 avoids an empty prefix before
    // the leading slash.
    static int makePath(const std::string &path)
    {
        for (size_t i = 1; i <= path.size(); ++i) {
            if (i == path.size() || path[i] == '/') {
                const std::string prefix = path.substr(0, i);
                if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
                    return errno;
            }
        }
        return 0;
    }

    template <typename Fn> bool pathOp(const AfcRequest &r, Fn fn)
    {
        std::string phone, path;
        if (!cString(r.payload, 0, &phone) || !local(phone, &path))
            return status(StatusNotFound);
        const int err = fn(path);
        return status(err == 0 ? StatusOk : statusOf(err));
    }

    bool readDir(const AfcRequest &r)
    {
        std::string phone, path;
        if (!cString(r.payload, 0, &phone) || !local(phone, &path))
            return status(StatusNotFound);
        DIR *dir = opendir(path.c_str());
        if (!dir)
            return status(statusOf(errno));
        std::vector<std::string> names;
        while (dirent *e = readdir(dir))
            names.emplace_back(e->d_name);
        closedir(dir);
        std::sort(names.begin(), names.end());
        std::string payload;
        for (const std::string &n : names) {
            payload += n;
            payload.push_back('\0');
        }
        return afcserver_send_reply(replyFd(), OpData, payload);
    }

    bool fileInfo(const AfcRequest &r)
    {
        std::string phone, path;
        struct stat st;
        if (!cString(r.payload, 0, &phone) || !local(phone, &path))
            return status(StatusNotFound);
        if (lstat(path.c_str(), &st) != 0)
            return status(statusOf(errno));
        const char *kind = S_ISREG(st.st_mode) ? "S_IFREG"
            : S_ISDIR(st.st_mode)              ? "S_IFDIR"
            : S_ISLNK(st.st_mode)              ? "S_IFLNK"
            : S_ISFIFO(st.st_mode)             ? "S_IFIFO"
            : S_ISSOCK(st.st_mode)             ? "S_IFSOCK"
            : S_ISCHR(st.st_mode)              ? "S_IFCHR"
                                               : "S_IFBLK";
        // Seconds scaled to nanoseconds: 5 s and 20 ns give 5000000020. The same value is sent as
        // st_birthtime.
        const long long mtime = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
        const std::pair<std::string, std::string> pairs[] = {
            { "st_size", std::to_string((long long)st.st_size) },
            { "st_blocks", std::to_string((long long)st.st_blocks) },
            { "st_nlink", std::to_string((unsigned long long)st.st_nlink) },
            { "st_ifmt", kind },
            { "st_mtime", std::to_string(mtime) },
            { "st_birthtime", std::to_string(mtime) },
        };
        std::string payload;
        for (const auto &p : pairs) {
            payload += p.first;
            payload.push_back('\0');
            payload += p.second;
            payload.push_back('\0');
        }
        return afcserver_send_reply(replyFd(), OpData, payload);
    }

    bool renamePath(const AfcRequest &r)
    {
        std::string from, to, fromPath, toPath;
        size_t next = 0;
        // The order of these tests matters: the second cString starts at next, which the first one
        // sets just past its NUL.
        if (!cString(r.payload, 0, &from, &next) || !cString(r.payload, next, &to)
            || !local(from, &fromPath) || !local(to, &toPath))
            return status(StatusNotFound);
        return status(::rename(fromPath.c_str(), toPath.c_str()) == 0 ? StatusOk : statusOf(errno));
    }

    bool fileOpen(const AfcRequest &r)
    {
        std::string phone, path;
        if (r.payload.size() < 8 || !cString(r.payload, 8, &phone) || !local(phone, &path))
            return status(StatusNotFound);
        int flags = 0;
        switch (le64(r.payload.data())) {
        case 1:
            flags = O_RDONLY;
            break;
        case 2:
            flags = O_RDWR;
            break;
        // Modes 3 and 4 both create a missing file, but 3 empties an existing one and 4 keeps its
        // contents; 5 and 6 write at the end.
        case 3:
            flags = O_RDWR | O_CREAT | O_TRUNC;
            break;
        case 4:
            flags = O_RDWR | O_CREAT;
            break;
        case 5:
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        case 6:
            flags = O_RDWR | O_CREAT | O_APPEND;
            break;
        default:
            return status(StatusInvalidArgument);
        }
        const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return status(statusOf(errno));
        struct stat st;
        // Opening a folder for reading succeeds, so it is caught here; for writing, open itself
        // fails with EISDIR. Both give StatusIsDir, as does any other non-regular file that opens.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return status(StatusIsDir);
        }
        // Handles start at 1 and are not reused, so a handle kept after its close is refused
        // instead of reaching a file opened later.
        const uint64_t handle = ++m_lastHandle;
        m_handles[handle] = fd;
        std::string payload;
        putLe64(payload, handle);
        return afcserver_send_reply(replyFd(), OpFileOpenResult, payload);
    }

    int handleFd(const AfcRequest &r) const
    {
        if (r.payload.size() < 8)
            return -1;
        auto it = m_handles.find(le64(r.payload.data()));
        return it == m_handles.end() ? -1 : it->second;
    }

    bool fileRead(const AfcRequest &r)
    {
        const int fd = handleFd(r);
        if (fd < 0 || r.payload.size() < 16)
            return status(StatusInvalidArgument);
        // Asking for more than kMaxReadReply gives a shorter reply, not an error: of 6 MiB wanted
        // at most 4 MiB come, and the next read goes on from there because the descriptor keeps
        // its position.
        const uint64_t want = std::min<uint64_t>(le64(r.payload.data() + 8), kMaxReadReply);
        // The reply is built in place: header first, the file's bytes right after it.
        if (m_reply.size() < kHeaderSize + want)
            m_reply.resize(size_t(kHeaderSize + want));
        size_t got = 0;
        while (got < want) {
            const ssize_t n = read(fd, &m_reply[kHeaderSize + got], size_t(want - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return status(StatusReadError);
            // End of file: what was read so far is sent, and at the very end that is a header with
            // no bytes after it.
            if (n == 0)
                break;
            got += size_t(n);
        }
        // The header is filled in last because got is known only now. With 5 bytes read the
        // numbers are 45, 45, 0 and OpData.
        std::memcpy(&m_reply[0], kMagic, 8);
        std::string lengths;
        putLe64(lengths, kHeaderSize + got);
        putLe64(lengths, kHeaderSize + got);
        putLe64(lengths, 0);
        putLe64(lengths, OpData);
        std::memcpy(&m_reply[8], lengths.data(), 32);
        // m_reply never shrinks, so it may hold bytes of an earlier, longer read; the length sent
        // must come from got, not from its size.
        return afcserver_send_all(replyFd(), m_reply.data(), size_t(kHeaderSize + got));
    }

    bool fileWrite(const AfcRequest &r)
    {
        const int fd = handleFd(r);
        if (fd < 0)
            return status(StatusInvalidArgument);
        size_t done = 0;
        // write may take fewer bytes than offered, so the loop goes on from done. Empty data gives
        // StatusOk without a write.
        while (done < r.data.size()) {
            const ssize_t n = write(fd, r.data.data() + done, r.data.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return status(StatusWriteError);
            done += size_t(n);
        }
        return status(StatusOk);
    }

    bool fileClose(const AfcRequest &r)
    {
        if (r.payload.size() < 8)
            return status(StatusInvalidArgument);
        auto it = m_handles.find(le64(r.payload.data()));
        if (it == m_handles.end())
            return status(StatusInvalidArgument);
        close(it->second);
        // Without the erase the destructor would close the number again, by then perhaps another
        // file's.
        m_handles.erase(it);
        return status(StatusOk);
    }

    int m_fd;
    bool m_silent = false;
    std::string m_root;
    std::map<uint64_t, int> m_handles;
    uint64_t m_lastHandle = 0;
    std::string m_reply; // kept between reads
};

} // namespace

void AfcServerControl::reset()
{
    std::lock_guard lock(m_mutex);
    m_counts.clear();
    m_replies.clear();
}

int AfcServerControl::count(uint64_t operation)
{
    std::lock_guard lock(m_mutex);
    auto it = m_counts.find(operation);
    return it == m_counts.end() ? 0 : it->second;
}

void AfcServerControl::queueReply(uint64_t operation, const AfcScriptedReply &reply)
{
    std::lock_guard lock(m_mutex);
    m_replies[operation].push_back(reply);
}

// Counting and taking happen under one lock, so two connections sharing the control cannot get the
// same entry. With two replies queued for an operation, its first two requests take them in order
// and the third gets Normal; all three are counted.
AfcScriptedReply AfcServerControl::take(uint64_t operation)
{
    std::lock_guard lock(m_mutex);
    ++m_counts[operation];
    auto it = m_replies.find(operation);
    if (it == m_replies.end() || it->second.empty())
        return {};
    AfcScriptedReply r = it->second.front();
    it->second.pop_front();
    return r;
}

bool afcserver_send_all(int fd, const char *data, size_t length)
{
    size_t sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would by
        // default end the process.
        const ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

bool afcserver_recv_all(int fd, char *data, size_t length)
{
    size_t got = 0;
    while (got < length) {
        const ssize_t n = recv(fd, data + got, length - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

void afcserver_drain(int fd)
{
    char sink[4096];
    for (;;) {
        const ssize_t n = recv(fd, sink, sizeof sink, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
    }
}

std::string afcserver_packet(uint64_t operation, const std::string &payload)
{
    std::string packet(kMagic, 8);
    // Both lengths are the same because a reply has nothing after its payload: an eight-byte
    // status gives 48 and 48.
    putLe64(packet, kHeaderSize + payload.size());
    putLe64(packet, kHeaderSize + payload.size());
    putLe64(packet, 0);
    putLe64(packet, operation);
    return packet + payload;
}

bool afcserver_send_reply(int fd, uint64_t operation, const std::string &payload)
{
    const std::string packet = afcserver_packet(operation, payload);
    return afcserver_send_all(fd, packet.data(), packet.size());
}

bool afcserver_read_request(int fd, AfcRequest *request)
{
    char header[kHeaderSize];
    if (!afcserver_recv_all(fd, header, sizeof header) || std::memcmp(header, kMagic, 8) != 0)
        return false;
    const uint64_t entire = le64(header + 8);
    const uint64_t thisLength = le64(header + 16);
    // These tests keep the subtractions below from wrapping round and limit the allocation. A
    // write with thisLength 48 and entire 148 becomes 8 bytes of payload and 100 of data.
    if (thisLength < kHeaderSize || entire < thisLength || entire > kMaxRequest)
        return false;
    request->operation = le64(header + 32);
    request->payload.assign(size_t(thisLength - kHeaderSize), '\0');
    request->data.assign(size_t(entire - thisLength), '\0');
    return afcserver_recv_all(fd, request->payload.data(), request->payload.size())
        && afcserver_recv_all(fd, request->data.data(), request->data.size());
}

void afcserver_serve(int fd, const std::string &root, AfcServerControl *control)
{
    {
        // The enclosing block ends the Session before the socket closes, so its files are already
        // closed when the peer sees the end.
        Session session(fd, root);
        AfcRequest request;
        while (afcserver_read_request(fd, &request)) {
            const AfcScriptedReply scripted
                = control ? control->take(request.operation) : AfcScriptedReply {};
            if (scripted.kind == AfcScriptedReply::Close)
                break;
            if (scripted.kind == AfcScriptedReply::CloseAfter) {
                session.carryOut(request);
                break;
            }
            if (scripted.kind == AfcScriptedReply::Stall) {
                // No reply is sent and the connection stays open, so the peer waits until it gives
                // up and closes.
                afcserver_drain(fd);
                break;
            }
            // Raw bytes replace the whole answer: the request is not carried out, and the
            // connection goes on afterwards. Empty bytes send nothing and still count as success.
            const bool ok = scripted.kind == AfcScriptedReply::Raw
                ? afcserver_send_all(fd, scripted.bytes.data(), scripted.bytes.size())
                : session.answer(request);
            if (!ok)
                break;
        }
    }
    close(fd);
}
