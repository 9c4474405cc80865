#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/model/json/date_time.h"

namespace base::ctx {

// One operation-log entry as its row of t_operation_log holds it: what the standard-error
// line shows, field by field.
struct OperationLogEntry {
    model::DateTime Time;
    std::string Level;                 // "INFO" or "ERROR"
    std::optional<std::uint64_t> Uid;  // absent without a login account
    std::string Uname;
    std::string Method;
    std::string Path;
    std::string ClientAddress;
    std::string Description;
    std::optional<std::int64_t> DurationMs;  // absent for a failed request
    std::string Param;                       // the text after "--> "; empty without one
    std::string Message;                     // the text after "errMsg: "; empty on success
};

// Receives each operation-log entry after its standard-error line was written. Add runs on
// the request's thread and must return at once.
class OperationLogSink {
  public:
    virtual ~OperationLogSink() = default;
    virtual void Add(OperationLogEntry entry) = 0;
};

}  // namespace base::ctx
