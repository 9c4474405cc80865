#pragma once

#include "base/ctx/req_ctx.h"
#include "devops/controllers/services.h"

// The machine management endpoints; each needs the caller to hold the role "admin".
namespace devops::controllers {

// POST /api/admin/machines {"name","ip","port","username","password"}: answers {"id":N}.
void CreateMachine(base::ctx::ReqCtx& rc, const Services& s);
// PUT /api/admin/machines/:machineId: the same fields; an empty password keeps the stored one.
// The machine's cached SSH connection is dropped, so the next request uses the new row.
void ChangeMachine(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/admin/machines/:machineId: the machine's row without its password, with its
// credentialId and jumpMachineId.
void AdminMachine(base::ctx::ReqCtx& rc, const Services& s);
// DELETE /api/admin/machines/:machineId: removes the row and drops its SSH connection.
void RemoveMachine(base::ctx::ReqCtx& rc, const Services& s);

// POST /api/admin/machines/:machineId/test: logs in on a connection of its own and runs
// `true` within 10 s, trusting no new key; {"ok":true}, or a business error naming the cause.
void TestMachine(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/admin/machines/:machineId/host-key: the key the machine presents, without trusting
// it: {"type","fingerprint","known":"same"|"different"|"none"}.
void MachineHostKey(base::ctx::ReqCtx& rc, const Services& s);
// POST /api/admin/machines/:machineId/host-key {"fingerprint"}: trusts the key the machine
// presents in server.known-hosts, replacing an earlier one, only when its fingerprint is the
// one given.
void ApproveHostKey(base::ctx::ReqCtx& rc, const Services& s);

}  // namespace devops::controllers
