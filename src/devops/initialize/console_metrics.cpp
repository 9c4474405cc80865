#include <string>
#include <string_view>
#include <utility>

#include "base/metrics/exposition_writer.h"
#include "devops/initialize/console_services.h"
#include "devops/jobs/job_runner.h"

namespace devops::initialize {

void ConsoleServices::WriteMetrics(base::metrics::ExpositionWriter& out) const {
    out.Family("opsconsole_terminals_open", "gauge", "Terminal sessions running now.");
    out.Sample("opsconsole_terminals_open", {}, static_cast<std::uint64_t>(terminals_.Count()));
    out.Family("opsconsole_ssh_connections", "gauge",
               "Machines with an SSH client kept (one connection each).");
    out.Sample("opsconsole_ssh_connections", {}, static_cast<std::uint64_t>(clients_.Size()));
    out.Family("opsconsole_ssh_channels_in_use", "gauge",
               "SSH channels (commands, terminals, file transfers) open now on all machines.");
    out.Sample("opsconsole_ssh_channels_in_use", {}, clients_.ChannelsInUse());
    // One series per machine with a connection kept, so at most one per registered machine.
    out.Family("opsconsole_machine_ssh_channels_in_use", "gauge",
               "SSH channels open now on each machine's connection, by machine id.");
    for (const auto& [machineId, inUse] : clients_.ChannelsInUseByMachine()) {
        const std::string machine = std::to_string(machineId);
        out.Sample("opsconsole_machine_ssh_channels_in_use", {{"machine", machine}}, inUse);
    }
    // Success counted too, so that a failure rate can be taken.
    constexpr std::pair<machine::ConnectionOutcome, std::string_view> kOutcomes[] = {
        {machine::ConnectionOutcome::Ok, "ok"},
        {machine::ConnectionOutcome::Unreachable, "unreachable"},
        {machine::ConnectionOutcome::Timeout, "timeout"},
        {machine::ConnectionOutcome::Authentication, "authentication"},
        {machine::ConnectionOutcome::HostKeyUnknown, "host_key_unknown"},
        {machine::ConnectionOutcome::HostKeyChanged, "host_key_changed"},
        {machine::ConnectionOutcome::Failed, "failed"},
    };
    out.Family("opsconsole_ssh_connect_attempts_total", "counter",
               "SSH connection attempts that ended, by outcome (ok or the cause of the failure).");
    for (const auto& [outcome, name] : kOutcomes) {
        out.Sample("opsconsole_ssh_connect_attempts_total", {{"outcome", name}},
                   clients_.AttemptsEnded(outcome));
    }

    const auto pools = dbPools_.Stats();
    std::vector<std::string> ids;
    ids.reserve(pools.size());
    for (const auto& [id, stats] : pools) {
        ids.push_back(std::to_string(id));
    }
    out.Family("opsconsole_database_pool_connections", "gauge",
               "Connections of each registered database's pool, open and busy.");
    for (std::size_t i = 0; i < pools.size(); ++i) {
        const auto& stats = pools[i].second;
        out.Sample("opsconsole_database_pool_connections",
                   {{"database_id", ids[i]}, {"state", "open"}}, stats.open);
        out.Sample("opsconsole_database_pool_connections",
                   {{"database_id", ids[i]}, {"state", "busy"}}, stats.open - stats.idle);
    }
    out.Family("opsconsole_database_pool_waits_total", "counter",
               "Queries of each registered database that waited for a free connection.");
    for (std::size_t i = 0; i < pools.size(); ++i) {
        out.Sample("opsconsole_database_pool_waits_total", {{"database_id", ids[i]}},
                   pools[i].second.waitCount);
    }
    out.Family("opsconsole_database_pool_wait_timeouts_total", "counter",
               "Queries of each registered database that found no free connection in time.");
    for (std::size_t i = 0; i < pools.size(); ++i) {
        out.Sample("opsconsole_database_pool_wait_timeouts_total", {{"database_id", ids[i]}},
                   pools[i].second.waitTimeouts);
    }

    if (jobs_) {
        out.Family("opsconsole_jobs_running", "gauge", "Fleet jobs running on this instance.");
        out.Sample("opsconsole_jobs_running", {}, static_cast<std::uint64_t>(jobs_->Running()));
        out.Family("opsconsole_jobs_ended_total", "counter",
                   "Fleet jobs that ended on this instance, by their final state.");
        for (std::string_view state : {"done", "cancelled", "failed"}) {
            out.Sample("opsconsole_jobs_ended_total", {{"state", std::string(state)}},
                       jobs_->JobsEnded(state));
        }
        out.Family("opsconsole_job_machines_ended_total", "counter",
                   "Machines of fleet jobs that ended on this instance, by their final state.");
        for (auto state :
             {jobs::ResultState::Ok, jobs::ResultState::Failed, jobs::ResultState::Timeout,
              jobs::ResultState::Cancelled, jobs::ResultState::Unreachable}) {
            out.Sample("opsconsole_job_machines_ended_total",
                       {{"state", std::string(jobs::StateName(state))}},
                       jobs_->MachinesEnded(state));
        }
    }

    out.Family("opsconsole_login_failures_total", "counter", "Failed logins.");
    out.Sample("opsconsole_login_failures_total", {}, login_->FailuresSeen());
    out.Family("opsconsole_login_refusals_total", "counter",
               "Logins refused without a password check, by the limit that refused them.");
    out.Sample("opsconsole_login_refusals_total", {{"limit", "failures"}},
               login_->RefusedByCounts());
    out.Sample("opsconsole_login_refusals_total", {{"limit", "hash_wait"}},
               login_->RefusedByHashWait());
}

}  // namespace devops::initialize
