#pragma once

#include <memory>
#include <string_view>
#include <vector>

namespace base::ctx {

class ReqCtx;

class BeforeHandler {
  public:
    virtual ~BeforeHandler() = default;
    // Raises the business error that refuses the request; returns when it may go on.
    virtual void BeforeHandle(ReqCtx& rc) = 0;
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

// Runs the before handlers in order; the first refusal is raised.
void ApplyBeforeHandler(ReqCtx& rc);
void ApplyAfterHandler(ReqCtx& rc);

class OperationLogSink;
class TokenRevocations;

// Start-up of the request pipeline: the shared token error, then the operation log as the
// after handler (with operationLogTable, when given, receiving every entry too), then the
// permission check of tokens signed with tokenKey (refusing what revocations refuse, when
// given) as the before handler. Only the first call counts.
void InitHandlers(std::string_view tokenKey,
                  std::shared_ptr<OperationLogSink> operationLogTable = nullptr,
                  std::shared_ptr<const TokenRevocations> revocations = nullptr);

}  // namespace base::ctx
