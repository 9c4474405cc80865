/*
 * Manages the grants on asset groups and reports what an account reaches through them. Create and
 * change share grantForm, which turns the JSON body into a checked grant; the handler saves it and
 * then calls s.Access.Changed(), as removal does, so the notice follows a write that succeeded.
 * grantVO goes the other way, from a grant to the form shown in the list and in the operation log.
 * Of the two reports, MyAccess uses the current shared set, while AccountAccess builds one from
 * tables it has just read.
 */
#include <fmt/format.h>
#include <time.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/biz/assert.h"
#include "base/model/json/date_time.h"
#include "base/model/json/record.h"
#include "base/utils/id_param.h"
#include "base/webx/bind.h"
#include "devops/access/asset_access.h"
#include "devops/access/grant_reader.h"
#include "devops/controllers/admin_access.h"
#include "devops/controllers/admin_assets.h"
#include "devops/controllers/admin_checks.h"
#include "devops/controllers/asset_checks.h"
#include "devops/controllers/vo/asset_access_vo.h"
#include "devops/controllers/vo/created_vo.h"
#include "devops/models/account.h"
#include "devops/models/asset_group.h"
#include "devops/models/managed_record.h"

namespace devops::controllers {
namespace {

constexpr std::size_t kMaxRoleChars = 64;

// A grant as answered and logged. Role, AccountId and ExpiresAt stay without a value where the
// grant has none, so a missing ExpiresAt means that it does not lapse.
struct AssetGrantVO {
    std::uint64_t Id = 0;
    std::uint64_t GroupId = 0;
    std::optional<std::string> Role;
    std::optional<std::uint64_t> AccountId;
    std::vector<std::string> Actions;
    std::optional<std::string> ExpiresAt;
};
OPS_RECORD(AssetGrantVO, (), (Id, GroupId, Role, AccountId, Actions, ExpiresAt))

// Unix seconds as RFC 3339 in the process's zone, as the other times of answers are shown.
std::string rfc3339(std::int64_t unixSeconds) {
    // localtime_r is used only for the zone's offset at that instant, which daylight saving can
    // change within a year; the instant itself stays in UTC. For 1893456000, which is
    // 2030-01-01T00:00:00Z, a zone one hour ahead gives an offset of 3600.
    const time_t secs = static_cast<time_t>(unixSeconds);
    struct tm local {};
    localtime_r(&secs, &local);
    base::model::DateTime t{std::chrono::sys_seconds(std::chrono::seconds(unixSeconds)),
                            static_cast<std::int32_t>(local.tm_gmtoff)};
    return t.Rfc3339();
}

AssetGrantVO grantVO(const models::AssetGrant& g) {
    AssetGrantVO v{g.Id, g.GroupId, g.Role, g.AccountId, {}, std::nullopt};
    v.Actions = access::ActionNames(access::ParseStoredActions(g.Actions));
    if (g.ExpiresAt) {
        v.ExpiresAt = rfc3339(*g.ExpiresAt);
    }
    return v;
}

std::uint64_t pathId(const base::ctx::ReqCtx& rc, std::string_view name) {
    const std::int64_t id = base::utils::ParseIdParam(rc.Router->Param(name));
    base::biz::IsTrue(id > 0, fmt::format("{}错误", name));
    return static_cast<std::uint64_t>(id);
}

// Boost.JSON stores an integer as int64 when it fits and as uint64 above that, so both are tested:
// 5 arrives as int64, 9223372036854775808 as uint64. Zero, negative numbers, 5.0 and the text "5"
// give no value.
std::optional<std::uint64_t> positiveId(const boost::json::value& v) {
    if (v.is_uint64() && v.as_uint64() > 0) {
        return v.as_uint64();
    }
    if (v.is_int64() && v.as_int64() > 0) {
        return static_cast<std::uint64_t>(v.as_int64());
    }
    return std::nullopt;
}

// Reads and checks the body of a create or change; the grant is the logged parameter.
models::AssetGrant grantForm(base::ctx::ReqCtx& rc, const Services& s) {
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(rc.Router->Req.body, ec);
    base::biz::IsTrue(!ec && parsed.is_object(), "请求体必须是JSON对象");
    const boost::json::object& body = parsed.as_object();
    // A null field counts as absent, so an expiresAt of null gives a grant without expiry. The
    // returned pointers lead into parsed and are valid only as long as it lives.
    auto field = [&](std::string_view key) -> const boost::json::value* {
        const boost::json::value* v = body.if_contains(key);
        return v == nullptr || v->is_null() ? nullptr : v;
    };

    models::AssetGrant g;
    const boost::json::value* group = field("groupId");
    base::biz::IsTrue(group != nullptr && positiveId(*group), "groupId必须是正整数");
    g.GroupId = *positiveId(*group);

    if (const boost::json::value* role = field("role")) {
        base::biz::IsTrue(role->is_string(), "role必须是文本");
        std::string name = TrimBlanks(role->as_string());
        // A role of blanks counts as not given, so an empty role beside an accountId is accepted.
        if (!name.empty()) {
            RequireMaxLength(name, kMaxRoleChars, "role");
            g.Role = std::move(name);
        }
    }
    if (const boost::json::value* account = field("accountId")) {
        base::biz::IsTrue(positiveId(*account).has_value(), "accountId必须是正整数");
        g.AccountId = positiveId(*account);
    }
    // The != on the two flags is an exclusive or: both holders and no holder are refused alike.
    base::biz::IsTrue(g.Role.has_value() != g.AccountId.has_value(),
                      "role和accountId必须填写且只能填写其中一个");

    const boost::json::value* actions = field("actions");
    base::biz::IsTrue(actions != nullptr && actions->is_array(), "actions必须是文本数组");
    access::ActionSet set = 0;
    for (const auto& item : actions->as_array()) {
        base::biz::IsTrue(item.is_string(), "actions必须是文本数组");
        const std::string_view name(item.as_string());
        auto action = access::ParseAction(name);
        base::biz::IsTrue(
            action.has_value(),
            fmt::format("未知的操作: {} (可用: view, run, terminal, files, query)", name));
        // Bits are merged, so order and repeats do not matter: run, view, run gives the same set
        // as view, run.
        set |= access::Bit(*action);
    }
    // An empty array gets through the loop untouched and is caught here.
    base::biz::IsTrue(set != 0, "actions不能为空");
    g.Actions = access::StoredActions(set);

    if (const boost::json::value* expires = field("expiresAt")) {
        // Stays empty for a value that is not text as well as for text that does not parse, so
        // both get the same message.
        std::optional<base::model::DateTime> at;
        if (expires->is_string()) {
            at = base::model::ParseRfc3339(std::string_view(expires->as_string()));
        }
        base::biz::IsTrue(at.has_value(), "expiresAt必须是RFC 3339时间, 如2030-01-01T00:00:00Z");
        // Fractions are cut to the earlier second: 12:00:00.9 becomes 12:00:00, so the grant does
        // not outlast the time asked for.
        g.ExpiresAt =
            std::chrono::floor<std::chrono::seconds>(at->instant).time_since_epoch().count();
    }
    // Set before the database checks, so that a refusal for an unknown group, account or role
    // still logs the requested grant.
    rc.ReqParam = grantVO(g);

    base::biz::NotNil(models::RecordById<models::AssetGroup>(s.AppDb, g.GroupId), "资产组不存在");
    if (g.AccountId) {
        auto missing = models::MissingIds(s.AppDb, "t_account", {*g.AccountId});
        base::biz::ErrIsNil(missing);
        base::biz::IsTrue(missing->empty(), "账号不存在");
    } else {
        // Role has a value here, because exactly one of the two holders was required above.
        auto held = models::RoleHeld(s.AppDb, *g.Role);
        base::biz::ErrIsNil(held);
        base::biz::IsTrue(*held, fmt::format("没有账号拥有角色: {}", *g.Role));
    }
    if (g.ExpiresAt) {
        // The database's clock is the one every instance compares expiries with.
        auto now = models::DbNow(s.AppDb);
        base::biz::ErrIsNil(now);
        // An expiry equal to now is refused too: a grant counts only while now < its expiry, so it
        // would never take effect.
        base::biz::IsTrue(*g.ExpiresAt > *now, "expiresAt必须晚于当前时间");
    }
    return g;
}

}  // namespace

void AssetGrants(base::ctx::ReqCtx& rc, const Services& s) {
    base::model::PageParam param = base::webx::GetPageParam(*rc.Router);
    // A missing or negative groupId is passed on as 0; casting -1 directly would make it a huge
    // id.
    const std::int64_t groupId = base::webx::QueryInt(*rc.Router, "groupId", 0);
    auto page = models::ListGrants(s.AppDb, groupId > 0 ? static_cast<std::uint64_t>(groupId) : 0,
                                   param.PageNum, param.PageSize);
    base::biz::ErrIsNil(page);
    std::vector<AssetGrantVO> list;
    for (const auto& g : page->List) {
        list.push_back(grantVO(g));
    }
    rc.ResData = base::model::PageResult{page->Total, std::move(list)};
}

void CreateAssetGrant(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    models::AssetGrant g = grantForm(rc, s);
    // The save must come before g.Id is read for the answer, because the body carries no id.
    base::biz::ErrIsNil(models::SaveGrant(s.AppDb, g, admin));
    rc.ResData = vo::CreatedVO{g.Id};
    s.Access.Changed();
}

void ChangeAssetGrant(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    const std::uint64_t id = pathId(rc, "grantId");
    models::AssetGrant g = grantForm(rc, s);
    // Looked up only to refuse an unknown id. None of its fields are carried over, so a body
    // without expiresAt gives a grant without expiry even if the old one had a limit.
    auto existing = models::FindGrant(s.AppDb, id);
    base::biz::ErrIsNil(existing);
    base::biz::NotNil(*existing, "记录不存在");
    g.Id = id;
    base::biz::ErrIsNil(models::SaveGrant(s.AppDb, g, admin));
    s.Access.Changed();
}

void RemoveAssetGrant(base::ctx::ReqCtx& rc, const Services& s) {
    const std::uint64_t id = pathId(rc, "grantId");
    auto deleted = models::DeleteGrant(s.AppDb, id);
    base::biz::ErrIsNil(deleted);
    // Raising here also skips Changed(), as nothing was deleted.
    base::biz::IsTrue(*deleted, "记录不存在");
    s.Access.Changed();
}

void MyAccess(base::ctx::ReqCtx& rc, const Services& s) {
    const std::uint64_t id = CallerOf(rc).Id;
    // For an account that reaches everything the flag is the whole answer, and the lists stay
    // empty.
    if (s.Access.ReachesAll(id)) {
        rc.ResData = vo::AssetAccessVO{true, {}, {}};
        return;
    }
    rc.ResData = vo::AssetAccessOf(*s.Access.Current(), id, s.Access.Now(), false);
}

void AccountAccess(base::ctx::ReqCtx& rc, const Services& s) {
    const std::uint64_t id = pathId(rc, "accountId");
    auto missing = models::MissingIds(s.AppDb, "t_account", {id});
    base::biz::ErrIsNil(missing);
    base::biz::IsTrue(missing->empty(), "记录不存在");
    // Read afresh instead of taken from s.Access.Current(), so the report shows the tables as they
    // are now. DbNow comes from the same read, so expiries are judged by the database's clock at
    // that moment.
    auto read = access::ReadGrants(s.AppDb);
    base::biz::ErrIsNil(read);
    const access::GrantSet set = access::GrantSet::Build(read->Tables);
    // The last argument covers both ways to reach everything: the mode All, which holds for any
    // account, and the admin role. It has to be passed separately because the set gives admins no
    // entries for their role alone.
    rc.ResData = vo::AssetAccessOf(set, id, read->DbNow,
                                   s.Access.Mode() == access::AccessMode::All || set.IsAdmin(id));
}

}  // namespace devops::controllers
