/*
 * Serves a router inside the test process and talks to it over plain sockets with HTTP/1.1 parsed
 * by hand. Everything received passes through one buffer per connection: fill() appends to it, and
 * Read() cuts one answer off its front and leaves the rest for the next call. Failures of the
 * socket calls and malformed answers surface as std::runtime_error.
 */
#include "tests/support/local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tests::support {

LocalServer::LocalServer(std::unique_ptr<base::webx::Engine> router,
                         const base::config::Http& limits,
                         const std::vector<std::string>& trustedProxies,
                         const base::starter::WorkerLimits& workers)
    : router_(std::move(router)),
      server_(std::make_unique<base::starter::WebServer>(*router_, 0, limits, trustedProxies,
                                                         workers)) {
    server_->Start();
}

LocalServer::~LocalServer() {
    // The server was built on a reference to the router, so it has to go before the router changes
    // hands.
    server_.reset();
    // Connection threads of finished tests may still be closing; the router stays valid for
    // them because it is released only with the test process.
    static std::vector<std::unique_ptr<base::webx::Engine>> retired;
    retired.push_back(std::move(router_));
}

std::optional<std::string> RawAnswer::Header(std::string_view name) const {
    for (const auto& [key, value] : Headers) {
        // Equal sizes are required first, so "Content" does not match "Content-Length", and the
        // comparison stays inside a name that need not end in a null byte.
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), key.size()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

RawConnection::RawConnection(int port) : RawConnection(port, "127.0.0.1") {}

RawConnection::RawConnection(int port, const std::string& source) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    // The limit holds for each recv call, not for a whole answer: a server sending one byte every
    // nine seconds would not trip it.
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // The port in the source address stays 0, so the kernel picks a free one and only the address
    // is fixed.
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        // close may overwrite errno, hence the copy. The descriptor is closed by hand because the
        // destructor does not run when this constructor throws.
        int err = errno;
        ::close(fd_);
        throw std::runtime_error("bind to " + source + ": " + std::strerror(err));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        ::close(fd_);
        throw std::runtime_error("connect to port " + std::to_string(port) + ": " +
                                 std::strerror(err));
    }
}

RawConnection::~RawConnection() { ::close(fd_); }

void RawConnection::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // send may take only part of the bytes, and the loop offers the remainder again.
        // MSG_NOSIGNAL turns a write to a closed connection into an error here instead of a
        // SIGPIPE that would end the test process.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error(std::string("send: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

bool RawConnection::fill() {
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) {
        throw std::runtime_error(std::string("recv: ") + std::strerror(errno));
    }
    buffered_.append(buf, static_cast<size_t>(n));
    return n > 0;
}

RawAnswer RawConnection::Read(ReadMode mode) {
    size_t end;
    // The buffer is searched before anything is received, as an earlier Read may already have
    // brought in this answer.
    while ((end = buffered_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) {
            throw std::runtime_error("connection closed before a complete answer");
        }
    }
    std::string head = buffered_.substr(0, end);
    buffered_.erase(0, end + 4);

    RawAnswer answer;
    size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 200" is exactly 12 characters long, with the status code in the three characters
    // from offset 9.
    if (statusLine.size() < 12 || statusLine.compare(0, 5, "HTTP/") != 0) {
        throw std::runtime_error("bad status line: " + statusLine);
    }
    answer.Status = std::stoi(statusLine.substr(9, 3));
    // For "HTTP/1.1 200 OK" lineEnd is 15 and the first header starts at 17. The last header has
    // no line end of its own, so npos there takes the rest of the head and ends the loop.
    while (lineEnd != std::string::npos) {
        size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        size_t value = line.find_first_not_of(' ', colon + 1);
        answer.Headers.emplace_back(line.substr(0, colon),
                                    value == std::string::npos ? "" : line.substr(value));
    }
    bool noBody = mode == ReadMode::HeadersOnly || answer.Status == 204 || answer.Status == 304 ||
                  answer.Status / 100 == 1;
    if (noBody) {
        return answer;
    }
    if (auto length = answer.Header("Content-Length")) {
        size_t n = std::stoul(*length);
        while (buffered_.size() < n) {
            if (!fill()) {
                throw std::runtime_error("connection closed inside the body");
            }
        }
        answer.Body = buffered_.substr(0, n);
        // Bytes past the announced length belong to the next answer on this connection and stay
        // buffered.
        buffered_.erase(0, n);
    } else {
        // Without a length the body ends where the server closes the connection, so on one that
        // stays open this runs into the receive timeout.
        while (fill()) {
        }
        answer.Body = std::move(buffered_);
        buffered_.clear();
    }
    return answer;
}

std::string RawConnection::ReadToEnd() {
    while (fill()) {
    }
    return std::exchange(buffered_, {});
}

// Buffered bytes give false without touching the socket. Otherwise this waits for the peer: newly
// arrived bytes also give false and remain for Read, while silence until the timeout throws.
bool RawConnection::PeerClosed() { return buffered_.empty() && !fill(); }

RawAnswer RawFetch(int port, std::string_view request, ReadMode mode) {
    RawConnection conn(port);
    conn.Send(request);
    return conn.Read(mode);
}

std::string RawRequest(std::string_view method, std::string_view target,
                       std::string_view extraHeaders, std::string_view body) {
    // Each line in extraHeaders must bring its own line end, for example "A: b\r\n", because the
    // next header or the blank line follows directly.
    std::string req = std::string(method) + " " + std::string(target) +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                      std::string(extraHeaders);
    if (!body.empty()) {
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    req += "\r\n";
    req += body;
    return req;
}

}  // namespace tests::support
