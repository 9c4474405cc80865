#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/biz/raised.h"
#include "base/ctx/log_info.h"
#include "base/model/json/json.h"
#include "base/model/persist/login_account.h"
#include "base/webx/bind.h"
#include "base/webx/http.h"

namespace base::ctx {

class ReqCtx;
class Pipeline;
using HandlerFunc = std::function<void(ReqCtx&)>;

// The per-request context handed to every domain function.
class ReqCtx {
  public:
    // Without a pipeline, for a domain function called directly; Handle then refuses to run.
    explicit ReqCtx(webx::RouterCtx* g) : Router(g) {}
    // steps outlives the request.
    ReqCtx(webx::RouterCtx* g, const Pipeline& steps) : Router(g), Steps(&steps) {}

    webx::HttpRequest* Req = nullptr;
    webx::RouterCtx* Router;          // the router's context of the request
    const Pipeline* Steps = nullptr;  // the server's before and after handlers
    bool NeedToken = true;
    std::optional<model::LoginAccount> Caller;       // set by the permission check
    std::optional<std::int64_t> CallerTokenExpires;  // the caller's token's "exp", when it has one
    std::optional<LogInfo> LogSettings;  // the route's operation-log entry; none: not logged
    model::Any ReqParam;
    model::Any ResData;

    ReqCtx& WithLog(ctx::LogInfo li) {
        LogSettings = std::move(li);
        return *this;
    }
    ReqCtx& WithNeedToken(bool needToken) {
        NeedToken = needToken;
        return *this;
    }
    // The domain function takes the connection over (a WebSocket upgrade) and answers by
    // itself: no success envelope is written after it, and the token may also come as the
    // query parameter "token" when the Authorization header is absent or empty (a browser
    // cannot set headers on a WebSocket). Refusals before it still answer the envelope.
    ReqCtx& WithConnectionTakenOver() {
        TakesConnection = true;
        return *this;
    }
    bool TakesConnection = false;

    // Runs the chain: before handlers, the timed domain function, exactly one envelope,
    // then the after handlers. Nothing raised inside reaches the caller.
    void Handle(const HandlerFunc& handler);

    // The request: Req once Handle set it, else the router context's; null without either.
    const webx::HttpRequest* Request() const {
        if (Req != nullptr) {
            return Req;
        }
        return Router != nullptr ? &Router->Req : nullptr;
    }

    // Whether the client has gone while the request runs (see webx::RouterCtx::PeerGone).
    bool PeerGone() const { return Router != nullptr && Router->PeerGone(); }

    // Decodes the request body into form (see webx::TryBindJson). On a fault the refusal is
    // kept as if raised and false is returned: the domain function then returns, and the
    // error envelope answers. A malformed body is the most common refusal, and unwinding the
    // stack for it costs more than the rest of its request.
    template <model::Record Form>
    [[nodiscard]] bool BindJson(Form& form) {
        if (auto refusal = webx::TryBindJson(*Router, form)) {
            err_ = biz::Raised::FromBizError(*refusal);
            return false;
        }
        return true;
    }

    // The value raised during the request, or the refusal of BindJson; absent on success.
    const std::optional<biz::Raised>& Err() const { return err_; }
    // How long the domain function ran, in whole milliseconds (0 when it raised).
    std::int64_t Timed() const { return timed_; }
    // When Handle began (before the permission check).
    std::chrono::steady_clock::time_point Started() const { return started_; }

  private:
    std::optional<biz::Raised> err_;
    std::int64_t timed_ = 0;
    std::chrono::steady_clock::time_point started_{};
};

// The context of a request of the server whose pipeline is steps (which outlives it).
ReqCtx NewReqCtxWithRouter(webx::RouterCtx& g, const Pipeline& steps);

}  // namespace base::ctx
