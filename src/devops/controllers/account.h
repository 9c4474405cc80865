#pragma once

#include "base/ctx/req_ctx.h"
#include "devops/controllers/login_guard.h"

namespace devops::controllers {

// POST /api/accounts/login: checks the user name and password of the body and answers
// {"token":…,"username":…} with the stored user name. Every refusal is the 400 business error
// "用户名或密码错误"; the operation log shows the user name only. A user name or client address
// beyond its failure limit is refused without checking, as is a login that finds no free
// password-hash slot in time; each such refusal writes a WARNING line.
void Login(base::ctx::ReqCtx& rc, LoginGuard& guard);

// GET /api/accounts: one page of the account list (pageNum, pageSize).
void Accounts(base::ctx::ReqCtx& rc);

}  // namespace devops::controllers
