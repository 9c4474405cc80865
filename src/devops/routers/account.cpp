/*
 * Registers the login route, which needs no token, and the account list, which does. Both leave an
 * operation-log entry.
 */
#include "devops/routers/account.h"

#include <memory>

#include "devops/controllers/account.h"
#include "devops/routers/route.h"

namespace devops::routers {

void InitAccountRouter(base::webx::RouterGroup& api, const controllers::Services& s) {
    base::webx::RouterGroup accounts = api.Group("accounts");
    // One guard for all logins: its limits count across requests.
    std::shared_ptr<controllers::LoginGuard> guard =
        s.Login != nullptr ? std::shared_ptr<controllers::LoginGuard>(s.Login, [](auto*) {})
                           : std::make_shared<controllers::LoginGuard>(s.Settings);
    // The captured guard keeps one made here alive as long as the route. One taken from s.Login
    // has a deleter that does nothing, so its owner must keep it alive.
    accounts.POST("login",
                  LoggedRoute(
                      s.Pipeline, "用户登录",
                      [&s, guard](base::ctx::ReqCtx& rc) { controllers::Login(rc, s, *guard); },
                      Token::NotNeeded));
    accounts.GET("", LoggedRoute("获取账号列表", s, controllers::Accounts));
}

}  // namespace devops::routers
