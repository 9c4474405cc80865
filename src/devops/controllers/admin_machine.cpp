#include "devops/controllers/admin_machine.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
#include "devops/controllers/form/host_key_form.h"
#include "devops/controllers/form/machine_form.h"
#include "devops/controllers/machine.h"
#include "devops/controllers/vo/admin_machine_vo.h"
#include "devops/controllers/vo/created_vo.h"
#include "devops/controllers/vo/test_vo.h"
#include "devops/db/db_instance.h"
#include "devops/machine/ssh/cli.h"
#include "devops/machine/ssh/client_cache.h"
#include "devops/machine/ssh/connection_check.h"
#include "devops/machine/ssh/host_key.h"
#include "devops/machine/ssh/known_hosts_file.h"
#include "devops/machine/ssh/machine_login.h"
#include "devops/machine/ssh/operator_words.h"
#include "devops/models/asset_group.h"
#include "devops/models/credential.h"
#include "devops/models/db.h"
#include "devops/models/host_key.h"
#include "devops/models/jump_host.h"
#include "devops/models/machine.h"
#include "devops/models/managed_record.h"
#include "devops/models/secret_box.h"

namespace devops::controllers {
namespace {

// The body's credentialId: none when absent or null; an unknown id is refused naming the
// field. Read apart from the form, so that the form logged stays as it was.
std::optional<std::uint64_t> credentialIdOf(const base::ctx::ReqCtx& rc, const Services& s) {
    boost::system::error_code ec;
    boost::json::value body = boost::json::parse(rc.Router->Req.body, ec);
    if (ec || !body.is_object()) {
        return std::nullopt;
    }
    const auto* v = body.as_object().if_contains("credentialId");
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    base::biz::IsTrue(v->is_int64() || v->is_uint64(), "credentialId格式错误");
    const auto id = v->to_number<std::int64_t>();
    base::biz::IsTrue(
        id > 0 && models::RecordById<models::Credential>(s.AppDb, static_cast<std::uint64_t>(id))
                      .has_value(),
        "credentialId不存在");
    return static_cast<std::uint64_t>(id);
}

// The body's jumpMachineId: none when absent or null; an unknown id is refused naming the field,
// as are a machine behind itself, a loop and a chain longer than the limit. Read apart from
// the form, like credentialId.
std::optional<std::uint64_t> jumpMachineIdOf(const base::ctx::ReqCtx& rc, const Services& s,
                                             std::uint64_t machineId) {
    boost::system::error_code ec;
    boost::json::value body = boost::json::parse(rc.Router->Req.body, ec);
    if (ec || !body.is_object()) {
        return std::nullopt;
    }
    const auto* v = body.as_object().if_contains("jumpMachineId");
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    base::biz::IsTrue(v->is_int64() || v->is_uint64(), "jumpMachineId格式错误");
    const auto id = v->to_number<std::int64_t>();
    base::biz::IsTrue(id > 0 && models::GetMachineById(s.AppDb, static_cast<std::uint64_t>(id)),
                      "jumpMachineId不存在");
    auto problem = models::CheckJumpChain(s.AppDb, machineId, static_cast<std::uint64_t>(id));
    base::biz::ErrIsNil(problem);
    base::biz::IsTrue(*problem != models::JumpChainProblem::Loop,
                      "jumpMachineId不能构成跳板机循环");
    base::biz::IsTrue(*problem != models::JumpChainProblem::TooLong,
                      fmt::format("跳板机最多{}级", models::kMaxJumpHops));
    return static_cast<std::uint64_t>(id);
}

// Reads and checks the body; the checked form is the logged parameter (without password).
// A machine that logs in with a credential needs no user name of its own.
form::MachineForm machineForm(base::ctx::ReqCtx& rc, const Services& s, std::uint64_t id,
                              bool withCredential = false) {
    form::MachineForm f;
    base::webx::BindJsonAndValid(*rc.Router, f);
    f.Name = TrimBlanks(f.Name);
    f.Ip = TrimBlanks(f.Ip);
    f.Username = TrimBlanks(f.Username);
    rc.ReqParam = f;
    RequireText(f.Name, "name");
    RequireMaxLength(f.Name, 128, "name");
    RequireNoControlChars(f.Name, "name");
    RequireHostAddress(f.Ip, "ip");
    RequireNotLinkLocal(f.Ip, s.Settings.AllowLinkLocal, "ip");
    RequirePort(f.Port, "port");
    if (!withCredential) {
        RequireText(f.Username, "username");
    }
    RequireMaxLength(f.Username, 64, "username");
    RequireNoControlChars(f.Username, "username");
    auto taken = models::ValueTaken<models::Machine>(s.AppDb, "name", f.Name, id);
    base::biz::ErrIsNil(taken);
    base::biz::IsTrue(!*taken, "名称已存在");
    return f;
}

models::Machine existingMachine(const Services& s, std::uint64_t id) {
    auto m = models::GetMachineById(s.AppDb, id);
    base::biz::NotNil(m, "记录不存在");
    return *m;
}

// The row of the form, without its password.
models::Machine machineOf(const form::MachineForm& f) {
    models::Machine m;
    m.Name = f.Name;
    m.Ip = f.Ip;
    m.Port = f.Port;
    m.Username = f.Username;
    return m;
}

// The change of row id to the form. A stored password logs in only where it was entered, so
// a new address or user needs it typed again; one that is kept is sealed again for the row.
models::Machine changedMachine(const form::MachineForm& f, const Services& s, std::uint64_t id,
                               bool withCredential = false) {
    const models::Machine was = existingMachine(s, id);
    models::Machine m = machineOf(f);
    m.Id = id;
    // A machine that logs in with a credential keeps no password that could follow the address.
    if (withCredential && f.Password.empty()) {
        return m;
    }
    if (!f.Password.empty()) {
        m.Password = SealSecret(f.Password, s, models::SecretBindingOf(m));
        return m;
    }
    if (was.Password.empty()) {
        return m;  // no password to keep
    }
    base::biz::IsTrue(m.Ip == was.Ip && m.Port == was.Port && m.Username == was.Username,
                      "修改ip、port或username时须重新输入password");
    m.Password = SealKeptSecret(was.Password, s, models::SecretBindingOf(m));
    return m;
}

struct HostKeyVO {
    std::string Type;
    std::string Fingerprint;
    std::string Known;
};
OPS_RECORD(HostKeyVO, (), (Type, Fingerprint, Known))

std::string_view outcomeText(machine::ConnectionOutcome outcome) {
    return machine::OperatorWords(outcome);
}

// The key the machine presents now, checked against server.known-hosts; raises the
// connection failure in the operator's words.
bool hostKeysInDatabase(const Services& s) { return s.Settings.HostKeys == "database"; }

// The fingerprints t_host_key approves for the machine's address (none in file mode).
std::vector<std::string> approvedFingerprints(const models::Machine& m, const Services& s) {
    if (!hostKeysInDatabase(s)) {
        return {};
    }
    auto approved = models::ApprovedFingerprints(s.AppDb, m.Ip, m.Port);
    base::biz::ErrIsNil(approved);
    return *approved;
}

// The answer for a machine that could not be reached: a jump host at fault is named, with
// what is wrong with it, so that the operator fixes that hop.
std::string unreachedAnswer(const machine::OpenFailure& failure) {
    if (!failure.Hop) {
        return std::string(outcomeText(failure.Outcome));
    }
    return fmt::format("jump host {} unreachable: {}", failure.Hop->Name,
                       outcomeText(failure.Hop->Outcome));
}

machine::HostKey presentedKey(const models::Machine& m, const Services& s) {
    const std::string& file = s.Settings.KnownHosts;
    // A machine behind jump hosts is reached over them only, its key too.
    machine::SshEndpoint route;
    route.Host = m.Ip;
    route.Port = m.Port;
    if (const auto jump = models::JumpOfMachine(s.AppDb, m.Id)) {
        if (auto failure = s.Clients.TunnelThroughJump(route, *jump)) {
            base::mlog::Log().Error(
                fmt::format("主机密钥读取失败 [{}:{}]: {}", m.Ip, m.Port, failure->Text));
            base::biz::IsTrue(false, unreachedAnswer(*failure));
        }
    }
    auto key = machine::ScanHostKey(m.Ip, m.Port,
                                    file.empty() && hostKeysInDatabase(s) ? "/dev/null" : file,
                                    std::chrono::seconds(5), route.Through);
    if (key.has_error()) {
        base::mlog::Log().Error(
            fmt::format("主机密钥读取失败 [{}:{}]: {}", m.Ip, m.Port, key.error().Message()));
        const bool timeout = key.error().Is(base::biz::ErrorCode::Timeout);
        base::biz::IsTrue(false, timeout ? outcomeText(machine::ConnectionOutcome::Timeout)
                                         : outcomeText(machine::ConnectionOutcome::Unreachable));
    }
    key->Known = machine::WithApprovals(key->Known, key->Fingerprint, approvedFingerprints(m, s));
    return *key;
}

// Type and base64 key of a known-hosts line ("host type base64").
std::pair<std::string, std::string> typeAndKey(const std::string& line) {
    const auto last = line.rfind(' ');
    const auto before = last == std::string::npos ? std::string::npos : line.rfind(' ', last - 1);
    if (before == std::string::npos) {
        return {};
    }
    return {line.substr(before + 1, last - before - 1), line.substr(last + 1)};
}

}  // namespace

void CreateMachine(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    const auto credential = credentialIdOf(rc, s);
    const auto jump = jumpMachineIdOf(rc, s, 0);
    form::MachineForm f = machineForm(rc, s, 0, credential.has_value());
    if (!credential) {
        RequireText(f.Password, "password");
        CreateRecordWithSecret(rc, s, admin, machineOf(f), f.Password);
    } else {
        CreateRecord(rc, s, admin, machineOf(f));
        base::biz::ErrIsNil(models::SetCredentialOfMachine(
            s.AppDb, rc.ResData.As<vo::CreatedVO>()->Id, credential));
    }
    if (jump) {
        base::biz::ErrIsNil(
            models::SetJumpOfMachine(s.AppDb, rc.ResData.As<vo::CreatedVO>()->Id, jump));
    }
}

void ChangeMachine(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    const std::uint64_t id = GetMachineId(rc);
    const auto credential = credentialIdOf(rc, s);
    const auto jump = jumpMachineIdOf(rc, s, id);
    form::MachineForm f = machineForm(rc, s, id, credential.has_value());
    ChangeRecord<models::Machine>(s, admin, id,
                                  [&] { return changedMachine(f, s, id, credential.has_value()); });
    // Only a database that has the column can hold a credential.
    if (credential || models::CredentialOfMachine(s.AppDb, id)) {
        base::biz::ErrIsNil(models::SetCredentialOfMachine(s.AppDb, id, credential));
    }
    if (jump || models::JumpOfMachine(s.AppDb, id)) {
        base::biz::ErrIsNil(models::SetJumpOfMachine(s.AppDb, id, jump));
    }
    s.Clients.DropCli(id);
    s.DbPools.CloseThroughMachine(id);
}

void AdminMachine(base::ctx::ReqCtx& rc, const Services& s) {
    const std::uint64_t id = GetMachineId(rc);
    const models::Machine m = existingMachine(s, id);
    vo::AdminMachineVO row;
    row.Id = m.Id;
    row.CreateTime = m.CreateTime;
    row.Creator = m.Creator;
    row.UpdateTime = m.UpdateTime;
    row.Modifier = m.Modifier;
    row.Name = m.Name;
    row.Ip = m.Ip;
    row.Port = m.Port;
    row.Username = m.Username;
    row.CredentialId = models::CredentialOfMachine(s.AppDb, id);
    row.JumpMachineId = models::JumpOfMachine(s.AppDb, id);
    rc.ResData = std::move(row);
}

void RemoveMachine(base::ctx::ReqCtx& rc, const Services& s) {
    const std::uint64_t id = GetMachineId(rc);
    // A database not migrated yet has no jump hosts (the query fails): nothing to keep.
    if (auto behind = models::MachinesBehindJump(s.AppDb, id);
        !behind.has_error() && !behind->empty()) {
        std::string ids;
        for (auto m : *behind) {
            ids += (ids.empty() ? "" : ", ") + std::to_string(m);
        }
        base::biz::IsTrue(false, fmt::format("机器正被用作跳板机: {}", ids));
    }
    if (auto dbs = models::DbsThroughMachine(s.AppDb, id); !dbs.has_error() && !dbs->empty()) {
        std::string ids;
        for (auto d : *dbs) {
            ids += (ids.empty() ? "" : ", ") + std::to_string(d);
        }
        base::biz::IsTrue(false, fmt::format("机器正被数据库使用: {}", ids));
    }
    RemoveRecord<models::Machine>(s, id, [&] {
        s.Clients.DropCli(id);
        s.DbPools.CloseThroughMachine(id);
        base::biz::ErrIsNil(models::RemoveAssetMemberships(s.AppDb, "machine", id));
        s.Access.Changed();
    });
}

}  // namespace devops::controllers

namespace devops::controllers {

void TestMachine(base::ctx::ReqCtx& rc, const Services& s) {
    const models::Machine m = existingMachine(s, GetMachineId(rc));
    machine::SshEndpoint ep;
    ep.Host = m.Ip;
    ep.Port = m.Port;
    auto login =
        machine::ApplyLogin(ep, m, models::LoginCredentialOfMachine(s.AppDb, m.Id), s.Secrets);
    base::biz::IsTrue(!login.has_error(), "机器密码无法解密: 请检查server.secret-key");
    ep.KnownHosts = s.Settings.KnownHosts;
    ep.ApprovalsElsewhere = hostKeysInDatabase(s);
    ep.ApprovedFingerprints = approvedFingerprints(m, s);
    if (const auto jump = models::JumpOfMachine(s.AppDb, m.Id)) {
        // Through the jump hosts' cached connections; a failure names the hop that failed.
        if (auto failure = s.Clients.TunnelThroughJump(ep, *jump)) {
            s.Clients.NoteAttempt(m.Id, failure->Outcome, failure->Text);
            base::mlog::Log().Error(
                fmt::format("机器连接测试失败 [{}:{}]: {}", m.Ip, m.Port, failure->Text));
            base::biz::IsTrue(false, unreachedAnswer(*failure));
        }
    }
    machine::ConnectionCheck result = machine::CheckConnection(ep);
    if (result.Outcome != machine::ConnectionOutcome::Failed) {
        // Failed covers a login that worked and a command that did not: no state fits it.
        s.Clients.NoteAttempt(m.Id, result.Outcome, result.Detail);
    }
    if (result.Outcome != machine::ConnectionOutcome::Ok) {
        base::mlog::Log().Error(
            fmt::format("机器连接测试失败 [{}:{}]: {}", m.Ip, m.Port, result.Detail));
    }
    base::biz::IsTrue(result.Outcome == machine::ConnectionOutcome::Ok,
                      outcomeText(result.Outcome));
    rc.ResData = vo::TestVO{true};
}

void MachineHostKey(base::ctx::ReqCtx& rc, const Services& s) {
    machine::HostKey key = presentedKey(existingMachine(s, GetMachineId(rc)), s);
    rc.ResData =
        HostKeyVO{key.Type, key.Fingerprint, std::string(machine::KnownHostStatusName(key.Known))};
}

void ApproveHostKey(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    const std::uint64_t id = GetMachineId(rc);
    form::HostKeyForm f;
    if (!rc.BindJson(f)) {
        return;
    }
    f.Fingerprint = TrimBlanks(f.Fingerprint);
    rc.ReqParam = f;
    RequireText(f.Fingerprint, "fingerprint");
    machine::HostKey key = presentedKey(existingMachine(s, id), s);
    base::biz::IsTrue(key.Fingerprint == f.Fingerprint,
                      "主机密钥指纹不一致: 机器现在出示的密钥不是所确认的密钥");
    if (hostKeysInDatabase(s)) {
        // Every instance reads the table; the file, when there is one, follows as before.
        const models::Machine m = existingMachine(s, id);
        auto [type, base64] = typeAndKey(key.KnownHostsLine);
        base::biz::IsTrue(!base64.empty(), "主机密钥无法保存");
        base::biz::ErrIsNil(models::SaveApprovedHostKey(
            s.AppDb, {m.Ip, m.Port, type, base64, key.Fingerprint, admin.Username}));
        if (!s.Settings.KnownHosts.empty()) {
            if (auto err = machine::TrustHostKey(s.Settings.KnownHosts, key.KnownHostsLine);
                err.has_error()) {
                base::mlog::Log().Log(base::mlog::Level::Warning,
                                      "主机密钥未写入server.known-hosts: " + err.error().Message());
            }
        }
    } else if (key.Known != machine::KnownHostStatus::Same) {
        base::biz::IsTrue(!key.KnownHostsLine.empty(), "主机密钥无法保存");
        if (auto err = machine::TrustHostKey(s.Settings.KnownHosts, key.KnownHostsLine);
            err.has_error()) {
            base::mlog::Log().Error("主机密钥保存失败: " + err.error().Message());
            base::biz::IsTrue(false, "主机密钥保存失败: 请检查server.known-hosts是否可写");
        }
    }
    // A connection made under the old key must not serve the next request.
    s.Clients.DropCli(id);
}

}  // namespace devops::controllers
