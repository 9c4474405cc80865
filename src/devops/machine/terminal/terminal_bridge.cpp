#include "devops/machine/terminal/terminal_bridge.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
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
// While the shell's window is shut, a write looks again after these pauses (the server's
// widening usually wakes it first).
constexpr auto kFirstWritePause = std::chrono::milliseconds(5);
constexpr auto kLongestWritePause = std::chrono::milliseconds(200);
// A close reason has room for 123 bytes.
constexpr std::size_t kReasonBytes = 123;

// Logs on the program's logger at ERROR, with the caller's position.
void logError(std::string_view text,
              base::mlog::SourceLocation where = base::mlog::SourceLocation::current()) {
    base::mlog::Log().Error(text, where);
}

void logTaskFailure(const std::exception_ptr& e) {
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
}

// Terminal sizes travel as 32-bit values and end up in 16-bit fields of the remote pty.
int ptySize(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, 0xFFFF)); }

void closeSocket(TerminalSocket& ws) {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
}

}  // namespace

asio::awaitable<void> CloseTerminalSocket(TerminalSocket& ws, websocket::close_code code,
                                          std::string_view reason) {
    websocket::close_reason why(code);
    why.reason.assign(reason.data(), std::min(reason.size(), kReasonBytes));
    // A peer that never answers the close is cut off.
    asio::steady_timer limit(ws.get_executor(), kTerminalCloseTimeout);
    limit.async_wait([&ws](beast::error_code ec) {
        if (!ec) {
            closeSocket(ws);
        }
    });
    beast::error_code ec;
    co_await ws.async_close(why, asio::redirect_error(asio::use_awaitable, ec));
    limit.cancel();
    closeSocket(ws);
}

base::biz::Expected<std::shared_ptr<TerminalBridge>> OpenTerminalBridge(
    std::int64_t cols, std::int64_t rows, Cli& cli, std::shared_ptr<TerminalSocket> ws,
    TerminalLimits limits) {
    // A full connection refuses a terminal at once instead of queueing it behind others.
    auto ssh = cli.GetSession(SessionAcquire::FailWhenFull);
    if (ssh.has_error()) {
        return ssh.error();
    }
    std::shared_ptr<TerminalBridge> bridge(new TerminalBridge(*ssh, std::move(ws), limits));
    (*ssh)->SetOutputSink([weak = bridge->weak_from_this()](std::string_view bytes, OutputStream) {
        auto self = weak.lock();
        return !self || self->takeOutput(bytes);
    });
    // libssh 0.10 sends no terminal modes with pty-req; the remote pty keeps its defaults,
    // which have ECHO on.
    if (auto e = (*ssh)->RequestPty("xterm", ptySize(cols), ptySize(rows)); e.has_error()) {
        bridge->closeShell();
        return e.error();
    }
    if (auto e = (*ssh)->RequestShell(); e.has_error()) {
        bridge->closeShell();
        return e.error();
    }
    return bridge;
}

TerminalBridge::TerminalBridge(std::shared_ptr<SshSession> shell,
                               std::shared_ptr<TerminalSocket> ws, TerminalLimits limits)
    : shell_(std::move(shell)),
      ws_(std::move(ws)),
      executor_(ws_->get_executor()),
      output_({.SendQueueBytes = limits.SendQueueBytes, .TokenPeriod = kTokenPeriod}, Clock::now()),
      transcript_(limits.TranscriptBytes),
      wake_(executor_),
      pacing_(executor_),
      writable_(executor_),
      stopped_(executor_) {}

TerminalBridge::~TerminalBridge() {
    if (shell_) {
        shell_->Close();
    }
}

template <class F>
void TerminalBridge::onExecutor(F fn) {
    asio::post(executor_, [weak = weak_from_this(), fn = std::move(fn)] {
        if (auto self = weak.lock()) {
            fn(*self);
        }
    });
}

asio::awaitable<void> TerminalBridge::Run() {
    auto self = shared_from_this();
    // Both run under the SSH connection's lock: they only hand the news to the executor.
    shell_->OnWritable([this] { onExecutor([](TerminalBridge& b) { b.writable_.cancel(); }); });
    shell_->OnClosed([this] { onExecutor([](TerminalBridge& b) { b.stopSignal(); }); });
    asio::co_spawn(executor_, readBrowser(), [self](const std::exception_ptr& e) {
        logTaskFailure(e);
        self->readerDone_ = true;
        self->stopSignal();
    });
    asio::co_spawn(executor_, pumpOutput(), [self](const std::exception_ptr& e) {
        logTaskFailure(e);
        self->pumpDone_ = true;
        self->stopSignal();
    });
    while (!stopSignalled_) {
        co_await waitForStop(Clock::time_point::max());
    }
    // The shell ended by itself: what it printed last is still on its way to the browser.
    if (!closed_ && shell_->IsEof()) {
        shell_->DeliverHeld();
        draining_ = true;
        wake_.cancel();
        const auto deadline = Clock::now() + kTerminalCloseTimeout;
        while (!drained_ && !pumpDone_ && Clock::now() < deadline) {
            co_await waitForStop(deadline);
        }
    }
    closeShell();
    co_await closeBrowser();
}

void TerminalBridge::End(websocket::close_code code, std::string_view reason) {
    {
        std::lock_guard lk(endMu_);
        if (!endReason_) {
            endReason_.emplace(code, reason.substr(0, kReasonBytes));
        }
    }
    onExecutor([](TerminalBridge& b) { b.stopSignal(); });
}

void TerminalBridge::stopSignal() {
    stopSignalled_ = true;
    stopped_.cancel();
}

asio::awaitable<void> TerminalBridge::waitForStop(Clock::time_point deadline) {
    beast::error_code ec;
    stopped_.expires_at(deadline);
    co_await stopped_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

void TerminalBridge::closeShell() {
    if (shell_) {
        shell_->Close();
    }
    closed_ = true;
    output_.Reset();
    transcript_.Reset();
}

asio::awaitable<void> TerminalBridge::closeBrowser() {
    // The pump stops at once even if closeShell was skipped.
    closed_ = true;
    beginWsClose();
    const auto deadline = Clock::now() + kTerminalCloseTimeout;
    while (!(readerDone_ && pumpDone_) && Clock::now() < deadline) {
        co_await waitForStop(deadline);
    }
    if (!(readerDone_ && pumpDone_)) {
        // A peer that neither answers the close nor takes the output: dropping the connection
        // completes every pending operation.
        closeSocket(*ws_);
        while (!(readerDone_ && pumpDone_)) {
            co_await waitForStop(Clock::time_point::max());
        }
    }
    closeSocket(*ws_);
}

void TerminalBridge::beginWsClose() {
    // A pump or a writer waiting sees closed_ and stops.
    wake_.cancel();
    pacing_.cancel();
    writable_.cancel();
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
    ws_->async_close(why, [ws = ws_](beast::error_code) {});
}

asio::awaitable<void> TerminalBridge::writeToShell(std::string_view bytes) {
    auto pause = kFirstWritePause;
    while (!bytes.empty()) {
        auto written =
            closed_ ? base::biz::Expected<std::size_t>(base::biz::Error("the session is closed"))
                    : shell_->WriteSome(bytes);
        if (written.has_error()) {
            logError("ws cmd bytes write to ssh.stdin pipe failed");
            co_return;
        }
        if (*written == 0) {
            // The server's window is shut: the browser's next message waits meanwhile.
            beast::error_code ec;
            writable_.expires_after(pause);
            co_await writable_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            pause = std::min(pause * 2, kLongestWritePause);
            continue;
        }
        pause = kFirstWritePause;
        bytesIn_ += *written;
        if (recording_) {
            recording_->Input(bytes.substr(0, *written));
        }
        bytes.remove_prefix(*written);
    }
}

void TerminalBridge::resizeShell(std::int64_t cols, std::int64_t rows) {
    if (closed_ || shell_->ChangeWindow(ptySize(cols), ptySize(rows)).has_error()) {
        logError("ssh pty change windows size failed");
    } else if (recording_) {
        recording_->Resize(ptySize(cols), ptySize(rows));
    }
}

std::string TerminalBridge::LogString() const { return transcript_.Bytes(); }

bool TerminalBridge::takeOutput(std::string_view bytes) {
    // Refused bytes wait in libssh; the pump hands them over once the queue has room.
    const bool taken = output_.Offer(bytes);
    wakePump();
    return taken;
}

void TerminalBridge::wakePump() {
    if (wakeQueued_.exchange(true)) {
        return;
    }
    onExecutor([](TerminalBridge& b) { b.wake_.cancel(); });
}

asio::awaitable<bool> TerminalBridge::waitForOutput(Clock::time_point deadline) {
    beast::error_code ec;
    wake_.expires_at(deadline);
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return ec == asio::error::operation_aborted;
}

asio::awaitable<void> TerminalBridge::readBrowser() {
    auto self = shared_from_this();
    beast::flat_buffer message;
    while (!stopSignalled_) {
        message.clear();
        beast::error_code ec;
        do {
            co_await ws_->async_read_some(message, kReadBufferBytes,
                                          asio::redirect_error(asio::use_awaitable, ec));
        } while (!ec && !ws_->is_message_done());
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
            co_await writeToShell(msg.Msg);
        } else if (msg.Type == "resize" && msg.Cols > 0 && msg.Rows > 0) {
            resizeShell(msg.Cols, msg.Rows);
        }
        if (message.capacity() > kKeepCapacity) {
            message.clear();
            message.shrink_to_fit();
        }
    }
}

asio::awaitable<void> TerminalBridge::pumpOutput() {
    auto self = shared_from_this();
    ws_->text(true);
    std::string out;  // the text of one message
    while (!closed_) {
        wakeQueued_ = false;
        output_.ResumeIfRoom([this] { shell_->DeliverHeld(); });
        const auto step = output_.Next(Clock::now(), out, draining_);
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
            pacing_.expires_at(step.Until);
            co_await pacing_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        } else {
            co_await sendToBrowser(out);  // may leave out empty
            output_.Sent();
            if (out.capacity() > kKeepCapacity) {
                out = std::string();
            }
        }
    }
    drained_ = true;
}

asio::awaitable<void> TerminalBridge::sendToBrowser(std::string& out) {
    beast::error_code ec;
    writing_ = true;
    co_await ws_->async_write(asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
    writing_ = false;
    if (!closed_) {
        transcript_.Append(out);
    }
    if (ec) {
        logError("ssh sending combo output to webSocket failed");
    } else {
        bytesOut_ += out.size();
        if (recording_) {
            recording_->OutputTaking(out);  // the last use of out
        }
    }
    if (closeWanted_) {
        beginWsClose();
    }
}

}  // namespace devops::machine
