#include "devops/machine/ssh/connection_check.h"

#include <libssh/libssh.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include "base/utils/thread_name.h"
#include "devops/machine/ssh/forward_tunnel.h"
#include "devops/machine/ssh/host_key.h"
#include "devops/machine/ssh/private_key.h"
#include "devops/machine/ssh/ssh_call_timer.h"

namespace devops::machine {
namespace {

using SessionPtr = std::unique_ptr<std::remove_pointer_t<ssh_session>, void (*)(ssh_session)>;

ConnectionCheck failed(ConnectionOutcome outcome, std::string detail) {
    return {outcome, std::move(detail)};
}

// Each blocking step is bounded by the session's SSH_OPTIONS_TIMEOUT, which is stepLimit.
ConnectionCheck runCommand(ssh_session s, std::chrono::milliseconds stepLimit) {
    std::unique_ptr<std::remove_pointer_t<ssh_channel>, void (*)(ssh_channel)> channel(
        ssh_channel_new(s), &ssh_channel_free);
    SshCallTimer step(stepLimit);
    bool ok = channel && ssh_channel_open_session(channel.get()) == SSH_OK;
    if (ok) {
        step.Restart();
        ok = ssh_channel_request_exec(channel.get(), "true") == SSH_OK;
    }
    if (!ok) {
        return failed(step.RanOut() ? ConnectionOutcome::Timeout : ConnectionOutcome::Failed,
                      std::string("running true failed: ") + ssh_get_error(s));
    }
    char buffer[256];
    while (ssh_channel_read(channel.get(), buffer, sizeof buffer, 0) > 0) {
    }
    ssh_channel_send_eof(channel.get());
    int status = ssh_channel_get_exit_status(channel.get());
    ssh_channel_close(channel.get());
    if (status != 0) {
        return failed(ConnectionOutcome::Failed,
                      "true exited with status " + std::to_string(status));
    }
    return {ConnectionOutcome::Ok, {}};
}

ConnectionCheck check(const SshEndpoint& ep, long stepSeconds) {
    const std::chrono::milliseconds stepLimit = std::chrono::seconds(stepSeconds);
    SessionPtr s(ssh_new(), &ssh_free);
    if (!s) {
        return failed(ConnectionOutcome::Failed, "cannot create an ssh session");
    }
    int verbosity = SSH_LOG_NOLOG;
    bool processConfig = false;
    auto port = static_cast<unsigned int>(ep.Port);
    if (ssh_options_set(s.get(), SSH_OPTIONS_LOG_VERBOSITY, &verbosity) != SSH_OK ||
        ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &processConfig) != SSH_OK ||
        ssh_options_set(s.get(), SSH_OPTIONS_HOST, ep.Host.c_str()) != SSH_OK ||
        ssh_options_set(s.get(), SSH_OPTIONS_PORT, &port) != SSH_OK ||
        ssh_options_set(s.get(), SSH_OPTIONS_USER, ep.User.c_str()) != SSH_OK ||
        ssh_options_set(s.get(), SSH_OPTIONS_TIMEOUT, &stepSeconds) != SSH_OK ||
        ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS,
                        ep.KnownHosts.empty() ? "/dev/null" : ep.KnownHosts.c_str()) != SSH_OK ||
        ssh_options_set(s.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK) {
        return failed(ConnectionOutcome::Failed,
                      std::string("bad ssh settings: ") + ssh_get_error(s.get()));
    }
    if (ep.Through) {
        // The session owns the tunnel's inner end from here and closes it when freed.
        socket_t fd = ep.Through->TakeInnerFd();
        if (fd == SSH_INVALID_SOCKET || ssh_options_set(s.get(), SSH_OPTIONS_FD, &fd) != SSH_OK) {
            if (fd != SSH_INVALID_SOCKET) {
                ::close(fd);
            }
            return failed(ConnectionOutcome::Failed, "cannot use the tunnel to " + ep.Host);
        }
    }
    SshCallTimer step(stepLimit);
    if (ssh_connect(s.get()) != SSH_OK) {
        return failed(step.RanOut() ? ConnectionOutcome::Timeout : ConnectionOutcome::Unreachable,
                      ssh_get_error(s.get()));
    }
    struct Disconnect {
        ssh_session s;
        ~Disconnect() { ssh_disconnect(s); }
    } disconnect{s.get()};

    auto key = InspectHostKey(s.get());
    if (key.has_error()) {
        return failed(ConnectionOutcome::Failed, key.error().Message());
    }
    const KnownHostStatus known =
        WithApprovals(key->Known, key->Fingerprint, ep.ApprovedFingerprints);
    if (known == KnownHostStatus::None) {
        return failed(ConnectionOutcome::HostKeyUnknown, key->Type + " " + key->Fingerprint);
    }
    if (known == KnownHostStatus::Different) {
        return failed(ConnectionOutcome::HostKeyChanged, key->Type + " " + key->Fingerprint);
    }
    std::unique_ptr<std::remove_pointer_t<ssh_key>, void (*)(ssh_key)> loginKey(nullptr,
                                                                                &ssh_key_free);
    if (!ep.PrivateKey.empty()) {
        loginKey.reset(ImportPrivateKey(ep.PrivateKey, ep.Passphrase));
        if (!loginKey) {
            return failed(ConnectionOutcome::Failed, "the private key cannot be read");
        }
    }
    step.Restart();
    const int rc = loginKey ? ssh_userauth_publickey(s.get(), nullptr, loginKey.get())
                            : ssh_userauth_password(s.get(), nullptr, ep.Password.c_str());
    switch (rc) {
        case SSH_AUTH_SUCCESS:
            break;
        case SSH_AUTH_DENIED:
        case SSH_AUTH_PARTIAL:
            return failed(ConnectionOutcome::Authentication,
                          std::string(loginKey ? "public key" : "password") +
                              " authentication of " + ep.User + " failed");
        default:
            return failed(step.RanOut() ? ConnectionOutcome::Timeout : ConnectionOutcome::Failed,
                          ssh_get_error(s.get()));
    }
    return runCommand(s.get(), stepLimit);
}

}  // namespace

ConnectionCheck CheckConnection(const SshEndpoint& endpoint, std::chrono::seconds limit) {
    // Each blocking step gets half the limit, and the whole attempt is cut at the limit: a
    // server that answers slowly at every step still gets its answer in time.
    const long stepSeconds = std::max<long>(1, static_cast<long>(limit.count()) / 2);
    auto task = std::make_shared<std::packaged_task<ConnectionCheck()>>(
        [endpoint, stepSeconds] { return check(endpoint, stepSeconds); });
    std::future<ConnectionCheck> result = task->get_future();
    std::thread([task] {
        base::utils::NameThisThread("ssh-check");
        (*task)();
    }).detach();
    if (result.wait_for(limit) != std::future_status::ready) {
        return failed(ConnectionOutcome::Timeout, "no answer within the limit");
    }
    return result.get();
}

}  // namespace devops::machine
