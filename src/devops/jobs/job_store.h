#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/biz/error.h"
#include "base/model/result/page.h"
#include "devops/jobs/job_records.h"
#include "devops/jobs/job_request.h"
#include "devops/jobs/machine_result.h"

namespace base::model {
class MysqlPool;
}

namespace devops::jobs {

// A machine of a job: its id and the name it had when the job was made.
using JobMachine = std::pair<std::uint64_t, std::string>;

// The rows of t_job and t_job_result. Times are RFC 3339 UTC texts ("…Z").
namespace store {

// Whether both tables can be read with the columns used here.
base::biz::Expected<> CheckJobTables(base::model::MysqlPool& db);

// The groups of ids that exist, and the machines that are members of any of them.
base::biz::Expected<> GroupMachines(base::model::MysqlPool& db,
                                    const std::vector<std::uint64_t>& groups,
                                    std::vector<std::uint64_t>& knownGroups,
                                    std::vector<std::uint64_t>& machines);
// The names of the machines of ids that exist, by id.
base::biz::Expected<std::map<std::uint64_t, std::string>> MachineNames(
    base::model::MysqlPool& db, const std::vector<std::uint64_t>& ids);

// Writes the job (state "running") and one "queued" result per machine; gives the job's id.
base::biz::Expected<std::uint64_t> InsertJob(base::model::MysqlPool& db, std::uint64_t accountId,
                                             const JobRequest& request,
                                             const std::vector<JobMachine>& machines,
                                             std::string_view instance, std::string_view now);
base::biz::Expected<> MarkRunning(base::model::MysqlPool& db, std::uint64_t jobId,
                                  std::uint64_t machineId, std::string_view startedAt);
base::biz::Expected<> SaveResult(base::model::MysqlPool& db, std::uint64_t jobId,
                                 const MachineResult& result);
// Ends the job in state ("done", "cancelled", "failed"); results not final by then become
// "cancelled" (a cancelled job) or "failed" with cause (a job that could not finish).
base::biz::Expected<> FinishJob(base::model::MysqlPool& db, std::uint64_t jobId,
                                std::string_view state, std::string_view endedAt,
                                std::string_view cause);
// Asks the instance that runs the job to cancel it (it reads the flag while the job runs);
// false when the job is not running.
base::biz::Expected<bool> RequestCancel(base::model::MysqlPool& db, std::uint64_t jobId);
// Whether a cancel of the job was asked for.
base::biz::Expected<bool> CancelRequested(base::model::MysqlPool& db, std::uint64_t jobId);
// Fails the jobs that instance left running ("server stopped"); gives how many.
base::biz::Expected<std::uint64_t> FailJobsOf(base::model::MysqlPool& db, std::string_view instance,
                                              std::string_view now);
// Removes the jobs created more than days ago, with their results; gives how many.
base::biz::Expected<std::uint64_t> PruneJobs(base::model::MysqlPool& db, int days);

// The job, with its counts; none when there is no such job.
base::biz::Expected<std::optional<JobRecord>> FindJob(base::model::MysqlPool& db,
                                                      std::uint64_t jobId);
// A page of the job's results in machine order, of one state when state is not empty.
base::biz::Expected<base::model::PageResult> ResultPage(base::model::MysqlPool& db,
                                                        std::uint64_t jobId, std::string_view state,
                                                        const base::model::PageParam& page);
// A page of jobs, newest first: every account's, or one account's.
base::biz::Expected<base::model::PageResult> JobPage(base::model::MysqlPool& db,
                                                     std::optional<std::uint64_t> accountId,
                                                     const base::model::PageParam& page);

}  // namespace store
}  // namespace devops::jobs
