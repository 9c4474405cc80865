#pragma once

#include <memory>
#include <string>

#include "base/ctx/handlers.h"
#include "base/ctx/operation_log_entry.h"

namespace base::ctx {

// A route's request for an operation-log entry. The instance registered at start is the
// after handler; it reads everything from the request's context.
class LogInfo : public AfterHandler {
  public:
    bool LogResp = false;
    std::string Description;
    // Of the registered instance only: receives each entry too (t_operation_log); may be null.
    std::shared_ptr<OperationLogSink> Table;

    LogInfo& WithLogResp(bool logResp) {
        LogResp = logResp;
        return *this;
    }

    void AfterHandle(ReqCtx& rc) override;
};

LogInfo NewLogInfo(std::string description);

}  // namespace base::ctx
