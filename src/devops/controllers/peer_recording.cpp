#include "devops/controllers/peer_recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace devops::controllers {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

// An unlinked file in dir, open for reading and writing.
int unlinkedFile(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    std::string path = dir + "/.peer-recording-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) {
        ::unlink(path.c_str());
    }
    return fd;
}

// In directory when it can be written (it may not exist yet), else in the temporary directory.
int spoolFile(const std::string& directory) {
    int fd = directory.empty() ? -1 : unlinkedFile(directory);
    if (fd < 0) {
        const char* tmp = std::getenv("TMPDIR");
        fd = unlinkedFile(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
    }
    return fd;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool splitAddress(const std::string& address, std::string& host, std::string& port) {
    std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
        return false;
    }
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return true;
}

asio::awaitable<void> fetch(const PeerRequest& request, int fd, PeerRecording& out) {
    std::string host;
    std::string port;
    if (!splitAddress(request.Address, host, port)) {
        out.Cause = "bad address " + request.Address;
        co_return;
    }
    auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [rec, endpoints] = co_await resolver.async_resolve(host, port, kNoThrow);
    if (rec) {
        out.Cause = rec.message();
        co_return;
    }
    beast::tcp_stream stream(executor);
    stream.expires_after(request.Timeout);
    if (auto [ec, ep] = co_await stream.async_connect(endpoints, kNoThrow); ec) {
        out.Cause = ec.message();
        co_return;
    }
    http::request<http::empty_body> req{http::verb::get, request.Target, 11};
    req.set(http::field::host, request.Address);
    for (const auto& [name, value] : request.Headers) {
        req.set(name, value);
    }
    if (auto [ec, n] = co_await http::async_write(stream, req, kNoThrow); ec) {
        out.Cause = ec.message();
        co_return;
    }
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(request.Limit);
    if (auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, kNoThrow); ec) {
        out.Cause = ec.message();
        co_return;
    }
    const unsigned status = parser.get().result_int();
    if (status == 404) {
        out.Answer = PeerAnswer::NotThere;
        co_return;
    }
    if (status != 200) {
        out.Cause = "HTTP " + std::to_string(status);
        co_return;
    }
    std::vector<char> chunk(kChunkBytes);
    while (!parser.is_done()) {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, kNoThrow);
        if (ec == http::error::need_buffer) {
            ec = {};
        }
        if (ec) {
            out.Cause = ec.message();
            co_return;
        }
        const std::size_t got = chunk.size() - parser.get().body().size;
        if (!writeAll(fd, chunk.data(), got)) {
            out.Cause = std::string("spool file: ") + std::strerror(errno);
            co_return;
        }
    }
    out.Answer = PeerAnswer::Served;
}

}  // namespace

PeerRecording FetchPeerRecording(const PeerRequest& request) {
    PeerRecording out;
    const int fd = spoolFile(request.SpoolDirectory);
    if (fd < 0) {
        out.Cause = std::string("spool file: ") + std::strerror(errno);
        return out;
    }
    // Closes the file unless it is handed over.
    base::webx::FileBody spooled(fd, 0);
    asio::io_context io;
    asio::co_spawn(io, fetch(request, fd, out), [&](const std::exception_ptr& e) {
        if (e) {
            out.Answer = PeerAnswer::Unreachable;
            out.Cause = "failed";
        }
    });
    // The stream's deadline bounds the connection; this bounds a slow name lookup too.
    io.run_for(request.Timeout + std::chrono::seconds(1));
    if (!io.stopped()) {
        io.stop();
        out.Answer = PeerAnswer::Unreachable;
        out.Cause = "timed out";
    }
    if (out.Answer != PeerAnswer::Served) {
        return out;
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) {
        out.Answer = PeerAnswer::Unreachable;
        out.Cause = std::string("spool file: ") + std::strerror(errno);
        return out;
    }
    const int handed = ::dup(fd);
    if (handed < 0) {
        out.Answer = PeerAnswer::Unreachable;
        out.Cause = std::string("spool file: ") + std::strerror(errno);
        return out;
    }
    out.File = base::webx::FileBody(handed, static_cast<std::uint64_t>(size));
    return out;
}

}  // namespace devops::controllers
