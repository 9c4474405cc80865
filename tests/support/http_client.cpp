#include "tests/support/http_client.h"

#include <strings.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <stdexcept>

namespace tests::support {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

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
    try {
        boost::asio::io_context io;
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                     static_cast<unsigned short>(port)));

        http::request<http::string_body> req;
        req.method_string(method);
        req.target(target);
        req.version(11);
        req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        req.set(http::field::connection, "close");
        bool typed = false;
        for (const auto& [key, value] : headers) {
            req.insert(key, value);
            typed = typed || ::strcasecmp(key.c_str(), "Content-Type") == 0;
        }
        if (!body.empty() && !typed) {
            req.set(http::field::content_type, "application/json");
        }
        req.body() = std::string(body);
        req.prepare_payload();
        http::write(socket, req);

        boost::beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        http::read(socket, buffer, parser);
        const auto& res = parser.get();

        HttpAnswer answer;
        answer.Status = static_cast<int>(res.result_int());
        for (const auto& field : res) {
            answer.Headers.emplace_back(std::string(field.name_string()),
                                        std::string(field.value()));
        }
        answer.Body = res.body();
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        return answer;
    } catch (const boost::system::system_error& e) {
        throw std::runtime_error(std::string(method) + " " + std::string(target) + " on port " +
                                 std::to_string(port) + ": " + e.what());
    }
}

}  // namespace tests::support
