#include "devops/machine/ssh/client_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "base/utils/thread_name.h"
#include "devops/machine/ssh/cli.h"
#include "devops/machine/ssh/forward_tunnel.h"
#include "devops/machine/ssh/ssh_session.h"
#include "devops/models/jump_host.h"
#include "devops/models/machine.h"

namespace devops::machine {
namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting caller asks whether its client is still there.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);

}  // namespace

ClientCache::ClientCache(base::model::MysqlPool& appDb, std::shared_ptr<const CliSettings> settings)
    : appDb_(appDb), settings_(std::move(settings)) {}

ClientCache::~ClientCache() {
    {
        std::unique_lock lk(mu_);
        attemptEnded_.wait(lk, [&] { return attemptThreads_ == 0; });
    }
    CloseAll();
}

std::shared_ptr<Cli> ClientCache::Get(std::uint64_t machineId) const {
    std::lock_guard lk(mu_);
    auto it = clients_.find(machineId);
    return it == clients_.end() ? nullptr : it->second;
}

void ClientCache::eraseIf(std::uint64_t machineId, const Cli* cli) {
    std::shared_ptr<Cli> dropped;  // released after the lock
    std::lock_guard lk(mu_);
    auto it = clients_.find(machineId);
    if (it != clients_.end() && it->second.get() == cli) {
        dropped = std::move(it->second);
        clients_.erase(it);
    }
}

std::size_t ClientCache::Size() const {
    std::lock_guard lk(mu_);
    return clients_.size();
}

std::int64_t ClientCache::ChannelsInUse() const {
    std::vector<std::shared_ptr<Cli>> clients;
    {
        std::lock_guard lk(mu_);
        for (const auto& [id, cli] : clients_) {
            clients.push_back(cli);
        }
    }
    std::int64_t inUse = 0;
    for (const auto& cli : clients) {
        inUse += cli->ChannelsInUse();
    }
    return inUse;
}

std::vector<std::pair<std::uint64_t, std::int64_t>> ClientCache::ChannelsInUseByMachine() const {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Cli>>> clients;
    {
        std::lock_guard lk(mu_);
        clients.assign(clients_.begin(), clients_.end());
    }
    std::sort(clients.begin(), clients.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::uint64_t, std::int64_t>> inUse;
    inUse.reserve(clients.size());
    for (const auto& [id, cli] : clients) {
        inUse.emplace_back(id, cli->ChannelsInUse());
    }
    return inUse;
}

base::biz::Expected<std::shared_ptr<Cli>> ClientCache::GetCli(
    std::uint64_t machineId, const std::function<bool()>& cancelled) {
    Lookup found = lookup(machineId, cancelled);
    if (found.error) {
        return *found.error;
    }
    return found.cli;
}

ClientCache::Lookup ClientCache::lookup(std::uint64_t machineId,
                                        const std::function<bool()>& cancelled) {
    // Asked outside mu_: the connection's own lock can be held for a while (SFTP).
    const std::shared_ptr<Cli> cached = Get(machineId);
    if (cached && cached->Connected()) {
        return {cached, std::nullopt, std::nullopt};
    }
    std::shared_ptr<Attempt> attempt;
    {
        std::unique_lock lk(mu_);
        // A client cached since the look above is a new connection.
        if (auto it = clients_.find(machineId); it != clients_.end() && it->second != cached) {
            return {it->second, std::nullopt, std::nullopt};
        }
        if (auto it = failures_.find(machineId); it != failures_.end()) {
            if (Clock::now() < it->second.until) {
                return {nullptr, it->second.error, it->second.why};
            }
            failures_.erase(it);
        }
        auto& running = attempts_[machineId];
        if (!running) {
            running = std::make_shared<Attempt>();
            ++attemptThreads_;
            std::thread([this, machineId, a = running] {
                base::utils::NameThisThread("ssh-connect");
                connectMachine(machineId, a);
            }).detach();
        }
        attempt = running;
        while (!attempt->done) {
            if (cancelled && cancelled()) {
                return {nullptr,
                        base::biz::Error("the client went away while the machine was connected"),
                        std::nullopt};
            }
            attemptEnded_.wait_for(lk, kCancelPoll);
        }
    }
    if (attempt->thrown) {
        std::rethrow_exception(attempt->thrown);
    }
    if (attempt->failure) {
        return {nullptr, *attempt->failure, attempt->why};
    }
    return {attempt->cli, std::nullopt, std::nullopt};
}

void ClientCache::connectMachine(std::uint64_t machineId, const std::shared_ptr<Attempt>& attempt) {
    std::shared_ptr<Cli> cli;
    std::optional<base::biz::Error> failure;
    std::optional<OpenFailure> connectFailure;
    std::exception_ptr thrown;
    try {
        // A dead connection (sshd restarted, network lost) would fail every terminal and probe
        // until some command dropped it: connect anew instead.
        if (auto stale = Get(machineId)) {
            stale->Close();
        }
        auto machine = models::GetMachineById(appDb_, machineId);
        if (!machine) {
            failure = base::biz::Error("机器不存在", base::biz::ErrorCode::NotFound);
        } else {
            cli = std::make_shared<Cli>(std::move(*machine), settings_, this);
            cli->credential_ = models::LoginCredentialOfMachine(appDb_, machineId);
            cli->jumpMachineId_ = models::JumpOfMachine(appDb_, machineId);
            connectFailure = cli->connect();
            if (connectFailure) {
                failure = ErrorOf(*connectFailure);
                cli = nullptr;
            }
        }
    } catch (...) {
        thrown = std::current_exception();
        cli = nullptr;
    }

    std::lock_guard lk(mu_);
    // An attempt DropCli left behind (the row changed meanwhile) answers its own waiters only.
    auto current = attempts_.find(machineId);
    if (current != attempts_.end() && current->second == attempt) {
        attempts_.erase(current);
        if (cli) {
            clients_[machineId] = cli;
            statuses_.Note(machineId, ConnectionOutcome::Ok, {});
        } else if (connectFailure) {
            statuses_.Note(machineId, connectFailure->Outcome, connectFailure->Text);
            if (settings_->FailureCache > std::chrono::milliseconds::zero()) {
                failures_.insert_or_assign(
                    machineId, RememberedFailure{*failure, connectFailure,
                                                 Clock::now() + settings_->FailureCache});
            }
        }
    }
    attempt->cli = std::move(cli);
    attempt->failure = std::move(failure);
    attempt->why = std::move(connectFailure);
    attempt->thrown = thrown;
    attempt->done = true;
    --attemptThreads_;
    // Under the lock: the destructor may end this object as soon as it sees the count drop.
    attemptEnded_.notify_all();
}

std::optional<OpenFailure> ClientCache::TunnelThroughJump(SshEndpoint& endpoint,
                                                          std::uint64_t jumpMachineId) {
    // A cached jump connection found ended only now (its own jump host went away) is replaced
    // once, so that the failure names the hop really at fault.
    for (int tries = 1;; ++tries) {
        Lookup jump = lookup(jumpMachineId, {});
        if (!jump.cli) {
            auto row = models::GetMachineById(appDb_, jumpMachineId);
            const std::string name = row ? row->Name : std::to_string(jumpMachineId);
            // A hop further in failed (its name is in the text too), or this one did.
            FailedHop hop =
                jump.why && jump.why->Hop
                    ? *jump.why->Hop
                    : FailedHop{jumpMachineId, name,
                                jump.why ? jump.why->Outcome : ConnectionOutcome::Failed};
            return OpenFailure{
                ConnectionOutcome::Unreachable,
                fmt::format("jump host {} unreachable: {}", name, jump.error->Message()),
                std::move(hop)};
        }
        const std::string& name = jump.cli->Machine().Name;
        auto conn = jump.cli->connection();
        auto channel = conn ? conn->OpenForward(endpoint.Host, endpoint.Port)
                            : base::biz::Expected<std::shared_ptr<SshSession>>(
                                  base::biz::Error("the ssh connection is closed"));
        if (channel.has_error()) {
            if (!conn || !conn->IsOpen()) {
                if (tries == 1) {
                    jump.cli->Close();
                    continue;
                }
                return OpenFailure{
                    ConnectionOutcome::Unreachable,
                    fmt::format("jump host {} unreachable: {}", name, channel.error().Message()),
                    FailedHop{jumpMachineId, name, ConnectionOutcome::Unreachable}};
            }
            // The jump host answers but cannot reach the machine (or is out of places).
            return OpenFailure{
                ConnectionOutcome::Unreachable,
                fmt::format("connect to {}:{} through jump host {} failed: {}", endpoint.Host,
                            endpoint.Port, name, channel.error().Message())};
        }
        auto tunnel = ForwardTunnel::Start(std::move(*channel));
        if (tunnel.has_error()) {
            return OpenFailure{ConnectionOutcome::Failed, tunnel.error().Message()};
        }
        endpoint.Through = std::move(*tunnel);
        return std::nullopt;
    }
}

base::biz::Expected<std::shared_ptr<ForwardTunnel>> ClientCache::OpenTunnel(std::uint64_t machineId,
                                                                            const std::string& host,
                                                                            std::int64_t port) {
    using base::biz::Error;
    // A cached connection found dead only now (its machine restarted) is replaced once.
    for (int attempt = 0;; ++attempt) {
        auto cli = GetCli(machineId);
        if (cli.has_error()) {
            auto row = models::GetMachineById(appDb_, machineId);
            const std::string name = row ? row->Name : std::to_string(machineId);
            return Error(fmt::format("machine {} unreachable: {}", name, cli.error().Message()),
                         base::biz::ErrorCode::Unavailable);
        }
        const std::string& name = (*cli)->Machine().Name;
        auto conn = (*cli)->connection();
        auto channel = conn ? conn->OpenForward(host, port)
                            : base::biz::Expected<std::shared_ptr<SshSession>>(
                                  Error("the ssh connection is closed"));
        if (!channel.has_error()) {
            return ForwardTunnel::Start(std::move(*channel));
        }
        if (conn && conn->IsOpen()) {
            // The machine answers but cannot reach the address (or is out of places).
            return Error(fmt::format("connect to {}:{} through machine {} failed: {}", host, port,
                                     name, channel.error().Message()),
                         base::biz::ErrorCode::Unavailable);
        }
        (*cli)->Close();
        if (attempt > 0) {
            return Error(fmt::format("machine {} unreachable: {}", name, channel.error().Message()),
                         base::biz::ErrorCode::Unavailable);
        }
    }
}

void ClientCache::DropCli(std::uint64_t machineId) {
    std::shared_ptr<Cli> cached;
    {
        std::lock_guard lk(mu_);
        attempts_.erase(machineId);
        failures_.erase(machineId);
        std::erase_if(failures_,
                      [](const auto& entry) { return entry.second.why && entry.second.why->Hop; });
        statuses_.Forget(machineId);
        if (auto it = clients_.find(machineId); it != clients_.end()) {
            cached = it->second;
        }
    }
    if (cached) {
        cached->Close();
    }
}

void ClientCache::CloseAll() {
    std::vector<std::shared_ptr<Cli>> closing;
    {
        std::lock_guard lk(mu_);
        for (const auto& [id, cli] : clients_) {
            closing.push_back(cli);
        }
    }
    for (const auto& cli : closing) {
        cli->Close();
    }
}

}  // namespace devops::machine
