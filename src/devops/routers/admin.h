#pragma once

#include "base/webx/router.h"

namespace devops::routers {

// Adds the group "admin" under the "/api" group: the management of machines, registered
// databases and accounts, for callers holding the role "admin".
void InitAdminRouter(base::webx::RouterGroup& api);

}  // namespace devops::routers
