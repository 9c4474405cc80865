#pragma once

#include "base/webx/router.h"

namespace devops::routers {

// Adds the group "accounts" under the "/api" group with its routes.
void InitAccountRouter(base::webx::RouterGroup& api);

}  // namespace devops::routers
