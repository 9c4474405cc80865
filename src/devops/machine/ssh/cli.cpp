#include "devops/machine/ssh/cli.h"

#include <fmt/format.h>

#include "base/global/global.h"
#include "devops/machine/ssh/client_cache.h"
#include "devops/machine/ssh/keyed_mutex.h"
#include "devops/machine/ssh/run_command.h"
#include "devops/machine/ssh/ssh_connection.h"
#include "devops/machine/ssh/ssh_session.h"
#include "devops/models/secret_box.h"

namespace devops::machine {
namespace {

// One connection attempt per machine at a time; other machines are not held up by it.
KeyedMutex& connectLocks() {
    static KeyedMutex locks;
    return locks;
}

void logWarn(std::string_view text) { base::global::Log().Log(base::mlog::Level::Warning, text); }

// A setting's value, or its default when it is not positive.
std::int64_t positiveOr(std::int64_t value, std::int64_t fallback) {
    return value > 0 ? value : fallback;
}

const base::config::Server& serverSettings() {
    static const base::config::Server defaults;
    const auto& server = base::global::Config().Server;
    return server ? *server : defaults;
}

SshEndpoint endpointOf(const models::Machine& m) {
    const base::config::Server defaults;
    const auto& server = serverSettings();
    SshEndpoint ep;
    ep.Host = m.Ip;
    ep.Port = m.Port;
    ep.User = m.Username;
    ep.KnownHosts = server.KnownHosts;
    ep.MaxSessions = server.SshMaxSessions;
    ep.SessionWait =
        std::chrono::seconds(positiveOr(server.SessionWaitLimit, defaults.SessionWaitLimit));
    return ep;
}

RunLimits runLimits(std::function<bool()> cancelled) {
    const base::config::Server defaults;
    const auto& server = serverSettings();
    RunLimits limits;
    limits.MaxOutputBytes =
        static_cast<std::size_t>(positiveOr(server.RunOutputLimit, defaults.RunOutputLimit));
    limits.TimeLimit = std::chrono::seconds(positiveOr(server.RunTimeLimit, defaults.RunTimeLimit));
    limits.Cancelled = std::move(cancelled);
    return limits;
}

}  // namespace

Cli::Cli(models::Machine machine)
    : machine_(std::make_shared<const models::Machine>(std::move(machine))) {}

Cli::~Cli() = default;

std::string Cli::describe() const {
    return fmt::format("machine {} ({}:{})", machine_->Id, machine_->Ip, machine_->Port);
}

base::biz::Expected<> Cli::connect() {
    std::lock_guard lk(mu_);
    if (client_) {
        return {};
    }
    SshEndpoint endpoint = endpointOf(*machine_);
    auto password = models::RevealStoredSecret(machine_->Password);
    if (password.has_error()) {
        logWarn(
            fmt::format("ssh connection to {} failed: {}", describe(), password.error().Message()));
        return password.error();
    }
    endpoint.Password = std::move(*password);
    auto conn = SshConnection::Open(endpoint);
    if (conn.has_error()) {
        logWarn(fmt::format("ssh connection to {} failed: {}", describe(), conn.error().Message()));
        return conn.error();
    }
    client_ = std::move(*conn);
    return {};
}

std::shared_ptr<SshConnection> Cli::connection() {
    std::lock_guard lk(mu_);
    return client_;
}

base::biz::Expected<std::shared_ptr<SshSession>> Cli::GetSession(SessionAcquire mode) {
    if (auto err = connect(); err.has_error()) {
        return err.error();
    }
    return connection()->OpenSession(mode);
}

base::biz::Expected<std::string> Cli::Run(std::string_view shell, std::function<bool()> cancelled) {
    auto session = GetSession();
    if (session.has_error()) {
        const bool busy = session.error().Message().starts_with(kMachineBusy);
        logWarn(
            fmt::format("command on {} not started: {}", describe(), session.error().Message()));
        if (!busy) {
            Close();
        }
        return session.error();
    }
    auto result = RunCommand(**session, shell, runLimits(std::move(cancelled)));
    if (result.has_error()) {
        logWarn(fmt::format("command on {} failed: {}", describe(), result.error().Message()));
    }
    return result;
}

void Cli::Close() {
    if (auto conn = connection()) {
        conn->Close();
    }
    if (machine_->Id > 0) {
        clientCache().EraseIf(machine_->Id, this);
    }
}

base::biz::Expected<std::shared_ptr<Cli>> newClient(std::uint64_t id) {
    auto machine = models::GetMachineById(id);
    if (!machine) {
        return base::biz::Error("机器不存在");
    }
    auto cli = std::make_shared<Cli>(std::move(*machine));
    if (auto err = cli->connect(); err.has_error()) {
        return err.error();
    }
    return cli;
}

base::biz::Expected<std::shared_ptr<Cli>> GetCli(std::uint64_t machineId) {
    if (auto cached = clientCache().Get(machineId)) {
        return cached;
    }
    KeyedMutex::Guard lk(connectLocks(), machineId);
    // Another caller may have connected the machine while this one waited.
    if (auto cached = clientCache().Get(machineId)) {
        return cached;
    }
    auto cli = newClient(machineId);
    if (cli.has_error()) {
        return cli.error();
    }
    clientCache().Put(machineId, *cli);
    return *cli;
}

void DropCli(std::uint64_t machineId) {
    // Under the machine's connect lock, so that a connection being made from the old row is
    // cached before it is dropped, never after.
    KeyedMutex::Guard lk(connectLocks(), machineId);
    if (auto cached = clientCache().Get(machineId)) {
        cached->Close();
    }
}

}  // namespace devops::machine
