#include "devops/controllers/admin_credential.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/biz/assert.h"
#include "base/model/json/record.h"
#include "base/model/mysql/mysql_conn.h"
#include "base/model/mysql/mysql_pool.h"
#include "base/model/persist/persist.h"
#include "base/utils/id_param.h"
#include "base/webx/bind.h"
#include "devops/controllers/admin_access.h"
#include "devops/controllers/admin_checks.h"
#include "devops/controllers/admin_records.h"
#include "devops/controllers/asset_checks.h"
#include "devops/controllers/form/credential_form.h"
#include "devops/controllers/vo/created_vo.h"
#include "devops/machine/ssh/client_cache.h"
#include "devops/machine/ssh/private_key.h"
#include "devops/models/credential.h"
#include "devops/models/managed_record.h"
#include "devops/models/secret_box.h"

namespace devops::controllers {
namespace {

struct CredentialVO {
    std::uint64_t Id = 0;
    std::string Name;
    std::string Kind;
    std::string Username;
    std::optional<std::string> PublicKey;
    std::vector<std::uint64_t> UsedBy;
};
OPS_RECORD(CredentialVO, (), (Id, Name, Kind, Username, PublicKey, UsedBy))

struct GeneratedVO {
    std::uint64_t Id = 0;
    std::string PublicKey;
};
OPS_RECORD(GeneratedVO, (), (Id, PublicKey))

std::uint64_t credentialId(const base::ctx::ReqCtx& rc) {
    const std::int64_t id = base::utils::ParseIdParam(rc.Router->Param("credentialId"));
    base::biz::IsTrue(id > 0, "credentialId错误");
    return static_cast<std::uint64_t>(id);
}

// The operator's words for a refused key.
std::string_view refusalText(machine::KeyRefusal refusal) {
    switch (refusal) {
        case machine::KeyRefusal::Unreadable:
            break;
        case machine::KeyRefusal::PassphraseNeeded:
            return "私钥已加密: 请填写口令";
        case machine::KeyRefusal::WrongPassphrase:
            return "私钥口令错误";
        case machine::KeyRefusal::UnsupportedType:
            return "不支持的私钥类型: 请使用Ed25519、ECDSA或RSA";
        case machine::KeyRefusal::WeakRsa:
            return "RSA私钥不能少于2048位";
    }
    return "私钥无法读取: 请使用OpenSSH、PEM或PKCS#8格式";
}

void checkNames(base::ctx::ReqCtx& rc, const Services& s, std::string& name, std::string& username,
                std::uint64_t id) {
    name = TrimBlanks(name);
    username = TrimBlanks(username);
    RequireText(name, "name");
    RequireMaxLength(name, 128, "name");
    RequireText(username, "username");
    RequireMaxLength(username, 64, "username");
    auto taken = models::ValueTaken<models::Credential>(s.AppDb, "name", name, id);
    base::biz::ErrIsNil(taken);
    base::biz::IsTrue(!*taken, "名称已存在");
    (void)rc;
}

// The public line of a key credential's secret; raises the refusal's text.
std::string publicKeyOf(const std::string& secret, const std::string& passphrase,
                        const std::string& comment) {
    auto check = machine::InspectPrivateKey(secret, passphrase, comment);
    base::biz::IsTrue(check.Info.has_value(), refusalText(check.Refusal));
    return check.Info->PublicLine;
}

// A private key is longer than the passwords that SealSecret takes.
constexpr std::size_t kMaxCredentialBytes = std::size_t{16} * 1024;

void requireSealable(std::string_view plain, std::string_view field, const Services& s) {
    base::biz::IsTrue(plain.size() <= kMaxCredentialBytes, fmt::format("{}过长", field));
    base::biz::IsTrue(s.Secrets.has_value(), "未配置server.secret-key，不能保存密码");
}

// plain sealed for the credential's own row; empty stays empty.
std::string sealCredentialSecret(std::string_view plain, std::string_view field, const Services& s,
                                 std::uint64_t id) {
    if (plain.empty()) {
        return {};
    }
    requireSealable(plain, field, s);
    auto sealed = models::SealWithConfiguredKey(plain, s.Secrets, models::CredentialBinding(id));
    base::biz::BizErrIsNil(sealed, "未配置server.secret-key，不能保存密码");
    return *sealed;
}

// Inserts c, then seals secret and passphrase for the id it got, in one transaction; answers
// the id.
std::uint64_t insertCredential(const Services& s, const base::model::LoginAccount& admin,
                               models::Credential c, const std::string& secret,
                               const std::string& passphrase) {
    requireSealable(secret, "secret", s);
    requireSealable(passphrase, "passphrase", s);
    c.Secret.clear();
    c.Passphrase.clear();
    c.SetBaseInfo(&admin);
    base::biz::ErrIsNil(
        s.AppDb.Transact([&](base::model::MysqlConn& conn) -> base::biz::Expected<> {
            c.Id = 0;
            if (auto err = base::model::Insert(conn, c); err.has_error()) {
                return err;
            }
            const std::string sealedPassphrase =
                sealCredentialSecret(passphrase, "passphrase", s, c.Id);
            return conn.Exec(
                "UPDATE t_credential SET secret = ?, passphrase = ? WHERE id = ?",
                {base::model::SqlValue(sealCredentialSecret(secret, "secret", s, c.Id)),
                 sealedPassphrase.empty() ? base::model::SqlValue(nullptr)
                                          : base::model::SqlValue(sealedPassphrase),
                 base::model::SqlValue(c.Id)});
        }));
    return c.Id;
}

void dropMachinesOf(const Services& s, std::uint64_t id) {
    // The machines' rows change with their login, so that every instance drops what it holds.
    base::biz::ErrIsNil(
        s.AppDb.Exec("UPDATE t_machine SET update_time = NOW() WHERE credential_id = ?",
                     {base::model::SqlValue(id)}));
    auto machines = models::MachinesUsingCredential(s.AppDb, id);
    base::biz::ErrIsNil(machines);
    for (auto machineId : *machines) {
        s.Clients.DropCli(machineId);
    }
}

}  // namespace

void ListCredentials(base::ctx::ReqCtx& rc, const Services& s) {
    std::vector<models::Credential> rows;
    base::model::PageResult page = base::model::GetPage(
        s.AppDb, base::webx::GetPageParam(*rc.Router), models::Credential{}, rows, {"Id desc"});
    std::vector<CredentialVO> list;
    for (const auto& c : rows) {
        auto used = models::MachinesUsingCredential(s.AppDb, c.Id);
        base::biz::ErrIsNil(used);
        list.push_back({c.Id, c.Name, c.Kind, c.Username,
                        c.PublicKey.empty() ? std::nullopt : std::optional(c.PublicKey), *used});
    }
    page.List = std::move(list);
    rc.ResData = std::move(page);
}

void CreateCredential(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    form::CredentialForm f;
    base::webx::BindJsonAndValid(*rc.Router, f);
    rc.ReqParam = f;
    checkNames(rc, s, f.Name, f.Username, 0);
    base::biz::IsTrue(f.Kind == models::kCredentialPassword || f.Kind == models::kCredentialKey,
                      "kind必须是password或key");
    RequireText(f.Secret, "secret");
    models::Credential c;
    c.Name = f.Name;
    c.Kind = f.Kind;
    c.Username = f.Username;
    if (f.Kind == models::kCredentialKey) {
        c.PublicKey = publicKeyOf(f.Secret, f.Passphrase, f.Username + "@" + f.Name);
    } else {
        f.Passphrase.clear();
    }
    rc.ResData = vo::CreatedVO{insertCredential(s, admin, std::move(c), f.Secret, f.Passphrase)};
}

void ChangeCredential(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    const std::uint64_t id = credentialId(rc);
    form::CredentialForm f;
    base::webx::BindJsonAndValid(*rc.Router, f);
    rc.ReqParam = f;
    auto stored = models::RecordById<models::Credential>(s.AppDb, id);
    base::biz::NotNil(stored, "记录不存在");
    checkNames(rc, s, f.Name, f.Username, id);
    if (f.Kind.empty()) {
        f.Kind = stored->Kind;
    }
    base::biz::IsTrue(f.Kind == models::kCredentialPassword || f.Kind == models::kCredentialKey,
                      "kind必须是password或key");
    // A kind that changes needs its new secret.
    if (f.Kind != stored->Kind) {
        RequireText(f.Secret, "secret");
    }
    models::Credential c;
    c.Name = f.Name;
    c.Kind = f.Kind;
    c.Username = f.Username;
    if (f.Kind == models::kCredentialKey) {
        auto reveal = [&](const std::string& value) {
            auto plain =
                models::RevealStoredSecret(value, s.Secrets, models::CredentialBinding(id));
            base::biz::ErrIsNil(plain);
            return *plain;
        };
        const std::string secret = f.Secret.empty() ? reveal(stored->Secret) : f.Secret;
        const std::string passphrase =
            !f.Passphrase.empty() || !f.Secret.empty() || stored->Passphrase.empty()
                ? f.Passphrase
                : reveal(stored->Passphrase);
        c.PublicKey = publicKeyOf(secret, passphrase, f.Username + "@" + f.Name);
        if (!f.Passphrase.empty()) {
            c.Passphrase = sealCredentialSecret(f.Passphrase, "passphrase", s, id);
        }
    }
    if (!f.Secret.empty()) {
        c.Secret = sealCredentialSecret(f.Secret, "secret", s, id);
    }
    ChangeRecord<models::Credential>(s, admin, id, [&] { return c; });
    // A new secret without a passphrase, or a password, leaves no passphrase behind.
    if ((!f.Secret.empty() && f.Passphrase.empty()) || f.Kind == models::kCredentialPassword) {
        base::biz::ErrIsNil(s.AppDb.Exec("UPDATE t_credential SET passphrase = NULL WHERE id = ?",
                                         {base::model::SqlValue(id)}));
    }
    dropMachinesOf(s, id);
}

void RemoveCredential(base::ctx::ReqCtx& rc, const Services& s) {
    const std::uint64_t id = credentialId(rc);
    auto used = models::MachinesUsingCredential(s.AppDb, id);
    base::biz::ErrIsNil(used);
    if (!used->empty()) {
        std::string ids;
        for (auto m : *used) {
            ids += (ids.empty() ? "" : ", ") + std::to_string(m);
        }
        base::biz::IsTrue(false, fmt::format("凭据正在被机器使用: {}", ids));
    }
    RemoveRecord<models::Credential>(s, id, [] {});
}

void GenerateCredential(base::ctx::ReqCtx& rc, const Services& s) {
    const auto& admin = CallerOf(rc);
    form::GenerateCredentialForm f;
    base::webx::BindJsonAndValid(*rc.Router, f);
    rc.ReqParam = f;
    checkNames(rc, s, f.Name, f.Username, 0);
    auto kind = machine::ParseKeyKind(f.Type);
    base::biz::IsTrue(kind.has_value(), "type必须是ed25519、ecdsa或rsa");
    auto key = machine::GenerateKey(*kind, f.Username + "@" + f.Name);
    base::biz::ErrIsNil(key);
    models::Credential c;
    c.Name = f.Name;
    c.Kind = std::string(models::kCredentialKey);
    c.Username = f.Username;
    c.PublicKey = key->PublicLine;
    const std::uint64_t id = insertCredential(s, admin, c, key->PrivateKey, "");
    rc.ResData = GeneratedVO{id, key->PublicLine};
}

}  // namespace devops::controllers
