/*
 * Serves the management of accounts and their roles: a handler reads the path id and the body,
 * checks them and hands the change to the models layer. The checks raise at the first failure and
 * come before the write, so a refused request changes no account. Handlers that could shut the
 * caller out compare the target id with the caller's own: admins cannot disable or delete their
 * own account or drop their own admin role here.
 */
#include "devops/controllers/admin_account.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/json/parse.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/biz/assert.h"
#include "base/model/json/record.h"
#include "base/utils/id_param.h"
#include "base/webx/bind.h"
#include "devops/controllers/admin_access.h"
#include "devops/controllers/admin_checks.h"
#include "devops/controllers/asset_checks.h"
#include "devops/controllers/form/account_form.h"
#include "devops/controllers/vo/created_vo.h"
#include "devops/models/account.h"
#include "devops/models/account_admin.h"
#include "devops/models/managed_record.h"
#include "devops/models/password.h"
#include "devops/models/role.h"

namespace devops::controllers {
namespace {

// One limit for both user names and role names.
constexpr std::size_t kMaxNameChars = 64;
constexpr std::size_t kMaxPasswordChars = 255;

struct AdminAccountVO {
    std::uint64_t Id = 0;
    std::string Username;
    std::optional<std::int64_t> Status;
    std::vector<std::string> Roles;
};
OPS_RECORD(AdminAccountVO, (), (Id, Username, Status, Roles))

// The roles of a change, for the operation log.
struct RolesParam {
    std::vector<std::string> Roles;
};
OPS_RECORD(RolesParam, (), (Roles))

std::uint64_t accountIdOf(const base::ctx::ReqCtx& rc) {
    // The sign is tested before the cast, since -1 would become 18446744073709551615 as an
    // unsigned id.
    const std::int64_t id = base::utils::ParseIdParam(rc.Router->Param("accountId"));
    base::biz::IsTrue(id > 0, "accountId错误");
    return static_cast<std::uint64_t>(id);
}

// Unwraps two layers in order: a failed query raises first, then a missing row raises "记录不存在".
// Swapping the checks would read a result that is not there.
models::ManagedAccount existingAccount(base::model::MysqlPool& appDb, std::uint64_t id) {
    auto account = models::FindManagedAccount(appDb, id);
    base::biz::ErrIsNil(account);
    base::biz::NotNil(*account, "记录不存在");
    return **account;
}

// The hash of a password set for username, which must be long enough and other than the name
// (in any letter case, as the database compares names).
std::string hashOf(const std::string& password, std::string_view username,
                   const base::config::Server& settings) {
    RequireMaxLength(password, kMaxPasswordChars, "password");
    base::biz::IsTrue(password.find('\0') == std::string::npos, "password格式错误");
    base::biz::IsTrue(CharCount(password) >= static_cast<std::size_t>(settings.PasswordMinLength),
                      fmt::format("password至少需要{}个字符", settings.PasswordMinLength));
    // For the user name Admin the password aDMIN is refused too. Hashing comes after all the
    // checks, so a refused password costs no hash.
    base::biz::IsTrue(!boost::beast::iequals(password, username), "password不能与用户名相同");
    return models::HashPassword(password);
}

// The role names of the body {"roles":[…]}: not empty, without blanks around them or control
// characters, not admin in another letter case (only the exact admin grants it), each once,
// sorted.
std::vector<std::string> rolesOf(const std::string& body) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(body, ec);
    // list is null for a body that is not JSON, for JSON that is not an object and for an object
    // without "roles"; one message answers all three. Parsing with ec keeps bad input from
    // throwing an exception of its own.
    const boost::json::value* list =
        !ec && v.is_object() ? v.as_object().if_contains("roles") : nullptr;
    base::biz::IsTrue(list != nullptr && list->is_array(), "roles必须是文本数组");
    std::vector<std::string> roles;
    for (const auto& item : list->as_array()) {
        base::biz::IsTrue(item.is_string(), "roles必须是文本数组");
        std::string role(item.as_string());
        RequireText(role, "角色名");
        RequireNoBlanksAround(role, "角色名");
        RequireNoControlChars(role, "角色名");
        RequireMaxLength(role, kMaxNameChars, "角色名");
        // "admin" passes by the first half and "viewer" by the second; "Admin" fails both.
        base::biz::IsTrue(
            role == models::kAdminRole || !boost::beast::iequals(role, models::kAdminRole),
            "角色名admin只能写作小写的admin");
        roles.push_back(std::move(role));
    }
    // unique drops only equal neighbours, hence the sort: dev, admin, dev becomes admin, dev. An
    // empty array is accepted and gives an empty list.
    std::sort(roles.begin(), roles.end());
    roles.erase(std::unique(roles.begin(), roles.end()), roles.end());
    return roles;
}

// Whether the body names key (letter case ignored, as binding reads keys): a status of -1,
// the form's mark of an absent one, was sent.
bool bodyHasKey(const base::ctx::ReqCtx& rc, std::string_view key) {
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(rc.Router->Req.body, ec);
    if (ec || !v.is_object()) {
        return false;
    }
    const auto& o = v.as_object();
    return std::any_of(o.begin(), o.end(),
                       [&](const auto& kv) { return boost::beast::iequals(kv.key(), key); });
}

}  // namespace

void AdminAccounts(base::ctx::ReqCtx& rc, const Services& s) {
    auto accounts = models::ListManagedAccounts(s.AppDb);
    base::biz::ErrIsNil(accounts);
    // The roles of all accounts come in one call and are matched by id, instead of one call per
    // account. An account missing from the map gets an empty list.
    auto roles = models::AllRoles(s.AppDb);
    base::biz::ErrIsNil(roles);
    std::vector<AdminAccountVO> list;
    for (auto& a : *accounts) {
        auto it = roles->find(a.Id);
        list.push_back({a.Id, std::move(a.Username), a.Status,
                        it == roles->end() ? std::vector<std::string>{} : it->second});
    }
    rc.ResData = std::move(list);
}

void CreateAccount(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    form::AccountForm f;
    if (!rc.BindJson(f)) {
        return;
    }
    // Trimmed before anything else uses it, so the log, the checks, the search for a duplicate and
    // the stored name agree. The password is taken as sent.
    f.Username = TrimBlanks(f.Username);
    rc.ReqParam = f;
    RequireText(f.Username, "username");
    RequireMaxLength(f.Username, kMaxNameChars, "username");
    RequireNoControlChars(f.Username, "username");
    RequireText(f.Password, "password");
    // Asked before hashOf runs, so a taken name is refused without computing a hash. The length
    // and name rules for the password are therefore reported only when the name is free.
    auto taken = models::ValueTaken<models::Account>(s.AppDb, "username", f.Username, 0);
    base::biz::ErrIsNil(taken);
    base::biz::IsTrue(!*taken, "用户名已存在");
    auto id = models::CreateManagedAccount(s.AppDb, f.Username,
                                           hashOf(f.Password, f.Username, s.Settings), admin);
    base::biz::ErrIsNil(id);
    rc.ResData = vo::CreatedVO{*id};
}

void ChangeAccount(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    const std::uint64_t id = accountIdOf(rc);
    form::AccountForm f;
    if (!rc.BindJson(f)) {
        return;
    }
    rc.ReqParam = f;
    // Needed before the password check, which compares the new password with the stored user name;
    // it also refuses an unknown id before any field is looked at.
    const models::ManagedAccount existing = existingAccount(s.AppDb, id);
    models::AccountChange change;
    // A missing status and a sent -1 look the same after binding, so the body is searched for the
    // key only then. A body with just a password skips this block, while a status of -1 enters it
    // and is refused by the range check.
    if (f.Status != form::AccountForm::kStatusAbsent || bodyHasKey(rc, "status")) {
        base::biz::IsTrue(f.Status == 0 || f.Status == 1, "status只能是0或1");
        // Only disabling is barred for the caller's own account; sending 1 for it is accepted.
        base::biz::IsTrue(f.Status == 1 || id != admin.Id, "不能禁用自己的账号");
        change.Status = f.Status;
    }
    // An empty password counts as not sent: the hash stays unset and no error is raised.
    if (!f.Password.empty()) {
        change.PasswordHash = hashOf(f.Password, existing.Username, s.Settings);
    }
    base::biz::ErrIsNil(models::ChangeManagedAccount(s.AppDb, id, change, admin));
}

void RemoveAccount(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    const std::uint64_t id = accountIdOf(rc);
    rc.ReqParam = id;
    base::biz::IsTrue(id != admin.Id, "不能删除自己的账号");
    auto removed = models::RemoveManagedAccount(s.AppDb, id);
    base::biz::ErrIsNil(removed);
    // The removal itself reports whether there was an account, so no lookup is needed beforehand.
    base::biz::IsTrue(*removed, "记录不存在");
}

void AdminRoles(base::ctx::ReqCtx& rc, const Services& s) {
    auto names = models::RoleNames(s.AppDb);
    base::biz::ErrIsNil(names);
    rc.ResData = std::move(*names);
}

void SetAccountRoles(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    const std::uint64_t id = accountIdOf(rc);
    std::vector<std::string> roles = rolesOf(rc.Router->Req.body);
    rc.ReqParam = RolesParam{roles};
    // Called for its check alone: an unknown account raises here, before ReplaceRoles could write
    // roles for it.
    existingAccount(s.AppDb, id);
    // The list replaces the old roles, so leaving admin out means taking it away. Admin 7 sending
    // only "dev" is refused for account 7 but accepted for account 8.
    const bool keepsAdmin =
        std::find(roles.begin(), roles.end(), models::kAdminRole) != roles.end();
    base::biz::IsTrue(keepsAdmin || id != admin.Id, "不能去掉自己的admin角色");
    base::biz::ErrIsNil(models::ReplaceRoles(s.AppDb, id, roles));
}

}  // namespace devops::controllers
