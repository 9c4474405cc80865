#include "base/ctx/req_ctx.h"

#include <chrono>

#include "base/biz/biz_error.h"
#include "base/biz/failure.h"
#include "base/ctx/pipeline.h"
#include "base/webx/res.h"

namespace base::ctx {

ReqCtx NewReqCtxWithRouter(webx::RouterCtx& g, const Pipeline& steps) { return ReqCtx(&g, steps); }

// The request pipeline, in order:
//   1. the closing step is armed: whatever is raised below is caught, kept in err_ and
//      answered with the error envelope; the pipeline's after handlers then run in every case;
//   2. Req is taken from the router context; ReqParam becomes 0 and ResData null;
//   3. the before handlers of the server's pipeline (the permission check) may refuse the
//      request;
//   4. the domain function runs, timed on a monotonic clock in whole milliseconds (unless it
//      returned after a refusal of BindJson, which is answered like a raised one);
//   5. the success envelope carries ResData (a value that cannot be written as JSON
//      turns it into the error envelope), unless the domain function took the connection
//      over and answered by itself.
// Exactly one envelope is written per request.
void ReqCtx::Handle(const HandlerFunc& handler) {
    started_ = std::chrono::steady_clock::now();
    try {
        if (Router == nullptr) {
            throw biz::Failure("ReqCtx has no router context");
        }
        if (Steps == nullptr) {
            // Without its permission check a route would serve anyone.
            throw biz::Failure("ReqCtx has no pipeline");
        }
        Req = &Router->Req;
        ReqParam = 0;
        ResData = nullptr;
        Steps->ApplyBefore(*this);
        auto start = std::chrono::steady_clock::now();
        handler(*this);
        if (!err_) {  // else the handler returned after BindJson's refusal
            timed_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
            if (!TakesConnection) {
                webx::SuccessRes(*Router, ResData);
            }
        }
    } catch (const biz::BizError& e) {
        // Caught by its own type: sorting it by a rethrow would unwind a second time.
        err_ = biz::Raised::FromBizError(e);
    } catch (...) {
        err_ = biz::Raised::FromCurrentException();
    }
    if (err_ && Router != nullptr) {
        try {
            webx::ErrorRes(*Router, *err_);
        } catch (...) {
            // The error envelope holds no data, so it always serialises.
        }
    }
    if (Steps != nullptr) {
        Steps->ApplyAfter(*this);
    }
}

}  // namespace base::ctx
