#pragma once

#include <string_view>

#include "base/ctx/req_ctx.h"
#include "devops/access/asset_actions.h"
#include "devops/controllers/services.h"

namespace devops::controllers {

// What a route on one asset asks of its caller: the action on the asset of kind named by the
// path parameter idParam.
struct AssetRule {
    access::AssetKind Kind;
    access::Action Action;
    std::string_view IdParam;  // "machineId" or "dbId"
};

// The text of every refusal of the asset checks, as the management routes answer it.
inline constexpr std::string_view kNoPermission = "无权限";

// Raises BizError "无权限" unless the caller (set by the token check, which ran before) may do
// rule.Action on the asset; an id that names no asset is refused alike, so the answer tells
// nothing about what exists. A refusal on a route without an operation-log entry gets one.
// Callers that reach everything pass whatever the id is (the route's own checks follow).
void RequireAsset(base::ctx::ReqCtx& rc, const Services& s, const AssetRule& rule);

// The caller set by the token check; raises a server error when there is none.
const base::model::LoginAccount& CallerOf(const base::ctx::ReqCtx& rc);

}  // namespace devops::controllers
