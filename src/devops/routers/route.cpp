#include "devops/routers/route.h"

#include <utility>

#include "base/ctx/log_info.h"

namespace devops::routers {

base::webx::HandlerFunc Route(base::ctx::HandlerFunc handler, Token token) {
    return [token, handler = std::move(handler)](base::webx::RouterCtx& g) {
        base::ctx::NewReqCtxWithRouter(g).WithNeedToken(token == Token::Needed).Handle(handler);
    };
}

base::webx::HandlerFunc LoggedRoute(std::string description, base::ctx::HandlerFunc handler,
                                    Token token) {
    return [token, description = std::move(description),
            handler = std::move(handler)](base::webx::RouterCtx& g) {
        base::ctx::NewReqCtxWithRouter(g)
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
        controllers::RequireAsset(rc, s, rule);
        handler(rc, s);
    };
}

}  // namespace

base::webx::HandlerFunc TakeoverRoute(const controllers::Services& s, ServiceHandler handler) {
    return [handler = withServices(s, handler)](base::webx::RouterCtx& g) {
        base::ctx::NewReqCtxWithRouter(g).WithConnectionTakenOver().Handle(handler);
    };
}

base::webx::HandlerFunc Route(const controllers::Services& s, controllers::AssetRule rule,
                              ServiceHandler handler) {
    return Route(withAsset(s, rule, handler));
}

base::webx::HandlerFunc LoggedRoute(std::string description, const controllers::Services& s,
                                    controllers::AssetRule rule, ServiceHandler handler) {
    return LoggedRoute(std::move(description), withAsset(s, rule, handler));
}

base::webx::HandlerFunc Route(const controllers::Services& s, ServiceHandler handler, Token token) {
    return Route(withServices(s, handler), token);
}

base::webx::HandlerFunc LoggedRoute(std::string description, const controllers::Services& s,
                                    ServiceHandler handler, Token token) {
    return LoggedRoute(std::move(description), withServices(s, handler), token);
}

}  // namespace devops::routers
