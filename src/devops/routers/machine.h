#pragma once

#include "base/webx/router.h"

namespace devops::routers {

// Adds the group "machines" under the "/api" group with its routes.
void InitMachineRouter(base::webx::RouterGroup& api);

}  // namespace devops::routers
