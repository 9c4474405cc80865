#include "tests/support/http_client.h"

#include <strings.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <stdexcept>

namespace tests::support {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

constexpr auto kTimeout = std::chrono::seconds(30);

// The sizes are compared first because a string_view need not end in a zero byte; the length then
// bounds strncasecmp.
std::optional<std::string> HttpAnswer::Header(std::string_view name) const {
    for (const auto& [key, value] : Headers) {
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), key.size()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

HttpAnswer HttpFetch(int port, std::string_view method, std::string_view target,
                     std::string_view body, const HttpHeaders& headers) {
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::connection, "close");
    bool typed = false;
    for (const auto& [key, value] : headers) {
        // insert adds a field without replacing one of the same name, so a header listed twice
        // goes out twice.
        req.insert(key, value);
        typed = typed || ::strcasecmp(key.c_str(), "Content-Type") == 0;
    }
    if (!body.empty() && !typed) {
        req.set(http::field::content_type, "application/json");
    }
    req.body() = std::string(body);
    // Derives Content-Length from the body, so it has to follow the assignment above.
    req.prepare_payload();

    // Asynchronous steps under one deadline, so that a server that stops answering fails the
    // test instead of hanging it.
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // An answer body above 64 MiB (67,108,864 bytes) ends the read with an error.
    parser.body_limit(64 * 1024 * 1024);
    boost::system::error_code failure;
    // Set once and not renewed between steps: if connecting takes 10 seconds, write and read have
    // 20 left.
    stream.expires_after(kTimeout);
    stream.async_connect(
        tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                      static_cast<unsigned short>(port)),
        [&](boost::system::error_code ec) {
            if (ec) {
                failure = ec;
                return;
            }
            http::async_write(stream, req, [&](boost::system::error_code ec, std::size_t) {
                if (ec) {
                    failure = ec;
                    return;
                }
                http::async_read(stream, buffer, parser,
                                 [&](boost::system::error_code ec, std::size_t) { failure = ec; });
            });
        });
    // Returns when no handler is left to run, so the locals captured by reference outlive their
    // use.
    io.run();
    if (failure) {
        throw std::runtime_error(std::string(method) + " " + std::string(target) + " on port " +
                                 std::to_string(port) + ": " + failure.message());
    }

    const auto& res = parser.get();
    HttpAnswer answer;
    answer.Status = static_cast<int>(res.result_int());
    for (const auto& field : res) {
        answer.Headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    answer.Body = res.body();
    // The server may have closed its side already; a failed shutdown does not matter once the
    // answer is copied.
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    return answer;
}

}  // namespace tests::support
