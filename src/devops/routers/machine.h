#pragma once

#include <memory>

#include "base/webx/router.h"

namespace devops::controllers {
class TerminalAudit;
}

namespace devops::routers {

// Adds the group "machines" under the "/api" group with its routes; terminals are recorded
// by audit (null: not recorded).
void InitMachineRouter(base::webx::RouterGroup& api,
                       std::shared_ptr<controllers::TerminalAudit> audit = nullptr);

}  // namespace devops::routers
