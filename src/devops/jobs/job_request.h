#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace devops::jobs {

// What a job runs and within which bounds, checked against the server's settings before it
// starts. Exactly one of Command and Script is set; a script is fed to Interpreter on its
// standard input.
struct JobRequest {
    std::string Command;
    std::string Script;
    std::string Interpreter;
    int Concurrency = 32;
    std::chrono::seconds Timeout{60};                    // per machine
    std::size_t OutputLimit = std::size_t{1024} * 1024;  // per machine and stream

    bool IsScript() const { return !Script.empty(); }
    // The command line the remote side starts: the command itself, or the interpreter that
    // reads the script from its standard input.
    const std::string& RemoteCommand() const { return IsScript() ? Interpreter : Command; }
};

// The server's bounds of every job.
struct JobLimits {
    int MaxConcurrency = 64;                                // server.job-max-concurrency
    std::size_t MaxMachines = 1000;                         // server.job-max-machines
    std::chrono::seconds MaxTimeout{60};                    // server.run-time-limit
    std::size_t MaxOutput = std::size_t{16} * 1024 * 1024;  // server.run-output-limit
    int RetentionDays = 90;                                 // server.job-retention-days
};

}  // namespace devops::jobs
