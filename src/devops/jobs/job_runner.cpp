#include "devops/jobs/job_runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "base/mlog/logger.h"
#include "base/model/json/date_time.h"
#include "base/model/json/json.h"
#include "base/model/json/json_writer.h"
#include "base/utils/thread_name.h"
#include "devops/jobs/machine_run.h"
#include "devops/machine/ssh/cli.h"
#include "devops/machine/ssh/client_cache.h"
#include "devops/machine/ssh/operator_words.h"

namespace devops::jobs {
namespace {

// Output sent as events per machine and stream; the whole of it (to the job's limit) is kept
// in the result.
constexpr std::size_t kEventOutputBytes = std::size_t{64} * 1024;
// How often a running job reads whether a cancel was asked for elsewhere.
constexpr std::chrono::milliseconds kCancelPoll{500};

void logWarn(std::string_view text) { base::mlog::Log().Log(base::mlog::Level::Warning, text); }

JobResultRecord recordOf(const MachineResult& r) {
    JobResultRecord rec;
    rec.MachineId = r.MachineId;
    rec.MachineName = r.MachineName;
    rec.State = std::string(StateName(r.State));
    if (r.ExitStatus) {
        rec.ExitStatus = *r.ExitStatus;
    }
    rec.Stdout = r.Stdout;
    rec.Stderr = r.Stderr;
    rec.StdoutTruncated = r.StdoutTruncated;
    rec.StderrTruncated = r.StderrTruncated;
    if (!r.StartedAt.empty()) {
        rec.StartedAt = r.StartedAt;
    }
    if (!r.EndedAt.empty()) {
        rec.EndedAt = r.EndedAt;
    }
    if (!r.Cause.empty()) {
        rec.Cause = r.Cause;
    }
    return rec;
}

// A state change as an event: the whole result once final, else the machine and its state.
std::string stateEvent(const MachineResult& r) {
    std::string out;
    if (IsFinal(r.State)) {
        base::model::JsonWriter w(out);
        base::model::WriteJson(w, recordOf(r));
        return out;
    }
    base::model::JsonWriter w(out);
    w.BeginObject();
    w.Key("machineId");
    w.Uint(r.MachineId);
    w.Key("state");
    w.String(StateName(r.State));
    if (!r.StartedAt.empty()) {
        w.Key("startedAt");
        w.String(r.StartedAt);
    }
    w.EndObject();
    return out;
}

std::string outputEvent(std::uint64_t machineId, machine::OutputStream from,
                        std::string_view bytes) {
    std::string out;
    base::model::JsonWriter w(out);
    w.BeginObject();
    w.Key("machineId");
    w.Uint(machineId);
    w.Key("stream");
    w.String(from == machine::OutputStream::Stdout ? "stdout" : "stderr");
    w.Key("data");
    w.String(bytes);
    w.EndObject();
    return out;
}

}  // namespace

std::string UtcNow() {
    auto now =
        std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    base::model::DateTime t;
    t.instant = std::chrono::time_point_cast<std::chrono::microseconds>(now);
    t.offsetSeconds = 0;
    return t.Rfc3339();
}

struct JobRunner::LiveJob {
    std::uint64_t Id = 0;
    JobRequest Request;
    std::atomic<bool> Cancelled{false};
    std::atomic<bool> ServerStopping{false};
    std::atomic<std::size_t> NextMachine{0};
    std::mutex WorkersMu;  // guards WorkersLeft
    std::condition_variable WorkersDone;
    std::size_t WorkersLeft = 0;
    std::shared_ptr<JobEvents> Events = std::make_shared<JobEvents>();
    std::mutex Mu;  // guards Results and the order of state events
    std::vector<MachineResult> Results;
    std::vector<std::size_t> EventBytes;  // output sent as events, per machine (both streams)
    std::thread Thread;
};

JobRunner::JobRunner(base::model::MysqlPool& appDb, machine::ClientCache& clients, JobLimits limits,
                     std::string instance)
    : appDb_(appDb), clients_(clients), limits_(limits), instance_(std::move(instance)) {}

JobRunner::~JobRunner() { Stop(); }

void JobRunner::Recover() {
    if (auto failed = store::FailJobsOf(appDb_, instance_, UtcNow()); failed.has_error()) {
        logWarn("jobs left running by this instance were not marked failed: " +
                failed.error().Message());
    } else if (*failed > 0) {
        logWarn(fmt::format("{} jobs left running by this instance marked failed", *failed));
    }
    prune();
    pruner_ = std::thread([this] {
        base::utils::NameThisThread("job-pruner");
        std::unique_lock lk(mu_);
        while (!jobEnded_.wait_for(lk, std::chrono::hours(24), [this] { return stopping_; })) {
            lk.unlock();
            prune();
            lk.lock();
        }
    });
}

void JobRunner::prune() {
    if (auto pruned = store::PruneJobs(appDb_, limits_.RetentionDays); pruned.has_error()) {
        logWarn("old jobs were not removed: " + pruned.error().Message());
    }
}

base::biz::Expected<std::uint64_t> JobRunner::Start(std::uint64_t accountId, JobRequest request,
                                                    std::vector<JobMachine> machines) {
    reap();
    auto id = store::InsertJob(appDb_, accountId, request, machines, instance_, UtcNow());
    if (id.has_error()) {
        return id.error();
    }
    auto job = std::make_shared<LiveJob>();
    job->Id = *id;
    job->Request = std::move(request);
    job->EventBytes.assign(machines.size(), 0);
    for (JobMachine& machine : machines) {
        MachineResult r;
        r.MachineId = machine.first;
        r.MachineName = std::move(machine.second);
        job->Results.push_back(std::move(r));
    }
    std::lock_guard lk(mu_);
    if (stopping_) {
        (void)store::FinishJob(appDb_, job->Id, "failed", UtcNow(), "server stopped");
        return job->Id;
    }
    live_[job->Id] = job;
    job->Thread = std::thread([this, job] {
        base::utils::NameThisThread("job-" + std::to_string(job->Id));
        run(job);
    });
    return job->Id;
}

void JobRunner::run(const std::shared_ptr<LiveJob>& job) {
    const std::size_t workers = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(1, job->Request.Concurrency)), job->Results.size());
    std::vector<std::thread> pool;
    pool.reserve(workers);
    job->WorkersLeft = workers;
    for (std::size_t i = 0; i < workers; ++i) {
        pool.emplace_back([this, &job] {
            base::utils::NameThisThread("job-machines");
            for (;;) {
                const std::size_t index = job->NextMachine.fetch_add(1);
                if (index >= job->Results.size()) {
                    break;
                }
                runMachine(*job, index);
            }
            std::lock_guard lk(job->WorkersMu);
            if (--job->WorkersLeft == 0) {
                job->WorkersDone.notify_all();
            }
        });
    }
    // A cancel asked for through another instance arrives in the job's row.
    for (std::unique_lock lk(job->WorkersMu);
         !job->WorkersDone.wait_for(lk, kCancelPoll, [&] { return job->WorkersLeft == 0; });) {
        lk.unlock();
        if (!job->Cancelled) {
            auto requested = store::CancelRequested(appDb_, job->Id);
            if (!requested.has_error() && *requested) {
                job->Cancelled = true;
            }
        }
        lk.lock();
    }
    for (auto& t : pool) {
        t.join();
    }
    finish(*job);
}

void JobRunner::runMachine(LiveJob& job, std::size_t index) {
    const std::uint64_t machineId = job.Results[index].MachineId;
    if (job.Cancelled) {
        return;  // finish marks it cancelled
    }
    const std::string started = UtcNow();
    {
        std::lock_guard lk(job.Mu);
        job.Results[index].State = ResultState::Running;
        job.Results[index].StartedAt = started;
        job.Events->Append(stateEvent(job.Results[index]));
    }
    if (auto err = store::MarkRunning(appDb_, job.Id, machineId, started); err.has_error()) {
        logWarn(fmt::format("job {}: machine {} not marked running: {}", job.Id, machineId,
                            err.error().Message()));
    }

    MachineResult result;
    auto cli = clients_.GetCli(machineId);
    if (cli.has_error()) {
        const bool network = cli.error().Is(base::biz::ErrorCode::Unavailable) ||
                             cli.error().Is(base::biz::ErrorCode::Timeout);
        result.State = network ? ResultState::Unreachable : ResultState::Failed;
        // In the connection test's words where the attempt's outcome is known; the details
        // are in the connection's WARN line.
        const auto words = machine::OperatorWords(clients_.StatusOf(machineId).State);
        result.Cause = words.empty() ? cli.error().Message() : std::string(words);
    } else {
        OutputHandler onOutput = [&job, index, machineId](machine::OutputStream from,
                                                          std::string_view bytes) {
            std::lock_guard lk(job.Mu);
            std::size_t& sent = job.EventBytes[index];
            if (sent >= kEventOutputBytes) {
                return;
            }
            bytes = bytes.substr(0, kEventOutputBytes - sent);
            sent += bytes.size();
            job.Events->Append(outputEvent(machineId, from, bytes));
        };
        result = RunOnMachine(**cli, job.Request, job.Cancelled, onOutput);
    }
    result.MachineId = machineId;
    result.StartedAt = started;
    result.EndedAt = UtcNow();
    if (result.State == ResultState::Cancelled && job.ServerStopping) {
        result.State = ResultState::Failed;
        result.Cause = "server stopped";
    }
    {
        std::lock_guard lk(job.Mu);
        result.MachineName = job.Results[index].MachineName;
        job.Results[index] = result;
        job.Events->Append(stateEvent(result));
    }
    machinesEnded_[static_cast<std::size_t>(result.State)].fetch_add(1, std::memory_order_relaxed);
    if (auto err = store::SaveResult(appDb_, job.Id, result); err.has_error()) {
        logWarn(fmt::format("job {}: result of machine {} not saved: {}", job.Id, machineId,
                            err.error().Message()));
    }
}

void JobRunner::finish(LiveJob& job) {
    const bool stopping = job.ServerStopping;
    const bool cancelled = job.Cancelled && !stopping;
    const std::string state = stopping ? "failed" : cancelled ? "cancelled" : "done";
    const std::string ended = UtcNow();
    {
        std::lock_guard lk(job.Mu);
        for (auto& r : job.Results) {
            if (!IsFinal(r.State)) {
                r.State = stopping ? ResultState::Failed : ResultState::Cancelled;
                r.Cause = stopping ? "server stopped" : "";
                r.EndedAt = ended;
                job.Events->Append(stateEvent(r));
            }
        }
    }
    if (auto err = store::FinishJob(appDb_, job.Id, state, ended, stopping ? "server stopped" : "");
        err.has_error()) {
        logWarn(fmt::format("job {} not marked {}: {}", job.Id, state, err.error().Message()));
    }
    (stopping    ? jobsFailed_
     : cancelled ? jobsCancelled_
                 : jobsDone_)
        .fetch_add(1, std::memory_order_relaxed);
    job.Events->End();
    {
        std::lock_guard lk(mu_);
        auto it = live_.find(job.Id);
        if (it != live_.end()) {
            ended_.push_back(std::move(it->second->Thread));
            live_.erase(it);
        }
    }
    jobEnded_.notify_all();
}

std::size_t JobRunner::Running() const {
    std::lock_guard lk(mu_);
    return live_.size();
}

std::uint64_t JobRunner::JobsEnded(std::string_view state) const {
    const auto& counter = state == "done"        ? jobsDone_
                          : state == "cancelled" ? jobsCancelled_
                                                 : jobsFailed_;
    return counter.load(std::memory_order_relaxed);
}

bool JobRunner::Cancel(std::uint64_t jobId) {
    std::lock_guard lk(mu_);
    auto it = live_.find(jobId);
    if (it == live_.end()) {
        return false;
    }
    it->second->Cancelled = true;
    return true;
}

std::shared_ptr<JobEvents> JobRunner::Subscribe(std::uint64_t jobId,
                                                std::vector<std::string>& current,
                                                std::size_t& next) {
    std::shared_ptr<LiveJob> job;
    {
        std::lock_guard lk(mu_);
        auto it = live_.find(jobId);
        if (it == live_.end()) {
            return nullptr;
        }
        job = it->second;
    }
    std::lock_guard lk(job->Mu);
    for (const auto& r : job->Results) {
        current.push_back(stateEvent(r));
    }
    next = job->Events->Size();
    return job->Events;
}

void JobRunner::Stop() {
    {
        std::unique_lock lk(mu_);
        stopping_ = true;
        for (auto& [id, job] : live_) {
            job->ServerStopping = true;
            job->Cancelled = true;
        }
        jobEnded_.notify_all();  // the pruner
        jobEnded_.wait(lk, [this] { return live_.empty(); });
    }
    if (pruner_.joinable()) {
        pruner_.join();
    }
    reap();
}

void JobRunner::reap() {
    std::vector<std::thread> done;
    {
        std::lock_guard lk(mu_);
        done.swap(ended_);
    }
    for (auto& t : done) {
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) {
            t.join();
        } else if (t.joinable()) {
            t.detach();
        }
    }
}

}  // namespace devops::jobs
