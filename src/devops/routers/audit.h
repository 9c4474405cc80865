#pragma once

#include <memory>

#include "base/webx/router.h"

namespace devops::controllers {
class TerminalAudit;
}

namespace devops::routers {

// Adds the audit routes to the "/api/admin" group (see InitAdminRouter): sessions, their recordings, the operation
// log. audit may be null (then no session is recorded and recordings are never found).
void InitAuditRouter(base::webx::RouterGroup& admin,
                     std::shared_ptr<controllers::TerminalAudit> audit);

}  // namespace devops::routers
