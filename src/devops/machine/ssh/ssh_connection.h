#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <atomic>
#include <boost/system/result.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/biz/error.h"
#include "devops/machine/ssh/connection_outcome.h"
#include "devops/machine/ssh/session_slots.h"

namespace devops::machine {

class ForwardTunnel;
class SftpClient;
class SshSession;

// Where and as whom a connection logs in.
struct SshEndpoint {
    std::string Host;
    std::int64_t Port = 22;
    std::string User;
    std::string Password;
    // OpenSSH known-hosts file; the server's key must be listed there for Host and Port, or be
    // one of ApprovedFingerprints.
    std::string KnownHosts;
    // A private key (OpenSSH, PEM or PKCS#8 text) and its passphrase; when set, the login
    // uses the key instead of Password. Secrets: never logged.
    std::string PrivateKey;
    std::string Passphrase;
    // When set, the connection runs over this tunnel (a channel of a jump host's connection)
    // instead of a TCP connection to Host and Port, which still name the server for its host
    // key. The connection keeps the tunnel for as long as it lives.
    std::shared_ptr<ForwardTunnel> Through;
    // Keys approved elsewhere (t_host_key) for Host and Port, as "SHA256:…".
    std::vector<std::string> ApprovedFingerprints;
    // Whether approvals elsewhere count, so that no known-hosts file is needed.
    bool ApprovalsElsewhere = false;
    // Time allowed to establish the connection (TCP and key exchange).
    std::chrono::seconds ConnectTimeout{5};
    // Session channels the connection carries at once (the server's MaxSessions).
    std::int64_t MaxSessions = 10;
    // How long a command waits for a free session place before it is refused as busy.
    std::chrono::milliseconds SessionWait{std::chrono::seconds(10)};
};

// The start of the error text of a command refused because every place stayed in use (such
// errors are of kind Exhausted).
inline constexpr std::string_view kMachineBusy = "machine busy";

class SshConnection;

// The jump host whose own connection failed, for a machine reached through it.
struct FailedHop {
    std::uint64_t MachineId = 0;
    std::string Name;
    ConnectionOutcome Outcome = ConnectionOutcome::Unreachable;
};

// Why a connection could not be opened: what the operator has to fix, and the words of the log.
struct OpenFailure {
    ConnectionOutcome Outcome = ConnectionOutcome::Failed;
    std::string Text;
    // Set when a jump host on the way failed: the one nearest to the server, whose own fault
    // it is (the machine behind may be fine).
    std::optional<FailedHop> Hop = std::nullopt;
};
using OpenResult = boost::system::result<std::shared_ptr<SshConnection>, OpenFailure>;

// The failure as an error: Unavailable when the network is at fault, Timeout when the
// machine's silence is, Denied when the machine refused the login or its key is not trusted,
// Other for the rest.
base::biz::Error ErrorOf(const OpenFailure& failure);

// One authenticated SSH connection that carries the session channels of every request for
// its machine at the same time.
//
// libssh sessions are not thread-safe, so every libssh call on the connection runs under
// one lock held only for the call itself; the session is non-blocking, and a thread that
// waits for the server (a channel open, a reply, output) waits outside the lock. A
// per-connection I/O thread polls the socket outside the lock and, when it is readable,
// takes the lock to let libssh handle the packets; channel data is delivered by libssh
// callbacks into each session's buffer or sink during that handling.
class SshConnection : public std::enable_shared_from_this<SshConnection> {
  public:
    // Connects, checks the host key against the known-hosts file (it must be listed and
    // equal; unknown keys are never accepted) and logs in with the password.
    static OpenResult Open(const SshEndpoint& endpoint);

    ~SshConnection();
    SshConnection(const SshConnection&) = delete;
    SshConnection& operator=(const SshConnection&) = delete;

    // Opens a new session channel, taking one of the connection's places as mode says. A
    // channel the server refuses (sshd beyond its MaxSessions) is tried again once a closed
    // channel's close was confirmed or after a short pause, for as long as mode lets the caller
    // wait; it then fails as Busy. A refusal never ends the connection; a server that does not
    // answer the open at all does.
    base::biz::Expected<std::shared_ptr<SshSession>> OpenSession(SessionAcquire mode);

    // Opens a direct-tcpip channel to host:port from the server's side (what OpenSSH's ProxyJump
    // does), waiting for a free place like a command: the channel holds one of the connection's
    // places for as long as it is open. A refusal (the server cannot reach host:port, or does
    // not forward) is not tried again.
    base::biz::Expected<std::shared_ptr<SshSession>> OpenForward(const std::string& host,
                                                                 std::int64_t port);

    // Starts an SFTP client on a new channel, waiting for a free place like a command.
    base::biz::Expected<std::unique_ptr<SftpClient>> OpenSftp();

    // Ends the connection. Sessions still held fail from now on; waiters wake up.
    void Close();
    // False once the connection was closed or the server or network ended it.
    bool IsOpen() const;
    // Session channels holding a place right now, those closed here whose close the server
    // has not confirmed yet included (the server still counts them).
    std::int64_t SessionsInUse() const { return slots_.InUse(); }

    // Runs fn(ssh_session) under the connection's lock with the session switched to
    // blocking mode, for libssh APIs that only work blocking (SFTP). Other sessions of the
    // connection stall meanwhile; their incoming data is still delivered.
    template <class F>
    auto WithBlockingSession(F&& fn) {
        std::unique_lock lk(mu_);
        ssh_set_blocking(session_, 1);
        struct Restore {
            SshConnection* c;
            ~Restore() {
                ssh_set_blocking(c->session_, 0);
                c->afterCall(true);
            }
        } restore{this};
        return fn(session_);
    }

  private:
    friend class SftpClient;
    friend class SshSession;

    SshConnection(ssh_session session, std::int64_t maxSessions,
                  std::chrono::milliseconds sessionWait);
    struct OpenAttempt {
        base::biz::Expected<std::shared_ptr<SshSession>> session;
        bool refused;  // the server refused the channel (it may accept a retry)
    };
    // One channel open on a place the caller holds, by open (a libssh channel open call); a
    // failed attempt leaves the place held.
    OpenAttempt tryOpenChannel(const std::function<int(ssh_channel)>& open,
                               const std::string& what);
    // A channel closed here whose close the server has not confirmed: it keeps its place, and
    // libssh keeps it, until the server's close arrives.
    struct ClosingChannel {
        ssh_channel channel = nullptr;
        ssh_channel_callbacks_struct callbacks{};
        bool confirmed = false;
    };
    // Takes over a channel closed here and not yet by the server. Under mu_.
    void keepUntilConfirmed(ssh_channel channel);
    // Frees the channels whose close the server confirmed and gives their places back. Under
    // mu_, after input was handled.
    void releaseConfirmed();
    // Waits (lock released) until a channel's close was confirmed, the connection ended or
    // until passed.
    void waitConfirmedClose(std::unique_lock<std::mutex>& lk,
                            std::chrono::steady_clock::time_point until);
    void startIo();
    void ioLoop();
    void wakeIo();
    // Whether the next libssh call may handle incoming packets (input waiting). Under mu_.
    bool inputPending();
    // Whether libssh holds output it could not write yet. Under mu_.
    bool outputPending();
    // Bookkeeping after a libssh call made under mu_: marks the connection dead when the
    // socket is gone, wakes the I/O thread for unsent output and, when the call handled
    // input, the threads waiting for progress.
    void afterCall(bool handledInput);
    // Runs a non-blocking libssh call until it stops answering SSH_AGAIN, waiting outside
    // the lock between tries. Gives SSH_ERROR on a dead connection or at the deadline.
    template <class F>
    int untilDone(std::unique_lock<std::mutex>& lk, F&& call,
                  std::chrono::steady_clock::time_point deadline);
    // Waits (lock released) until something was handled or a short time passed.
    void waitProgress(std::unique_lock<std::mutex>& lk);
    std::string errorText();
    // Sessions told when the connection ends (SshSession::OnClosed). Under mu_.
    void watchClose(SshSession* session);
    void unwatchClose(SshSession* session);
    // Tells every watching session that the connection ended. Under mu_, once dead_ is set.
    void notifyClosed();

    mutable std::mutex mu_;  // every libssh call on session_, and the state below
    std::condition_variable progress_;
    ssh_session session_;
    ssh_event event_ = nullptr;
    std::uint64_t generation_ = 0;  // bumped whenever incoming packets were handled
    bool dead_ = false;
    bool stopping_ = false;
    bool quickAck_ = false;  // set before the I/O thread starts
    int wakeFd_ = -1;
    std::thread io_;
    std::list<std::unique_ptr<ClosingChannel>> closing_;  // under mu_
    std::uint64_t closesConfirmed_ = 0;                   // under mu_
    std::vector<SshSession*> watchingClose_;              // under mu_
    SessionSlots slots_;
    const std::chrono::milliseconds sessionWait_;
    // The tunnel the connection runs over, if any; outlives session_'s socket.
    std::shared_ptr<ForwardTunnel> through_;
};

template <class F>
int SshConnection::untilDone(std::unique_lock<std::mutex>& lk, F&& call,
                             std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (dead_) {
            return SSH_ERROR;
        }
        bool input = inputPending();
        int rc = call();
        afterCall(input);
        if (rc != SSH_AGAIN) {
            return dead_ ? SSH_ERROR : rc;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return SSH_AGAIN;
        }
        waitProgress(lk);
    }
}

}  // namespace devops::machine
