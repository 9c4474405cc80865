#pragma once

#include "base/webx/router.h"
#include "devops/controllers/services.h"

namespace devops::routers {

// Adds the group "admin" under the "/api" group: the management of machines, registered
// databases and accounts, and the audit (terminal sessions recorded by s.Audit, which may be
// null, and the operation log), for callers holding the role "admin"; beside it
// /api/access/me, what any caller itself reaches.
void InitAdminRouter(base::webx::RouterGroup& api, const controllers::Services& s);

}  // namespace devops::routers
