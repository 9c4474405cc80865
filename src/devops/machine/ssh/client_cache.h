#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/biz/error.h"
#include "devops/machine/ssh/cli_settings.h"
#include "devops/machine/ssh/machine_status.h"
#include "devops/machine/ssh/ssh_connection.h"

namespace base::model {
class MysqlPool;
}

namespace devops::machine {

class Cli;
class ForwardTunnel;

// The SSH clients of the managed machines by machine id, each connected on first use and kept
// until it is closed. Safe for concurrent use; outlives every request that uses it.
class ClientCache {
  public:
    // Machine rows come from appDb, which outlives this object.
    ClientCache(base::model::MysqlPool& appDb, std::shared_ptr<const CliSettings> settings);
    // Waits for the connection attempts still running, then closes every cached client.
    ~ClientCache();
    ClientCache(const ClientCache&) = delete;
    ClientCache& operator=(const ClientCache&) = delete;

    // The cached client of a machine, created and connected on first use; a cached client
    // whose connection the server or the network ended is replaced by a new one. The callers
    // of one machine share one connection attempt (made on a thread of its own) and its
    // outcome, and a failed attempt answers for the machine for settings' FailureCache, so
    // that a machine that never answers costs one connect timeout at a time, not one per
    // caller; other machines are not held up. A caller whose cancelled() turns true (polled
    // while it waits) leaves at once. Fails with "机器不存在" when the machine has no record,
    // or with the connection's error; nothing is cached then.
    base::biz::Expected<std::shared_ptr<Cli>> GetCli(std::uint64_t machineId,
                                                     const std::function<bool()>& cancelled = {});
    // Makes endpoint run over a tunnel to its Host and Port through the cached connection of
    // the machine jumpMachineId (connecting it first, through its own jump hosts if any). The
    // failure names the jump host: "jump host <name> unreachable: …" when its connection
    // cannot be had or ended, with the hop at fault in its Hop.
    std::optional<OpenFailure> TunnelThroughJump(SshEndpoint& endpoint,
                                                 std::uint64_t jumpMachineId);
    // A tunnel to host:port from the machine machineId: a direct-tcpip channel on its cached
    // connection (connected first, through its jump hosts if any), for as long as the tunnel
    // lives. The failure names the machine: "machine <name> unreachable: …" when its connection
    // cannot be had or ended, "connect to <host:port> through machine <name> failed: …" when
    // the machine cannot reach the address.
    base::biz::Expected<std::shared_ptr<ForwardTunnel>> OpenTunnel(std::uint64_t machineId,
                                                                   const std::string& host,
                                                                   std::int64_t port);
    // Closes the cached client of a machine, if any, and forgets its remembered failure and
    // status, so that the next GetCli reads its row anew; the remembered failures of machines
    // whose jump host failed are forgotten too, since the fault may have been this machine.
    // Sessions still open on the old connection fail from then on.
    void DropCli(std::uint64_t machineId);
    // Closes every cached client; later look-ups connect anew.
    void CloseAll();

    // The cached client of a machine, if any; never connects.
    std::shared_ptr<Cli> Get(std::uint64_t machineId) const;
    std::size_t Size() const;
    // Channels open now on every cached client's connection.
    std::int64_t ChannelsInUse() const;
    // Channels open now on each cached client's connection, by machine id in ascending order:
    // only machines with a client, so a removed machine (DropCli) is no longer listed.
    std::vector<std::pair<std::uint64_t, std::int64_t>> ChannelsInUseByMachine() const;
    // Connection attempts that ended with outcome since start.
    std::uint64_t AttemptsEnded(ConnectionOutcome outcome) const {
        return statuses_.Ended(outcome);
    }
    const CliSettings& Settings() const { return *settings_; }
    // The outcome of each machine's last connection attempt made by this process.
    MachineStatus StatusOf(std::uint64_t machineId) const { return statuses_.Of(machineId); }
    // Records the outcome of an attempt made elsewhere (a connection test).
    void NoteAttempt(std::uint64_t machineId, ConnectionOutcome outcome, std::string_view cause) {
        statuses_.Note(machineId, outcome, cause);
    }

  private:
    friend class Cli;
    // One connection attempt of a machine, shared by every caller that waits for it.
    struct Attempt {
        bool done = false;  // under the cache's mu_, like the outcome
        std::shared_ptr<Cli> cli;
        std::optional<base::biz::Error> failure;
        std::optional<OpenFailure> why;  // when the connection itself failed
        std::exception_ptr thrown;       // the application database failed: raised in each waiter
    };
    struct RememberedFailure {
        base::biz::Error error;
        std::optional<OpenFailure> why;
        std::chrono::steady_clock::time_point until;
    };
    // What GetCli finds: a client, or the error with the connection's failure when it has one.
    struct Lookup {
        std::shared_ptr<Cli> cli;
        std::optional<base::biz::Error> error;
        std::optional<OpenFailure> why;
    };
    Lookup lookup(std::uint64_t machineId, const std::function<bool()>& cancelled);

    // Removes the entry of machineId when it holds cli.
    void eraseIf(std::uint64_t machineId, const Cli* cli);
    // The body of an attempt's thread: reads the row, connects, publishes the outcome.
    void connectMachine(std::uint64_t machineId, const std::shared_ptr<Attempt>& attempt);

    base::model::MysqlPool& appDb_;
    std::shared_ptr<const CliSettings> settings_;
    MachineStatusBoard statuses_;
    mutable std::mutex mu_;
    std::condition_variable attemptEnded_;  // an attempt was published, or one thread ended
    std::unordered_map<std::uint64_t, std::shared_ptr<Cli>> clients_;
    std::unordered_map<std::uint64_t, std::shared_ptr<Attempt>> attempts_;  // running now
    std::unordered_map<std::uint64_t, RememberedFailure> failures_;
    int attemptThreads_ = 0;
};

}  // namespace devops::machine
