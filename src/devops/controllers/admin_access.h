#pragma once

#include "base/ctx/req_ctx.h"
#include "base/model/persist/login_account.h"
#include "devops/controllers/services.h"

namespace devops::controllers {

// The caller, when it holds the role "admin"; raises BizError "无权限" otherwise (the
// operation log of the route records the attempt).
const base::model::LoginAccount& RequireAdmin(const base::ctx::ReqCtx& rc, const Services& s);
// Whether the caller holds the role "admin".
bool CallerIsAdmin(const base::ctx::ReqCtx& rc, const Services& s);

// The check of the "/api/admin" route group: raises "无权限" unless the caller holds "admin".
void CheckAdmin(base::ctx::ReqCtx& rc, const Services& s);

// GET /api/admin/me: {"id":…,"username":…,"admin":true|false} for any caller with a token,
// so that the page shows the management controls to admins only.
void Me(base::ctx::ReqCtx& rc, const Services& s);

}  // namespace devops::controllers
