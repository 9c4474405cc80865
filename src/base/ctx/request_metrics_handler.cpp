/*
 * Reports a finished request to metrics_ under an envelope code worked out from rc.Err(), so a
 * refused token counts as 501.
 */
#include "base/ctx/request_metrics_handler.h"

#include <chrono>

#include "base/ctx/req_ctx.h"

namespace base::ctx {
namespace {

constexpr int kSuccessCode = 200;
constexpr int kServerErrorCode = 500;

}  // namespace

void RequestMetricsHandler::AfterHandle(ReqCtx& rc) {
    if (rc.Router == nullptr) {
        return;
    }
    const auto& err = rc.Err();
    const int code = !err                                  ? kSuccessCode
                     : err->kind == biz::Raised::Kind::Biz ? err->code
                                                           : kServerErrorCode;
    // Measured from the start of Handle, so the permission check and the writing of the envelope
    // count too, unlike in Timed().
    metrics_->Observe(rc.Router->Req.method, rc.Router->RoutePattern, rc.Router->Resp.status, code,
                      std::chrono::steady_clock::now() - rc.Started());
}

}  // namespace base::ctx
