#include "devops/initialize/router.h"

#include "base/middleware/cors.h"
#include "devops/controllers/instance_recording.h"
#include "devops/routers/account.h"
#include "devops/routers/admin.h"
#include "devops/routers/audit.h"
#include "devops/routers/db.h"
#include "devops/routers/jobs.h"
#include "devops/routers/machine.h"

namespace devops::initialize {

std::unique_ptr<base::webx::Engine> InitRouter(const controllers::Services& s,
                                               base::webx::HandlerFunc metrics) {
    const base::config::Server& server = s.Settings;
    auto router = std::make_unique<base::webx::Engine>(base::webx::ParseRunMode(server.Model));
    for (const auto& st : server.Static) {
        router->Static(st.RelativePath, st.Root);
    }
    for (const auto& sf : server.StaticFile) {
        router->StaticFile(sf.RelativePath, sf.Filepath);
    }
    if (metrics) {
        router->GET("/metrics", std::move(metrics));
    }
    // Calls of the other instances: signed, never under /api, no operation-log entry.
    router->GET("/internal/recordings/:file",
                [&s](base::webx::RouterCtx& g) { controllers::InstanceRecording(g, s); });
    // Only what is registered from here on, and the unmatched-path answer, passes CORS.
    if (server.Cors) {
        router->Use(base::middleware::Cors());
    }
    auto api = router->Group("/api");
    routers::InitAccountRouter(api, s);
    routers::InitDbRouter(api, s);
    routers::InitMachineRouter(api, s);
    routers::InitAdminRouter(api, s);
    routers::InitJobRouter(api, s);
    return router;
}

}  // namespace devops::initialize
