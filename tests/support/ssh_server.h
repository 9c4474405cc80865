#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "devops/machine/ssh/cli_settings.h"
#include "tests/support/test_env.h"  // FreePort

namespace tests::support {

// Settings of one sshd instance.
struct SshdOptions {
    // OpenSSH's default: an 11th concurrent session channel on one connection is refused.
    int MaxSessions = 10;
    // Keys only, as hardened machines are: no password login. Public keys are accepted from
    // AuthorizedKeysPath() (filled with AuthorizeKey) either way.
    bool KeysOnly = false;
    // The loopback address listened on; another (127.0.0.2) makes a machine that tests reach
    // only through a jump host.
    std::string ListenHost = "127.0.0.1";
};

// A real OpenSSH server on a free 127.0.0.1 port with its own configuration, host key and
// known-hosts file in a temporary directory, logging in the test user by password.
// Needs root (to run sshd and to create the test user). Stopped by pid when destroyed; the
// directory is kept when OPSCONSOLE_KEEP_TEST_DIRS=1.
class SshServer {
  public:
    explicit SshServer(SshdOptions options = {});
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    const std::string& Host() const { return host_; }
    int Port() const { return port_; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }
    // The test user's home directory on this host.
    const std::string& Home() const { return home_; }
    const std::string& Dir() const { return dir_; }

    // A known-hosts file holding "[<host>]:<port> <host key>".
    const std::string& KnownHostsPath() const { return knownHosts_; }
    // The entry of that file; OtherKeyLine is the same address with another ed25519 key.
    const std::string& KnownHostsLine() const { return knownHostsLine_; }
    const std::string& OtherKeyLine() const { return otherKeyLine_; }
    // The authorized_keys file of the test user, read at each login; empty at first.
    std::string AuthorizedKeysPath() const;
    // Adds an authorized_keys line.
    void AuthorizeKey(const std::string& publicLine) const;
    // Writes text to a file of the fixture's directory and gives its path.
    std::string WriteFile(const std::string& name, const std::string& text) const;

    // Starts the listener and waits until it sends its SSH banner; throws on failure.
    void Start();
    // Stops the listener and every connection it serves (their processes are killed).
    void Stop();
    void Restart();
    // Restarts presenting the key of OtherKeyLine instead, as a reinstalled machine does.
    void ChangeHostKey();
    // "SHA256:…" of the host key presented now, as `ssh-keygen -lf` prints it.
    std::string HostKeyFingerprint() const;
    bool Running() const { return pid_ > 0; }

    // Makes `top` run over SSH print text instead of the real output; none restores it.
    void SetTopOutput(const std::optional<std::string>& text) const;

  private:
    void writeConfig() const;
    void killConnections() const;

    SshdOptions options_;
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    std::string user_;  // this process's test user, opstest-<pid>
    std::string password_;
    std::string home_;
    std::string dir_;
    std::string knownHosts_;
    std::string knownHostsLine_;
    std::string otherKeyLine_;
    std::string hostKey_ = "host_ed25519";  // the key file presented, in dir_
    pid_t pid_ = -1;
};

// Why sshd fixtures cannot run here (not root, no sshd), or none when they can.
std::optional<std::string> SshdSkipReason();

// The process-wide server with the default MaxSessions 10, started on first use.
SshServer& SharedSshd();
// A second process-wide server allowing 256 sessions per connection, for benchmarks.
SshServer& WideSshd();

// A t_machine row; empty fields take the server's values (a unique name, its host, port,
// user and password).
struct MachineRow {
    std::string Name;
    std::string Ip;
    int Port = 0;
    std::string Username;
    std::optional<std::string> Password;
};
// Inserts the row into the shared MariaDB's test database (see OpenTestAppDb) and gives its id.
std::uint64_t InsertMachine(const SshServer& server, MachineRow row = {});

// SSH client settings that trust the keys of the known-hosts file knownHosts, with the probe
// scripts of ./machine/shell and the other settings at their defaults.
std::shared_ptr<devops::machine::CliSettings> CliSettingsFor(const std::string& knownHosts);

}  // namespace tests::support
