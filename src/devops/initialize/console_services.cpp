#include "devops/initialize/console_services.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <exception>
#include <optional>

#include "base/mlog/logger.h"
#include "devops/controllers/terminal.h"
#include "devops/controllers/terminal_audit.h"
#include "devops/jobs/job_runner.h"
#include "devops/jobs/job_store.h"
#include "devops/machine/probes/shell_content.h"
#include "devops/machine/ssh/forward_tunnel.h"
#include "devops/models/instance.h"

namespace devops::initialize {
namespace {

std::shared_ptr<const machine::CliSettings> cliSettings(const base::config::Server& server) {
    auto settings =
        std::make_shared<machine::CliSettings>(machine::CliSettings::FromServer(server));
    settings->Scripts = std::make_shared<machine::ShellScripts>();
    return settings;
}

// server.instance-name, or the host name and the port.
std::string instanceName(const base::config::Server& server) {
    return server.InstanceNameOrDefault();
}

// The fleet jobs, when their table can be read; their leftovers of an earlier run are settled.
std::unique_ptr<jobs::JobRunner> jobRunner(base::model::MysqlPool& appDb,
                                           machine::ClientCache& clients,
                                           const base::config::Server& server) {
    if (auto err = jobs::store::CheckJobTables(appDb); err.has_error()) {
        base::mlog::Log().Log(base::mlog::Level::Warning,
                              "fleet jobs are off: " + err.error().Message());
        return nullptr;
    }
    jobs::JobLimits limits;
    limits.MaxConcurrency = static_cast<int>(server.JobMaxConcurrency > 0 ? server.JobMaxConcurrency
                                                                          : limits.MaxConcurrency);
    limits.MaxMachines =
        static_cast<std::size_t>(server.JobMaxMachines > 0 ? server.JobMaxMachines : 1000);
    limits.MaxTimeout = std::chrono::seconds(server.RunTimeLimit > 0 ? server.RunTimeLimit : 60);
    limits.MaxOutput = static_cast<std::size_t>(
        server.RunOutputLimit > 0 ? server.RunOutputLimit : std::int64_t{16} * 1024 * 1024);
    limits.RetentionDays =
        static_cast<int>(server.JobRetentionDays > 0 ? server.JobRetentionDays : 90);
    auto runner = std::make_unique<jobs::JobRunner>(appDb, clients, limits, instanceName(server));
    runner->Recover();
    return runner;
}

// Records where the other instances reach this one, for their calls.
void advertise(base::model::MysqlPool& appDb, const base::config::Server& server) {
    const std::string address = server.AdvertiseHostPort();
    if (address.empty()) {
        return;
    }
    if (auto err = models::AdvertiseInstance(appDb, instanceName(server), address);
        err.has_error()) {
        base::mlog::Log().Log(
            base::mlog::Level::Warning,
            "t_instance写入失败，其他实例无法访问本实例的录像: " + err.error().Message());
    }
}

}  // namespace

ConsoleServices::ConsoleServices(base::model::MysqlPool& appDb, const base::config::Server& server,
                                 const base::config::Dbs& dbs, base::ctx::Pipeline pipeline,
                                 Audit audit)
    : secrets_(models::ConfiguredSecretBox(server.SecretKey)),
      dbPools_(appDb, dbs, secrets_),
      clients_(appDb, cliSettings(server)),
      access_(access::ParseAccessMode(server.AssetAccess).value_or(access::AccessMode::All)),
      audit_(audit == Audit::On ? controllers::TerminalAudit::New(appDb, server) : nullptr),
      jobs_(jobRunner(appDb, clients_, server)),
      rowChanges_(appDb, clients_, dbPools_),
      login_(std::make_unique<controllers::LoginGuard>(server)),
      calls_(std::make_unique<base::ctx::InstanceCallCheck>(
          base::ctx::InstanceCallKey(server.TokenKey), instanceName(server))),
      pipeline_(std::move(pipeline)),
      services_{appDb,   server,       dbPools_,    clients_,     secrets_,     terminals_,
                access_, audit_.get(), jobs_.get(), login_.get(), calls_.get(), pipeline_} {
    advertise(appDb, server);
    dbPools_.SetTunnelOpener(
        [this](std::uint64_t machineId, const std::string& host,
               std::int64_t port) -> base::biz::Expected<base::model::HandedStream> {
            auto tunnel = clients_.OpenTunnel(machineId, host, port);
            if (tunnel.has_error()) {
                return tunnel.error();
            }
            const int fd = (*tunnel)->TakeInnerFd();
            return base::model::HandedStream{fd, std::move(*tunnel)};
        });
}

ConsoleServices::~ConsoleServices() {
    accessRefresher_.reset();
    Stop();
}

void ConsoleServices::StartAccess() {
    if (access_.Mode() != access::AccessMode::Grants || accessRefresher_) {
        return;
    }
    accessRefresher_ = std::make_unique<access::AccessRefresher>(services_.AppDb, access_, [this] {
        terminals_.EndWhere([this](const machine::LiveTerminals::Owner& owner)
                                -> std::optional<machine::TerminalEnding> {
            try {
                if (!access_.Allows(owner.AccountId, access::AssetKind::Machine, owner.MachineId,
                                    access::Action::Terminal)) {
                    return machine::TerminalEnding::AccessRevoked;
                }
            } catch (const std::exception&) {
                // Grants not read yet: the session was opened before them, leave it.
            }
            return std::nullopt;
        });
    });
    access_.OnChange([refresher = accessRefresher_.get()] { refresher->Wake(); });
    accessRefresher_->Start();
}

void ConsoleServices::Stop() {
    if (jobs_) {
        jobs_->Stop();
    }
    clients_.CloseAll();
    dbPools_.CloseAll();
}

void ConsoleServices::RetryFailedRecords() {
    if (audit_) {
        audit_->RetryFailed();
    }
}

void ConsoleServices::EndRefusedTerminals(const base::ctx::TokenRevocations& revocations) {
    using namespace std::chrono;
    controllers::EndRefusedTerminals(
        terminals_, revocations, floor<seconds>(system_clock::now()).time_since_epoch().count());
}

}  // namespace devops::initialize
