#pragma once

#include "base/ctx/req_ctx.h"
#include "base/model/result/page.h"
#include "devops/controllers/login_guard.h"
#include "devops/controllers/services.h"

namespace devops::controllers {

// POST /api/accounts/login: checks the user name and password of the body and answers
// {"token":…,"username":…} with the stored user name. Every refusal is the 400 business error
// "用户名或密码错误"; the operation log shows the user name only. A user name or client address
// beyond its failure limit is refused without checking, as is a login that finds no free
// password-hash slot in time; each such refusal writes a WARNING line.
void Login(base::ctx::ReqCtx& rc, const Services& s, LoginGuard& guard);

// One page of the account list joined with the roles: an account comes once per role it
// holds (once when it holds none), in the database's order, as AccountVO rows. A failing
// database raises biz::Failure.
base::model::PageResult ListAccount(base::model::MysqlPool& appDb,
                                    const base::model::PageParam& param);

// GET /api/accounts: one page of the account list (pageNum, pageSize).
void Accounts(base::ctx::ReqCtx& rc, const Services& s);

}  // namespace devops::controllers
