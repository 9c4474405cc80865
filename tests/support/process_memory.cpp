/*
 * Picks the two resident-set figures out of a process's status file and turns them from kibibytes
 * into bytes.
 */
#include "tests/support/process_memory.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tests::support {

ProcessMemory MemoryOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) {
        throw std::runtime_error("no process " + std::to_string(pid));
    }
    ProcessMemory m;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        std::int64_t kib = 0;
        // The unit after the number is left unread: "VmRSS: 2048 kB" gives 2048, stored as 2097152
        // bytes.
        fields >> key >> kib;
        if (key == "VmRSS:") {
            m.Rss = kib * 1024;
        } else if (key == "VmHWM:") {
            m.Peak = kib * 1024;
        }
    }
    return m;
}

}  // namespace tests::support
