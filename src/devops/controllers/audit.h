#pragma once

#include "base/ctx/req_ctx.h"
#include "base/webx/http.h"
#include "devops/controllers/services.h"

// The audit endpoints under /api/admin: terminal sessions with their recordings, and the
// operation log. Each refuses callers without the role "admin" ("无权限").
namespace devops::controllers {

// GET /api/admin/sessions?pageNum&pageSize&username&machineId&from&to: one page of terminal
// sessions, newest first; from/to (RFC 3339) bound the start time.
void Sessions(base::ctx::ReqCtx& rc, const Services& s);

// GET /api/admin/sessions/:sessionId/recording: the session's asciicast file itself
// (application/x-asciicast), also while the session runs (up to its last whole event). Checks
// the token as every route does; failures answer the usual envelope.
void SessionRecording(base::webx::RouterCtx& g, const Services& s);

// GET /api/admin/oplog?pageNum&pageSize&username&path&level&text&from&to: one page of the
// operation log, newest first.
void OperationLog(base::ctx::ReqCtx& rc, const Services& s);

}  // namespace devops::controllers
