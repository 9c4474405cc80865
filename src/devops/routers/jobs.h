#pragma once

#include "base/webx/router.h"
#include "devops/controllers/services.h"

namespace devops::routers {

// Adds the group "jobs" under the "/api" group: fleet jobs, their results and events.
void InitJobRouter(base::webx::RouterGroup& api, const controllers::Services& s);

}  // namespace devops::routers
