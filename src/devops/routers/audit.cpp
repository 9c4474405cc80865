#include "devops/routers/audit.h"

#include "devops/controllers/audit.h"
#include "devops/routers/route.h"

namespace devops::routers {

void InitAuditRouter(CheckedGroup& admin, const controllers::Services& s) {
    admin.Logged("GET", "sessions", "获取终端会话列表", controllers::Sessions);
    // Answers the file itself, outside the envelope: it makes the admin check of its own.
    admin.Group().GET("sessions/:sessionId/recording",
                      [&s](base::webx::RouterCtx& g) { controllers::SessionRecording(g, s); });
    admin.Logged("GET", "oplog", "获取操作日志列表", controllers::OperationLog);
}

}  // namespace devops::routers
