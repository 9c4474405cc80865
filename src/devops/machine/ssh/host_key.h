#pragma once

#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/biz/error.h"

namespace devops::machine {

class ForwardTunnel;

// How a server's host key compares with the known-hosts file.
enum class KnownHostStatus {
    Same,       // listed for the address and equal
    Different,  // the address is listed with another key (of the same or another type)
    None,       // the address is not listed (or the file does not exist)
};

// "same", "different" or "none".
std::string_view KnownHostStatusName(KnownHostStatus status);

// The host key a server presented, as an operator compares it with `ssh-keygen -lf`.
struct HostKey {
    std::string Type;         // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
    std::string Fingerprint;  // "SHA256:" and the unpadded base64 of the key's SHA-256
    KnownHostStatus Known = KnownHostStatus::None;
    // The known-hosts line that would trust this key for the session's address
    // ("[host]:port type base64", or "host type base64" on port 22).
    std::string KnownHostsLine;
};

// How a key with fingerprint stands once the keys approved elsewhere for its address count as
// well as known: an approved key is the same; a key other than every approved one has changed.
KnownHostStatus WithApprovals(KnownHostStatus known, const std::string& fingerprint,
                              const std::vector<std::string>& approved);

// Reads the host key of a session after ssh_connect (before or after login) and checks it
// against the session's known-hosts file (SSH_OPTIONS_KNOWNHOSTS). The error says why when
// there is no key yet or the file cannot be checked.
base::biz::Expected<HostKey> InspectHostKey(ssh_session session);

// Connects to host:port without logging in, inspects the key against knownHosts and
// disconnects. The connection and key exchange are bounded by timeout: a connection that
// used it up is a Timeout error, one refused or cut an Unavailable one. With through (a tunnel
// to host:port over a jump host's connection), the key exchange runs over the tunnel instead
// of a TCP connection of its own.
base::biz::Expected<HostKey> ScanHostKey(const std::string& host, std::int64_t port,
                                         const std::string& knownHosts,
                                         std::chrono::seconds timeout = std::chrono::seconds(5),
                                         const std::shared_ptr<ForwardTunnel>& through = nullptr);

}  // namespace devops::machine
