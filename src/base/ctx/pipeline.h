#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/ctx/handlers.h"

namespace base::ctx {

class OperationLogSink;
class TokenRevocations;

// The steps one server's requests pass around their domain function: the before handlers
// (the permission check) and the after handlers (the operation log, the metrics). Start-up
// builds it and hands it to the routes; it is read without a lock afterwards and outlives them.
// Two servers in one process may each have their own.
class Pipeline {
  public:
    // No steps: nothing is checked and nothing is logged.
    Pipeline() = default;

    // The server's own: the operation log as the after handler (with operationLogTable, when
    // given, receiving every entry too), and the permission check of tokens signed with
    // tokenKey (refusing what revocations refuse, when given) as the before handler.
    static Pipeline ForServer(std::string_view tokenKey,
                              std::shared_ptr<OperationLogSink> operationLogTable = nullptr,
                              std::shared_ptr<const TokenRevocations> revocations = nullptr);

    // Adds a step after those there are; chainable.
    Pipeline& WithBefore(std::shared_ptr<BeforeHandler> handler);
    Pipeline& WithAfter(std::shared_ptr<AfterHandler> handler);

    // Runs the before handlers in order; the first refusal is raised.
    void ApplyBefore(ReqCtx& rc) const;
    // Runs the after handlers in order.
    void ApplyAfter(ReqCtx& rc) const;

    const std::vector<std::shared_ptr<BeforeHandler>>& Before() const { return before_; }
    const std::vector<std::shared_ptr<AfterHandler>>& After() const { return after_; }

  private:
    std::vector<std::shared_ptr<BeforeHandler>> before_;
    std::vector<std::shared_ptr<AfterHandler>> after_;
};

}  // namespace base::ctx
