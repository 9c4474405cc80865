/*
 * Registers the audit endpoints on the group it is given; the two listings are logged routes.
 */
#include "devops/routers/audit.h"

#include "devops/controllers/audit.h"
#include "devops/routers/route.h"

namespace devops::routers {

void InitAuditRouter(base::webx::RouterGroup& admin, const controllers::Services& s) {
    // Each answers only callers holding the role "admin" (controllers::RequireAdmin).
    admin.GET("sessions", LoggedRoute("获取终端会话列表", s, controllers::Sessions));
    // SessionRecording takes the router context itself instead of a ReqCtx, so it is registered
    // without LoggedRoute's chain.
    admin.GET("sessions/:sessionId/recording",
              [&s](base::webx::RouterCtx& g) { controllers::SessionRecording(g, s); });
    admin.GET("oplog", LoggedRoute("获取操作日志列表", s, controllers::OperationLog));
}

}  // namespace devops::routers
