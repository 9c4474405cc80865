#pragma once

#include "base/webx/router.h"
#include "devops/controllers/services.h"

namespace devops::routers {

// Adds the group "dbs" under the "/api" group with its routes.
void InitDbRouter(base::webx::RouterGroup& api, const controllers::Services& s);

}  // namespace devops::routers
