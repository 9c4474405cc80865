#include "base/starter/web_server.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <thread>

#include "base/global/global.h"
#include "base/starter/connection.h"
#include "base/starter/request_framing.h"
#include "base/utils/url.h"

namespace base::starter {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using BeastRequest = http::request<http::string_body>;

constexpr std::uint64_t kMaxBodyBytes = 8 * 1024 * 1024;

bool sameName(std::string_view a, std::string_view b) { return beast::iequals(a, b); }

webx::HttpRequest toHttpRequest(BeastRequest& req) {
    webx::HttpRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    std::string_view t = r.target;
    if (t.starts_with("http://") || t.starts_with("https://")) {  // absolute form
        auto slash = t.find('/', t.find("//") + 2);
        t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    auto question = t.find('?');
    r.path = utils::UrlDecode(t.substr(0, question), false);
    if (question != std::string_view::npos) {
        r.rawQuery = std::string(t.substr(question + 1));
    }
    for (const auto& field : req) {
        r.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    r.body = std::move(req.body());
    return r;
}

// The Date header, formatted once a second per thread.
const std::string& httpDateNow() {
    thread_local std::time_t last = 0;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != last) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        char buf[64];
        text.assign(buf, std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm));
        last = now;
    }
    return text;
}

// The content type of a body whose handler set none: text unless it holds binary bytes.
std::string_view sniffContentType(std::string_view body) {
    for (unsigned char c : body.substr(0, 512)) {
        if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) {
            return "application/octet-stream";
        }
    }
    return "text/plain; charset=utf-8";
}

bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

// Writes the router's answer: the status line and headers in one buffer, the body in another,
// one gathered write. The headers are those committed with the status when a handler
// committed it early; the framing headers are the server's own.
bool writeResponse(tcp::socket& socket, const BeastRequest& req, webx::HttpResponse& resp,
                   bool keepAlive) {
    std::string head;
    head.reserve(256);
    head += req.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    fmt::format_to(std::back_inserter(head), "{} {}\r\n", resp.status,
                   std::string_view(http::obsolete_reason(static_cast<http::status>(resp.status))));
    const auto& headers = resp.statusCommitted ? resp.committedHeaders : resp.headers;
    bool hasType = false;
    for (const auto& h : headers) {
        if (h.name.empty() || h.name.find_first_of("\r\n: \t") != std::string::npos ||
            h.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
            sameName(h.name, "Connection") || sameName(h.name, "Content-Length") ||
            sameName(h.name, "Transfer-Encoding") || sameName(h.name, "Date")) {
            continue;
        }
        hasType = hasType || sameName(h.name, "Content-Type");
        head += h.name;
        head += ": ";
        head += h.value;
        head += "\r\n";
    }
    head += "Date: ";
    head += httpDateNow();
    head += "\r\n";
    const bool withBody = bodyAllowed(resp.status);
    if (withBody) {
        if (!hasType && !resp.body.empty()) {
            head += "Content-Type: ";
            head += sniffContentType(resp.body);
            head += "\r\n";
        }
        fmt::format_to(std::back_inserter(head), "Content-Length: {}\r\n", resp.body.size());
    }
    if (!keepAlive && req.version() >= 11) {
        head += "Connection: close\r\n";
    } else if (keepAlive && req.version() == 10) {
        head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::const_buffer()};
    if (withBody && req.method() != http::verb::head) {
        buffers[1] = asio::buffer(resp.body);
    }
    beast::error_code ec;
    asio::write(socket, buffers, ec);
    return !ec;
}

// A plain-text answer that ends the connection, such as "400 Bad Request".
void writeRefusal(tcp::socket& socket, std::string_view status) {
    std::string answer = fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
        "Content-Length: {}\r\n\r\n{}",
        status, status.size(), status);
    beast::error_code ignored;
    asio::write(socket, asio::buffer(answer), ignored);
}

// The answer to a request that could not be read; the connection closes after it.
void writeReadError(tcp::socket& socket, const beast::error_code& ec) {
    std::string_view status;
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
        return;  // closed between or inside requests: nobody to answer
    }
    if (ec == http::error::header_limit) {
        status = "431 Request Header Fields Too Large";
    } else if (ec == http::error::body_limit) {
        status = "413 Request Entity Too Large";
    } else if (ec.category() == make_error_code(http::error::bad_target).category()) {
        status = "400 Bad Request";
    } else {
        return;  // the peer went away or the socket failed: nobody to answer
    }
    writeRefusal(socket, status);
}

// Whether the peer of a connected socket closed its side or the connection broke. Bytes of a
// next request waiting to be read do not count.
bool peerClosed(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The life of one connection: read a request, route it, write the answer, and again while
// the client keeps the connection alive. A handler that took the connection over ends it.
void serveConnection(tcp::socket socket, const webx::Engine& router) {
    beast::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    beast::flat_buffer buffer;
    beast::error_code peerEc;
    auto peer = socket.remote_endpoint(peerEc);
    auto peerAddress = peer.address();
    if (peerAddress.is_v6() && peerAddress.to_v6().is_v4_mapped()) {
        peerAddress = asio::ip::make_address_v4(asio::ip::v4_mapped, peerAddress.to_v6());
    }
    const std::string remoteAddress = peerEc ? std::string() : peerAddress.to_string();
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(kMaxBodyBytes);
        http::read_header(socket, buffer, parser, ec);
        if (!ec) {
            Framing framing = CheckFraming(parser.get());
            if (framing != Framing::Trusted) {
                writeRefusal(socket, framing == Framing::Refused ? "400 Bad Request"
                                                                 : "501 Not Implemented");
                break;
            }
        }
        if (!ec && !parser.is_done()) {
            if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                asio::write(socket, asio::buffer(kContinue), ec);
            }
            if (!ec) {
                http::read(socket, buffer, parser, ec);
            }
        }
        if (ec) {
            writeReadError(socket, ec);
            break;
        }
        BeastRequest req = parser.release();
        bool keepAlive = req.keep_alive();
        webx::HttpRequest request = toHttpRequest(req);
        request.remoteAddress = remoteAddress;
        webx::HttpResponse response;
        webx::RouterCtx ctx(request, response);
        Connection conn(socket, buffer, req);
        ctx.Conn = &conn;
        ctx.PeerGoneProbe = [fd = socket.native_handle()] { return peerClosed(fd); };
        try {
            router.ServeHTTP(ctx);
        } catch (const std::exception& e) {
            global::Log().Error(fmt::format("{} {}: {}", request.method, request.path, e.what()));
            response = webx::HttpResponse{};
            response.status = 500;
            keepAlive = false;
        } catch (...) {
            global::Log().Error(
                fmt::format("{} {}: unknown failure", request.method, request.path));
            response = webx::HttpResponse{};
            response.status = 500;
            keepAlive = false;
        }
        if (ctx.Hijacked) {
            return;
        }
        if (!writeResponse(socket, req, response, keepAlive) || !keepAlive) {
            break;
        }
    }
    socket.shutdown(tcp::socket::shutdown_send, ec);
}

void runConnection(tcp::socket socket, const webx::Engine& router) noexcept {
    try {
        serveConnection(std::move(socket), router);
    } catch (const std::exception& e) {
        router.DebugPrintError(fmt::format("connection: {}\n", e.what()));
    } catch (...) {
        router.DebugPrintError("connection: unknown failure\n");
    }
}

}  // namespace

struct WebServer::Impl {
    explicit Impl(const webx::Engine& r) : router(r) {}

    const webx::Engine& router;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::atomic<bool> stopped{false};
    std::thread loop;
};

WebServer::WebServer(const webx::Engine& router, int port) : impl_(std::make_unique<Impl>(router)) {
    if (port < 0 || port > 65535) {
        throw std::runtime_error(fmt::format("listen tcp: address {}: invalid port", port));
    }
    auto& acceptor = impl_->acceptor;
    auto listen = [&](const tcp::endpoint& endpoint, std::string_view& op) {
        beast::error_code ec;
        acceptor.close(ec);
        op = "socket";
        acceptor.open(endpoint.protocol(), ec);
        if (!ec && endpoint.address().is_v6()) {
            acceptor.set_option(asio::ip::v6_only(false), ec);
        }
        if (!ec) {
            acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        }
        if (!ec) {
            op = "bind";
            acceptor.bind(endpoint, ec);
        }
        if (!ec) {
            op = "listen";
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        }
        return ec;
    };
    // Dual-stack where the host has IPv6, else IPv4 alone: all interfaces either way.
    const auto p = static_cast<unsigned short>(port);
    std::string_view op;
    beast::error_code ec = listen(tcp::endpoint(asio::ip::address_v6::any(), p), op);
    if (ec && ec != asio::error::address_in_use && ec != asio::error::access_denied) {
        ec = listen(tcp::endpoint(asio::ip::address_v4::any(), p), op);
    }
    if (ec) {
        throw std::runtime_error(fmt::format("listen tcp :{}: {}: {}", port, op, ec.message()));
    }
}

WebServer::~WebServer() {
    Stop();
    if (impl_->loop.joinable()) {
        impl_->loop.join();
    }
}

int WebServer::Port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

void WebServer::Serve() {
    auto& acceptor = impl_->acceptor;
    while (!impl_->stopped) {
        tcp::socket socket(impl_->io);
        beast::error_code ec;
        acceptor.accept(socket, ec);
        if (impl_->stopped) {
            return;
        }
        if (ec) {
            // Out of descriptors or memory: let running connections finish some work.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        try {
            std::thread(runConnection, std::move(socket), std::cref(impl_->router)).detach();
        } catch (const std::system_error& e) {
            impl_->router.DebugPrintError(
                fmt::format("cannot start a connection thread: {}\n", e.what()));
        }
    }
}

void WebServer::Start() {
    impl_->loop = std::thread([this] { Serve(); });
}

void WebServer::Stop() {
    if (impl_->stopped.exchange(true)) {
        return;
    }
    // Wakes a blocked accept; the loop then sees the flag.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
}

void RunWebServer(const webx::Engine& router) {
    const auto& conf = global::Config();
    const config::Server server = conf.Server.value_or(config::Server{});
    const std::string address = server.GetPort();
    if (conf.App) {
        global::Log().Info(
            fmt::format("{}- Listening and serving HTTP on {}", conf.App->GetAppInfo(), address));
    } else {
        global::Log().Info(fmt::format("Listening and serving HTTP on {}", address));
    }
    try {
        if (server.Port < 0 || server.Port > 65535) {
            throw std::runtime_error(
                fmt::format("listen tcp: address {}: invalid port", server.Port));
        }
        WebServer web(router, static_cast<int>(server.Port));
        router.DebugPrint(fmt::format("Listening and serving HTTP on {}\n", address));
        if (server.Port == 0) {
            router.DebugPrint(fmt::format("The operating system picked port {}\n", web.Port()));
        }
        web.Serve();
    } catch (const std::exception& e) {
        // The start-up line above already claimed the address: say that it failed, once.
        if (router.Mode() == webx::RunMode::Debug) {
            router.DebugPrintError(fmt::format("{}\n", e.what()));
        } else {
            global::Log().Error(e.what());
        }
    }
}

}  // namespace base::starter
