#include "devops/machine/terminal/terminal_session.h"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <exception>

#include "base/mlog/logger.h"
#include "devops/machine/ssh/cli.h"
#include "devops/machine/ssh/ssh_session.h"
#include "devops/machine/terminal/ws_msg.h"

namespace devops::machine {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

// The reader takes browser messages in reads of at most this many bytes.
constexpr std::size_t kReadBufferBytes = 1024;
// Buffers that grew beyond this for one large message or flush are given back afterwards.
constexpr std::size_t kKeepCapacity = std::size_t{256} << 10;

// Logs on the program's logger at ERROR, with the caller's position.
void logError(std::string_view text,
              base::mlog::SourceLocation where = base::mlog::SourceLocation::current()) {
    base::mlog::Log().Error(text, where);
}

// Terminal sizes travel as 32-bit values and end up in 16-bit fields of the remote pty.
int ptySize(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, 0xFFFF)); }

// Posts the task's token when the task ends, however it ends.
struct PostOnStop {
    QuitChan& quitChan;
    ~PostOnStop() { setQuit(quitChan); }
};

}  // namespace

WsConn::WsConn(asio::ip::tcp::socket& socket) : Strand(asio::make_strand(Io)), Ws(Strand) {
    beast::error_code ec;
    auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) {
        throw beast::system_error(ec, "terminal socket");
    }
    auto fd = socket.release(ec);
    if (ec) {
        throw beast::system_error(ec, "terminal socket");
    }
    Ws.next_layer().assign(protocol, fd, ec);
    if (ec) {
        ::close(fd);
        throw beast::system_error(ec, "terminal socket");
    }
}

WsConn::~WsConn() {
    beast::error_code ignored;
    beast::get_lowest_layer(Ws).close(ignored);
}

void WsConn::Close(websocket::close_code code, std::string_view reason) {
    Io.restart();
    websocket::close_reason why(code);
    why.reason.assign(reason.data(), std::min<std::size_t>(reason.size(), 123));
    Ws.async_close(why, [](beast::error_code) {});
    Io.run_for(kCloseTimeout);
    beast::error_code ignored;
    beast::get_lowest_layer(Ws).close(ignored);
    Io.restart();
    Io.run();
}

base::biz::Expected<std::shared_ptr<LogicSshWsSession>> NewLogicSshWsSession(
    std::int64_t cols, std::int64_t rows, Cli& cli, std::shared_ptr<WsConn> wsConn,
    TerminalLimits limits) {
    // A full connection refuses a terminal at once instead of queueing it behind others.
    auto ssh = cli.GetSession(SessionAcquire::FailWhenFull);
    if (ssh.has_error()) {
        return ssh.error();
    }
    // The session's standard input is written through the channel itself (Write).
    std::shared_ptr<LogicSshWsSession> s(new LogicSshWsSession(*ssh, std::move(wsConn), limits));
    (*ssh)->SetOutputSink([weak = s->weak_from_this()](std::string_view bytes, OutputStream) {
        auto self = weak.lock();
        return !self || self->takeOutput(bytes);
    });
    // libssh 0.10 sends no terminal modes with pty-req; the remote pty keeps its defaults,
    // which have ECHO on.
    if (auto e = (*ssh)->RequestPty("xterm", ptySize(cols), ptySize(rows)); e.has_error()) {
        s->Close();
        return e.error();
    }
    if (auto e = (*ssh)->RequestShell(); e.has_error()) {
        s->Close();
        return e.error();
    }
    return s;
}

LogicSshWsSession::LogicSshWsSession(std::shared_ptr<SshSession> sshSession,
                                     std::shared_ptr<WsConn> conn, TerminalLimits limits)
    : session(std::move(sshSession)),
      wsConn(std::move(conn)),
      limits_(limits),
      comboOutput({.SendQueueBytes = limits.SendQueueBytes, .TokenPeriod = kTokenPeriod},
                  Clock::now()),
      logBuff(std::make_shared<TranscriptTail>(limits.TranscriptBytes)),
      inputFilterBuff(std::make_shared<SafeBuffer>()) {
    wake_.emplace(wsConn->Strand);
    pacing_.emplace(wsConn->Strand);
}

LogicSshWsSession::~LogicSshWsSession() {
    if (session) {
        session->Close();
    }
}

void setQuit(QuitChan& quitChan) { quitChan.Post(); }

void LogicSshWsSession::Start(const std::shared_ptr<QuitChan>& quitChan) {
    // A token posted from another thread wakes the thread that drives the connection.
    quitChan->OnPost([conn = std::weak_ptr<WsConn>(wsConn)] {
        if (auto c = conn.lock()) {
            asio::post(c->Io, [] {});
        }
    });
    auto onEnd = [](const std::exception_ptr& e) {
        if (!e) {
            return;
        }
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            logError(std::string("terminal task failed: ") + x.what());
        } catch (...) {
            logError("terminal task failed");
        }
    };
    asio::co_spawn(wsConn->Strand, receiveWsMsg(quitChan), onEnd);
    asio::co_spawn(wsConn->Strand, sendComboOutput(quitChan), onEnd);
}

void LogicSshWsSession::Wait(const std::shared_ptr<QuitChan>& quitChan) {
    PostOnStop post{*quitChan};
    session->WaitClosed();
}

void LogicSshWsSession::TakeQuit(QuitChan& quitChan) {
    auto& io = wsConn->Io;
    while (!quitChan.TryTake()) {
        if (io.stopped()) {
            io.restart();
        }
        if (io.run_one() == 0) {
            // Nothing left to drive: the token comes from the watcher.
            quitChan.Take();
            return;
        }
    }
}

void LogicSshWsSession::Finish() {
    // The shell ended by itself: what it printed last is still on its way to the browser.
    if (!closed_ && session->IsEof()) {
        session->DeliverHeld();
        auto& io = wsConn->Io;
        asio::post(wsConn->Strand, [self = shared_from_this()] {
            self->draining_ = true;
            self->wake_->cancel();
        });
        auto deadline = Clock::now() + WsConn::kCloseTimeout;
        io.restart();
        while (!drained_ && !io.stopped() && Clock::now() < deadline) {
            io.run_one_until(deadline);
        }
    }
    Close();
    CloseWsConn();
}

void LogicSshWsSession::Close() {
    if (session) {
        session->Close();
    }
    closed_ = true;
    comboOutput.Reset();
    logBuff->Reset();
}

void LogicSshWsSession::CloseWsConn() {
    // The pump stops at once even if Close was skipped.
    closed_ = true;
    auto& io = wsConn->Io;
    asio::post(wsConn->Strand, [self = shared_from_this()] { self->beginWsClose(); });
    io.restart();
    // Returns early once the handshake, the reader and the pump have finished.
    io.run_for(WsConn::kCloseTimeout);
    if (!io.stopped()) {
        // A peer that neither answers the close nor takes the output: drop the connection,
        // which completes every pending operation.
        beast::error_code ignored;
        beast::get_lowest_layer(wsConn->Ws).close(ignored);
        io.run();
    }
    beast::error_code ignored;
    beast::get_lowest_layer(wsConn->Ws).close(ignored);
}

void LogicSshWsSession::beginWsClose() {
    // A pump waiting sees closed_ and stops.
    wake_->cancel();
    pacing_->cancel();
    if (closeStarted_) {
        return;
    }
    if (writing_) {
        closeWanted_ = true;  // a close frame cannot go out in the middle of a message
        return;
    }
    closeStarted_ = true;
    websocket::close_reason why(websocket::close_code::normal);
    {
        std::lock_guard lk(endMu_);
        if (endReason_) {
            why = *endReason_;
        }
    }
    wsConn->Ws.async_close(why, [](beast::error_code) {});
}

void LogicSshWsSession::MarkEnded(websocket::close_code code, std::string_view reason) {
    std::lock_guard lk(endMu_);
    if (!endReason_) {
        endReason_.emplace(code, reason.substr(0, 123));
    }
}

void LogicSshWsSession::sendWebsocketInputCommandToSshSessionStdinPipe(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    if (closed_ || session->Write(bytes).has_error()) {
        logError("ws cmd bytes write to ssh.stdin pipe failed");
        return;
    }
    bytesIn_ += bytes.size();
    if (recording) {
        recording->Input(bytes);
    }
}

void LogicSshWsSession::resizeShell(std::int64_t cols, std::int64_t rows) {
    if (closed_ || session->ChangeWindow(ptySize(cols), ptySize(rows)).has_error()) {
        logError("ssh pty change windows size failed");
    } else if (recording) {
        recording->Resize(ptySize(cols), ptySize(rows));
    }
}

std::string LogicSshWsSession::LogString() const { return logBuff->Bytes(); }

bool LogicSshWsSession::takeOutput(std::string_view bytes) {
    // Refused bytes wait in libssh; the pump hands them over once the queue has room.
    const bool taken = comboOutput.Offer(bytes);
    wakePump();
    return taken;
}

void LogicSshWsSession::wakePump() {
    if (wakeQueued_.exchange(true)) {
        return;
    }
    asio::post(wsConn->Strand, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->wake_->cancel();
        }
    });
}

asio::awaitable<bool> LogicSshWsSession::waitForOutput(Clock::time_point deadline) {
    beast::error_code ec;
    wake_->expires_at(deadline);
    co_await wake_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return ec == asio::error::operation_aborted;
}

asio::awaitable<void> LogicSshWsSession::receiveWsMsg(std::shared_ptr<QuitChan> quitChan) {
    auto self = shared_from_this();
    PostOnStop post{*quitChan};
    auto& ws = wsConn->Ws;
    beast::flat_buffer message;
    for (;;) {
        if (quitChan->TryTake()) {
            co_return;
        }
        message.clear();
        beast::error_code ec;
        do {
            co_await ws.async_read_some(message, kReadBufferBytes,
                                        asio::redirect_error(asio::use_awaitable, ec));
        } while (!ec && !ws.is_message_done());
        if (ec) {
            logError("reading webSocket message failed: " + ec.message());
            co_return;
        }
        std::string_view text(static_cast<const char*>(message.cdata().data()), message.size());
        WsMsg msg;
        if (auto err = DecodeWsMsg(text, msg); err.has_error()) {
            logError("unmarshal websocket message failed：" + err.error().Message());
        }
        if (msg.Type == "cmd") {
            sendWebsocketInputCommandToSshSessionStdinPipe(msg.Msg);
        } else if (msg.Type == "resize" && msg.Cols > 0 && msg.Rows > 0) {
            resizeShell(msg.Cols, msg.Rows);
        }
        if (message.capacity() > kKeepCapacity) {
            message.clear();
            message.shrink_to_fit();
        }
    }
}

asio::awaitable<void> LogicSshWsSession::sendComboOutput(std::shared_ptr<QuitChan> quitChan) {
    auto self = shared_from_this();
    PostOnStop post{*quitChan};
    wsConn->Ws.text(true);
    std::string out;  // the text of one message
    while (!closed_) {
        wakeQueued_ = false;
        comboOutput.ResumeIfRoom([this] { session->DeliverHeld(); });
        const auto step = comboOutput.Next(Clock::now(), out, draining_);
        using Kind = OutputPump::Step::Kind;
        if (step.What == Kind::Idle) {
            if (draining_) {
                break;  // everything the shell printed has been sent
            }
            co_await waitForOutput(Clock::time_point::max());
        } else if (step.What == Kind::AwaitOutput) {
            co_await waitForOutput(step.Until);
        } else if (step.What == Kind::AwaitToken) {
            beast::error_code ec;
            pacing_->expires_at(step.Until);
            co_await pacing_->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        } else {
            co_await sendToBrowser(out);  // may leave out empty
            comboOutput.Sent();
            if (out.capacity() > kKeepCapacity) {
                out = std::string();
            }
        }
    }
    drained_ = true;
}

asio::awaitable<void> LogicSshWsSession::sendToBrowser(std::string& out) {
    beast::error_code ec;
    writing_ = true;
    co_await wsConn->Ws.async_write(asio::buffer(out),
                                    asio::redirect_error(asio::use_awaitable, ec));
    writing_ = false;
    if (!closed_) {
        logBuff->Append(out);
    }
    if (ec) {
        logError("ssh sending combo output to webSocket failed");
    } else {
        bytesOut_ += out.size();
        if (recording) {
            recording->OutputTaking(out);  // the last use of out
        }
    }
    if (closeWanted_) {
        beginWsClose();
    }
}

}  // namespace devops::machine
