#include "devops/controllers/machine.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/biz/assert.h"
#include "base/biz/biz_error.h"
#include "base/model/persist/persist.h"
#include "base/utils/id_param.h"
#include "base/webx/bind.h"
#include "devops/access/asset_access.h"
#include "devops/controllers/asset_checks.h"
#include "devops/controllers/visible_page.h"
#include "devops/controllers/vo/machine_vo.h"
#include "devops/machine/probes/top.h"
#include "devops/machine/ssh/cli.h"
#include "devops/machine/ssh/client_cache.h"
#include "devops/models/machine.h"

namespace devops::controllers {
namespace {

// An absent parameter and an empty one both give "", so a single NotEmpty check in the caller
// refuses either.
std::string queryText(const base::ctx::ReqCtx& rc, std::string_view name) {
    return rc.Req->Query(name).value_or(std::string());
}

}  // namespace

std::uint64_t GetMachineId(const base::webx::RouterCtx& g) {
    const std::int64_t id = base::utils::ParseIdParam(g.Param("machineId"));
    base::biz::IsTrue(id > 0, "machineId错误");
    // The check above keeps the cast exact: without it, -1 would turn into 18446744073709551615.
    return static_cast<std::uint64_t>(id);
}

std::uint64_t GetMachineId(const base::ctx::ReqCtx& rc) { return GetMachineId(*rc.Router); }

std::shared_ptr<machine::Cli> getCli(const base::webx::RouterCtx& g, const Services& s) {
    // A client that gave up stops waiting for the machine's connection.
    return getCli(
        GetMachineId(g), [&g] { return g.PeerGone(); }, s);
}

std::shared_ptr<machine::Cli> getCli(std::uint64_t machineId, const std::function<bool()>& peerGone,
                                     const Services& s) {
    auto cli = s.Clients.GetCli(machineId, peerGone);
    base::biz::BizErrIsNil(cli, "获取客户端错误");
    base::biz::NotNil(*cli, "获取客户端错误");
    return *cli;
}

base::model::PageResult GetMachineList(base::model::MysqlPool& appDb,
                                       const base::model::PageParam& param) {
    std::vector<vo::MachineVO> rows;
    return base::model::GetPage(appDb, param, models::Machine{}, rows, {"Id desc"});
}

void Machines(base::ctx::ReqCtx& rc, const Services& s) {
    base::model::PageParam param = base::webx::GetPageParam(*rc.Router);
    auto visible = s.Access.Visible(CallerOf(rc).Id, access::AssetKind::Machine);
    rc.ResData = visible ? VisiblePage<models::Machine, vo::MachineVO>(s.AppDb, param, *visible)
                         : GetMachineList(s.AppDb, param);
}

void Run(base::ctx::ReqCtx& rc, const Services& s) {
    std::string cmd = queryText(rc, "cmd");
    base::biz::NotEmpty(cmd, "cmd不能为空");
    // Set before getCli, so the command is already in ReqParam if getting the client or running it
    // fails.
    rc.ReqParam = cmd;

    auto cli = getCli(*rc.Router, s);
    // A client that gave up ends the command: nobody would read its output.
    auto output = cli->Run(cmd, [&rc] { return rc.PeerGone(); });
    base::biz::BizErrIsNil(output, "执行命令失败");
    rc.ResData = std::move(*output);
}

void Top(base::ctx::ReqCtx& rc, const Services& s) {
    auto cli = getCli(*rc.Router, s);
    // A failed command or unmatched output is raised as a server error by the probe itself.
    rc.ResData = cli->GetTop();
}

void SysInfo(base::ctx::ReqCtx& rc, const Services& s) {
    auto cli = getCli(*rc.Router, s);
    auto output = cli->GetSystemInfo();
    base::biz::BizErrIsNil(output, "获取系统基本信息失败");
    rc.ResData = std::move(*output);
}

void GetProcessByName(base::ctx::ReqCtx& rc, const Services& s) {
    const std::string name = queryText(rc, "name");
    base::biz::NotEmpty(name, "name不能为空");

    auto cli = getCli(*rc.Router, s);
    auto output = cli->GetProcessByName(name);
    base::biz::BizErrIsNil(output, "获取失败");
    rc.ResData = std::move(*output);
}

}  // namespace devops::controllers
