#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/biz/error.h"
#include "devops/jobs/job_events.h"
#include "devops/jobs/job_request.h"
#include "devops/jobs/job_store.h"
#include "devops/jobs/machine_result.h"

namespace base::model {
class MysqlPool;
}
namespace devops::machine {
class ClientCache;
}

namespace devops::jobs {

// Runs fleet jobs in the server, apart from the requests that start them: each job on a pool
// of its own of at most its concurrency threads, over the machines' cached connections. Every
// state change is written to t_job_result and sent to the job's events. Safe for concurrent
// use; outlives every request that uses it.
class JobRunner {
  public:
    JobRunner(base::model::MysqlPool& appDb, machine::ClientCache& clients, JobLimits limits,
              std::string instance);
    // Stops every job still running (see Stop).
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // At start: fails the jobs this instance left running and removes the jobs past their
    // retention, then again every day until Stop. Errors are logged, never raised.
    void Recover();

    // Writes the job and starts it; gives its id at once.
    base::biz::Expected<std::uint64_t> Start(std::uint64_t accountId, JobRequest request,
                                             std::vector<JobMachine> machines);
    // Ends what still runs of a job of this instance and marks its unfinished machines
    // "cancelled"; false when this instance runs no such job.
    bool Cancel(std::uint64_t jobId);
    // The running job's events and the current state of every machine as events (what a new
    // subscriber gets first); null when this instance runs no such job.
    std::shared_ptr<JobEvents> Subscribe(std::uint64_t jobId, std::vector<std::string>& current,
                                         std::size_t& next);
    // The server stops: the running jobs are ended and marked "failed" ("server stopped").
    void Stop();

    const JobLimits& Limits() const { return limits_; }

    // For the metrics: jobs running here now, jobs that ended here by state ("done",
    // "cancelled", "failed"), and machine results that ended here by state.
    std::size_t Running() const;
    std::uint64_t JobsEnded(std::string_view state) const;
    std::uint64_t MachinesEnded(ResultState state) const {
        return machinesEnded_[static_cast<std::size_t>(state)].load(std::memory_order_relaxed);
    }
    const std::string& Instance() const { return instance_; }

  private:
    struct LiveJob;
    void run(const std::shared_ptr<LiveJob>& job);
    void runMachine(LiveJob& job, std::size_t index);
    void finish(LiveJob& job);
    // Joins the threads of jobs that ended.
    void reap();
    void prune();

    base::model::MysqlPool& appDb_;
    machine::ClientCache& clients_;
    const JobLimits limits_;
    const std::string instance_;
    mutable std::mutex mu_;
    std::map<std::uint64_t, std::shared_ptr<LiveJob>> live_;
    std::condition_variable jobEnded_;  // a job left live_
    std::vector<std::thread> ended_;    // threads of jobs that have finished, joined by reap
    bool stopping_ = false;
    std::thread pruner_;  // removes old jobs once a day
    std::array<std::atomic<std::uint64_t>, kResultStateCount> machinesEnded_{};
    std::atomic<std::uint64_t> jobsDone_{0}, jobsCancelled_{0}, jobsFailed_{0};
};

// The current time, RFC 3339 UTC with milliseconds.
std::string UtcNow();

}  // namespace devops::jobs
