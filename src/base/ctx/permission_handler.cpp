/*
 * Refuses a request by rethrowing one prebuilt exception, which ReqCtx::Handle turns into the
 * error envelope, or fills Caller and CallerTokenExpires once the token has passed both
 * verification and the revocation check.
 */
#include "base/ctx/permission_handler.h"

#include "base/biz/biz_error.h"
#include "base/ctx/req_ctx.h"
#include "base/ctx/token.h"
#include "base/ctx/token_revocations.h"

namespace base::ctx {

PermissionHandler::PermissionHandler(std::string_view tokenKey,
                                     std::shared_ptr<const TokenRevocations> revocations)
    : tokenKey_(tokenKey),
      revocations_(std::move(revocations)),
      refusal_(std::make_exception_ptr(biz::NewBizErrCode(501, "token error"))) {}

void PermissionHandler::BeforeHandle(ReqCtx& rc) {
    // Caller stays unset on such a route, even when the request does carry a token.
    if (!rc.NeedToken) {
        return;
    }
    const webx::HttpRequest* req = rc.Request();
    auto header = req != nullptr ? req->Header("Authorization") : std::nullopt;
    std::optional<std::string> queryToken;
    if ((!header || header->empty()) && rc.TakesConnection && req != nullptr) {
        queryToken = req->Query("token");
        header = queryToken;
    }
    if (!header || header->empty()) {
        std::rethrow_exception(refusal_);
    }
    // The reason of a refusal is neither answered nor logged.
    auto parsed = ParseToken(*header, tokenKey_);
    if (parsed.has_error()) {
        std::rethrow_exception(refusal_);
    }
    // Comes after ParseToken because the account id and expiry can be relied on only once the
    // signature has been verified.
    if (revocations_ && revocations_->Refuses(parsed->Account.Id, parsed->Expires)) {
        std::rethrow_exception(refusal_);
    }
    rc.Caller = std::move(parsed->Account);
    rc.CallerTokenExpires = parsed->Expires;
}

}  // namespace base::ctx
