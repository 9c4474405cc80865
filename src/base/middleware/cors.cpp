/*
 * Builds a handler that puts fixed CORS headers on a response and ends OPTIONS requests. It
 * captures nothing, so calls share no state.
 */
#include "base/middleware/cors.h"

namespace base::middleware {

webx::HandlerFunc Cors() {
    return [](webx::RouterCtx& ctx) {
        auto& resp = ctx.Resp;
        resp.SetHeader("Access-Control-Allow-Origin", "*");
        resp.SetHeader("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE, UPDATE");
        resp.SetHeader("Access-Control-Allow-Headers",
                       "Origin, X-Requested-With, Content-Type, Accept, Authorization");
        resp.SetHeader("Access-Control-Expose-Headers",
                       "Content-Length, Access-Control-Allow-Origin, Access-Control-Allow-Headers, "
                       "Cache-Control, Content-Language, Content-Type");
        resp.SetHeader("Access-Control-Allow-Credentials", "true");
        if (ctx.Req.method == "OPTIONS") {
            // Comes after the headers are set, so the preflight answer carries them too.
            ctx.AbortWithStatus(204);
        }
    };
}

}  // namespace base::middleware
