#include "devops/controllers/machine.h"

#include <charconv>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/biz/assert.h"
#include "base/biz/biz_error.h"
#include "base/webx/bind.h"
#include "devops/machine/cli.h"
#include "devops/models/machine.h"

namespace devops::controllers {
namespace {

// A decimal integer with an optional sign; 0 when the text is not one, the nearest bound of
// the signed 64-bit range when it lies beyond it.
std::int64_t parseIdText(std::string_view text) {
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return 0;
    }
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    std::uint64_t magnitude = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    const bool huge = parsed.ec == std::errc::result_out_of_range;
    const auto limit = static_cast<std::uint64_t>(kMax);
    if (negative) {
        // Magnitudes from 2^63 up all end at kMin, which is -2^63 itself.
        return huge || magnitude > limit ? kMin : -static_cast<std::int64_t>(magnitude);
    }
    return huge || magnitude > limit ? kMax : static_cast<std::int64_t>(magnitude);
}

std::string queryText(const base::ctx::ReqCtx& rc, std::string_view name) {
    return rc.Req->Query(name).value_or(std::string());
}

}  // namespace

std::uint64_t GetMachineId(const base::webx::RouterCtx& g) {
    const std::int64_t id = parseIdText(g.Param("machineId"));
    base::biz::IsTrue(id > 0, "machineId错误");
    return static_cast<std::uint64_t>(id);
}

std::uint64_t GetMachineId(const base::ctx::ReqCtx& rc) { return GetMachineId(*rc.RouterCtx); }

std::shared_ptr<machine::Cli> getCli(const base::webx::RouterCtx& g) {
    auto [cli, err] = machine::GetCli(GetMachineId(g));
    base::biz::BizErrIsNil(err, "获取客户端错误");
    base::biz::NotNil(cli, "获取客户端错误");
    return cli;
}

void Machines(base::ctx::ReqCtx& rc) {
    base::model::PageParam param = base::webx::GetPageParam(*rc.RouterCtx);
    rc.ResData = models::GetMachineList(param);
}

void Run(base::ctx::ReqCtx& rc) {
    std::string cmd = queryText(rc, "cmd");
    base::biz::NotEmpty(cmd, "cmd不能为空");
    rc.ReqParam = cmd;

    auto cli = getCli(*rc.RouterCtx);
    auto [output, err] = cli->Run(cmd);
    base::biz::BizErrIsNil(err, "执行命令失败");
    rc.ResData = std::move(output);
}

void Top(base::ctx::ReqCtx& rc) {
    auto cli = getCli(*rc.RouterCtx);
    // A failed command or unmatched output is raised as a server error by the probe itself.
    rc.ResData = cli->GetTop();
}

void SysInfo(base::ctx::ReqCtx& rc) {
    auto cli = getCli(*rc.RouterCtx);
    auto [output, err] = cli->GetSystemInfo();
    base::biz::BizErrIsNil(err, "获取系统基本信息失败");
    rc.ResData = std::move(output);
}

void GetProcessByName(base::ctx::ReqCtx& rc) {
    const std::string name = queryText(rc, "name");
    base::biz::NotEmpty(name, "name不能为空");

    auto cli = getCli(*rc.RouterCtx);
    auto [output, err] = cli->GetProcessByName(name);
    base::biz::BizErrIsNil(err, "获取失败");
    rc.ResData = std::move(output);
}

}  // namespace devops::controllers
