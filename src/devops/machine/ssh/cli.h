#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "base/biz/error.h"
#include "devops/machine/ssh/cli_settings.h"
#include "devops/machine/ssh/session_slots.h"
#include "devops/machine/ssh/ssh_connection.h"
#include "devops/models/credential.h"
#include "devops/models/machine.h"
#include "devops/models/machine_monitor.h"

namespace devops::machine {

class ClientCache;
class SftpClient;
class SshSession;
// The status probes' records; their operations are defined beside them in probes/.
struct SystemVersion;
struct Top;

// The SSH client of one machine: one connection, opened on first use and shared by every
// request for the machine, each command or terminal on a session channel of its own.
// Safe to use from many threads at once.
class Cli {
  public:
    // A client for machine with no connection yet, working with settings; cache, when given,
    // holds it (see Close).
    Cli(models::Machine machine, std::shared_ptr<const CliSettings> settings,
        ClientCache* cache = nullptr);
    ~Cli();
    Cli(const Cli&) = delete;
    Cli& operator=(const Cli&) = delete;

    const models::Machine& Machine() const { return *machine_; }

    // A new session channel, connecting first when there is no connection. A command waits
    // for a free place on the connection (WaitForFree, the default); a terminal is refused
    // when the connection carries its maximum of sessions (FailWhenFull).
    base::biz::Expected<std::shared_ptr<SshSession>> GetSession(
        SessionAcquire mode = SessionAcquire::WaitForFree);
    // Runs shell with "exec" and gives what it printed on standard output and standard error
    // together, in arrival order. A refused command, a non-zero exit status or none, output
    // beyond the configured limit, the time limit, or cancelled() turning true (polled while
    // it runs) give an error and no output, and a WARN line naming the machine and the cause.
    // When no session can be opened because the connection ended, the client is closed (and
    // dropped from the cache), so the next request connects anew; a machine busy for the whole
    // wait limit, or refusing channels, keeps its client.
    base::biz::Expected<std::string> Run(std::string_view shell,
                                         std::function<bool()> cancelled = {});
    // Closes the connection and removes this client from its cache when it is the machine's
    // entry. Later sessions on this client fail.
    void Close();
    // Whether the client holds a connection that neither side has ended.
    bool Connected();
    // Channels open on its connection now (0 without one); never connects.
    std::int64_t ChannelsInUse();
    // A new SFTP client over the connection; raises BizError "连接ssh失败：…" when it cannot
    // connect, "获取sftp client失败：…" when the SFTP subsystem cannot be started.
    std::unique_ptr<SftpClient> GetSftpCli();
    // Runs shell on a pseudo-terminal ("xterm-256color", the size of this process's console)
    // wired to this process's console, which is put in raw mode meanwhile. Output goes to out
    // and err. Gives the command's error (non-zero exit status included) or none.
    base::biz::Expected<> RunTerminal(std::string_view shell, std::ostream& out, std::ostream& err);

    // Status probes.

    // Parsed `top -b -n 1 | head -5`. Raises biz::Failure when the command fails or its
    // output does not follow the top template, BizError "解析top出错" for values that do not
    // parse.
    Top GetTop();
    // Output of the script "system_info".
    base::biz::Expected<std::string> GetSystemInfo();
    // Output of the script "sys_info"; name is not handed to the script.
    base::biz::Expected<std::string> GetProcessByName(std::string_view name);
    // One sample from the script "monitor"; none when it fails or does not decode.
    std::optional<models::MachineMonitor> GetMonitorInfo();
    // The text of /etc/redhat-release; none when the command fails.
    std::optional<SystemVersion> GetSystemVersion();
    // Runs the script name (see ShellScripts) with Run. Raises biz::Failure, opening no
    // session, when the script cannot be read.
    base::biz::Expected<std::string> RunScript(std::string_view name);

  private:
    friend class ClientCache;
    // Opens the connection when there is none; none on success. A failure is logged at WARN
    // with its cause.
    std::optional<OpenFailure> connect();
    // "machine <id> (<host>:<port>)", for log lines.
    std::string describe() const;
    std::shared_ptr<SshConnection> connection();

    std::shared_ptr<const models::Machine> machine_;
    // The shared login the machine uses instead of its own password; set by the cache before
    // the first connect.
    std::optional<models::Credential> credential_;
    // The jump host the machine is reached through; set by the cache before the first connect.
    std::optional<std::uint64_t> jumpMachineId_;
    std::shared_ptr<const CliSettings> settings_;
    ClientCache* cache_;  // null when no cache holds it
    std::mutex mu_;
    std::shared_ptr<SshConnection> client_;  // guarded by mu_; kept after Close
};

}  // namespace devops::machine
