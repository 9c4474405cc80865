// Machines that accept only keys, through the real server process: a credential of each key
// type (an encrypted one too, and one made by the server) logs in, runs commands and passes the
// connection test; a password no longer does; a changed credential drops its machines'
// connections.
#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "devops/machine/ssh/private_key.h"
#include "tests/devops/controllers/admin_calls.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"

namespace {

namespace json = boost::json;
using tests::controllers::IdOf;
using tests::controllers::MsgOf;
using tests::controllers::UrlEscape;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::support::SshServer;

constexpr std::string_view kDb = "opsconsole_key_login";
constexpr std::string_view kTokenKey = "key-login-test-token-key-2b94";
constexpr std::string_view kSecretKey =
    "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";

SshServer& keysOnlySshd() {
    static auto sshd = tests::controllers::StartedSshd({.KeysOnly = true});
    return *sshd;
}

ServerProcess& server() {
    static std::unique_ptr<ServerProcess> process = [] {
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        SharedMariaDb().ExecAsRoot(
            "INSERT INTO t_account (id, username, password, status) VALUES (1, 'boss', 'x', 1); "
            "INSERT INTO t_role (name, account_id) VALUES ('admin', 1)",
            kDb);
        ServerConfig config;
        config.Mysql = SharedMariaDb().MysqlConfig(kDb);
        config.TokenKey = std::string(kTokenKey);
        config.ExtraServerYaml = "secret-key: " + std::string(kSecretKey) + "\nknown-hosts: \"" +
                                 keysOnlySshd().KnownHostsPath() + "\"\n";
        return std::make_unique<ServerProcess>(config);
    }();
    return *process;
}

json::object call(std::string_view method, const std::string& path, const json::value& body = {}) {
    return tests::controllers::CallAsBoss(server(), kTokenKey, method, path, body);
}

std::string privateKey(enum ssh_keytypes_e type, int bits, const char* passphrase = nullptr) {
    ssh_key key = nullptr;
    EXPECT_EQ(ssh_pki_generate(type, bits, &key), SSH_OK);
    char* b64 = nullptr;
    EXPECT_EQ(ssh_pki_export_privkey_base64(key, passphrase, nullptr, nullptr, &b64), SSH_OK);
    std::string text(b64);
    ssh_string_free_char(b64);
    ssh_key_free(key);
    return text;
}

std::uint64_t addMachine(std::string_view name, std::optional<std::uint64_t> credential) {
    json::object body{{"name", name},
                      {"ip", keysOnlySshd().Host()},
                      {"port", keysOnlySshd().Port()},
                      {"username", credential ? "" : keysOnlySshd().User()},
                      {"password", credential ? "" : keysOnlySshd().Password()}};
    if (credential) {
        body["credentialId"] = *credential;
    }
    return IdOf(call("POST", "/api/admin/machines", body));
}

std::string run(std::uint64_t machine, std::string_view cmd) {
    auto answer =
        call("GET", "/api/machines/" + std::to_string(machine) + "/run?cmd=" + UrlEscape(cmd));
    return json::serialize(answer);
}

class CredentialLoginTest : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
        server();
    }
};

TEST_F(CredentialLoginTest, EachKeyTypeLogsInWhereOnlyKeysAreAccepted) {
    struct Case {
        std::string_view name;
        std::string key, passphrase;
    };
    const Case cases[] = {
        {"ed25519", privateKey(SSH_KEYTYPE_ED25519, 0), ""},
        {"ecdsa-p384", privateKey(SSH_KEYTYPE_ECDSA_P384, 384), ""},
        {"rsa-2048", privateKey(SSH_KEYTYPE_RSA, 2048), ""},
        {"ed25519-encrypted", privateKey(SSH_KEYTYPE_ED25519, 0, "open sesame"), "open sesame"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto credential = IdOf(call("POST", "/api/admin/credentials",
                                          {{"name", "key-" + std::string(c.name)},
                                           {"kind", "key"},
                                           {"username", keysOnlySshd().User()},
                                           {"secret", c.key},
                                           {"passphrase", c.passphrase}}));
        auto inspected = devops::machine::InspectPrivateKey(c.key, c.passphrase, "");
        ASSERT_TRUE(inspected.Info.has_value());
        keysOnlySshd().AuthorizeKey(inspected.Info->PublicLine);
        const auto machine = addMachine("keys-" + std::string(c.name), credential);
        EXPECT_EQ(run(machine, "echo key-login"),
                  R"({"code":200,"msg":"success","data":"key-login\n"})");
        EXPECT_EQ(MsgOf(call("POST", "/api/admin/machines/" + std::to_string(machine) + "/test")),
                  "success");
        auto row = call("GET", "/api/admin/machines/" + std::to_string(machine));
        EXPECT_EQ(row.at("data").at("credentialId").to_number<std::uint64_t>(), credential);
        EXPECT_TRUE(row.at("data").at("jumpMachineId").is_null());
        EXPECT_FALSE(row.at("data").as_object().contains("password"));
    }
    // The same sshd refuses a machine's own password.
    const auto withPassword = addMachine("keys-password", std::nullopt);
    EXPECT_EQ(run(withPassword, "true"), R"({"code":400,"msg":"获取客户端错误","data":null})");
}

TEST_F(CredentialLoginTest, AGeneratedKeyLogsInAndAChangedOneDropsTheConnection) {
    auto made =
        call("POST", "/api/admin/credentials/generate",
             {{"name", "generated"}, {"username", keysOnlySshd().User()}, {"type", "ed25519"}});
    const auto credential = IdOf(made);
    keysOnlySshd().AuthorizeKey(json::value_to<std::string>(made.at("data").at("publicKey")));
    const auto machine = addMachine("keys-generated", credential);
    EXPECT_EQ(run(machine, "echo made-here"),
              R"({"code":200,"msg":"success","data":"made-here\n"})");

    // A key the machine does not know: the cached connection goes with the change.
    EXPECT_EQ(MsgOf(call("PUT", "/api/admin/credentials/" + std::to_string(credential),
                         {{"name", "generated"},
                          {"username", keysOnlySshd().User()},
                          {"secret", privateKey(SSH_KEYTYPE_ED25519, 0)}})),
              "success");
    EXPECT_EQ(run(machine, "true"), R"({"code":400,"msg":"获取客户端错误","data":null})");
    EXPECT_EQ(MsgOf(call("POST", "/api/admin/machines",
                         {{"name", "keys-unknown-credential"},
                          {"ip", keysOnlySshd().Host()},
                          {"port", keysOnlySshd().Port()},
                          {"credentialId", 987654}})),
              "credentialId不存在");
}

}  // namespace
