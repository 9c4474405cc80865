#include "devops/routers/machine.h"

#include "devops/controllers/machine.h"
#include "devops/controllers/machine_status.h"
#include "devops/controllers/terminal.h"
#include "devops/routers/route.h"

namespace devops::routers {

void InitMachineRouter(base::webx::RouterGroup& api, const controllers::Services& s) {
    api.GET("machine-status", Route(s, controllers::MachineStatuses));
    base::webx::RouterGroup machines = api.Group("machines");
    machines.GET("", Route(s, controllers::Machines));
    using access::Action;
    auto on = [](Action action) {
        return controllers::AssetRule{access::AssetKind::Machine, action, "machineId"};
    };
    machines.GET(":machineId/run",
                 LoggedRoute("执行机器命令", s, on(Action::Run), controllers::Run));
    machines.GET(":machineId/top", Route(s, on(Action::View), controllers::Top));
    machines.GET(":machineId/sysinfo", Route(s, on(Action::View), controllers::SysInfo));
    machines.GET(":machineId/process", Route(s, on(Action::View), controllers::GetProcessByName));
    // The terminal checks its asset rule after the upgrade, so that a refusal closes the
    // WebSocket as other refusals after the upgrade do.
    machines.GET(":machineId/terminal", TakeoverRoute(s, controllers::Terminal));
}

}  // namespace devops::routers
