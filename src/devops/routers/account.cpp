#include "devops/routers/account.h"

#include <memory>

#include "devops/controllers/account.h"
#include "devops/routers/route.h"

namespace devops::routers {

void InitAccountRouter(base::webx::RouterGroup& api, const base::config::Server& server) {
    base::webx::RouterGroup accounts = api.Group("accounts");
    // One guard for all logins: its limits count across requests.
    auto guard = std::make_shared<controllers::LoginGuard>(server);
    accounts.POST(
        "login", LoggedRoute(
                     "用户登录", [guard](base::ctx::ReqCtx& rc) { controllers::Login(rc, *guard); },
                     Token::NotNeeded));
    accounts.GET("", LoggedRoute("获取账号列表", controllers::Accounts));
}

}  // namespace devops::routers
