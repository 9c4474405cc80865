#pragma once

#include <string>
#include <string_view>

#include "base/webx/router.h"
#include "devops/controllers/services.h"
#include "devops/routers/route.h"

namespace devops::routers {

// A route group whose every route runs check after the token check and before its domain
// function, so that a permission (such as the role "admin") is a property of the group and no
// domain function starts with it.
class CheckedGroup {
  public:
    // Raises the business error that refuses the request; returns when it may go on.
    using Check = void (*)(base::ctx::ReqCtx&, const controllers::Services&);

    CheckedGroup(base::webx::RouterGroup group, const controllers::Services& s, Check check)
        : group_(std::move(group)), s_(s), check_(check) {}

    // A route with an operation-log entry of description.
    void Logged(std::string_view method, std::string_view path, std::string description,
                ServiceHandler handler);
    // A route without one.
    void Unlogged(std::string_view method, std::string_view path, ServiceHandler handler);

    // The plain group, for routes outside the check.
    base::webx::RouterGroup& Group() { return group_; }

  private:
    base::ctx::HandlerFunc checked(ServiceHandler handler) const;

    base::webx::RouterGroup group_;
    const controllers::Services& s_;
    Check check_;
};

}  // namespace devops::routers
