#pragma once

#include "base/webx/router.h"

namespace devops::routers {

// Adds the group "dbs" under the "/api" group with its routes.
void InitDbRouter(base::webx::RouterGroup& api);

}  // namespace devops::routers
