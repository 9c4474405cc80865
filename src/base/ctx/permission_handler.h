#pragma once

#include <exception>

#include "base/ctx/handlers.h"

namespace base::ctx {

// The before handler that turns the Authorization header into the caller's LoginAccount.
// The header value is the bare token; any refusal is the shared 501 "token error".
class PermissionHandler : public BeforeHandler {
  public:
    std::exception_ptr BeforeHandle(ReqCtx& rc) override;
};

// Makes the shared 501 "token error" that every refused request raises; called once at start
// before the registries are filled (later calls change nothing).
void NewPermissionError();
// The shared 501 "token error" (a biz::BizError), made on first use if start-up did not.
const std::exception_ptr& PermissionError();

}  // namespace base::ctx
