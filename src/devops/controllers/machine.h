#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/ctx/req_ctx.h"
#include "base/model/result/page.h"
#include "base/webx/http.h"
#include "devops/controllers/services.h"

namespace devops::machine {
class Cli;
}

// The domain functions of the machine endpoints. Each runs under ReqCtx::Handle: it leaves
// its answer in ResData and raises what goes wrong.
namespace devops::controllers {

// The path parameter "machineId" as a decimal integer (optional sign; a text that is no
// integer counts as 0, one beyond the signed 64-bit range as the nearest limit); raises
// BizError "machineId错误" unless it is greater than 0.
std::uint64_t GetMachineId(const base::webx::RouterCtx& g);
std::uint64_t GetMachineId(const base::ctx::ReqCtx& rc);

// The cached SSH client of the machine named by the path; raises BizError "machineId错误"
// for a bad id and "获取客户端错误" for any failure to get the client (no such machine,
// connection, login or host-key failure), whose cause is not shown. Shared with the terminal
// endpoint, which has no ReqCtx.
std::shared_ptr<machine::Cli> getCli(const base::webx::RouterCtx& g, const Services& s);
// The same for a machine id read already; peerGone tells that the client gave up waiting.
std::shared_ptr<machine::Cli> getCli(std::uint64_t machineId, const std::function<bool()>& peerGone,
                                     const Services& s);

// One page of all machines, newest id first, as MachineVO rows.
base::model::PageResult GetMachineList(base::model::MysqlPool& appDb,
                                       const base::model::PageParam& param);

// GET /api/machines: one page of the machine list (pageNum, pageSize), newest id first.
void Machines(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/machines/:machineId/run?cmd=…: the command's combined output as a text. The
// command text is the logged parameter.
void Run(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/machines/:machineId/top: the parsed summary of the machine's `top`.
void Top(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/machines/:machineId/sysinfo: the output of the script "system_info".
void SysInfo(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/machines/:machineId/process?name=…: the output of the script "sys_info".
void GetProcessByName(base::ctx::ReqCtx& rc, const Services& s);

}  // namespace devops::controllers
