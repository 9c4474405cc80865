#pragma once

#include "base/ctx/req_ctx.h"
#include "devops/controllers/services.h"

// The registered-database management endpoints; each needs the caller to hold the role
// "admin".
namespace devops::controllers {

// GET /api/admin/dbs/:dbId: the row for the edit form (with sshMachineId), without its
// password.
void AdminDb(base::ctx::ReqCtx& rc, const Services& s);
// POST /api/admin/dbs {"name","type","host","port","network","username","password",
// "database","sshMachineId"}: answers {"id":N}. With sshMachineId (null or absent: none) the
// database's host:port is reached from that machine.
void CreateDb(base::ctx::ReqCtx& rc, const Services& s);
// PUT /api/admin/dbs/:dbId: the same fields; an empty password keeps the stored one. The
// database's cached pool is closed, so the next request uses the new row.
void ChangeDb(base::ctx::ReqCtx& rc, const Services& s);
// DELETE /api/admin/dbs/:dbId: removes the row and closes its pool.
void RemoveDb(base::ctx::ReqCtx& rc, const Services& s);

// POST /api/admin/dbs/:dbId/test: logs in on a connection of its own within 10 s;
// {"ok":true}, or a business error naming the cause.
void TestDb(base::ctx::ReqCtx& rc, const Services& s);

}  // namespace devops::controllers
