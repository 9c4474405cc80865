#include "devops/jobs/job_records.h"

namespace devops::jobs {

std::int64_t* JobCounts::Of(std::string_view state) {
    if (state == "queued") return &Queued;
    if (state == "running") return &Running;
    if (state == "ok") return &Ok;
    if (state == "failed") return &Failed;
    if (state == "timeout") return &Timeout;
    if (state == "cancelled") return &Cancelled;
    if (state == "unreachable") return &Unreachable;
    return nullptr;
}

}  // namespace devops::jobs
