#include "devops/controllers/admin_db.h"

#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "base/biz/assert.h"
#include "base/mlog/logger.h"
#include "base/model/json/record.h"
#include "base/model/persist/persist.h"
#include "base/webx/bind.h"
#include "devops/access/asset_access.h"
#include "devops/controllers/admin_access.h"
#include "devops/controllers/admin_checks.h"
#include "devops/controllers/admin_records.h"
#include "devops/controllers/admin_secret.h"
#include "devops/controllers/asset_checks.h"
#include "devops/controllers/db.h"
#include "devops/controllers/form/db_form.h"
#include "devops/controllers/vo/created_vo.h"
#include "devops/controllers/vo/test_vo.h"
#include "devops/db/db_check.h"
#include "devops/db/db_instance.h"
#include "devops/models/asset_group.h"
#include "devops/models/db.h"
#include "devops/models/machine.h"
#include "devops/models/managed_record.h"

namespace devops::controllers {
namespace {

// A registered database for the edit form; no password.
struct AdminDbVO {
    std::uint64_t Id = 0;
    std::string Name;
    std::string Type;
    std::string Host;
    std::int64_t Port = 0;
    std::string Network;
    std::string Username;
    std::string Database;
    std::optional<std::uint64_t> SshMachineId;
};
OPS_RECORD(AdminDbVO, (), (Id, Name, Type, Host, Port, Network, Username, Database, SshMachineId))

// The body's sshMachineId: none when absent or null; an unknown machine is refused naming the
// field. Read apart from the form, so that the form logged stays as it was.
std::optional<std::uint64_t> sshMachineIdOf(const base::ctx::ReqCtx& rc, const Services& s) {
    boost::system::error_code ec;
    boost::json::value body = boost::json::parse(rc.Router->Req.body, ec);
    if (ec || !body.is_object()) {
        return std::nullopt;
    }
    const auto* v = body.as_object().if_contains("sshMachineId");
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    base::biz::IsTrue(v->is_int64() || v->is_uint64(), "sshMachineId格式错误");
    const auto id = v->to_number<std::int64_t>();
    base::biz::IsTrue(id > 0 && models::GetMachineById(s.AppDb, static_cast<std::uint64_t>(id)),
                      "sshMachineId不存在");
    return static_cast<std::uint64_t>(id);
}

// Reads and checks the body; the checked form is the logged parameter (without password).
form::DbForm dbForm(base::ctx::ReqCtx& rc, const Services& s, std::uint64_t id) {
    form::DbForm f;
    base::webx::BindJsonAndValid(*rc.Router, f);
    f.Name = TrimBlanks(f.Name);
    f.Type = TrimBlanks(f.Type);
    f.Host = TrimBlanks(f.Host);
    f.Network = TrimBlanks(f.Network);
    f.Username = TrimBlanks(f.Username);
    f.Database = TrimBlanks(f.Database);
    if (f.Network.empty()) {
        f.Network = "tcp";
    }
    rc.ReqParam = f;
    RequireText(f.Name, "name");
    RequireMaxLength(f.Name, 128, "name");
    RequireNoControlChars(f.Name, "name");
    base::biz::IsTrue(f.Type == "mysql", "type只能是mysql");
    RequireHostAddress(f.Host, "host");
    RequirePort(f.Port, "port");
    base::biz::IsTrue(f.Network == "tcp", "network只能是tcp");
    RequireMaxLength(f.Username, 64, "username");
    RequireText(f.Database, "database");
    RequireMaxLength(f.Database, 64, "database");
    auto taken = models::ValueTaken<models::Db>(s.AppDb, "name", f.Name, id);
    base::biz::ErrIsNil(taken);
    base::biz::IsTrue(!*taken, "名称已存在");
    return f;
}

// The row of the form, without its password.
models::Db dbOf(const form::DbForm& f) {
    models::Db d;
    d.Name = f.Name;
    d.Type = f.Type;
    d.Host = f.Host;
    d.Port = f.Port;
    d.Network = f.Network;
    d.Username = f.Username;
    d.Database = f.Database;
    return d;
}

// The change of row id to the form. A stored password logs in only where it was entered, so
// a new address or user needs it typed again; one that is kept is sealed again for the row.
models::Db changedDb(const form::DbForm& f, const Services& s, std::uint64_t id) {
    auto was = models::GetDbById(s.AppDb, id);
    base::biz::NotNil(was, "记录不存在");
    models::Db d = dbOf(f);
    d.Id = id;
    if (!f.Password.empty()) {
        d.Password = SealSecret(f.Password, s, models::SecretBindingOf(d));
        return d;
    }
    if (was->Password.empty()) {
        return d;  // no password to keep
    }
    base::biz::IsTrue(d.Host == was->Host && d.Port == was->Port && d.Username == was->Username,
                      "修改host、port或username时须重新输入password");
    d.Password = SealKeptSecret(was->Password, s, models::SecretBindingOf(d));
    return d;
}

std::string_view outcomeText(db::DbOutcome outcome) {
    switch (outcome) {
        case db::DbOutcome::Ok:
            return "success";
        case db::DbOutcome::Unreachable:
            return "无法连接: 地址不可达或端口未开放";
        case db::DbOutcome::Timeout:
            return "连接超时: 数据库在10秒内没有应答";
        case db::DbOutcome::Authentication:
            return "登录失败: 用户名或密码错误";
        case db::DbOutcome::NoDatabase:
            return "数据库不存在或无权访问";
        case db::DbOutcome::Failed:
        case db::DbOutcome::Tunnel:
            break;
    }
    return "连接测试失败";
}

}  // namespace

void AdminDb(base::ctx::ReqCtx& rc, const Services& s) {
    auto d = models::GetDbById(s.AppDb, GetDbId(rc));
    base::biz::NotNil(d, "记录不存在");
    rc.ResData = AdminDbVO{d->Id,       d->Name,     d->Type,
                           d->Host,     d->Port,     d->Network,
                           d->Username, d->Database, models::SshMachineOfDb(s.AppDb, d->Id)};
}

void CreateDb(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    const auto machine = sshMachineIdOf(rc, s);
    form::DbForm f = dbForm(rc, s, 0);
    if (f.Password.empty()) {
        CreateRecord(rc, s, admin, dbOf(f));
    } else {
        CreateRecordWithSecret(rc, s, admin, dbOf(f), f.Password);
    }
    if (machine) {
        base::biz::ErrIsNil(
            models::SetSshMachineOfDb(s.AppDb, rc.ResData.As<vo::CreatedVO>()->Id, machine));
    }
}

void ChangeDb(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    const std::uint64_t id = GetDbId(rc);
    const auto machine = sshMachineIdOf(rc, s);
    form::DbForm f = dbForm(rc, s, id);
    ChangeRecord<models::Db>(s, admin, id, [&] { return changedDb(f, s, id); });
    // Only a database that has the column can be reached through a machine.
    if (machine || models::SshMachineOfDb(s.AppDb, id)) {
        base::biz::ErrIsNil(models::SetSshMachineOfDb(s.AppDb, id, machine));
    }
    s.DbPools.CloseDbInstance(id);
}

void RemoveDb(base::ctx::ReqCtx& rc, const Services& s) {
    const std::uint64_t id = GetDbId(rc);
    RemoveRecord<models::Db>(s, id, [&] {
        s.DbPools.CloseDbInstance(id);
        base::biz::ErrIsNil(models::RemoveAssetMemberships(s.AppDb, "db", id));
        s.Access.Changed();
    });
}

}  // namespace devops::controllers

namespace devops::controllers {

void TestDb(base::ctx::ReqCtx& rc, const Services& s) {
    auto d = models::GetDbById(s.AppDb, GetDbId(rc));
    base::biz::NotNil(d, "记录不存在");
    const auto machine = models::SshMachineOfDb(s.AppDb, d->Id);
    db::DbCheck result = db::CheckDb(
        *d, s.Secrets, machine ? s.DbPools.StreamsThrough(*machine, d->Host, d->Port) : nullptr);
    if (result.Outcome != db::DbOutcome::Ok) {
        base::mlog::Log().Error(
            fmt::format("数据库连接测试失败 [{}:{}]: {}", d->Host, d->Port, result.Detail));
    }
    // The tunnel's failure names the machine and the hop; it holds no secret.
    base::biz::IsTrue(result.Outcome != db::DbOutcome::Tunnel,
                      fmt::format("经机器连接失败: {}", result.Detail));
    base::biz::IsTrue(result.Outcome == db::DbOutcome::Ok, outcomeText(result.Outcome));
    rc.ResData = vo::TestVO{true};
}

}  // namespace devops::controllers
