#include "devops/routers/machine.h"

#include <string>
#include <utility>

#include "base/ctx/log_info.h"
#include "base/ctx/req_ctx.h"
#include "devops/controllers/machine.h"
#include "devops/controllers/terminal.h"

namespace devops::routers {
namespace {

using base::ctx::HandlerFunc;
using base::webx::RouterCtx;

// A route whose domain function runs under the handler chain, with a token required.
base::webx::HandlerFunc route(HandlerFunc handler) {
    return [handler = std::move(handler)](RouterCtx& g) {
        base::ctx::NewReqCtxWithRouter(g).Handle(handler);
    };
}

// The same, with an operation-log entry of the description.
base::webx::HandlerFunc loggedRoute(std::string description, HandlerFunc handler) {
    return [description = std::move(description), handler = std::move(handler)](RouterCtx& g) {
        base::ctx::NewReqCtxWithRouter(g)
            .WithLog(base::ctx::NewLogInfo(description))
            .Handle(handler);
    };
}

}  // namespace

void InitMachineRouter(base::webx::RouterGroup& api) {
    base::webx::RouterGroup machines = api.Group("machines");
    machines.GET("", route(controllers::Machines));
    machines.GET(":machineId/run", loggedRoute("执行机器命令", controllers::Run));
    machines.GET(":machineId/top", route(controllers::Top));
    machines.GET(":machineId/sysinfo", route(controllers::SysInfo));
    machines.GET(":machineId/process", route(controllers::GetProcessByName));
    // The terminal checks the token itself and leaves the handler chain once upgraded.
    machines.GET(":machineId/terminal", controllers::WsSSH);
}

}  // namespace devops::routers
