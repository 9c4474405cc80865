/*
 * Turns the kernel's figures for this process into exposition families, read afresh on each call.
 * The stat line is split once into numbered fields, from which CPU time, threads, start time and
 * memory are derived. The descriptor count and its limit come from separate sources, so a failure
 * of one leaves the other families in place.
 */
#include "base/metrics/process_metrics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace base::metrics {
namespace {

// The fields of /proc/self/stat after the command name (which may hold blanks), numbered
// from 3 as in proc(5).
std::vector<std::string> statFields() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    std::getline(in, line);
    // The command name may itself hold ')' and blanks, so the last ')' is the one that ends it.
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return {};
    }
    // Skips the ')' and the blank after it, so the first word read is field 3.
    std::istringstream rest(line.substr(close + 2));
    // Three empty entries take indexes 0 to 2, so that fields[14] is the field numbered 14.
    std::vector<std::string> fields = {"", "", ""};
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// /proc/stat's btime: the boot time in seconds since the epoch.
std::int64_t bootTime() {
    std::ifstream in("/proc/stat");
    for (std::string key; in >> key;) {
        if (key == "btime") {
            std::int64_t value = 0;
            in >> value;
            return value;
        }
        // Drops the rest of the line, so the next word read is again the key that starts a line.
        std::string ignored;
        std::getline(in, ignored);
    }
    return 0;
}

}  // namespace

void WriteProcessMetrics(ExpositionWriter& out) {
    const auto fields = statFields();
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const auto pageSize = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // proc(5): 14 utime, 15 stime, 20 num_threads, 22 starttime, 23 vsize, 24 rss (pages).
    if (fields.size() > 24 && ticks > 0) {
        // Index 24 is the highest one read below, so a shorter line drops all five families
        // together.
        out.Family("process_cpu_seconds_total", "counter", "User and system CPU time spent.");
        // Ticks to seconds: at 100 ticks a second, utime 250 and stime 50 give 3.0.
        out.Sample("process_cpu_seconds_total", {},
                   (std::stod(fields[14]) + std::stod(fields[15])) / ticks);
        out.Family("process_threads", "gauge", "Threads of the process.");
        out.Sample("process_threads", {}, static_cast<std::uint64_t>(std::stoull(fields[20])));
        out.Family("process_start_time_seconds", "gauge",
                   "Start time of the process since the epoch.");
        // starttime counts ticks since boot, so the boot time is added to reach the epoch.
        out.Sample("process_start_time_seconds", {},
                   static_cast<double>(bootTime()) + std::stod(fields[22]) / ticks);
        out.Family("process_virtual_memory_bytes", "gauge", "Virtual memory size.");
        out.Sample("process_virtual_memory_bytes", {},
                   static_cast<std::uint64_t>(std::stoull(fields[23])));
        out.Family("process_resident_memory_bytes", "gauge", "Resident memory size.");
        out.Sample("process_resident_memory_bytes", {},
                   static_cast<std::uint64_t>(std::stoull(fields[24])) * pageSize);
    }
    // The error_code overloads keep a failed open or step from throwing; either one sets ec and
    // leaves the family out.
    std::error_code ec;
    std::uint64_t fds = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        ++fds;
    }
    if (!ec) {
        out.Family("process_open_fds", "gauge", "Open file descriptors.");
        out.Sample("process_open_fds", {}, fds);
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        out.Family("process_max_fds", "gauge", "Limit of open file descriptors.");
        out.Sample("process_max_fds", {}, static_cast<std::uint64_t>(limit.rlim_cur));
    }
}

}  // namespace base::metrics
