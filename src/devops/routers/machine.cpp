#include "devops/routers/machine.h"

#include "devops/controllers/machine.h"
#include "devops/controllers/terminal.h"
#include "devops/routers/route.h"

namespace devops::routers {

void InitMachineRouter(base::webx::RouterGroup& api,
                       std::shared_ptr<controllers::TerminalAudit> audit) {
    base::webx::RouterGroup machines = api.Group("machines");
    machines.GET("", Route(controllers::Machines));
    machines.GET(":machineId/run", LoggedRoute("执行机器命令", controllers::Run));
    machines.GET(":machineId/top", Route(controllers::Top));
    machines.GET(":machineId/sysinfo", Route(controllers::SysInfo));
    machines.GET(":machineId/process", Route(controllers::GetProcessByName));
    // The terminal checks the token itself and leaves the handler chain once upgraded.
    machines.GET(":machineId/terminal",
                 [audit](base::webx::RouterCtx& g) { controllers::WsSSH(g, audit.get()); });
}

}  // namespace devops::routers
