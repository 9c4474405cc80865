#pragma once

#include "base/webx/router.h"
#include "devops/controllers/services.h"

namespace devops::routers {

// Adds the group "machines" under the "/api" group with its routes; terminals are recorded
// by s.Audit (null: not recorded).
void InitMachineRouter(base::webx::RouterGroup& api, const controllers::Services& s);

}  // namespace devops::routers
