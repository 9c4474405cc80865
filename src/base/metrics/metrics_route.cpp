/*
 * Builds the handler that checks the client address on each request, then either renders the
 * registry or refuses, and ends the handler chain in both cases.
 */
#include "base/metrics/metrics_route.h"

namespace base::metrics {

webx::HandlerFunc MetricsRoute(std::shared_ptr<const Registry> registry, AddressAllowList allowed) {
    return [registry = std::move(registry), allowed = std::move(allowed)](webx::RouterCtx& ctx) {
        // Both headers are set before the address check, so the 403 carries them too.
        ctx.Resp.SetHeader("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
        ctx.Resp.SetHeader("Cache-Control", "no-store");
        if (!allowed.Allows(ctx.Req.ClientAddress())) {
            ctx.Resp.CommitStatus(403);
            ctx.Resp.body = "403 forbidden\n";
            ctx.Abort();
            return;
        }
        ctx.Resp.CommitStatus(200);
        ctx.Resp.body = registry->Render();
        ctx.Abort();
    };
}

}  // namespace base::metrics
