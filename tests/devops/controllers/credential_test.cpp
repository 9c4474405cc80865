// SSH credentials through the management endpoints of the real server process: what is
// stored and answered (never a secret), the refusals of keys, a change that keeps a left-out
// secret, and removal refused while a machine uses the credential.
#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "tests/devops/controllers/admin_calls.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"

namespace {

namespace json = boost::json;
using tests::controllers::MsgOf;
using tests::controllers::SqlText;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;

// These tests get a schema of their own, and exec() and cell() run their SQL in it, so a statement
// can name tables without a database prefix.
constexpr std::string_view kDb = "opsconsole_credentials";
// The server is configured with this key and call() signs its tokens with it. If the two differed,
// the requests would be turned away before they reached the credential code.
constexpr std::string_view kTokenKey = "credential-test-token-key-71c0";
// These 64 hexadecimal digits go into the server's YAML as secret-key. The sealing checks below
// run with this setting in place.
constexpr std::string_view kSecretKey =
    "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

void exec(std::string_view sql) { SharedMariaDb().ExecAsRoot(sql, kDb); }

// Returns the first column of the first row as text. An empty result and an SQL NULL both come
// back as "NULL", so a caller cannot tell them apart. The empty check has to come first, because
// rows[0] does not exist when nothing matched.
std::string cell(std::string_view sql) {
    auto rows = SharedMariaDb().QueryAsRoot(sql, kDb);
    return rows.empty() || !rows[0][0] ? std::string("NULL") : *rows[0][0];
}

// The first caller starts the process and later callers get the same one. Rows left by one test
// are therefore visible to the next, so each test needs credential names of its own.
ServerProcess& server() {
    static std::unique_ptr<ServerProcess> process = [] {
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        // The role row points at account 1, which makes that account the administrator. Both rows
        // are written before the server starts, so they exist by the first request.
        exec(
            "INSERT INTO t_account (id, username, password, status) VALUES (1, 'boss', 'x', 1); "
            "INSERT INTO t_role (name, account_id) VALUES ('admin', 1)");
        ServerConfig config;
        config.Mysql = SharedMariaDb().MysqlConfig(kDb);
        config.TokenKey = std::string(kTokenKey);
        config.ExtraServerYaml = "secret-key: " + std::string(kSecretKey) + "\n";
        return std::make_unique<ServerProcess>(config);
    }();
    return *process;
}

json::object call(std::string_view method, const std::string& path, const json::value& body = {}) {
    return tests::controllers::CallAsBoss(server(), kTokenKey, method, path, body);
}

// Makes a fresh key pair with libssh and returns the private half as text, so no key has to be
// kept in the sources. A null passphrase exports it unencrypted. Ed25519 has one fixed size, which
// is why its caller passes 0 bits.
std::string privateKey(enum ssh_keytypes_e type, int bits, const char* passphrase = nullptr) {
    ssh_key key = nullptr;
    EXPECT_EQ(ssh_pki_generate(type, bits, &key), SSH_OK);
    char* b64 = nullptr;
    EXPECT_EQ(ssh_pki_export_privkey_base64(key, passphrase, nullptr, nullptr, &b64), SSH_OK);
    // The text must be copied before ssh_string_free_char releases the buffer that b64 points to.
    std::string text(b64);
    ssh_string_free_char(b64);
    ssh_key_free(key);
    return text;
}

// Looks a credential up through the list endpoint, as a client would see it. It reads a single
// page of 100, so a credential beyond that counts as missing. A missing name fails the test and
// gives an empty object, on which a later at() throws. The result is a copy and outlives the
// parsed page.
json::object listed(std::string_view name) {
    auto page = call("GET", "/api/admin/credentials?pageSize=100");
    for (const auto& c : page.at("data").at("list").as_array()) {
        if (c.at("name").as_string() == name) {
            return c.as_object();
        }
    }
    ADD_FAILURE() << "no credential " << name;
    return {};
}

class CredentialTest : public testing::Test {
  protected:
    // Starts the server and loads the schema before the test body runs. After the first test this
    // just returns the running process.
    void SetUp() override { server(); }
};

TEST_F(CredentialTest, KeysAndPasswordsAreSealedAndNeverAnswered) {
    const std::string key = privateKey(SSH_KEYTYPE_ED25519, 0, "phrase-1");
    auto created = call("POST", "/api/admin/credentials",
                        {{"name", "deploy-key"},
                         {"kind", "key"},
                         {"username", "deploy"},
                         {"secret", key},
                         {"passphrase", "phrase-1"}});
    ASSERT_EQ(MsgOf(created), "success") << json::serialize(created);
    // The parser may hold the id as a signed or an unsigned integer, and to_number converts from
    // either.
    const auto id = created.at("data").at("id").to_number<std::uint64_t>();
    const std::string where = " FROM t_credential WHERE id = " + std::to_string(id);
    // The columns are read straight from the table, because the endpoints do not show them. The
    // prefix tells a sealed value from the key text that was sent.
    EXPECT_TRUE(cell("SELECT secret" + where).starts_with("enc:v1:"));
    EXPECT_TRUE(cell("SELECT passphrase" + where).starts_with("enc:v1:"));

    auto row = listed("deploy-key");
    EXPECT_EQ(row.at("kind"), "key");
    EXPECT_EQ(row.at("username"), "deploy");
    // The encoded key starts with a four-byte length, here 00 00 00 0b for the 11 characters of
    // the type name. The leading zero bytes are what base64 turns into AAAA.
    EXPECT_TRUE(json::value_to<std::string>(row.at("publicKey")).starts_with("ssh-ed25519 AAAA"));
    EXPECT_FALSE(row.contains("secret"));
    EXPECT_FALSE(row.contains("passphrase"));
    // Searching the whole answer as text also catches a secret that turns up under an unexpected
    // member name.
    const std::string everything = json::serialize(call("GET", "/api/admin/credentials"));
    EXPECT_EQ(everything.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(everything.find("phrase-1"), std::string::npos);
    // The request that created the key carried both secrets, so the operation log is a second
    // place where they could end up in clear.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM t_operation_log WHERE param LIKE '%PRIVATE KEY%' OR "
                   "param LIKE '%phrase-1%'"),
              "0");

    // A change of the name alone keeps the key and its passphrase.
    auto changed = call("PUT", "/api/admin/credentials/" + std::to_string(id),
                        {{"name", "deploy-key-2"}, {"username", "deploy"}});
    EXPECT_EQ(MsgOf(changed), "success") << json::serialize(changed);
    const std::string publicKey = json::value_to<std::string>(row.at("publicKey"));
    // An Ed25519 public line has 11 characters of type, a blank and 68 of base64 (51 bytes), which
    // makes 80. The comparison covers the key itself and leaves out whatever comment follows it.
    EXPECT_EQ(json::value_to<std::string>(listed("deploy-key-2").at("publicKey")).substr(0, 80),
              publicKey.substr(0, 80));
    EXPECT_TRUE(cell("SELECT passphrase" + where).starts_with("enc:v1:"));

    auto password = call("POST", "/api/admin/credentials",
                         {{"name", "ops-password"},
                          {"kind", "password"},
                          {"username", "ops"},
                          {"secret", "hunter2-but-longer"}});
    ASSERT_EQ(MsgOf(password), "success");
    // A password has no public half. The member is still present and holds null, since at() would
    // throw if it were left out.
    EXPECT_TRUE(listed("ops-password").at("publicKey").is_null());
}

TEST_F(CredentialTest, KeysAreRefusedWithTheirReason) {
    // The case name labels failures and also becomes part of the credential name, which lets the
    // final count find any row stored by mistake.
    struct Case {
        std::string_view name;
        std::string secret, passphrase, msg;
    };
    const std::string encrypted = privateKey(SSH_KEYTYPE_ECDSA_P256, 256, "right");
    // One encrypted key serves two cases, because an empty passphrase and a wrong one get
    // different messages. The RSA key is unencrypted and well formed, so what remains to refuse is
    // its size: 1024 bits against a minimum of 2048.
    const Case cases[] = {
        {"unreadable", "not a key", "", "私钥无法读取: 请使用OpenSSH、PEM或PKCS#8格式"},
        {"no passphrase", encrypted, "", "私钥已加密: 请填写口令"},
        {"wrong passphrase", encrypted, "wrong", "私钥口令错误"},
        {"weak RSA", privateKey(SSH_KEYTYPE_RSA, 1024), "", "RSA私钥不能少于2048位"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call("POST", "/api/admin/credentials",
                           {{"name", "refused-" + std::string(c.name)},
                            {"kind", "key"},
                            {"username", "x"},
                            {"secret", c.secret},
                            {"passphrase", c.passphrase}});
        EXPECT_EQ(MsgOf(answer), c.msg);
    }
    // A refusal must leave nothing behind. All four attempts used the refused- prefix, so one
    // count covers them.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM t_credential WHERE name LIKE 'refused-%'"), "0");
}

TEST_F(CredentialTest, GeneratedKeyAnswersItsPublicLineAndRemovalWaitsForItsMachines) {
    auto made = call("POST", "/api/admin/credentials/generate",
                     {{"name", "made-here"}, {"username", "ops"}, {"type", "ecdsa"}});
    ASSERT_EQ(MsgOf(made), "success") << json::serialize(made);
    const auto id = made.at("data").at("id").to_number<std::uint64_t>();
    const std::string line = json::value_to<std::string>(made.at("data").at("publicKey"));
    EXPECT_TRUE(line.starts_with("ecdsa-sha2-nistp256 AAAA"));
    // The comment of the public line is built as username@name, here from "ops" and "made-here".
    EXPECT_TRUE(line.ends_with(" ops@made-here"));
    EXPECT_EQ(MsgOf(call("POST", "/api/admin/credentials/generate",
                         {{"name", "other"}, {"username", "ops"}, {"type", "dsa"}})),
              "type必须是ed25519、ecdsa或rsa");

    // The machine is inserted by SQL, since what matters here is its credential_id. That column is
    // what marks the credential as used.
    exec(
        "INSERT INTO t_machine (name, ip, username, password, port, credential_id) VALUES "
        "('uses-key', '127.0.0.1', '', '', 22, " +
        std::to_string(id) + ")");
    // This test is the one place in these tests that adds a machine, so the highest id is the row
    // just inserted. It stays text because it is spliced into the expected answers and the UPDATE.
    const std::string machine = cell("SELECT MAX(id) FROM t_machine");
    EXPECT_EQ(json::serialize(listed("made-here").at("usedBy")), "[" + machine + "]");
    EXPECT_EQ(MsgOf(call("DELETE", "/api/admin/credentials/" + std::to_string(id))),
              "凭据正在被机器使用: " + machine);
    // Clearing the link is the sole change between the two DELETE calls, so the second one
    // succeeding shows that the link caused the refusal.
    exec("UPDATE t_machine SET credential_id = NULL WHERE id = " + machine);
    EXPECT_EQ(MsgOf(call("DELETE", "/api/admin/credentials/" + std::to_string(id))), "success");
}

}  // namespace
