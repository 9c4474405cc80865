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
// is the shared 501
// "token error". With revocations, a token that they refuse is refused too.
class PermissionHandler : public BeforeHandler {
  public:
    explicit PermissionHandler(std::string_view tokenKey,
                               std::shared_ptr<const TokenRevocations> revocations = nullptr)
        : tokenKey_(tokenKey), revocations_(std::move(revocations)) {}
    void BeforeHandle(ReqCtx& rc) override;

  private:
    const std::string tokenKey_;
    std::shared_ptr<const TokenRevocations> revocations_;
};

// Makes the shared 501 "token error" that every refused request raises; called once at start
// before the registries are filled (later calls change nothing).
void NewPermissionError();
// The shared 501 "token error" (a biz::BizError), made on first use if start-up did not; every
// refusal raises this one object.
const std::exception_ptr& PermissionError();

}  // namespace base::ctx
