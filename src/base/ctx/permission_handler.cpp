#include "base/ctx/permission_handler.h"

#include "base/biz/biz_error.h"
#include "base/ctx/req_ctx.h"
#include "base/ctx/token.h"
#include "base/ctx/token_revocations.h"

namespace base::ctx {

const std::exception_ptr& PermissionError() {
    // Never null, so a refusal can never read as a pass.
    static const std::exception_ptr permissionError =
        std::make_exception_ptr(biz::NewBizErrCode(501, "token error"));
    return permissionError;
}

void NewPermissionError() { PermissionError(); }

std::exception_ptr PermissionHandler::BeforeHandle(ReqCtx& rc) {
    if (!rc.NeedToken) {
        return nullptr;
    }
    const webx::HttpRequest* req = rc.Request();
    auto header = req != nullptr ? req->Header("Authorization") : std::nullopt;
    if (!header || header->empty()) {
        return PermissionError();
    }
    // The reason of a refusal is neither answered nor logged.
    auto [account, err, expires] = ParseToken(*header, tokenKey_);
    if (err || !account) {
        return PermissionError();
    }
    if (revocations_ && revocations_->Refuses(account->Id, expires)) {
        return PermissionError();
    }
    rc.LoginAccount = std::move(account);
    return nullptr;
}

}  // namespace base::ctx
