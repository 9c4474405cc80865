#include "devops/routers/account.h"

#include <string>
#include <utility>

#include "base/ctx/log_info.h"
#include "base/ctx/req_ctx.h"
#include "devops/controllers/account.h"

namespace devops::routers {
namespace {

using base::ctx::HandlerFunc;
using base::webx::RouterCtx;

// Whether the route's permission check asks for an access token.
enum class Token { Needed, NotNeeded };

// A logged route whose domain function runs under the handler chain.
base::webx::HandlerFunc loggedRoute(Token token, std::string description, HandlerFunc handler) {
    return
        [token, description = std::move(description), handler = std::move(handler)](RouterCtx& g) {
            base::ctx::NewReqCtxWithRouter(g)
                .WithNeedToken(token == Token::Needed)
                .WithLog(base::ctx::NewLogInfo(description))
                .Handle(handler);
        };
}

}  // namespace

void InitAccountRouter(base::webx::RouterGroup& api) {
    base::webx::RouterGroup accounts = api.Group("accounts");
    accounts.POST("login", loggedRoute(Token::NotNeeded, "用户登录", controllers::Login));
    accounts.GET("", loggedRoute(Token::Needed, "获取账号列表", controllers::Accounts));
}

}  // namespace devops::routers
