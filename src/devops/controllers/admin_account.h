#pragma once

#include "base/ctx/req_ctx.h"
#include "devops/controllers/services.h"

// The account management endpoints; each needs the caller to hold the role "admin".
namespace devops::controllers {

// GET /api/admin/accounts: every account with its status and roles, smallest id first.
void AdminAccounts(base::ctx::ReqCtx& rc, const Services& s);
// POST /api/admin/accounts {"username","password"}: a new enabled account; answers {"id":N}.
void CreateAccount(base::ctx::ReqCtx& rc, const Services& s);
// PUT /api/admin/accounts/:accountId {"password"?, "status"?}: a new password and/or status
// (0 disables, 1 enables). A new password or disabling ends the account's sessions.
void ChangeAccount(base::ctx::ReqCtx& rc, const Services& s);
// DELETE /api/admin/accounts/:accountId: removes the account, its roles and its sessions.
void RemoveAccount(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/admin/roles: the role names in use, each once, in byte order.
void AdminRoles(base::ctx::ReqCtx& rc, const Services& s);
// PUT /api/admin/accounts/:accountId/roles {"roles":[…]}: replaces the account's roles.
void SetAccountRoles(base::ctx::ReqCtx& rc, const Services& s);

}  // namespace devops::controllers
