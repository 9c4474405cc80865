#pragma once

#include "base/webx/router.h"
#include "devops/controllers/services.h"

namespace devops::routers {

// Adds the audit routes to the "/api/admin" group (see InitAdminRouter): sessions, their
// recordings, the operation log. s.Audit may be null (then no session is recorded and
// recordings are never found).
void InitAuditRouter(base::webx::RouterGroup& admin, const controllers::Services& s);

}  // namespace devops::routers
