#pragma once

#include "base/ctx/req_ctx.h"
#include "devops/controllers/services.h"

// The management of access by asset under /api/admin (groups, their members, grants, and what
// an account reaches). Each answers callers holding the role "admin" only ("无权限" otherwise)
// and asks every instance to read the grants again after a change.
namespace devops::controllers {

// GET /api/admin/asset-groups: one page (pageNum, pageSize) of
// {"id","name","description","machines":[ids],"dbs":[ids]}, newest first.
void AssetGroups(base::ctx::ReqCtx& rc, const Services& s);
// POST /api/admin/asset-groups {"name","description"}: {"id":N}.
void CreateAssetGroup(base::ctx::ReqCtx& rc, const Services& s);
// PUT /api/admin/asset-groups/:groupId {"name","description"}.
void ChangeAssetGroup(base::ctx::ReqCtx& rc, const Services& s);
// DELETE /api/admin/asset-groups/:groupId: refused while grants use the group.
void RemoveAssetGroup(base::ctx::ReqCtx& rc, const Services& s);
// PUT /api/admin/asset-groups/:groupId/members {"machines":[ids],"dbs":[ids]}: replaces the
// members; unknown ids are refused, naming them.
void SetAssetGroupMembers(base::ctx::ReqCtx& rc, const Services& s);

// GET /api/admin/asset-grants[?groupId=N]: one page of
// {"id","groupId","role","accountId","actions":[…],"expiresAt"}, newest first.
void AssetGrants(base::ctx::ReqCtx& rc, const Services& s);
// POST /api/admin/asset-grants {"groupId","role"|"accountId","actions":[…],"expiresAt"}:
// {"id":N}.
void CreateAssetGrant(base::ctx::ReqCtx& rc, const Services& s);
// PUT /api/admin/asset-grants/:grantId with the body of a create.
void ChangeAssetGrant(base::ctx::ReqCtx& rc, const Services& s);
// DELETE /api/admin/asset-grants/:grantId.
void RemoveAssetGrant(base::ctx::ReqCtx& rc, const Services& s);

// GET /api/admin/accounts/:accountId/access: {"all":bool,"machines":[{"id","actions","via"}],
// "dbs":[…]}, read from the tables now (not the copy this instance holds).
void AccountAccess(base::ctx::ReqCtx& rc, const Services& s);

// GET /api/access/me, for any caller: what the caller reaches, in the answer of AccountAccess,
// as this instance holds the grants (so that the page offers only what the server allows).
void MyAccess(base::ctx::ReqCtx& rc, const Services& s);

}  // namespace devops::controllers
