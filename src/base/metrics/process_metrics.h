#pragma once

#include "base/metrics/exposition_writer.h"

namespace base::metrics {

// The process's figures under the names Prometheus's client libraries use:
// process_cpu_seconds_total, process_resident_memory_bytes, process_virtual_memory_bytes,
// process_open_fds, process_max_fds, process_start_time_seconds, and process_threads.
// Read from /proc/self when asked; a file that cannot be read leaves its families out.
void WriteProcessMetrics(ExpositionWriter& out);

}  // namespace base::metrics
