#include "devops/routers/account.h"

#include "devops/controllers/account.h"
#include "devops/routers/route.h"

namespace devops::routers {

void InitAccountRouter(base::webx::RouterGroup& api) {
    base::webx::RouterGroup accounts = api.Group("accounts");
    accounts.POST("login", LoggedRoute("用户登录", controllers::Login, Token::NotNeeded));
    accounts.GET("", LoggedRoute("获取账号列表", controllers::Accounts));
}

}  // namespace devops::routers
