#include "devops/machine/ssh/host_key.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "devops/machine/ssh/forward_tunnel.h"
#include "devops/machine/ssh/ssh_call_timer.h"

namespace devops::machine {
namespace {

using base::biz::Error;
using base::biz::ErrorCode;
using Result = base::biz::Expected<HostKey>;

// libssh allocates its keys and strings itself, so they go back through its own free functions.
struct KeyFree {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

struct StringFree {
    void operator()(char* s) const { ssh_string_free_char(s); }
};
using CString = std::unique_ptr<char, StringFree>;

}  // namespace

std::string_view KnownHostStatusName(KnownHostStatus status) {
    switch (status) {
        case KnownHostStatus::Same:
            return "same";
        case KnownHostStatus::Different:
            return "different";
        // None shares the final return, which also answers for a value outside the enum.
        case KnownHostStatus::None:
            break;
    }
    return "none";
}

KnownHostStatus WithApprovals(KnownHostStatus known, const std::string& fingerprint,
                              const std::vector<std::string>& approved) {
    if (std::find(approved.begin(), approved.end(), fingerprint) != approved.end()) {
        return KnownHostStatus::Same;
    }
    return approved.empty() ? known : KnownHostStatus::Different;
}

Result InspectHostKey(ssh_session session) {
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK || raw == nullptr) {
        return Error(fmt::format("the server presented no host key: {}", ssh_get_error(session)));
    }
    KeyPtr key(raw);

    HostKey out;
    const char* type = ssh_key_type_to_char(ssh_key_type(key.get()));
    out.Type = type != nullptr ? type : "unknown";

    unsigned char* hash = nullptr;
    std::size_t hashLen = 0;
    if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLen) != SSH_OK) {
        return Error("cannot hash the host key");
    }
    CString fingerprint(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLen));
    ssh_clean_pubkey_hash(&hash);
    if (!fingerprint) {
        return Error("cannot format the host key's fingerprint");
    }
    out.Fingerprint = fingerprint.get();
    // OpenSSH prints the base64 without its padding.
    while (out.Fingerprint.ends_with('=')) {
        out.Fingerprint.pop_back();
    }

    char* entry = nullptr;
    if (ssh_session_export_known_hosts_entry(session, &entry) == SSH_OK && entry != nullptr) {
        out.KnownHostsLine = entry;
        ssh_string_free_char(entry);
        while (!out.KnownHostsLine.empty() &&
               (out.KnownHostsLine.back() == '\n' || out.KnownHostsLine.back() == '\r')) {
            out.KnownHostsLine.pop_back();
        }
    }

    switch (ssh_session_is_known_server(session)) {
        case SSH_KNOWN_HOSTS_OK:
            out.Known = KnownHostStatus::Same;
            break;
        case SSH_KNOWN_HOSTS_CHANGED:
        case SSH_KNOWN_HOSTS_OTHER:
            out.Known = KnownHostStatus::Different;
            break;
        case SSH_KNOWN_HOSTS_UNKNOWN:
        case SSH_KNOWN_HOSTS_NOT_FOUND:
            out.Known = KnownHostStatus::None;
            break;
        case SSH_KNOWN_HOSTS_ERROR:
        default:
            return Error(
                fmt::format("the known-hosts file cannot be checked: {}", ssh_get_error(session)));
    }
    return out;
}

Result ScanHostKey(const std::string& host, std::int64_t port, const std::string& knownHosts,
                   std::chrono::seconds timeout, const std::shared_ptr<ForwardTunnel>& through) {
    std::unique_ptr<std::remove_pointer_t<ssh_session>, void (*)(ssh_session)> s(ssh_new(),
                                                                                 &ssh_free);
    if (!s) {
        return Error("cannot create an ssh session");
    }
    int verbosity = SSH_LOG_NOLOG;
    bool processConfig = false;
    auto portNumber = static_cast<unsigned int>(port);
    long seconds = static_cast<long>(timeout.count());
    if (ssh_options_set(s.get(), SSH_OPTIONS_LOG_VERBOSITY, &verbosity) != SSH_OK ||
        ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &processConfig) != SSH_OK ||
        ssh_options_set(s.get(), SSH_OPTIONS_HOST, host.c_str()) != SSH_OK ||
        ssh_options_set(s.get(), SSH_OPTIONS_PORT, &portNumber) != SSH_OK ||
        ssh_options_set(s.get(), SSH_OPTIONS_TIMEOUT, &seconds) != SSH_OK ||
        ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str()) != SSH_OK ||
        ssh_options_set(s.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK) {
        return Error(
            fmt::format("bad ssh settings for {}:{}: {}", host, port, ssh_get_error(s.get())));
    }
    if (through) {
        // From here the session owns the tunnel's inner end and closes it when freed.
        socket_t fd = through->TakeInnerFd();
        if (fd == SSH_INVALID_SOCKET || ssh_options_set(s.get(), SSH_OPTIONS_FD, &fd) != SSH_OK) {
            if (fd != SSH_INVALID_SOCKET) {
                ::close(fd);
            }
            return Error(fmt::format("cannot use the tunnel to {}:{}", host, port));
        }
    }
    const SshCallTimer connecting(timeout);
    if (ssh_connect(s.get()) != SSH_OK) {
        return Error(fmt::format("connect to {}:{} failed: {}", host, port, ssh_get_error(s.get())),
                     connecting.RanOut() ? ErrorCode::Timeout : ErrorCode::Unavailable);
    }
    auto key = InspectHostKey(s.get());
    ssh_disconnect(s.get());
    return key;
}

}  // namespace devops::machine
