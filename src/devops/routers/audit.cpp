#include "devops/routers/audit.h"

#include "devops/controllers/audit.h"
#include "devops/controllers/terminal_audit.h"
#include "devops/routers/route.h"

namespace devops::routers {

void InitAuditRouter(base::webx::RouterGroup& admin,
                     std::shared_ptr<controllers::TerminalAudit> audit) {
    // Each answers only callers holding the role "admin" (controllers::RequireAdmin).
    admin.GET("sessions", LoggedRoute("获取终端会话列表", controllers::Sessions));
    admin.GET("sessions/:sessionId/recording", [audit](base::webx::RouterCtx& g) {
        static const controllers::TerminalAudit off({}, false);
        controllers::SessionRecording(g, audit ? *audit : off);
    });
    admin.GET("oplog", LoggedRoute("获取操作日志列表", controllers::OperationLog));
}

}  // namespace devops::routers
