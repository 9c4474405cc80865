/*
 * Keeps the before and after handlers in the order they were added and runs them around the domain
 * function for ReqCtx::Handle, which calls ApplyBefore inside its try block and ApplyAfter once
 * the request has been answered.
 */
#include "base/ctx/pipeline.h"

#include <utility>

#include "base/ctx/log_info.h"
#include "base/ctx/permission_handler.h"

namespace base::ctx {

Pipeline Pipeline::ForServer(std::string_view tokenKey,
                             std::shared_ptr<OperationLogSink> operationLogTable,
                             std::shared_ptr<const TokenRevocations> revocations) {
    auto log = std::make_shared<LogInfo>(NewLogInfo(""));
    log->Table = std::move(operationLogTable);
    Pipeline pipeline;
    pipeline.WithAfter(std::move(log))
        .WithBefore(std::make_shared<PermissionHandler>(tokenKey, std::move(revocations)));
    return pipeline;
}

Pipeline& Pipeline::WithBefore(std::shared_ptr<BeforeHandler> handler) {
    before_.push_back(std::move(handler));
    return *this;
}

Pipeline& Pipeline::WithAfter(std::shared_ptr<AfterHandler> handler) {
    after_.push_back(std::move(handler));
    return *this;
}

void Pipeline::ApplyBefore(ReqCtx& rc) const {
    // A handler that throws ends the loop, so neither the later before handlers nor the domain
    // function run.
    for (const auto& h : before_) {
        h->BeforeHandle(rc);
    }
}

void Pipeline::ApplyAfter(ReqCtx& rc) const {
    for (const auto& h : after_) {
        h->AfterHandle(rc);
    }
}

}  // namespace base::ctx
