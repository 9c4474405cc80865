#include "devops/machine/ssh/cli.h"

#include <fmt/format.h>

#include "base/mlog/logger.h"
#include "devops/machine/ssh/client_cache.h"
#include "devops/machine/ssh/machine_login.h"
#include "devops/machine/ssh/run_command.h"
#include "devops/machine/ssh/ssh_connection.h"
#include "devops/machine/ssh/ssh_session.h"
#include "devops/models/host_key.h"
#include "devops/models/secret_box.h"

namespace devops::machine {
namespace {

void logWarn(std::string_view text) { base::mlog::Log().Log(base::mlog::Level::Warning, text); }

// Leaves the password empty; connect() fills it in once the stored secret has been revealed.
SshEndpoint endpointOf(const models::Machine& m, const CliSettings& settings) {
    SshEndpoint ep;
    ep.Host = m.Ip;
    ep.Port = m.Port;
    ep.User = m.Username;
    ep.KnownHosts = settings.KnownHosts;
    ep.MaxSessions = settings.MaxSessions;
    ep.SessionWait = settings.SessionWait;
    return ep;
}

RunLimits runLimits(const CliSettings& settings, std::function<bool()> cancelled) {
    RunLimits limits;
    limits.MaxOutputBytes = settings.RunOutputBytes;
    limits.TimeLimit = settings.RunTimeLimit;
    limits.Cancelled = std::move(cancelled);
    return limits;
}

}  // namespace

Cli::Cli(models::Machine machine, std::shared_ptr<const CliSettings> settings, ClientCache* cache)
    : machine_(std::make_shared<const models::Machine>(std::move(machine))),
      settings_(std::move(settings)),
      cache_(cache) {}

Cli::~Cli() = default;

std::string Cli::describe() const {
    return fmt::format("machine {} ({}:{})", machine_->Id, machine_->Ip, machine_->Port);
}

std::optional<OpenFailure> Cli::connect() {
    std::lock_guard lk(mu_);
    if (client_) {
        return std::nullopt;
    }
    SshEndpoint endpoint = endpointOf(*machine_, *settings_);
    if (auto login = ApplyLogin(endpoint, *machine_, credential_, settings_->Secrets);
        login.has_error()) {
        logWarn(
            fmt::format("ssh connection to {} failed: {}", describe(), login.error().Message()));
        return OpenFailure{ConnectionOutcome::Authentication, login.error().Message()};
    }
    if (settings_->HostKeysInDatabase && cache_ != nullptr) {
        endpoint.ApprovalsElsewhere = true;
        auto approved = models::ApprovedFingerprints(cache_->appDb_, machine_->Ip, machine_->Port);
        if (approved.has_error()) {
            logWarn(fmt::format("ssh connection to {} failed: t_host_key: {}", describe(),
                                approved.error().Message()));
            return OpenFailure{ConnectionOutcome::Failed,
                               "t_host_key: " + approved.error().Message()};
        }
        endpoint.ApprovedFingerprints = std::move(*approved);
    }
    if (jumpMachineId_ && cache_ != nullptr) {
        if (auto failure = cache_->TunnelThroughJump(endpoint, *jumpMachineId_)) {
            logWarn(fmt::format("ssh connection to {} failed: {}", describe(), failure->Text));
            return failure;
        }
    }
    auto conn = SshConnection::Open(endpoint);
    if (!conn) {
        logWarn(fmt::format("ssh connection to {} failed: {}", describe(), conn.error().Text));
        return conn.error();
    }
    client_ = std::move(*conn);
    return std::nullopt;
}

std::shared_ptr<SshConnection> Cli::connection() {
    std::lock_guard lk(mu_);
    return client_;
}

std::int64_t Cli::ChannelsInUse() {
    auto conn = connection();
    return conn ? conn->SessionsInUse() : 0;
}

base::biz::Expected<std::shared_ptr<SshSession>> Cli::GetSession(SessionAcquire mode) {
    if (auto failure = connect()) {
        return ErrorOf(*failure);
    }
    return connection()->OpenSession(mode);
}

base::biz::Expected<std::string> Cli::Run(std::string_view shell, std::function<bool()> cancelled) {
    auto session = GetSession();
    if (session.has_error()) {
        logWarn(
            fmt::format("command on {} not started: {}", describe(), session.error().Message()));
        // Only an ended connection is dropped: a busy machine or a refused channel leaves the
        // connection, and the sessions it carries, as they are.
        if (!Connected()) {
            Close();
        }
        return session.error();
    }
    auto result = RunCommand(**session, shell, runLimits(*settings_, std::move(cancelled)));
    if (result.has_error()) {
        logWarn(fmt::format("command on {} failed: {}", describe(), result.error().Message()));
    }
    return result;
}

bool Cli::Connected() {
    auto conn = connection();
    return conn && conn->IsOpen();
}

void Cli::Close() {
    if (auto conn = connection()) {
        conn->Close();
    }
    // Passing this along limits the removal to this client, so an entry that has since replaced it
    // under the same id stays.
    if (cache_ != nullptr && machine_->Id > 0) {
        cache_->eraseIf(machine_->Id, this);
    }
}

}  // namespace devops::machine
