#include "devops/controllers/account.h"

#include <map>
#include <string>

#include "base/biz/assert.h"
#include "base/ctx/token.h"
#include "base/webx/bind.h"
#include "devops/controllers/form/login_form.h"
#include "devops/models/account.h"

namespace devops::controllers {
namespace {

constexpr std::string_view kLoginRefused = "用户名或密码错误";

}  // namespace

void Login(base::ctx::ReqCtx& rc) {
    form::LoginForm loginForm;
    base::webx::BindJsonAndValid(*rc.RouterCtx, loginForm);
    rc.ReqParam = loginForm.Username;

    base::biz::IsTrue(!loginForm.Username.empty() && !loginForm.Password.empty(), kLoginRefused);
    models::Account account;
    base::biz::MaybeError found =
        models::FindLoginAccount(loginForm.Username, loginForm.Password, account);
    // A failing database is a server error, not a wrong password.
    if (found && !found->IsNotFound()) {
        base::biz::ErrIsNil(found, kLoginRefused);
    }
    base::biz::BizErrIsNil(found, kLoginRefused);
    std::string token = base::ctx::CreateToken(account.Id, account.Username);
    // Written with its keys in ascending order: "token", then "username".
    rc.ResData = std::map<std::string, std::string>{{"token", std::move(token)},
                                                    {"username", account.Username}};
}

void Accounts(base::ctx::ReqCtx& rc) {
    base::model::PageParam param = base::webx::GetPageParam(*rc.RouterCtx);
    rc.ResData = models::ListAccount(param);
}

}  // namespace devops::controllers
