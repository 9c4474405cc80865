#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <memory>

namespace base::starter {

// The connection under one request, for a handler that takes it over (the WebSocket upgrade).
// The handler sets RouterCtx::Hijacked and may then move the socket out; the server writes no
// answer and never touches the connection again. Valid while the handler runs.
class Connection {
  public:
    Connection(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer,
               boost::beast::http::request<boost::beast::http::string_body>& request)
        : Socket(socket), Buffer(buffer), Request(request) {}

    boost::asio::ip::tcp::socket& Socket;
    // Bytes already read from the socket beyond the request.
    boost::beast::flat_buffer& Buffer;
    // The request as parsed; its body has moved into webx::HttpRequest::body.
    boost::beast::http::request<boost::beast::http::string_body>& Request;
    // For a handler that serves the connection on after it returned (asynchronously, on the
    // socket's executor): the connection counts as open, and its request as in flight (a
    // stopping server waits for it), until the handle returned is dropped. Call while the
    // handler runs, at most once.
    std::function<std::shared_ptr<void>()> KeepServing;
};

}  // namespace base::starter
