#include "devops/machine/ssh/ssh_session.h"

#include <algorithm>

#include "devops/machine/ssh/ssh_connection.h"

namespace devops::machine {
namespace {

using base::biz::Error;
using base::biz::MaybeError;
using Clock = std::chrono::steady_clock;

constexpr auto kRequestTimeout = std::chrono::seconds(15);
// After closing, the server's own close is awaited this long, so that its count of open
// sessions has dropped before the place is handed to the next channel.
constexpr auto kCloseGrace = std::chrono::seconds(2);
constexpr std::size_t kWriteChunk = 32768;

}  // namespace

SshSession::SshSession(std::shared_ptr<SshConnection> conn, ssh_channel channel)
    : conn_(std::move(conn)), channel_(channel) {
    // Called with the connection's lock held.
    ssh_callbacks_init(&callbacks_);
    callbacks_.userdata = this;
    callbacks_.channel_data_function = &SshSession::onData;
    callbacks_.channel_eof_function = &SshSession::onEof;
    callbacks_.channel_close_function = &SshSession::onClose;
    callbacks_.channel_exit_status_function = &SshSession::onExitStatus;
    callbacks_.channel_exit_signal_function = &SshSession::onExitSignal;
    ssh_set_channel_callbacks(channel_, &callbacks_);
}

SshSession::~SshSession() { Close(); }

int SshSession::onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr,
                       void* self) {
    auto* s = static_cast<SshSession*>(self);
    std::string_view bytes(static_cast<const char*>(data), len);
    if (s->sink_) {
        s->sink_(bytes, isStderr ? OutputStream::Stderr : OutputStream::Stdout);
    } else {
        s->output_.append(bytes);
    }
    return static_cast<int>(len);
}

void SshSession::onEof(ssh_session, ssh_channel, void* self) {
    static_cast<SshSession*>(self)->remoteEof_ = true;
}

void SshSession::onClose(ssh_session, ssh_channel, void* self) {
    auto* s = static_cast<SshSession*>(self);
    s->remoteEof_ = true;
    s->remoteClosed_ = true;
}

void SshSession::onExitStatus(ssh_session, ssh_channel, int status, void* self) {
    static_cast<SshSession*>(self)->exitStatus_ = status;
}

void SshSession::onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*,
                              const char*, void* self) {
    static_cast<SshSession*>(self)->exitSignal_ = signal != nullptr ? signal : "";
}

bool SshSession::closedLocked() const { return localClosed_ || remoteClosed_ || conn_->dead_; }

template <class F>
MaybeError SshSession::request(const char* what, F&& call) {
    std::unique_lock lk(conn_->mu_);
    if (closedLocked()) {
        return Error(std::string(what) + " failed: the session is closed");
    }
    int rc = conn_->untilDone(lk, call, Clock::now() + kRequestTimeout);
    if (rc == SSH_OK) {
        return std::nullopt;
    }
    if (rc == SSH_AGAIN) {
        return Error(std::string(what) + " timed out");
    }
    return Error(std::string(what) + " failed: " + conn_->errorText());
}

MaybeError SshSession::RequestPty(std::string_view term, int cols, int rows) {
    std::string t(term);
    return request("pty request",
                   [&] { return ssh_channel_request_pty_size(channel_, t.c_str(), cols, rows); });
}

MaybeError SshSession::RequestShell() {
    return request("shell request", [&] { return ssh_channel_request_shell(channel_); });
}

MaybeError SshSession::RequestExec(std::string_view command) {
    std::string cmd(command);
    return request("exec request", [&] { return ssh_channel_request_exec(channel_, cmd.c_str()); });
}

MaybeError SshSession::ChangeWindow(int cols, int rows) {
    return request("window change",
                   [&] { return ssh_channel_change_pty_size(channel_, cols, rows); });
}

MaybeError SshSession::SendEof() {
    return request("eof", [&] { return ssh_channel_send_eof(channel_); });
}

MaybeError SshSession::Write(std::string_view bytes) {
    std::unique_lock lk(conn_->mu_);
    while (!bytes.empty()) {
        if (closedLocked()) {
            return Error("write failed: the session is closed");
        }
        bool input = conn_->inputPending();
        auto chunk = static_cast<uint32_t>(std::min(bytes.size(), kWriteChunk));
        int n = ssh_channel_write(channel_, bytes.data(), chunk);
        conn_->afterCall(input);
        if (n == SSH_ERROR) {
            return Error("write failed: " + conn_->errorText());
        }
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else {
            // The server's window is full: wait until it grows.
            conn_->waitProgress(lk);
        }
    }
    return std::nullopt;
}

void SshSession::SetOutputSink(OutputSink sink) {
    std::lock_guard lk(conn_->mu_);
    sink_ = std::move(sink);
    if (sink_ && !output_.empty()) {
        sink_(output_, OutputStream::Stdout);
        output_.clear();
    }
}

std::string SshSession::TakeOutput() {
    std::lock_guard lk(conn_->mu_);
    return std::exchange(output_, {});
}

void SshSession::WaitClosed() {
    std::unique_lock lk(conn_->mu_);
    while (!closedLocked()) {
        conn_->waitProgress(lk);
    }
}

bool SshSession::WaitClosedFor(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::unique_lock lk(conn_->mu_);
    while (!closedLocked() && Clock::now() < deadline) {
        conn_->waitProgress(lk);
    }
    return closedLocked();
}

bool SshSession::IsClosed() const {
    std::lock_guard lk(conn_->mu_);
    return closedLocked();
}

bool SshSession::IsEof() const {
    std::lock_guard lk(conn_->mu_);
    return remoteEof_;
}

std::optional<int> SshSession::ExitStatus() const {
    std::lock_guard lk(conn_->mu_);
    return exitStatus_;
}

std::optional<std::string> SshSession::ExitSignal() const {
    std::lock_guard lk(conn_->mu_);
    return exitSignal_;
}

void SshSession::Close() {
    std::unique_lock lk(conn_->mu_);
    if (channel_ == nullptr) {
        return;
    }
    localClosed_ = true;
    if (opened_ && !conn_->dead_) {
        bool input = conn_->inputPending();
        ssh_channel_close(channel_);
        conn_->afterCall(input);
        auto deadline = Clock::now() + kCloseGrace;
        while (!remoteClosed_ && !conn_->dead_ && Clock::now() < deadline) {
            conn_->waitProgress(lk);
        }
    }
    ssh_remove_channel_callbacks(channel_, &callbacks_);
    // libssh frees the channel now, or once the server's close arrives.
    ssh_channel_free(channel_);
    channel_ = nullptr;
    sink_ = nullptr;
    ++conn_->generation_;
    conn_->progress_.notify_all();
    lk.unlock();
    conn_->slots_.Release();
}

}  // namespace devops::machine
