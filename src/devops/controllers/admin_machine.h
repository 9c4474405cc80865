#pragma once

#include "base/ctx/req_ctx.h"

// The machine management endpoints; each needs the caller to hold the role "admin".
namespace devops::controllers {

// POST /api/admin/machines {"name","ip","port","username","password"}: answers {"id":N}.
void CreateMachine(base::ctx::ReqCtx& rc);
// PUT /api/admin/machines/:machineId: the same fields; an empty password keeps the stored one.
// The machine's cached SSH connection is dropped, so the next request uses the new row.
void ChangeMachine(base::ctx::ReqCtx& rc);
// DELETE /api/admin/machines/:machineId: removes the row and drops its SSH connection.
void RemoveMachine(base::ctx::ReqCtx& rc);

}  // namespace devops::controllers
