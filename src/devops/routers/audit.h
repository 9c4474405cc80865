#pragma once

#include "devops/controllers/services.h"
#include "devops/routers/checked_group.h"

namespace devops::routers {

// Adds the audit routes to the "/api/admin" group, whose check admits admins only (see
// InitAdminRouter): sessions, their
// recordings, the operation log. s.Audit may be null (then no session is recorded and
// recordings are never found).
void InitAuditRouter(CheckedGroup& admin, const controllers::Services& s);

}  // namespace devops::routers
