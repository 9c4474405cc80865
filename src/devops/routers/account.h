#pragma once

#include "base/webx/router.h"
#include "devops/controllers/services.h"

namespace devops::routers {

// Adds the group "accounts" under the "/api" group with its routes; the login limits come from
// the server settings of s, which outlives the routes.
void InitAccountRouter(base::webx::RouterGroup& api, const controllers::Services& s);

}  // namespace devops::routers
