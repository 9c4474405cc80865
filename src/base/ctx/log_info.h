#pragma once

#include <string>

#include "base/ctx/handlers.h"

namespace base::ctx {

// A route's request for an operation-log entry. The instance registered at start is the
// after handler; it reads everything from the request's context.
class LogInfo : public AfterHandler {
public:
    bool LogResp = false;
    std::string Description;

    LogInfo& WithLogResp(bool logResp) {
        LogResp = logResp;
        return *this;
    }

    void AfterHandle(ReqCtx& rc) override;
};

LogInfo NewLogInfo(std::string description);

}  // namespace base::ctx
