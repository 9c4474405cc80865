#pragma once

#include "base/config/config.h"
#include "base/webx/router.h"

namespace devops::routers {

// Adds the group "accounts" under the "/api" group with its routes; the login limits come from
// `server`.
void InitAccountRouter(base::webx::RouterGroup& api, const base::config::Server& server = {});

}  // namespace devops::routers
