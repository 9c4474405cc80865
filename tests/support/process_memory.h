#pragma once

// The memory of a running process as /proc/<pid>/status reports it, in bytes:
//
//   auto now = tests::support::MemoryOf(server.Pid());
//   now.Rss    // resident set now (VmRSS)
//   now.Peak   // highest resident set so far (VmHWM)
//
// Throws std::runtime_error when the process is gone.

#include <sys/types.h>

#include <cstdint>

namespace tests::support {

struct ProcessMemory {
    std::int64_t Rss = 0;
    std::int64_t Peak = 0;
};

ProcessMemory MemoryOf(pid_t pid);

}  // namespace tests::support
