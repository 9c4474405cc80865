#include "devops/controllers/account.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "base/biz/assert.h"
#include "base/ctx/token.h"
#include "base/mlog/logger.h"
#include "base/model/json/json.h"
#include "base/model/persist/persist.h"
#include "base/utils/utf8.h"
#include "base/webx/bind.h"
#include "devops/controllers/form/login_form.h"
#include "devops/controllers/vo/account_vo.h"
#include "devops/models/account.h"

namespace devops::controllers {
namespace {

constexpr std::string_view kLoginRefused = "用户名或密码错误";
constexpr std::string_view kListSql =
    "SELECT a.id, a.username, a.create_time, a.creator_id, a.creator, r.Id AS 'Role.Id', "
    "r.Name AS 'Role.Name' FROM t_account a LEFT JOIN t_role r ON a.id = r.account_id";
// Most bytes of a user name shown in a log line.
constexpr std::size_t kShownUserName = 64;

// The user name as a JSON string of whole characters, cut short when long: safe in one line.
std::string shownUserName(std::string_view username) {
    std::size_t end = 0;
    while (end < username.size()) {
        const std::size_t next = end + base::utils::DecodeRune(username, end).second;
        if (next > kShownUserName) {
            break;
        }
        end = next;
    }
    return base::model::ToJson(std::string(username.substr(0, end))) +
           (end < username.size() ? "..." : "");
}

void warn(std::string_view text) { base::mlog::Log().Log(base::mlog::Level::Warning, text); }

}  // namespace

void Login(base::ctx::ReqCtx& rc, const Services& s, LoginGuard& guard) {
    form::LoginForm loginForm;
    if (!rc.BindJson(loginForm)) {
        return;
    }
    rc.ReqParam = loginForm.Username;

    base::biz::IsTrue(!loginForm.Username.empty() && !loginForm.Password.empty(), kLoginRefused);
    const std::string address = rc.Request()->ClientAddress();
    const auto keys = models::LoginFailureKeys::Of(loginForm.Username, address);
    // The statement runs before a hash slot is taken: a slow database must not hold the
    // slots that bound the hashing. A failing database is a server error, not a wrong password.
    auto lookUp = [&] {
        return models::LookUpLogin(s.AppDb, loginForm.Username, guard.Counting() ? &keys : nullptr,
                                   guard.WindowSeconds(), guard.Read(s.AppDb));
    };
    auto lookup = lookUp();
    if (lookup.has_error() && models::IsMissingLoginFailureTable(s.AppDb, lookup.error())) {
        guard.TableMissing();
        lookup = lookUp();
    }
    base::biz::ErrIsNil(lookup);
    if (guard.Refuses(lookup->Failures)) {
        warn(fmt::format("login refused unchecked: too many failed logins (user {}, address {})",
                         shownUserName(loginForm.Username), address));
        base::biz::IsTrue(false, kLoginRefused);
    }
    // A user name that failed too often from anywhere is slowed, never refused: its owner
    // still logs in. The answer waits (on no thread, holding no hash slot), whatever it is.
    if (const auto delay = guard.Delay(lookup->Failures); delay.count() > 0) {
        rc.Router->Resp.answerDelay = delay;
    }
    auto found = [&]() -> base::biz::Expected<models::LoginCandidate> {
        // Each check computes a password hash; only so many run at once.
        auto slot = guard.AcquireHashSlot();
        if (!slot) {
            warn(fmt::format(
                "login refused: no password-hash slot free within {} s (user {}, address {})",
                guard.HashWait().count(), shownUserName(loginForm.Username), address));
            base::biz::IsTrue(false, kLoginRefused);
        }
        return models::MatchLoginAccount(std::move(lookup->Candidates), loginForm.Password);
    }();
    if (found.has_error()) {
        guard.Failed(s.AppDb, keys);
    } else {
        guard.Succeeded(s.AppDb, keys);
    }
    base::biz::BizErrIsNil(found, kLoginRefused);
    const models::LoginCandidate& account = *found;
    std::string token = base::ctx::CreateToken(account.id, account.username, s.Settings.TokenKey,
                                               account.tokenIssuedAt);
    // Written with its keys in ascending order: "token", then "username".
    rc.ResData = std::map<std::string, std::string>{{"token", std::move(token)},
                                                    {"username", account.username}};
}

base::model::PageResult ListAccount(base::model::MysqlPool& appDb,
                                    const base::model::PageParam& param) {
    std::vector<vo::AccountVO> rows;
    return base::model::GetPageBySql(appDb, kListSql, param, rows);
}

void Accounts(base::ctx::ReqCtx& rc, const Services& s) {
    base::model::PageParam param = base::webx::GetPageParam(*rc.Router);
    rc.ResData = ListAccount(s.AppDb, param);
}

}  // namespace devops::controllers
