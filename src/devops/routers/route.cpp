/*
 * Turns domain functions into router handlers. The overloads that take the services bind them
 * first, with or without an asset rule, and pass the result to the pipeline overloads; those build
 * a new request context for each request and run the handler in it.
 */
#include "devops/routers/route.h"

#include <utility>

#include "base/ctx/log_info.h"

namespace devops::routers {

base::webx::HandlerFunc Route(const base::ctx::Pipeline& steps, base::ctx::HandlerFunc handler,
                              Token token) {
    return [&steps, token, handler = std::move(handler)](base::webx::RouterCtx& g) {
        base::ctx::NewReqCtxWithRouter(g, steps)
            .WithNeedToken(token == Token::Needed)
            .Handle(handler);
    };
}

base::webx::HandlerFunc LoggedRoute(const base::ctx::Pipeline& steps, std::string description,
                                    base::ctx::HandlerFunc handler, Token token) {
    // The closure serves many requests, so it keeps the description and makes a new log entry from
    // it each time instead of sharing one.
    return [&steps, token, description = std::move(description),
            handler = std::move(handler)](base::webx::RouterCtx& g) {
        base::ctx::NewReqCtxWithRouter(g, steps)
            .WithNeedToken(token == Token::Needed)
            .WithLog(base::ctx::NewLogInfo(description))
            .Handle(handler);
    };
}

}  // namespace devops::routers

namespace devops::routers {
namespace {

base::ctx::HandlerFunc withServices(const controllers::Services& s, ServiceHandler handler) {
    return [&s, handler](base::ctx::ReqCtx& rc) { handler(rc, s); };
}

base::ctx::HandlerFunc withAsset(const controllers::Services& s, controllers::AssetRule rule,
                                 ServiceHandler handler) {
    return [&s, rule, handler](base::ctx::ReqCtx& rc) {
        // The result is not tested, so a refusal has to leave by exception; once this returns, the
        // handler runs.
        controllers::RequireAsset(rc, s, rule);
        handler(rc, s);
    };
}

}  // namespace

base::webx::HandlerFunc TakeoverRoute(const controllers::Services& s, ServiceHandler handler) {
    // WithNeedToken is not called, so the token check follows the context's default.
    return [&steps = s.Pipeline, handler = withServices(s, handler)](base::webx::RouterCtx& g) {
        base::ctx::NewReqCtxWithRouter(g, steps).WithConnectionTakenOver().Handle(handler);
    };
}

base::webx::HandlerFunc Route(const controllers::Services& s, controllers::AssetRule rule,
                              ServiceHandler handler) {
    // No token argument is passed, so Token::Needed applies: an asset route cannot be opened to
    // callers without a token.
    return Route(s.Pipeline, withAsset(s, rule, handler));
}

base::webx::HandlerFunc LoggedRoute(std::string description, const controllers::Services& s,
                                    controllers::AssetRule rule, ServiceHandler handler) {
    return LoggedRoute(s.Pipeline, std::move(description), withAsset(s, rule, handler));
}

base::webx::HandlerFunc Route(const controllers::Services& s, ServiceHandler handler, Token token) {
    return Route(s.Pipeline, withServices(s, handler), token);
}

// With the services the description comes first, with a pipeline second; this order keeps the
// overloads apart.
base::webx::HandlerFunc LoggedRoute(std::string description, const controllers::Services& s,
                                    ServiceHandler handler, Token token) {
    return LoggedRoute(s.Pipeline, std::move(description), withServices(s, handler), token);
}

}  // namespace devops::routers
