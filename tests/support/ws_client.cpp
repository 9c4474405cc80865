/*
 * Drives a Beast WebSocket stream on a private io_context that has no thread of its own, so
 * handlers run only inside the client's calls. After a successful handshake one read is kept
 * pending; its handler queues the message and starts the next read. The waiting calls go through
 * runUntil, which runs handlers until a condition holds or a deadline passes, so messages, pongs
 * and a close are noticed only during such calls.
 */
#include "tests/support/ws_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>

namespace tests::support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

WsClient::WsClient(int port, std::string_view target, const HttpHeaders& headers,
                   std::string_view host)
    : ws_(io_) {
    beast::error_code ec;
    auto& socket = ws_.next_layer();
    socket.connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)), ec);
    if (ec) {
        throw std::runtime_error("connect to port " + std::to_string(port) + ": " + ec.message());
    }
    socket.set_option(tcp::no_delay(true));
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers) {
            // set replaces a field of the same name, so the last of several equal names in headers
            // wins.
            req.set(name, value);
        }
    }));
    // Beast calls this while a read is in progress, so pongs are counted through the pending read.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) {
            ++pongs_;
        }
    });
    // Raises Beast's default limit of 16 MiB to 512 MiB, as a message over the limit fails the
    // read.
    ws_.read_message_max(512 * 1024 * 1024);
    std::string hostHeader = host.empty() ? "127.0.0.1:" + std::to_string(port) : std::string(host);
    // The handshake is the one synchronous step; the server answers it at once or not at all.
    beast::error_code hs;
    // Bounds the handshake: when the 30 seconds run out first, closing the socket makes the
    // handshake end with an error. When the handshake ends first, it cancels the timer, whose
    // handler then sees an error and leaves the socket open.
    asio::steady_timer guard(io_, std::chrono::seconds(30));
    ws_.async_handshake(response_, hostHeader, target, [&](beast::error_code e) {
        hs = e;
        guard.cancel();
    });
    guard.async_wait([&](beast::error_code e) {
        if (!e) {
            beast::error_code ignored;
            ws_.next_layer().close(ignored);
        }
    });
    io_.run();
    // run returned because no work was left, which stops the context; without a restart later
    // handlers would not run.
    io_.restart();
    upgraded_ = !hs;
    if (upgraded_) {
        startRead();
    }
}

WsClient::~WsClient() { Drop(); }

void WsClient::startRead() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
        // Any read error, the server's close included, ends the chain of reads.
        if (ec) {
            closed_ = true;
            return;
        }
        // The time is taken when the handler runs, so a message that came in between two waits is
        // stamped during the later one.
        messages_.push_back({beast::buffers_to_string(buffer_.data()), Clock::now()});
        // async_read appends to the buffer, so without this the next message would begin with this
        // one's text.
        buffer_.consume(buffer_.size());
        startRead();
    });
}

template <class Done>
void WsClient::runUntil(Done done, Clock::time_point deadline) {
    // done is tested first, so a condition that already holds returns at once even with a zero
    // timeout.
    while (!done() && Clock::now() < deadline) {
        if (io_.stopped()) {
            io_.restart();
        }
        // A result of 0 means either that the deadline passed or that no work is left; stopped
        // tells the second case apart.
        if (io_.run_one_until(deadline) == 0 && io_.stopped()) {
            break;  // nothing pending any more
        }
    }
}

void WsClient::Send(std::string_view text) {
    if (!upgraded_ || closed_) {
        throw std::runtime_error("the WebSocket is closed");
    }
    bool sent = false;
    beast::error_code failure;
    ws_.text(true);
    ws_.async_write(asio::buffer(text.data(), text.size()), [&](beast::error_code ec, std::size_t) {
        failure = ec;
        sent = true;
    });
    runUntil([&] { return sent; }, Clock::now() + std::chrono::seconds(30));
    if (!sent || failure) {
        throw std::runtime_error("sending failed: " + (sent ? failure.message() : "timeout"));
    }
}

std::optional<std::string> WsClient::Next(std::chrono::milliseconds timeout) {
    // Messages queued before a close are still handed out one by one; none is returned once the
    // queue is empty.
    runUntil([&] { return !messages_.empty() || closed_; }, Clock::now() + timeout);
    if (messages_.empty()) {
        return std::nullopt;
    }
    Arrived m = std::move(messages_.front());
    messages_.pop_front();
    lastArrival_ = m.at;
    return std::move(m.text);
}

std::string WsClient::ReadUntil(std::string_view needle, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::string all;
    // The search covers the joined text, so a needle split over messages is found: "$" followed by
    // " " matches "$ ". An empty needle matches at once and nothing is read.
    while (all.find(needle) == std::string::npos) {
        // Each Next gets just the time that remains, so many small messages cannot stretch the
        // total; less than a whole millisecond rounds to 0 and ends the loop.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        auto m = Next(left);
        if (!m) {
            break;
        }
        all += *m;
    }
    return all;
}

bool WsClient::PingPong(std::chrono::milliseconds timeout) {
    // Pongs counted earlier do not satisfy this call: with pongs_ at 2 it has to reach 3.
    int before = pongs_;
    bool sent = false;
    ws_.async_ping({}, [&](beast::error_code) { sent = true; });
    runUntil([&] { return (sent && pongs_ > before) || closed_; }, Clock::now() + timeout);
    return pongs_ > before;
}

bool WsClient::WaitClosed(std::chrono::milliseconds timeout) {
    runUntil([&] { return closed_; }, Clock::now() + timeout);
    return closed_;
}

int WsClient::CloseCode() const { return static_cast<int>(ws_.reason().code); }

std::string WsClient::CloseReason() const {
    return std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
}

void WsClient::Close() {
    if (!upgraded_ || closed_) {
        Drop();
        return;
    }
    bool done = false;
    ws_.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
    // Waits for both the close operation and the pending read to finish, for at most 5 seconds.
    runUntil([&] { return done && closed_; }, Clock::now() + std::chrono::seconds(5));
    Drop();
}

void WsClient::Drop() {
    // Errors are ignored because the socket may be closed already, as when the destructor runs
    // after Close.
    beast::error_code ignored;
    ws_.next_layer().close(ignored);
    // Let the pending read see the closed socket, so no handler outlives the client.
    io_.restart();
    // poll runs the handlers that are ready and returns without waiting for more.
    io_.poll();
    closed_ = true;
}

}  // namespace tests::support
