#include "devops/controllers/asset_checks.h"

#include <cstdint>
#include <string>

#include "base/biz/assert.h"
#include "base/biz/failure.h"
#include "base/ctx/log_info.h"
#include "base/utils/id_param.h"
#include "devops/access/asset_access.h"

namespace devops::controllers {
namespace {

// The description of a refused request on a route that logs nothing otherwise.
constexpr std::string_view kRefusedAccessLog = "访问资产被拒绝";

}  // namespace

const base::model::LoginAccount& CallerOf(const base::ctx::ReqCtx& rc) {
    if (!rc.Caller) {
        // Every route on an asset needs a token, so the check has set the caller.
        throw base::biz::Failure("the request carries no caller");
    }
    return *rc.Caller;
}

void RequireAsset(base::ctx::ReqCtx& rc, const Services& s, const AssetRule& rule) {
    const auto& caller = CallerOf(rc);
    if (s.Access.ReachesAll(caller.Id)) {
        return;
    }
    const std::int64_t id = base::utils::ParseIdParam(rc.Router->Param(rule.IdParam));
    if (id > 0 &&
        s.Access.Allows(caller.Id, rule.Kind, static_cast<std::uint64_t>(id), rule.Action)) {
        return;
    }
    if (!rc.LogSettings) {
        rc.WithLog(base::ctx::NewLogInfo(std::string(kRefusedAccessLog)));
    }
    base::biz::IsTrue(false, kNoPermission);
}

}  // namespace devops::controllers
