#pragma once

#include "base/ctx/req_ctx.h"
#include "base/webx/http.h"
#include "devops/controllers/services.h"

namespace devops::controllers {

// POST /api/jobs: starts a fleet job on the machines named directly and through groups;
// answers {"id": N} at once.
void CreateJob(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/jobs: the caller's jobs (an admin's: everyone's), newest first, without results.
void Jobs(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/jobs/:jobId: the job with its counts and a page of its results (optional state).
void GetJob(base::ctx::ReqCtx& rc, const Services& s);
// POST /api/jobs/:jobId/cancel: ends what still runs; answers null.
void CancelJob(base::ctx::ReqCtx& rc, const Services& s);
// GET /api/jobs/:jobId/events: Server-Sent Events of the job; takes the connection over once
// the caller may read the job.
void JobEventStream(base::ctx::ReqCtx& rc, const Services& s);

}  // namespace devops::controllers
