#include "devops/machine/ssh/ssh_connection.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "base/utils/thread_name.h"
#include "devops/machine/ssh/forward_tunnel.h"
#include "devops/machine/ssh/host_key.h"
#include "devops/machine/ssh/private_key.h"
#include "devops/machine/ssh/ssh_call_timer.h"
#include "devops/machine/ssh/ssh_session.h"

namespace devops::machine {
namespace {

using base::biz::Error;
using base::biz::ErrorCode;
using Clock = std::chrono::steady_clock;

// Login (after the key exchange) and channel replies get their own bounds, so that a server
// that stops answering cannot hold a caller forever.
constexpr auto kLoginTimeout = std::chrono::seconds(10);
constexpr auto kOpenTimeout = std::chrono::seconds(15);
// How long a terminal (which never waits for a place) tries again after refusals.
constexpr auto kRefusedRetryFor = std::chrono::seconds(2);
constexpr auto kRefusedPauseMax = std::chrono::milliseconds(200);
// The I/O thread sleeps until the socket or the wake-up descriptor has news: every change of
// state that needs it (output to send, the connection's end) writes the wake-up descriptor, so
// an idle connection costs no wake-ups.
constexpr int kIdlePollMs = -1;
// Socket reads of libssh (4 KiB each) done in one turn of the I/O loop, at most.
constexpr int kReadsPerWake = 64;
// Waiters re-check at least this often, in case a wake-up was missed.
constexpr auto kProgressWait = std::chrono::milliseconds(100);

std::string address(const SshEndpoint& ep) { return fmt::format("{}:{}", ep.Host, ep.Port); }

OpenFailure failure(ConnectionOutcome outcome, std::string text) {
    return {outcome, std::move(text)};
}

// Why the server's host key is not trusted, or none when the known-hosts file lists it. The
// text names the key as `ssh-keygen -l` shows it, so an operator can tell a changed key
// from one never recorded.
std::optional<OpenFailure> hostKeyProblem(ssh_session s, const SshEndpoint& ep) {
    auto key = InspectHostKey(s);
    if (key.has_error()) {
        return failure(ConnectionOutcome::HostKeyUnknown,
                       fmt::format("host key of {} cannot be checked: {}", address(ep),
                                   key.error().Message()));
    }
    switch (WithApprovals(key->Known, key->Fingerprint, ep.ApprovedFingerprints)) {
        case KnownHostStatus::Same:
            return std::nullopt;
        case KnownHostStatus::Different:
            return failure(ConnectionOutcome::HostKeyChanged,
                           fmt::format("changed host key {} {} of {}: {} another key", key->Type,
                                       key->Fingerprint, address(ep),
                                       key->Known == KnownHostStatus::Different
                                           ? ep.KnownHosts + " lists"
                                           : std::string("t_host_key approves")));
        case KnownHostStatus::None:
            break;
    }
    return failure(ConnectionOutcome::HostKeyUnknown,
                   fmt::format("unknown host key {} {} of {}: not listed in {}", key->Type,
                               key->Fingerprint, address(ep), ep.KnownHosts));
}

// Waits until the socket of s can make progress for libssh, or timeoutMs passed.
void pollSocket(ssh_session s, int timeoutMs) {
    pollfd p{ssh_get_fd(s), POLLIN, 0};
    if (ssh_get_status(s) & SSH_WRITE_PENDING) {
        p.events |= POLLOUT;
    }
    ::poll(&p, 1, timeoutMs);
}

// Logs in with the password on a non-blocking session, bounded by kLoginTimeout.
// Logs in with the endpoint's private key, or else its password, on a non-blocking session,
// bounded by kLoginTimeout.
std::optional<OpenFailure> login(ssh_session s, const SshEndpoint& ep) {
    std::unique_ptr<std::remove_pointer_t<ssh_key>, void (*)(ssh_key)> key(nullptr, &ssh_key_free);
    if (!ep.PrivateKey.empty()) {
        key.reset(ImportPrivateKey(ep.PrivateKey, ep.Passphrase));
        if (!key) {
            return failure(ConnectionOutcome::Failed,
                           fmt::format("the private key for {} cannot be read", address(ep)));
        }
    }
    const std::string_view method = key ? "public key" : "password";
    auto deadline = Clock::now() + kLoginTimeout;
    for (;;) {
        int rc = key ? ssh_userauth_publickey(s, nullptr, key.get())
                     : ssh_userauth_password(s, nullptr, ep.Password.c_str());
        switch (rc) {
            case SSH_AUTH_SUCCESS:
                return std::nullopt;
            case SSH_AUTH_DENIED:
                return failure(ConnectionOutcome::Authentication,
                               fmt::format("{} authentication of {} at {} failed", method, ep.User,
                                           address(ep)));
            case SSH_AUTH_PARTIAL:
                return failure(ConnectionOutcome::Authentication,
                               fmt::format("{} asks for more than a {}", address(ep), method));
            case SSH_AUTH_AGAIN:
                break;
            default:
                return failure(
                    ConnectionOutcome::Failed,
                    fmt::format("login at {} failed: {}", address(ep), ssh_get_error(s)));
        }
        if (Clock::now() >= deadline) {
            return failure(ConnectionOutcome::Timeout,
                           fmt::format("login at {} timed out", address(ep)));
        }
        pollSocket(s, 100);
    }
}

}  // namespace

base::biz::Error ErrorOf(const OpenFailure& failure) {
    switch (failure.Outcome) {
        case ConnectionOutcome::Unreachable:
            return Error(failure.Text, ErrorCode::Unavailable);
        case ConnectionOutcome::Timeout:
            return Error(failure.Text, ErrorCode::Timeout);
        case ConnectionOutcome::Authentication:
        case ConnectionOutcome::HostKeyUnknown:
        case ConnectionOutcome::HostKeyChanged:
            return Error(failure.Text, ErrorCode::Denied);
        case ConnectionOutcome::Ok:
        case ConnectionOutcome::Failed:
            break;
    }
    return Error(failure.Text);
}

OpenResult SshConnection::Open(const SshEndpoint& ep) {
    if (ep.KnownHosts.empty() && !ep.ApprovalsElsewhere) {
        return failure(ConnectionOutcome::HostKeyUnknown,
                       "no known-hosts file is configured, so no host key is trusted");
    }
    const std::string knownHosts = ep.KnownHosts.empty() ? "/dev/null" : ep.KnownHosts;
    ssh_session s = ssh_new();
    if (s == nullptr) {
        return failure(ConnectionOutcome::Failed, "cannot create an ssh session");
    }
    auto fail = [&](OpenFailure why) -> OpenResult {
        ssh_free(s);
        return why;
    };

    int verbosity = SSH_LOG_NOLOG;
    bool processConfig = false;
    unsigned int port = static_cast<unsigned int>(ep.Port);
    long timeout = static_cast<long>(ep.ConnectTimeout.count());
    int nodelay = 1;
    if (ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &processConfig) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_HOST, ep.Host.c_str()) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_PORT, &port) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_USER, ep.User.c_str()) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str()) != SSH_OK ||
        ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK) {
        return fail(failure(ConnectionOutcome::Failed, fmt::format("bad ssh settings for {}: {}",
                                                                   address(ep), ssh_get_error(s))));
    }
    if (ep.Through) {
        // From here the session owns the tunnel's inner end and closes it when freed.
        socket_t fd = ep.Through->TakeInnerFd();
        if (fd == SSH_INVALID_SOCKET || ssh_options_set(s, SSH_OPTIONS_FD, &fd) != SSH_OK) {
            if (fd != SSH_INVALID_SOCKET) {
                ::close(fd);
            }
            return fail(
                failure(ConnectionOutcome::Failed, "cannot use the tunnel to " + address(ep)));
        }
    }
    const SshCallTimer connecting(ep.ConnectTimeout);
    if (ssh_connect(s) != SSH_OK) {
        return fail(failure(
            connecting.RanOut() ? ConnectionOutcome::Timeout : ConnectionOutcome::Unreachable,
            fmt::format("connect to {} failed: {}", address(ep), ssh_get_error(s))));
    }
    if (auto problem = hostKeyProblem(s, ep)) {
        ssh_disconnect(s);
        return fail(std::move(*problem));
    }
    ssh_set_blocking(s, 0);
    if (auto problem = login(s, ep)) {
        ssh_disconnect(s);
        return fail(std::move(*problem));
    }

    std::shared_ptr<SshConnection> conn(new SshConnection(s, ep.MaxSessions, ep.SessionWait));
    conn->through_ = ep.Through;
    conn->quickAck_ = !ep.Through;  // a TCP socket, not a tunnel's socketpair
    if (conn->event_ == nullptr || conn->wakeFd_ < 0) {
        return failure(ConnectionOutcome::Failed,
                       "cannot watch the ssh connection of " + address(ep));
    }
    conn->startIo();
    return conn;
}

SshConnection::SshConnection(ssh_session session, std::int64_t maxSessions,
                             std::chrono::milliseconds sessionWait)
    : session_(session), slots_(maxSessions), sessionWait_(sessionWait) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    event_ = ssh_event_new();
    if (event_ != nullptr && ssh_event_add_session(event_, session_) != SSH_OK) {
        ssh_event_free(event_);
        event_ = nullptr;
    }
}

SshConnection::~SshConnection() {
    Close();
    std::lock_guard lk(mu_);
    if (event_ != nullptr) {
        ssh_event_remove_session(event_, session_);
        ssh_event_free(event_);
    }
    // Frees whatever channels libssh still keeps (closed locally, never confirmed remotely).
    ssh_free(session_);
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

void SshConnection::startIo() {
    io_ = std::thread([this] {
        base::utils::NameThisThread("ssh-io");
        ioLoop();
    });
}

void SshConnection::ioLoop() {
    std::unique_lock lk(mu_);
    while (!stopping_ && !dead_) {
        pollfd fds[2] = {{ssh_get_fd(session_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (outputPending()) {
            fds[0].events |= POLLOUT;
        }
        lk.unlock();
        int ready = ::poll(fds, 2, kIdlePollMs);
        if (quickAck_ && (fds[0].revents & POLLIN)) {
            // Acknowledged at once rather than after the kernel's delayed-ACK pause: a server
            // that sends its packets with Nagle on (sshd does on a connection with no terminal,
            // and a jump host forwarding a machine's packets writes them in pieces) otherwise
            // holds its next piece for that pause, some 40 ms a command.
            int one = 1;
            ::setsockopt(fds[0].fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof(count));
        }
        lk.lock();
        if (stopping_ || dead_) {
            break;
        }
        ssh_event_dopoll(event_, 0);
        // libssh reads the socket a few KiB per call: take what has arrived in one go (a bulk
        // transfer, such as a tunnel's, would otherwise cost a wake-up per few KiB).
        for (int more = 0; more < kReadsPerWake && !dead_ && inputPending(); ++more) {
            ssh_event_dopoll(event_, 0);
        }
        afterCall(ready > 0 && fds[0].revents != 0);
    }
    ++generation_;
    progress_.notify_all();
}

void SshConnection::wakeIo() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof(one));
}

bool SshConnection::inputPending() {
    if (dead_) {
        return false;
    }
    pollfd p{ssh_get_fd(session_), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

bool SshConnection::outputPending() {
    // The socket's own buffer state; ssh_get_poll_flags only tells which events libssh
    // watches for.
    return (ssh_get_status(session_) & SSH_WRITE_PENDING) != 0;
}

void SshConnection::afterCall(bool handledInput) {
    if (!dead_) {
        int status = ssh_get_status(session_);
        if (!ssh_is_connected(session_) || (status & (SSH_CLOSED | SSH_CLOSED_ERROR))) {
            dead_ = true;
            handledInput = true;
            wakeIo();
            slots_.Shutdown();
            notifyClosed();
        } else if (outputPending()) {
            wakeIo();
        }
    }
    if (handledInput) {
        if (!dead_) {
            releaseConfirmed();
        }
        ++generation_;
        progress_.notify_all();
    }
}

void SshConnection::waitProgress(std::unique_lock<std::mutex>& lk) {
    std::uint64_t seen = generation_;
    progress_.wait_for(lk, kProgressWait,
                       [&] { return generation_ != seen || dead_ || stopping_; });
}

void SshConnection::watchClose(SshSession* session) {
    if (std::find(watchingClose_.begin(), watchingClose_.end(), session) == watchingClose_.end()) {
        watchingClose_.push_back(session);
    }
}

void SshConnection::unwatchClose(SshSession* session) { std::erase(watchingClose_, session); }

void SshConnection::notifyClosed() {
    for (SshSession* session : std::exchange(watchingClose_, {})) {
        session->notifyIfClosed();
    }
}

std::string SshConnection::errorText() {
    if (dead_) {
        return "the ssh connection is closed";
    }
    return ssh_get_error(session_);
}

base::biz::Expected<std::shared_ptr<SshSession>> SshConnection::OpenSession(SessionAcquire mode) {
    const auto started = Clock::now();
    if (!slots_.Acquire(mode, sessionWait_)) {
        if (!IsOpen()) {
            return Error("the ssh connection is closed");
        }
        if (mode == SessionAcquire::WaitForFree) {
            return Error(fmt::format("{}: all {} sessions of the ssh connection stayed in use "
                                     "for {} ms",
                                     kMachineBusy, slots_.Capacity(), sessionWait_.count()),
                         ErrorCode::Exhausted);
        }
        return Error(fmt::format("{}: all {} sessions of the ssh connection are in use",
                                 kMachineBusy, slots_.Capacity()),
                     ErrorCode::Exhausted);
    }
    // A refusal comes from a server that still counts a session this side no longer does:
    // OpenSSH frees a closed session only on a later pass of its loop. The place is kept and
    // the open tried again once another close was confirmed, or after a short pause.
    const auto retryUntil =
        mode == SessionAcquire::WaitForFree ? started + sessionWait_ : started + kRefusedRetryFor;
    auto pause = std::chrono::milliseconds(5);
    const auto openSession = [](ssh_channel channel) { return ssh_channel_open_session(channel); };
    for (int refusals = 0;; ++refusals) {
        OpenAttempt attempt = tryOpenChannel(openSession, "a session");
        if (!attempt.session.has_error()) {
            return std::move(attempt.session);
        }
        if (!attempt.refused) {
            slots_.Release();
            return std::move(attempt.session);
        }
        std::unique_lock lk(mu_);
        if (Clock::now() >= retryUntil || dead_) {
            lk.unlock();
            slots_.Release();
            return Error(fmt::format("{}: the server refused {} session channels in a row "
                                     "(its MaxSessions is below server.ssh-max-sessions, or "
                                     "another client shares the login): {}",
                                     kMachineBusy, refusals + 1, attempt.session.error().Message()),
                         ErrorCode::Exhausted);
        }
        waitConfirmedClose(lk, std::min(retryUntil, Clock::now() + pause));
        pause = std::min(pause * 2, kRefusedPauseMax);
    }
}

base::biz::Expected<std::shared_ptr<SshSession>> SshConnection::OpenForward(const std::string& host,
                                                                            std::int64_t port) {
    if (!slots_.Acquire(SessionAcquire::WaitForFree, sessionWait_)) {
        if (!IsOpen()) {
            return Error("the ssh connection is closed");
        }
        return Error(fmt::format("{}: all {} sessions of the ssh connection stayed in use "
                                 "for {} ms",
                                 kMachineBusy, slots_.Capacity(), sessionWait_.count()),
                     ErrorCode::Exhausted);
    }
    OpenAttempt attempt = tryOpenChannel(
        [&](ssh_channel channel) {
            // The originator address is informational; sshd logs it.
            return ssh_channel_open_forward(channel, host.c_str(), static_cast<int>(port),
                                            "127.0.0.1", 0);
        },
        "a channel to " + host + ":" + std::to_string(port));
    if (attempt.session.has_error()) {
        slots_.Release();
    }
    return std::move(attempt.session);
}

SshConnection::OpenAttempt SshConnection::tryOpenChannel(
    const std::function<int(ssh_channel)>& open, const std::string& what) {
    std::unique_lock lk(mu_);
    if (dead_) {
        return {Error("the ssh connection is closed"), false};
    }
    ssh_channel channel = ssh_channel_new(session_);
    if (channel == nullptr) {
        return {Error("cannot create a channel: " + errorText()), false};
    }
    // From here the session owns the channel; once the channel is open, the place too.
    std::shared_ptr<SshSession> session(new SshSession(shared_from_this(), channel));
    int rc = untilDone(
        lk, [&] { return open(channel); }, Clock::now() + kOpenTimeout);
    if (rc == SSH_OK) {
        session->opened_ = true;
        return {session, false};
    }
    // An error that left the connection standing concerns this channel only: the server's
    // open failure (libssh reports it with more than one error code).
    const bool refused = rc == SSH_ERROR && !dead_;
    const bool silent = rc == SSH_AGAIN;
    std::string text =
        silent ? "opening " + what + " timed out" : "opening " + what + " failed: " + errorText();
    lk.unlock();
    session->Close();
    if (silent) {
        // A server that does not answer a channel open serves nobody on this connection.
        Close();
    }
    return {Error(text, silent ? ErrorCode::Timeout : ErrorCode::Other), refused};
}

void SshConnection::keepUntilConfirmed(ssh_channel channel) {
    auto entry = std::make_unique<ClosingChannel>();
    entry->channel = channel;
    ssh_callbacks_init(&entry->callbacks);
    entry->callbacks.userdata = entry.get();
    // What the server still sends before it sees the close is dropped.
    entry->callbacks.channel_data_function = [](ssh_session, ssh_channel, void*, uint32_t len, int,
                                                void*) { return static_cast<int>(len); };
    entry->callbacks.channel_close_function = [](ssh_session, ssh_channel, void* self) {
        static_cast<ClosingChannel*>(self)->confirmed = true;
    };
    ssh_set_channel_callbacks(channel, &entry->callbacks);
    closing_.push_back(std::move(entry));
}

void SshConnection::releaseConfirmed() {
    std::size_t released = 0;
    for (auto it = closing_.begin(); it != closing_.end();) {
        if (!(*it)->confirmed) {
            ++it;
            continue;
        }
        ssh_remove_channel_callbacks((*it)->channel, &(*it)->callbacks);
        ssh_channel_free((*it)->channel);
        it = closing_.erase(it);
        ++released;
    }
    if (released > 0) {
        closesConfirmed_ += released;
        for (std::size_t i = 0; i < released; ++i) {
            slots_.Release();
        }
    }
}

void SshConnection::waitConfirmedClose(std::unique_lock<std::mutex>& lk, Clock::time_point until) {
    const std::uint64_t seen = closesConfirmed_;
    progress_.wait_until(lk, until, [&] { return closesConfirmed_ != seen || dead_ || stopping_; });
}

void SshConnection::Close() {
    {
        std::lock_guard lk(mu_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        dead_ = true;
        notifyClosed();
        // libssh's own disconnect would free the channels that sessions still hold, so
        // the socket is shut instead; the session itself is freed with this object.
        socket_t fd = ssh_get_fd(session_);
        if (fd != SSH_INVALID_SOCKET) {
            ::shutdown(fd, SHUT_RDWR);
        }
        ++generation_;
        progress_.notify_all();
    }
    wakeIo();
    slots_.Shutdown();
    if (io_.joinable()) {
        if (io_.get_id() == std::this_thread::get_id()) {
            io_.detach();
        } else {
            io_.join();
        }
    }
}

bool SshConnection::IsOpen() const {
    std::lock_guard lk(mu_);
    return !dead_;
}

}  // namespace devops::machine
