#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "base/ctx/handlers.h"

namespace base::ctx {

class TokenRevocations;

// The before handler that turns the Authorization header into the caller's LoginAccount.
// The header value is the bare token (on a route that takes the connection over, the query
// parameter "token" when the header is absent or empty), verified under tokenKey; any refusal
// is the 501 "token error" of Refusal(). With revocations, a token that they refuse is refused
// too.
class PermissionHandler : public BeforeHandler {
  public:
    explicit PermissionHandler(std::string_view tokenKey,
                               std::shared_ptr<const TokenRevocations> revocations = nullptr);
    void BeforeHandle(ReqCtx& rc) override;

    // The 501 "token error" (a biz::BizError) that every refusal of this check raises: one
    // object, made with the check, so a refusal never builds an error of its own. Never null.
    const std::exception_ptr& Refusal() const { return refusal_; }

  private:
    const std::string tokenKey_;
    std::shared_ptr<const TokenRevocations> revocations_;
    const std::exception_ptr refusal_;
};

}  // namespace base::ctx
