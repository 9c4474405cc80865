/*
 * Registers the job routes: creating and cancelling are logged, reading is not. None carries an
 * asset rule, so checks beyond the token are left to the controllers.
 */
#include "devops/routers/jobs.h"

#include "devops/controllers/jobs.h"
#include "devops/routers/route.h"

namespace devops::routers {

void InitJobRouter(base::webx::RouterGroup& api, const controllers::Services& s) {
    base::webx::RouterGroup jobs = api.Group("jobs");
    jobs.POST("", LoggedRoute("新建作业", s, controllers::CreateJob));
    jobs.GET("", Route(s, controllers::Jobs));
    jobs.GET(":jobId", Route(s, controllers::GetJob));
    jobs.POST(":jobId/cancel", LoggedRoute("取消作业", s, controllers::CancelJob));
    jobs.GET(":jobId/events", Route(s, controllers::JobEventStream));
}

}  // namespace devops::routers
