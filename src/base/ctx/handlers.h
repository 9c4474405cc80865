#pragma once

#include <exception>
#include <memory>
#include <vector>


namespace base::ctx {

class ReqCtx;

class BeforeHandler {
public:
    virtual ~BeforeHandler() = default;
    // Returns an error to refuse the request (null to pass); the chain raises it.
    virtual std::exception_ptr BeforeHandle(ReqCtx& rc) = 0;
};

class AfterHandler {
public:
    virtual ~AfterHandler() = default;
    // Runs once per request after the answer was written; must not raise.
    virtual void AfterHandle(ReqCtx& rc) = 0;
};

// Filled at start, read without a lock afterwards.
std::vector<std::shared_ptr<BeforeHandler>>& BeforeHandlers();
std::vector<std::shared_ptr<AfterHandler>>& AfterHandlers();

// Runs the before handlers in order; the first refusal is returned.
std::exception_ptr ApplyBeforeHandler(ReqCtx& rc);
void ApplyAfterHandler(ReqCtx& rc);

class OperationLogSink;

// Start-up of the request pipeline: the shared token error, then the operation log as the
// after handler (with operationLogTable, when given, receiving every entry too), then the
// permission check as the before handler.
void InitHandlers(std::shared_ptr<OperationLogSink> operationLogTable = nullptr);

}  // namespace base::ctx
