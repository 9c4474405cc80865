#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/model/json/record.h"
#include "base/model/result/page.h"

namespace devops::jobs {

// One machine's result as answered and sent in events; times are RFC 3339 UTC.
struct JobResultRecord {
    std::uint64_t MachineId = 0;
    std::string MachineName;
    std::string State;
    std::optional<std::int64_t> ExitStatus;
    std::string Stdout;
    std::string Stderr;
    bool StdoutTruncated = false;
    bool StderrTruncated = false;
    std::optional<std::string> StartedAt;
    std::optional<std::string> EndedAt;
    std::optional<std::string> Cause;
};
OPS_RECORD(JobResultRecord, (),
           (MachineId, MachineName, State, ExitStatus, Stdout, Stderr, StdoutTruncated,
            StderrTruncated, StartedAt, EndedAt, Cause))

// How many machines of a job are in each state.
struct JobCounts {
    std::int64_t Queued = 0;
    std::int64_t Running = 0;
    std::int64_t Ok = 0;
    std::int64_t Failed = 0;
    std::int64_t Timeout = 0;
    std::int64_t Cancelled = 0;
    std::int64_t Unreachable = 0;

    // The counter of a state's name; null for an unknown name.
    std::int64_t* Of(std::string_view state);
};
OPS_RECORD(JobCounts, (), (Queued, Running, Ok, Failed, Timeout, Cancelled, Unreachable))

// A job as answered: without results in the job list, with a page of them on its own.
struct JobRecord {
    std::uint64_t Id = 0;
    std::uint64_t AccountId = 0;
    std::optional<std::string> Command;
    std::optional<std::string> Script;
    std::string State;
    std::string CreatedAt;
    std::optional<std::string> EndedAt;
    JobCounts Counts;
};
OPS_RECORD(JobRecord, (), (Id, AccountId, Command, Script, State, CreatedAt, EndedAt, Counts))

struct JobWithResults : JobRecord {
    base::model::PageResult Results;
};
OPS_RECORD(JobWithResults, (JobRecord), (Results))

}  // namespace devops::jobs
