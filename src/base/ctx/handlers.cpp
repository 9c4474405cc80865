/*
 * Keeps the process-wide lists of before and after handlers and runs each in the order it was
 * filled.
 */
#include "base/ctx/handlers.h"

namespace base::ctx {

std::vector<std::shared_ptr<BeforeHandler>>& BeforeHandlers() {
    static std::vector<std::shared_ptr<BeforeHandler>> handlers;
    return handlers;
}

std::vector<std::shared_ptr<AfterHandler>>& AfterHandlers() {
    static std::vector<std::shared_ptr<AfterHandler>> handlers;
    return handlers;
}

void ApplyBeforeHandler(ReqCtx& rc) {
    for (const auto& h : BeforeHandlers()) {
        h->BeforeHandle(rc);
    }
}

void ApplyAfterHandler(ReqCtx& rc) {
    // Nothing is caught here, so a handler that raised would stop the later ones.
    for (const auto& h : AfterHandlers()) {
        h->AfterHandle(rc);
    }
}

}  // namespace base::ctx
