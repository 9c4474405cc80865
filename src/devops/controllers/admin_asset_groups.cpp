#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "base/biz/assert.h"
#include "base/model/json/record.h"
#include "base/model/persist/persist.h"
#include "base/utils/id_param.h"
#include "base/webx/bind.h"
#include "devops/access/asset_access.h"
#include "devops/controllers/admin_access.h"
#include "devops/controllers/admin_assets.h"
#include "devops/controllers/admin_checks.h"
#include "devops/controllers/asset_checks.h"
#include "devops/controllers/vo/created_vo.h"
#include "devops/models/asset_group.h"
#include "devops/models/managed_record.h"

namespace devops::controllers {
namespace {

constexpr std::size_t kMaxNameChars = 128;
constexpr std::size_t kMaxDescriptionChars = 512;

struct AssetGroupForm {
    std::string Name;
    std::string Description;
};
OPS_RECORD(AssetGroupForm, (), (Name, Description))

struct AssetGroupVO {
    std::uint64_t Id = 0;
    std::string Name;
    std::string Description;
    std::vector<std::uint64_t> Machines;
    std::vector<std::uint64_t> Dbs;
};
OPS_RECORD(AssetGroupVO, (), (Id, Name, Description, Machines, Dbs))

// The members of a change, for the operation log.
struct MembersParam {
    std::vector<std::uint64_t> Machines;
    std::vector<std::uint64_t> Dbs;
};
OPS_RECORD(MembersParam, (), (Machines, Dbs))

std::uint64_t groupIdOf(const base::ctx::ReqCtx& rc) {
    const std::int64_t id = base::utils::ParseIdParam(rc.Router->Param("groupId"));
    base::biz::IsTrue(id > 0, "groupId错误");
    return static_cast<std::uint64_t>(id);
}

// Reads and checks the body; the checked form is the logged parameter.
bool groupForm(base::ctx::ReqCtx& rc, const Services& s, std::uint64_t id, AssetGroupForm& f) {
    if (!rc.BindJson(f)) {
        return false;
    }
    f.Name = TrimBlanks(f.Name);
    f.Description = TrimBlanks(f.Description);
    rc.ReqParam = f;
    RequireText(f.Name, "name");
    RequireMaxLength(f.Name, kMaxNameChars, "name");
    RequireMaxLength(f.Description, kMaxDescriptionChars, "description");
    auto taken = models::ValueTaken<models::AssetGroup>(s.AppDb, "name", f.Name, id);
    base::biz::ErrIsNil(taken);
    base::biz::IsTrue(!*taken, "名称已存在");
    return true;
}

// The ids of one member list of the body: an array of positive integers (absent: none).
std::vector<std::uint64_t> idList(const boost::json::object& body, std::string_view key) {
    std::vector<std::uint64_t> ids;
    const boost::json::value* list = body.if_contains(key);
    if (list == nullptr || list->is_null()) {
        return ids;
    }
    const std::string bad = fmt::format("{}必须是id数组", key);
    base::biz::IsTrue(list->is_array(), bad);
    for (const auto& item : list->as_array()) {
        base::biz::IsTrue(item.is_int64() || item.is_uint64(), bad);
        const bool positive = item.is_uint64() ? item.as_uint64() > 0 : item.as_int64() > 0;
        base::biz::IsTrue(positive, bad);
        ids.push_back(item.is_uint64() ? item.as_uint64()
                                       : static_cast<std::uint64_t>(item.as_int64()));
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::string joined(const std::vector<std::uint64_t>& ids) {
    return fmt::format("{}", fmt::join(ids, ", "));
}

void requireGroup(const Services& s, std::uint64_t id) {
    base::biz::NotNil(models::RecordById<models::AssetGroup>(s.AppDb, id), "记录不存在");
}

}  // namespace

void AssetGroups(base::ctx::ReqCtx& rc, const Services& s) {
    base::model::PageParam param = base::webx::GetPageParam(*rc.Router);
    std::vector<models::AssetGroup> rows;
    base::model::PageResult page =
        base::model::GetPage(s.AppDb, param, std::vector<models::AssetGroup>{}, rows);
    std::vector<std::uint64_t> ids;
    ids.reserve(rows.size());
    for (const auto& g : rows) {
        ids.push_back(g.Id);
    }
    auto machines = models::GroupMembers(s.AppDb, ids, "machine");
    base::biz::ErrIsNil(machines);
    auto dbs = models::GroupMembers(s.AppDb, ids, "db");
    base::biz::ErrIsNil(dbs);
    std::vector<AssetGroupVO> list;
    list.reserve(rows.size());
    for (auto& g : rows) {
        list.push_back(AssetGroupVO{g.Id, std::move(g.Name), std::move(g.Description),
                                    (*machines)[g.Id], (*dbs)[g.Id]});
    }
    rc.ResData = base::model::PageResult{page.Total, std::move(list)};
}

void CreateAssetGroup(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    AssetGroupForm f;
    if (!groupForm(rc, s, 0, f)) {
        return;
    }
    models::AssetGroup g;
    g.Name = f.Name;
    g.Description = f.Description;
    g.SetBaseInfo(&admin);
    base::biz::ErrIsNil(base::model::Insert(s.AppDb, g));
    rc.ResData = vo::CreatedVO{g.Id};
}

void ChangeAssetGroup(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    const std::uint64_t id = groupIdOf(rc);
    AssetGroupForm f;
    if (!groupForm(rc, s, id, f)) {
        return;
    }
    requireGroup(s, id);
    // Written in full, so that an emptied description is stored empty.
    auto err = s.AppDb.Exec(
        "UPDATE `t_asset_group` SET `name` = ?, `description` = ?, `update_time` = NOW(), "
        "`modifier_id` = ?, `modifier` = ? WHERE `id` = ?",
        {f.Name, f.Description, admin.Id, admin.Username, id});
    base::biz::ErrIsNil(err);
}

void RemoveAssetGroup(base::ctx::ReqCtx& rc, const Services& s) {
    const std::uint64_t id = groupIdOf(rc);
    auto grants = models::GrantCount(s.AppDb, id);
    base::biz::ErrIsNil(grants);
    base::biz::IsTrue(*grants == 0, fmt::format("该资产组仍有{}条授权，请先删除这些授权", *grants));
    auto deleted = models::DeleteAssetGroup(s.AppDb, id);
    base::biz::ErrIsNil(deleted);
    base::biz::IsTrue(*deleted, "记录不存在");
    s.Access.Changed();
}

void SetAssetGroupMembers(base::ctx::ReqCtx& rc, const Services& s) {
    const std::uint64_t id = groupIdOf(rc);
    boost::system::error_code ec;
    boost::json::value body = boost::json::parse(rc.Router->Req.body, ec);
    base::biz::IsTrue(!ec && body.is_object(), "请求体必须是JSON对象");
    MembersParam members{idList(body.as_object(), "machines"), idList(body.as_object(), "dbs")};
    rc.ReqParam = members;
    requireGroup(s, id);
    auto missingMachines = models::MissingIds(s.AppDb, "t_machine", members.Machines);
    base::biz::ErrIsNil(missingMachines);
    base::biz::IsTrue(missingMachines->empty(),
                      fmt::format("机器不存在: {}", joined(*missingMachines)));
    auto missingDbs = models::MissingIds(s.AppDb, "t_db", members.Dbs);
    base::biz::ErrIsNil(missingDbs);
    base::biz::IsTrue(missingDbs->empty(), fmt::format("数据库不存在: {}", joined(*missingDbs)));
    base::biz::ErrIsNil(models::ReplaceGroupMembers(s.AppDb, id, members.Machines, members.Dbs));
    s.Access.Changed();
}

}  // namespace devops::controllers
