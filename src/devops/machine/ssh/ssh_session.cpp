/*
 * Drives one SSH channel of a shared connection: requests and input go out through non-blocking
 * libssh calls, while output, end-of-file, close and exit news come back through static callbacks.
 * Those callbacks run inside whichever libssh call handles the packets, with conn_->mu_ already
 * held, so they touch the fields directly and must not lock it again. Public methods take that
 * lock themselves, and the ones that wait release it between tries. Whatever may have changed
 * meanwhile is checked again through closedLocked. Close detaches the callbacks and settles who
 * frees the channel and returns its place.
 */
#include "devops/machine/ssh/ssh_session.h"

#include <algorithm>

#include "devops/machine/ssh/ssh_connection.h"

namespace devops::machine {
namespace {

using base::biz::Error;
using base::biz::Expected;
using Clock = std::chrono::steady_clock;

// Limit for one channel request, counted from its first try and spanning the retries in untilDone.
constexpr auto kRequestTimeout = std::chrono::seconds(15);
// Most bytes offered to one ssh_channel_write; it also keeps the narrowing to uint32_t lossless.
constexpr std::size_t kWriteChunk = 32768;
constexpr std::size_t kHeldChunk = 65536;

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
    callbacks_.channel_write_wontblock_function = &SshSession::onWritable;
    // libssh keeps the pointer to callbacks_ rather than a copy, so the struct has to stay in
    // place until Close removes it.
    ssh_set_channel_callbacks(channel_, &callbacks_);
}

// Close locks conn_->mu_, which is not recursive, so the last reference must not be dropped by a
// thread that holds it, for instance from within a sink or a notification.
SshSession::~SshSession() { Close(); }

int SshSession::onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr,
                       void* self) {
    auto* s = static_cast<SshSession*>(self);
    std::string_view bytes(static_cast<const char*>(data), len);
    if (isStderr) {
        s->noteError(bytes);
    }
    if (s->sink_) {
        if (!s->sink_(bytes, isStderr ? OutputStream::Stderr : OutputStream::Stdout)) {
            return 0;  // libssh keeps them (and its window shut) until DeliverHeld
        }
    } else if (s->overflowed_ || s->output_.size() + bytes.size() > s->outputLimit_) {
        s->overflowed_ = true;
    } else {
        s->output_.append(bytes);
    }
    // Reports all bytes as consumed, the dropped ones included, so that a full buffer does not
    // stall the remote side.
    return static_cast<int>(len);
}

void SshSession::noteError(std::string_view bytes) {
    if (errorHeadDone_) {
        return;
    }
    auto end = bytes.find_first_of("\r\n");
    std::string_view part = bytes.substr(0, end);
    // Without a line end, end is npos and part is the whole piece. The inner min keeps the
    // unsigned subtraction from wrapping: with 500 bytes held, 512 - 500 lets 12 more in.
    errorHead_.append(
        part.substr(0, kErrorHeadBytes - std::min(kErrorHeadBytes, errorHead_.size())));
    errorHeadDone_ = end != std::string_view::npos || errorHead_.size() >= kErrorHeadBytes;
}

void SshSession::onEof(ssh_session, ssh_channel, void* self) {
    static_cast<SshSession*>(self)->remoteEof_ = true;
}

void SshSession::onClose(ssh_session, ssh_channel, void* self) {
    auto* s = static_cast<SshSession*>(self);
    // A close also ends the output, even when no end-of-file came before it. Both flags are set
    // before notifyIfClosed, which tests them.
    s->remoteEof_ = true;
    s->remoteClosed_ = true;
    s->notifyIfClosed();
}

int SshSession::onWritable(ssh_session, ssh_channel, uint32_t, void* self) {
    auto* s = static_cast<SshSession*>(self);
    if (s->writableNotify_) {
        s->writableNotify_();
    }
    return 0;
}

void SshSession::notifyIfClosed() {
    if (closedNotify_ && closedLocked()) {
        // Emptied before it is called, so the notification runs once although several paths report
        // the same end.
        std::exchange(closedNotify_, nullptr)();
    }
}

void SshSession::OnClosed(std::function<void()> notify) {
    std::lock_guard lk(conn_->mu_);
    closedNotify_ = std::move(notify);
    if (closedNotify_) {
        conn_->watchClose(this);
    }
    // Covers a session that ended before the callback was registered; no later event would report
    // it.
    notifyIfClosed();
}

void SshSession::OnWritable(std::function<void()> notify) {
    std::lock_guard lk(conn_->mu_);
    writableNotify_ = std::move(notify);
}

void SshSession::onExitStatus(ssh_session, ssh_channel, int status, void* self) {
    static_cast<SshSession*>(self)->exitStatus_ = status;
}

void SshSession::onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*,
                              const char*, void* self) {
    // A missing name is stored as an empty string, so the optional still tells that a signal ended
    // the command.
    static_cast<SshSession*>(self)->exitSignal_ = signal != nullptr ? signal : "";
}

bool SshSession::closedLocked() const { return localClosed_ || remoteClosed_ || conn_->dead_; }

template <class F>
Expected<> SshSession::request(const char* what, F&& call) {
    std::unique_lock lk(conn_->mu_);
    if (closedLocked()) {
        return Error(std::string(what) + " failed: the session is closed");
    }
    // The lock is released while waiting, and call runs again after each SSH_AGAIN, so what it
    // captures must outlive the whole wait.
    int rc = conn_->untilDone(lk, call, Clock::now() + kRequestTimeout);
    if (rc == SSH_OK) {
        return {};
    }
    if (rc == SSH_AGAIN) {
        return Error(std::string(what) + " timed out", base::biz::ErrorCode::Timeout);
    }
    return Error(std::string(what) + " failed: " + conn_->errorText());
}

Expected<> SshSession::RequestPty(std::string_view term, int cols, int rows) {
    // The copy supplies the terminating NUL that a string_view does not promise, and lives through
    // every retry.
    std::string t(term);
    return request("pty request",
                   [&] { return ssh_channel_request_pty_size(channel_, t.c_str(), cols, rows); });
}

Expected<> SshSession::RequestShell() {
    return request("shell request", [&] { return ssh_channel_request_shell(channel_); });
}

Expected<> SshSession::RequestExec(std::string_view command) {
    std::string cmd(command);
    return request("exec request", [&] { return ssh_channel_request_exec(channel_, cmd.c_str()); });
}

Expected<> SshSession::ChangeWindow(int cols, int rows) {
    return request("window change",
                   [&] { return ssh_channel_change_pty_size(channel_, cols, rows); });
}

void SshSession::SendSignal(const char* signal) {
    std::lock_guard lk(conn_->mu_);
    if (closedLocked()) {
        return;
    }
    bool input = conn_->inputPending();
    ssh_channel_request_send_signal(channel_, signal);
    conn_->afterCall(input);
}

Expected<> SshSession::SendEof() {
    return request("eof", [&] { return ssh_channel_send_eof(channel_); });
}

Expected<> SshSession::Write(std::string_view bytes) {
    std::unique_lock lk(conn_->mu_);
    while (!bytes.empty()) {
        // Checked on every round, since waitProgress releases the lock and another thread may have
        // closed the session and cleared channel_.
        if (closedLocked()) {
            return Error("write failed: the session is closed");
        }
        // Asked before the write, because the write itself may handle the waiting packets;
        // afterCall then knows to wake the threads waiting for progress.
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
    return {};
}

Expected<std::size_t> SshSession::WriteSome(std::string_view bytes) {
    std::lock_guard lk(conn_->mu_);
    std::size_t written = 0;
    // Goes on until the window is full: 70000 bytes go as 32768, 32768 and 4464 if all fit, and if
    // the window shuts after the second chunk the result is 65536.
    while (written < bytes.size()) {
        if (closedLocked()) {
            return Error("write failed: the session is closed");
        }
        bool input = conn_->inputPending();
        auto chunk = static_cast<uint32_t>(std::min(bytes.size() - written, kWriteChunk));
        int n = ssh_channel_write(channel_, bytes.data() + written, chunk);
        conn_->afterCall(input);
        if (n == SSH_ERROR) {
            return Error("write failed: " + conn_->errorText());
        }
        if (n <= 0) {
            break;  // the server's window is full
        }
        written += static_cast<std::size_t>(n);
    }
    return written;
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
    // Leaves overflowed_ set, so emptying the buffer does not resume collection after an overflow.
    return std::exchange(output_, {});
}

void SshSession::SetOutputLimit(std::size_t limit) {
    std::lock_guard lk(conn_->mu_);
    // Applies to pieces that arrive later; output already collected is not trimmed.
    outputLimit_ = limit;
}

bool SshSession::OutputOverflowed() const {
    std::lock_guard lk(conn_->mu_);
    return overflowed_;
}

std::string SshSession::FirstErrorLine() const {
    std::lock_guard lk(conn_->mu_);
    return errorHead_;
}

void SshSession::DeliverHeld() {
    std::lock_guard lk(conn_->mu_);
    // A close by the server does not stop the delivery, as libssh may still hold output for the
    // channel.
    if (channel_ == nullptr || !sink_ || conn_->dead_) {
        return;
    }
    std::string chunk;
    for (int isStderr = 0; isStderr < 2; ++isStderr) {
        // ssh_channel_poll answers from libssh's buffer when it holds bytes, without reading
        // the socket; the read then widens the window again.
        for (int n; (n = ssh_channel_poll(channel_, isStderr)) > 0;) {
            // Reads at most kHeldChunk at a time: 150000 held bytes arrive as 65536, 65536 and
            // 18928.
            chunk.resize(std::min<std::size_t>(static_cast<std::size_t>(n), kHeldChunk));
            bool input = conn_->inputPending();
            int got = ssh_channel_read_nonblocking(channel_, chunk.data(),
                                                   static_cast<uint32_t>(chunk.size()), isStderr);
            conn_->afterCall(input);
            if (got <= 0) {
                break;
            }
            sink_(std::string_view(chunk.data(), static_cast<std::size_t>(got)),
                  isStderr ? OutputStream::Stderr : OutputStream::Stdout);
        }
    }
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
    // Evaluated afresh, so a close that coincides with the deadline still counts as closed.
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
    // The server counts the session until it has both closes; until the place comes back.
    bool awaitingServer = false;
    if (opened_ && !conn_->dead_) {
        bool input = conn_->inputPending();
        ssh_channel_close(channel_);
        conn_->afterCall(input);
        // Read after ssh_channel_close, which may itself have handled the server's close through
        // the callbacks that are still attached.
        awaitingServer = !remoteClosed_ && !conn_->dead_;
    }
    // From here libssh and the connection no longer hold pointers into this object, which may be
    // destroyed as soon as Close returns.
    ssh_remove_channel_callbacks(channel_, &callbacks_);
    conn_->unwatchClose(this);
    writableNotify_ = nullptr;
    notifyIfClosed();
    if (awaitingServer) {
        // The connection now owns the channel and gives its place back once the server confirms
        // the close.
        conn_->keepUntilConfirmed(channel_);
    } else {
        ssh_channel_free(channel_);
    }
    channel_ = nullptr;
    sink_ = nullptr;
    // Wakes threads in Write or WaitClosed, which then see localClosed_ and stop.
    ++conn_->generation_;
    conn_->progress_.notify_all();
    lk.unlock();
    // A channel that was never confirmed holds no place of its own; the caller that tried to open
    // it still has it.
    if (opened_ && !awaitingServer) {
        conn_->slots_.Release();
    }
}

}  // namespace devops::machine
