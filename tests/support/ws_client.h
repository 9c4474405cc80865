#pragma once

// A WebSocket client for the integration tests and benchmarks, on Beast, with every wait
// bounded. Messages are read in the background whenever the client waits.
//
//   tests::support::WsClient ws(port, "/api/machines/1/terminal?token=...");
//   if (!ws.Upgraded()) { ws.Refusal().result(), ws.Refusal().body() }  // the HTTP answer
//   ws.Send(R"({"type":"cmd","msg":"ls\r"})");
//   ws.Next(1s)            // the next text message, or none after the timeout / when closed
//   ws.ReadUntil("$ ", 5s) // every message's text joined until it holds the needle
//   ws.WaitClosed(5s)      // true once the server closed the connection
//   ws.Close()             // closing handshake from this side

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/http_client.h"

namespace tests::support {

class WsClient {
  public:
    using Clock = std::chrono::steady_clock;

    // Connects to 127.0.0.1:port and asks for the upgrade of target. The Host header is
    // host ("127.0.0.1:<port>" when empty); headers are added to the request (e.g. Origin,
    // Authorization). Throws std::runtime_error when the TCP connection fails; a refused
    // upgrade leaves Upgraded() false with the answer in Refusal().
    WsClient(int port, std::string_view target, const HttpHeaders& headers = {},
             std::string_view host = {});
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    bool Upgraded() const { return upgraded_; }
    const boost::beast::http::response<boost::beast::http::string_body>& Refusal() const {
        return response_;
    }

    // Sends one text message; throws std::runtime_error when the connection is gone.
    void Send(std::string_view text);
    // The next message (text or binary), when one comes within timeout.
    std::optional<std::string> Next(std::chrono::milliseconds timeout);
    // Texts of the messages received until their concatenation holds needle or timeout passed
    // (or the connection closed); everything received is returned either way.
    std::string ReadUntil(std::string_view needle, std::chrono::milliseconds timeout);
    // Messages received so far and not yet taken by Next or ReadUntil.
    std::size_t Queued() const { return messages_.size(); }
    // The arrival time of the last message taken.
    Clock::time_point LastArrival() const { return lastArrival_; }

    // Sends a ping and waits for the pong; whether it came within timeout.
    bool PingPong(std::chrono::milliseconds timeout);
    // Whether the server ended the connection within timeout.
    bool WaitClosed(std::chrono::milliseconds timeout);
    bool Closed() const { return closed_; }
    // The close code the server sent (0 when none).
    int CloseCode() const;
    // The reason text of the server's close frame ("" when none).
    std::string CloseReason() const;
    // Closing handshake from this side, bounded by a few seconds; the socket is closed after.
    void Close();
    // Drops the TCP connection without a closing handshake.
    void Drop();

  private:
    void startRead();
    // Runs handlers until done() or the deadline.
    template <class Done>
    void runUntil(Done done, Clock::time_point deadline);

    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    boost::beast::http::response<boost::beast::http::string_body> response_;
    boost::beast::flat_buffer buffer_;
    struct Arrived {
        std::string text;
        Clock::time_point at;
    };
    std::deque<Arrived> messages_;
    Clock::time_point lastArrival_{};
    bool upgraded_ = false;
    bool closed_ = false;
    int pongs_ = 0;
};

}  // namespace tests::support
