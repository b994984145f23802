/*
 * Implements the test peer side: a socket on a free loopback port chosen by the kernel, and a
 * background thread that polls it every 20 ms. Each accepted connection goes, one at a time, to
 * the test's handler through a TPeer. TPeer waits through WaitReadable, which polls in the same 20
 * ms steps, so setting the server's stop flag ends an idle wait within one step. ReadRequest
 * stores what it read with Record under the server's mutex, and requests() hands back a copy. The
 * rest are helpers that build answers, split requests and form text, restore environment variables
 * and find an unused port.
 */
#include "CaptureServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace client_test {

namespace {

// Poll step for the accept loop and for peer reads: the longest a stop request waits before either
// loop notices it.
constexpr int kPollMs = 20;

// Goes through unsigned char so bytes above 127 never reach tolower as negative values; used to
// match header names in any case.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

} // namespace

// True once the socket has data or an end of stream to read; false on a poll error or once the
// server is stopping. A timeout only polls again, so the stop flag is the only way out of an idle
// wait.
bool TPeer::WaitReadable() {
    while (!FServer.stopping()) {
        pollfd p{FFd, POLLIN, 0};
        const int r = ::poll(&p, 1, kPollMs);
        if (r > 0)
            return true;
        if (r < 0)
            return false;
    }
    return false;
}

// Reads until the head and its declared body are in. While the blank line has not been seen,
// wanted stays npos, so size alone cannot end the loop; after that, wanted is the head length plus
// Content-Length. A 90-byte head with Content-Length: 12 gives 102, and a head without the header
// gives a body of 0. Whatever was read is recorded, even when the client left early or the server
// stopped.
std::string TPeer::ReadRequest() {
    std::string raw;
    std::size_t wanted = std::string::npos;
    // One recv takes at most 64 KiB; a larger request arrives over several turns of the loop.
    char buf[65536];
    while (raw.size() < wanted) {
        if (!WaitReadable())
            break;
        const ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        raw.append(buf, static_cast<std::size_t>(n));
        if (wanted == std::string::npos) {
            const auto end = raw.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::size_t length = 0;
                for (const auto& [name, value] : ParseRequest(raw.substr(0, end + 4)).headers)
                    if (Lower(name) == "content-length")
                        length = std::stoul(value);
                // end + 4 counts the blank line itself, so wanted is the whole message length
                // counted from the first byte.
                wanted = end + 4 + length;
            }
        }
    }
    FServer.Record(raw);
    return raw;
}

// send may take fewer bytes than offered, so the loop writes the rest. MSG_NOSIGNAL turns a write
// to a closed connection into an error return, so no SIGPIPE ends the test process.
bool TPeer::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// TCP_NODELAY keeps Nagle's algorithm from merging the small writes. For 10 bytes in pieces of 4
// the writes are 4, 4 and 2 bytes, since substr clamps the last one. piece must be at least 1,
// because i advances by it.
bool TPeer::SendInPieces(std::string_view bytes, std::size_t piece) {
    const int one = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (std::size_t i = 0; i < bytes.size(); i += piece)
        if (!Send(bytes.substr(i, piece)))
            return false;
    return true;
}

// Reads and throws away whatever the client still sends. recv returning 0 (an orderly close) or an
// error ends the loop, and so does the server stopping, through WaitReadable.
void TPeer::WaitForClose() {
    char buf[4096];
    while (WaitReadable())
        if (::recv(FFd, buf, sizeof buf, 0) <= 0)
            return;
}

// The stop flag is checked before every byte, so a long trickle ends within one gap of the
// destructor asking. No sleep follows the last byte: 5 bytes 100 ms apart take about 400 ms.
bool TPeer::Trickle(std::string_view bytes, std::chrono::milliseconds gap) {
    const int one = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (FServer.stopping() || !Send(bytes.substr(i, 1)))
            return false;
        if (i + 1 < bytes.size())
            std::this_thread::sleep_for(gap);
    }
    return true;
}

// Lingering with a zero timeout makes close send a reset and drop any unsent data. The close that
// Run makes after the handler returns is the one affected.
void TPeer::ResetOnClose() {
    const linger hard{1, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// The listener never accepts, and its backlog is 0. The four non-blocking connects below are meant
// to fill its accept queue, so that a later client's connection attempt hangs. Their results are
// not checked.
TStalledListener::TStalledListener() {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    if (FListen < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FListen, 0) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(FListen);
        throw std::runtime_error("cannot listen on 127.0.0.1:0");
    }
    // The kernel chose the port at bind because sin_port was 0; getsockname reads it back into
    // addr, which then also serves as the fillers' connect target.
    FPort = ntohs(addr.sin_port);
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        FFillers.push_back(fd);
    }
}

TStalledListener::~TStalledListener() {
    for (int fd : FFillers)
        ::close(fd);
    ::close(FListen);
}

// Run starts only after FPort is set and the handler is moved in, so port() is final before any
// client can connect. A setup failure throws before the thread exists.
TCaptureServer::TCaptureServer(THandler handler) : FHandler(std::move(handler)) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    if (FListen < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FListen, 16) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(FListen);
        throw std::runtime_error("cannot listen on 127.0.0.1:0");
    }
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] { Run(); });
}

// FStop is set first so that Run, and a handler waiting in WaitReadable or trickling, leave within
// one poll step. The join comes before closing FListen, which Run still polls.
TCaptureServer::~TCaptureServer() {
    FStop.store(true);
    FThread.join();
    ::close(FListen);
}

// Connections are served one at a time on this thread; a second client waits in the backlog of 16
// until the handler returns. The peer lives only for the handler call and its fd is closed right
// after, so a handler must not keep it. A poll timeout or a failed accept goes back to the stop
// check.
void TCaptureServer::Run() {
    while (!FStop.load()) {
        pollfd p{FListen, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        const int fd = ::accept(FListen, nullptr, nullptr);
        if (fd < 0)
            continue;
        TPeer peer(fd, *this);
        FHandler(peer);
        ::close(fd);
    }
}

// Returns a copy taken under the lock, because Record runs on the server thread while tests read
// from theirs.
std::vector<std::string> TCaptureServer::requests() const {
    std::lock_guard lock(FMutex);
    return FRequests;
}

void TCaptureServer::Record(std::string request) {
    std::lock_guard lock(FMutex);
    FRequests.push_back(std::move(request));
}

// Content-Length always counts the body's bytes, and Connection: close comes before the extra
// headers. Response("HTTP/1.1 200 OK", "{}") gives the status line, Content-Length: 2, Connection:
// close, a blank line and {}.
std::string Response(std::string_view statusLine, std::string_view body,
                     std::string_view extraHeaders) {
    std::string r(statusLine);
    r += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    r += extraHeaders;
    r += "\r\n";
    r += body;
    return r;
}

// The answer is moved into the closure, and the same text is sent on every connection. Each
// connection's request is read first, so it is recorded before the answer goes out.
TCaptureServer::THandler Answer(std::string raw) {
    return [raw = std::move(raw)](TPeer& peer) {
        peer.ReadRequest();
        peer.Send(raw);
    };
}

// Splits at the first blank line; without one, the whole text is head and the body stays empty.
// The request line is cut at its first and last space, so "GET /a?b HTTP/1.1" gives method GET,
// target /a?b and version HTTP/1.1. Header values lose only leading spaces, and a line without a
// colon gives the whole line as both name and value.
TRequest ParseRequest(std::string_view raw) {
    TRequest r;
    const auto headEnd = raw.find("\r\n\r\n");
    std::string_view head = raw.substr(0, headEnd == std::string_view::npos ? raw.size() : headEnd);
    if (headEnd != std::string_view::npos)
        r.body = raw.substr(headEnd + 4);
    bool first = true;
    while (!head.empty()) {
        const auto eol = head.find("\r\n");
        std::string_view line = head.substr(0, eol);
        head = eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
        if (first) {
            first = false;
            const auto s1 = line.find(' ');
            const auto s2 = line.rfind(' ');
            r.method = line.substr(0, s1);
            r.target = line.substr(s1 + 1, s2 - s1 - 1);
            r.version = line.substr(s2 + 1);
            continue;
        }
        const auto colon = line.find(':');
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return r;
}

// Empty text gives no pairs; any other text gives one pair per piece between '&'s. So "a=1&&b"
// gives ("a","1"), ("","") and ("b",""). A piece without '=' gets an empty value, and only values
// are decoded; keys stay as sent.
std::vector<std::pair<std::string, std::string>> DecodeForm(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (text.empty())
        return pairs;
    // A '%' is decoded only when two characters follow it within the value, so a trailing "%4"
    // stays as it is. "a%20b+c" becomes "a b c".
    auto decode = [](std::string_view v) {
        std::string out;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (v[i] == '+') {
                out += ' ';
            } else if (v[i] == '%' && i + 2 < v.size()) {
                out += static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out += v[i];
            }
        }
        return out;
    };
    std::size_t start = 0;
    while (true) {
        const auto amp = text.find('&', start);
        std::string_view pair =
            text.substr(start, amp == std::string_view::npos ? amp : amp - start);
        const auto eq = pair.find('=');
        pairs.emplace_back(std::string(pair.substr(0, eq)), eq == std::string_view::npos
                                                                ? std::string()
                                                                : decode(pair.substr(eq + 1)));
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return pairs;
}

TEnvGuard::TEnvGuard() = default;

// Restoring in reverse order means a variable remembered twice ends up with the first saved state,
// the one from before the guard.
TEnvGuard::~TEnvGuard() {
    for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
        if (it->second.first)
            ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

// Whether the variable existed is saved along with its value, so one that was set to an empty
// string comes back set rather than removed.
void TEnvGuard::Remember(const char* name) {
    const char* v = std::getenv(name);
    FSaved.emplace_back(name, std::make_pair(v != nullptr, v != nullptr ? std::string(v) : ""));
}

void TEnvGuard::Set(const char* name, const std::string& value) {
    Remember(name);
    ::setenv(name, value.c_str(), 1);
}

void TEnvGuard::Unset(const char* name) {
    Remember(name);
    ::unsetenv(name);
}

} // namespace client_test

#include "ClientFixture.h"

namespace client_test {

// Binding with port 0 lets the kernel pick a free port, which getsockname reads back; once the
// socket is closed, nothing listens there.
std::uint16_t UnusedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

} // namespace client_test
