/*
 * Decides whether the caller holds the admin role by asking the models layer on each call; no
 * answer is kept here between requests. The account comes from the request, where the token check
 * put it, and the public functions differ in what they do with the result: raise, return it or
 * send it to the page.
 */
#include "devops/controllers/admin_access.h"

#include <cstdint>
#include <string>

#include "base/biz/assert.h"
#include "base/biz/failure.h"
#include "base/model/json/record.h"
#include "devops/models/role.h"

namespace devops::controllers {
namespace {

struct MeVO {
    std::uint64_t Id = 0;
    std::string Username;
    bool Admin = false;
};
OPS_RECORD(MeVO, (), (Id, Username, Admin))

const base::model::LoginAccount& caller(const base::ctx::ReqCtx& rc) {
    if (!rc.Caller) {
        // Every management route needs a token, so the check has set the caller.
        throw base::biz::Failure("the request carries no caller");
    }
    return *rc.Caller;
}

// A failed query raises before the result is read, so it is not mistaken for "not an admin".
bool isAdmin(base::model::MysqlPool& appDb, const base::model::LoginAccount& account) {
    auto admin = models::HasRole(appDb, account.Id, models::kAdminRole);
    base::biz::ErrIsNil(admin);
    return *admin;
}

}  // namespace

// The returned reference leads to *rc.Caller; use it only while rc holds that caller.
const base::model::LoginAccount& RequireAdmin(const base::ctx::ReqCtx& rc, const Services& s) {
    const auto& account = caller(rc);
    base::biz::IsTrue(isAdmin(s.AppDb, account), "无权限");
    return account;
}

bool CallerIsAdmin(const base::ctx::ReqCtx& rc, const Services& s) {
    return isAdmin(s.AppDb, caller(rc));
}

void CheckAdmin(base::ctx::ReqCtx& rc, const Services& s) { RequireAdmin(rc, s); }

void Me(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& account = caller(rc);
    rc.ResData = MeVO{account.Id, account.Username, isAdmin(s.AppDb, account)};
}

}  // namespace devops::controllers
