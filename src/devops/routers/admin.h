#pragma once

#include <memory>

#include "base/webx/router.h"

namespace devops::controllers {
class TerminalAudit;
}

namespace devops::routers {

// Adds the group "admin" under the "/api" group: the management of machines, registered
// databases and accounts, and the audit (terminal sessions recorded by audit, which may be
// null, and the operation log), for callers holding the role "admin".
void InitAdminRouter(base::webx::RouterGroup& api,
                     std::shared_ptr<controllers::TerminalAudit> audit = nullptr);

}  // namespace devops::routers
