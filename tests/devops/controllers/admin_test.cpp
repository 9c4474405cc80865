// The management endpoints (/api/admin) through the real server process, with a real sshd as
// the managed machine and a real MariaDB as the application database and the registered one.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/ctx/token.h"
#include "devops/models/password.h"
#include "devops/models/secret_box.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_env.h"
#include "tests/support/test_token.h"

namespace {

using tests::controllers::SqlText;
using tests::controllers::UrlEscape;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::support::SharedSshd;

// The shared server and this database live for the whole run, so rows written by one test are
// still there for the next. Tests therefore keep to name prefixes such as managed-, bound-, rekey-
// and probe-, and delete their own before inserting; a reused name would be refused as a
// duplicate.
constexpr std::string_view kDb = "opsconsole_admin";
// Stands for a database that users register and query. It holds the single table t with one row,
// so "select id from t" succeeds exactly when login and database name are right.
constexpr std::string_view kTargetDb = "opsconsole_admin_target";
// Goes both into the server's configuration and into the tokens signed here. If the two differed,
// calls would end with code 501 before reaching the behaviour under test.
constexpr std::string_view kTokenKey = "admin-test-token-key-5d1e07";
// 64 hex digits, that is 32 bytes. Tests also seal values with it directly, and the rekey test has
// to end on this key again because the shared server keeps using it.
constexpr std::string_view kSecretKey =
    "8f1c2b3a4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8";
// These ids must match the t_account rows that server() inserts, since tokens are signed for an id
// and a name without asking the database.
constexpr std::uint64_t kAdminId = 1;
constexpr std::uint64_t kPlainId = 2;
// Kept as text because it is pasted into request paths. No row may have this id, or the "记录不存在"
// checks would fail.
constexpr std::string_view kNoSuchId = "987654321";

// Takes several statements separated by semicolons. Values are pasted into the text, so strings
// that are not literals go through SqlText first.
void exec(std::string_view sql) { SharedMariaDb().ExecAsRoot(sql, kDb); }

// First column of the first row. No row and an SQL NULL both give the text "NULL", so a comparison
// fails with a readable value; the emptiness test has to come first because rows[0] does not exist
// without a row.
std::string cell(std::string_view sql) {
    auto rows = SharedMariaDb().QueryAsRoot(sql, kDb);
    return rows.empty() || !rows[0][0] ? std::string("NULL") : *rows[0][0];
}

// The default for knownHosts is evaluated at the call, and just when the argument is left out. A
// test that passes its own file starts with a server that does not know the sshd's key.
ServerConfig configFor(bool withSecretKey,
                       const std::string& knownHosts = SharedSshd().KnownHostsPath()) {
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kDb);
    config.TokenKey = std::string(kTokenKey);
    // Each added setting ends with a newline, so that callers can append further lines to the
    // returned config, as the link-local check does.
    config.ExtraServerYaml = "known-hosts: \"" + knownHosts + "\"\n";
    // Without the key the setting is left out entirely rather than written empty.
    if (withSecretKey) {
        config.ExtraServerYaml += "secret-key: " + std::string(kSecretKey) + "\n";
    }
    return config;
}

// One server over its own database, shared by the tests of this file.
ServerProcess& server() {
    // Built by the first call and kept until the program ends. The databases and accounts come
    // before the process, which is started with a configuration that names kDb.
    static std::unique_ptr<ServerProcess> process = [] {
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        SharedMariaDb().CreateDatabase(kTargetDb, tests::support::Schema::None);
        SharedMariaDb().ExecAsRoot("CREATE TABLE t (id INT); INSERT INTO t VALUES (7)", kTargetDb);
        // The password 'x' is no hash and is not used for logging in: both accounts act through
        // signed tokens. What sets them apart is the role, admin for boss and ops for plain.
        exec(
            "INSERT INTO t_account (id, username, password, status) VALUES "
            "(1, 'boss', 'x', 1), (2, 'plain', 'x', 1);"
            "INSERT INTO t_role (name, account_id) VALUES ('admin', 1), ('ops', 2)");
        return std::make_unique<ServerProcess>(configFor(true));
    }();
    return *process;
}

// Signs a token directly, without a login, so a test can act as an account whose stored password
// is unusable.
std::string tokenOf(std::uint64_t id, std::string_view name) {
    return tests::support::TestToken(id, name, kTokenKey);
}
// Default token of call(), so a request runs as boss unless the test passes another one. An empty
// string passed instead sends an empty Authorization header.
const std::string& adminToken() {
    static const std::string t = tokenOf(kAdminId, "boss");
    return t;
}
// Signed once like the administrator's token. The session test uses it at its end to show that
// revoking other accounts leaves this one alone.
const std::string& plainToken() {
    static const std::string t = tokenOf(kPlainId, "plain");
    return t;
}

// The answer's envelope, parsed.
boost::json::object call(const ServerProcess& s, std::string_view method, const std::string& path,
                         std::string_view body = {}, const std::string& token = adminToken()) {
    // The HTTP status is dropped here, and a body that is not a JSON object throws and fails the
    // test. Checks on the status itself call Fetch directly.
    auto answer = s.Fetch(method, path, body, {{"Authorization", token}});
    return boost::json::parse(answer.Body).as_object();
}
boost::json::object call(std::string_view method, const std::string& path,
                         std::string_view body = {}, const std::string& token = adminToken()) {
    return call(server(), method, path, body, token);
}

// The message of a business error, or "success".
std::string msgOf(const boost::json::object& envelope) {
    return std::string(envelope.at("msg").as_string());
}

// Gives the id as text, ready for paths and SQL. EXPECT is used because ASSERT cannot stand in a
// function that returns a value; it records the whole envelope before the lookup of data.id, which
// throws when the create was refused.
std::string createdId(const boost::json::object& envelope) {
    EXPECT_EQ(msgOf(envelope), "success") << boost::json::serialize(envelope);
    return std::to_string(envelope.at("data").at("id").to_number<std::uint64_t>());
}

std::string machineBody(std::string_view name, int port, std::string_view password) {
    const auto& sshd = SharedSshd();
    boost::json::object o{
        {"name", name}, {"ip", sshd.Host()}, {"port", port}, {"username", sshd.User()}};
    // An empty password leaves the field out instead of sending "". In a change that means "keep
    // the stored one"; in a create it is refused with "password不能为空".
    if (!password.empty()) {
        o["password"] = password;
    }
    return boost::json::serialize(o);
}

// The command is escaped because it travels in the query string: "echo hi" contains a blank. What
// is compared is the message, so "success" says that login and command worked, not what was
// printed.
std::string run(std::string_view id, std::string_view cmd) {
    return msgOf(call("GET", "/api/machines/" + std::string(id) + "/run?cmd=" + UrlEscape(cmd)));
}

class AdminTest : public testing::Test {
  protected:
    void SetUp() override {
        // Has to come before server(), whose configuration asks the shared sshd for its
        // known-hosts path. Skipping in SetUp also keeps the test body from running.
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
        // Creates the databases on the first test. Bodies that begin with exec() rely on kDb being
        // there already.
        server();
    }
};

TEST_F(AdminTest, OnlyAdminsManageAndRefusalsAreLogged) {
    struct Case {
        std::string_view method, path, description;
    };
    // The third column is the text the server logs for the route. The paths with id 1 need no such
    // row, because the refusal comes before the record is looked up.
    const Case kCases[] = {
        {"POST", "/api/admin/machines", "新增机器"},
        {"PUT", "/api/admin/machines/1", "修改机器"},
        {"DELETE", "/api/admin/machines/1", "删除机器"},
        {"POST", "/api/admin/dbs", "新增数据库"},
        {"PUT", "/api/admin/dbs/1", "修改数据库"},
        {"DELETE", "/api/admin/dbs/1", "删除数据库"},
        {"GET", "/api/admin/accounts", "获取账号管理列表"},
        {"POST", "/api/admin/accounts", "新增账号"},
        {"PUT", "/api/admin/accounts/1", "修改账号"},
        {"DELETE", "/api/admin/accounts/1", "删除账号"},
        {"PUT", "/api/admin/accounts/1/roles", "修改账号角色"},
        {"GET", "/api/admin/roles", "获取角色列表"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        // Taken before the request, so the wait below searches what is logged from here on and
        // cannot be satisfied by an earlier refusal.
        std::size_t offset = server().Stderr().size();
        auto refused = call(c.method, std::string(c.path), "{}", plainToken());
        EXPECT_EQ(boost::json::serialize(refused), R"({"code":400,"msg":"无权限","data":null})");
        EXPECT_TRUE(server().WaitForStderr(
            std::string(c.description) + "\n<-e errCode: 400, errMsg: 无权限",
            std::chrono::seconds(5), offset));
        // Without a token the answer is 501, not logged in, as opposed to 400 for a known account
        // that lacks the right.
        EXPECT_EQ(call(c.method, std::string(c.path), "{}", "").at("code"), 501);
    }
    // This route is open to both accounts: plain is told "admin":false instead of being refused,
    // which lets a client ask what it may do.
    EXPECT_EQ(boost::json::serialize(call("GET", "/api/admin/me", {}, plainToken()).at("data")),
              R"({"id":2,"username":"plain","admin":false})");
    EXPECT_EQ(boost::json::serialize(call("GET", "/api/admin/me").at("data")),
              R"({"id":1,"username":"boss","admin":true})");
}

TEST_F(AdminTest, MachineFieldsAreChecked) {
    exec("DELETE FROM t_machine WHERE name = 'taken'");
    // The "duplicate" case below needs this row. The password is there because a create without
    // one is refused.
    ASSERT_EQ(msgOf(call("POST", "/api/admin/machines", machineBody("taken", 22, "pw"))),
              "success");
    struct Case {
        std::string_view name, body, msg;
    };
    const Case kCases[] = {
        {"no name", R"({"ip":"10.0.0.1","port":22,"username":"u","password":"p"})", "name不能为空"},
        {"blank name", R"({"name":"  ","ip":"10.0.0.1","port":22,"username":"u","password":"p"})",
         "name不能为空"},
        {"duplicate", R"({"name":"taken","ip":"10.0.0.1","port":22,"username":"u","password":"p"})",
         "名称已存在"},
        {"address with port", R"({"name":"a","ip":"10.0.0.1:22","port":22,"username":"u"})",
         "ip格式错误"},
        {"address with blank", R"({"name":"a","ip":"my host","port":22,"username":"u"})",
         "ip格式错误"},
        {"bad IPv4", R"({"name":"a","ip":"10.0.0.256","port":22,"username":"u"})", "ip格式错误"},
        {"bad label", R"({"name":"a","ip":"-x.example","port":22,"username":"u"})", "ip格式错误"},
        {"port 0", R"({"name":"a","ip":"db-1.example","port":0,"username":"u"})",
         "port必须在1-65535之间"},
        {"port 65536", R"({"name":"a","ip":"::1","port":65536,"username":"u"})",
         "port必须在1-65535之间"},
        {"no user", R"({"name":"a","ip":"2001:db8::1","port":22,"username":""})",
         "username不能为空"},
        {"link-local IPv4", R"({"name":"a","ip":"169.254.169.254","port":80,"username":"u"})",
         "ip不能是链路本地地址"},
        {"link-local IPv6", R"({"name":"a","ip":"fe80::1","port":22,"username":"u"})",
         "ip不能是链路本地地址"},
        {"link-local IPv4-mapped",
         R"({"name":"a","ip":"::ffff:169.254.1.2","port":22,"username":"u"})",
         "ip不能是链路本地地址"},
        {"NUL in name", R"({"name":"a\u0000b","ip":"h","port":22,"username":"u"})",
         "name不能含有控制字符"},
        {"escape in name", R"({"name":"a\u001b[2J","ip":"h","port":22,"username":"u"})",
         "name不能含有控制字符"},
        {"no password", R"({"name":"a","ip":"h","port":22,"username":"u"})", "password不能为空"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(msgOf(call("POST", "/api/admin/machines", c.body)), c.msg);
    }
    // A body that is not JSON is answered through the HTTP status, unlike the field errors above,
    // so this goes through Fetch rather than call().
    EXPECT_EQ(server()
                  .Fetch("POST", "/api/admin/machines", "[", {{"Authorization", adminToken()}})
                  .Status,
              400);
    // The body is valid but has no password. An unknown id must be reported as a missing record,
    // not as a missing password.
    EXPECT_EQ(msgOf(call("PUT", std::string("/api/admin/machines/") + std::string(kNoSuchId),
                         machineBody("nobody", 22, ""))),
              "记录不存在");
    EXPECT_EQ(msgOf(call("DELETE", std::string("/api/admin/machines/") + std::string(kNoSuchId))),
              "记录不存在");
    // An id that is not a number gets its own message, distinct from a number without a row.
    EXPECT_EQ(msgOf(call("DELETE", "/api/admin/machines/abc")), "machineId错误");

    // Link-local addresses only where the setting allows them.
    ServerConfig config = configFor(true);
    // Appended after the lines from configFor, which end in a newline. The shared server lacks
    // this setting and has just refused the same address.
    config.ExtraServerYaml += "allow-link-local: true\n";
    // A second process on the same database kDb, so the row it creates is also visible to the
    // shared server.
    ServerProcess allowing(config);
    exec("DELETE FROM t_machine WHERE name = 'metadata'");
    EXPECT_EQ(msgOf(call(allowing, "POST", "/api/admin/machines",
                         R"({"name":"metadata","ip":"169.254.169.254","port":22,"username":"u",)"
                         R"("password":"pw"})")),
              "success");
}

TEST_F(AdminTest, MachineChangesReachTheNextRunWithoutRestart) {
    const auto& sshd = SharedSshd();
    exec("DELETE FROM t_machine WHERE name LIKE 'managed-%'");
    std::string id = createdId(call("POST", "/api/admin/machines",
                                    machineBody("managed-1", sshd.Port(), sshd.Password())));
    // This first run logs in with the right password. The later checks matter because of it: a
    // login kept from here would hide the changes that follow.
    EXPECT_EQ(run(id, "echo hi"), "success");

    // Stored encrypted; no answer shows the password in any form.
    std::string stored = cell("SELECT password FROM t_machine WHERE id = " + id);
    EXPECT_TRUE(stored.starts_with("enc:v1:")) << stored;
    // The raw text is searched instead of parsed fields, so a password under an unexpected key
    // would be found too.
    std::string list =
        server()
            .Fetch("GET", "/api/machines?pageSize=100", {}, {{"Authorization", adminToken()}})
            .Body;
    EXPECT_EQ(list.find("enc:v1:"), std::string::npos);
    EXPECT_EQ(list.find(sshd.Password()), std::string::npos);
    // Shows that the page really contains the machine; without it the two absence checks above
    // could pass on an empty list.
    EXPECT_NE(list.find("managed-1"), std::string::npos);

    // A wrong password, then the right one again (kept when left out of the change).
    std::string path = "/api/admin/machines/" + id;
    ASSERT_EQ(msgOf(call("PUT", path, machineBody("managed-1", sshd.Port(), "wrong-pw"))),
              "success");
    // Had the login of the first run been reused, this would still succeed. The change must drop
    // it, so that the next run logs in with what is stored now.
    EXPECT_EQ(run(id, "echo hi"), "获取客户端错误");
    ASSERT_EQ(msgOf(call("PUT", path, machineBody("managed-1", sshd.Port(), sshd.Password()))),
              "success");
    // Changes the name and sends no password. The run after it succeeds only if the right password
    // stored just before was kept.
    ASSERT_EQ(msgOf(call("PUT", path, machineBody("managed-1b", sshd.Port(), ""))), "success");
    EXPECT_EQ(run(id, "echo hi"), "success");
    EXPECT_EQ(cell("SELECT name FROM t_machine WHERE id = " + id), "managed-1b");

    // A plain legacy row still logs in.
    exec("INSERT INTO t_machine (name, ip, username, password, port) VALUES ('managed-legacy', " +
         SqlText(sshd.Host()) + ", " + SqlText(sshd.User()) + ", " + SqlText(sshd.Password()) +
         ", " + std::to_string(sshd.Port()) + ")");
    // The row was written by SQL with its password in plain text. A value without the "enc:v1:"
    // prefix is used as it stands.
    EXPECT_EQ(run(cell("SELECT id FROM t_machine WHERE name = 'managed-legacy'"), "true"),
              "success");

    ASSERT_EQ(msgOf(call("DELETE", path)), "success");
    EXPECT_EQ(run(id, "echo hi"), "获取客户端错误");
    // A second removal reports the missing row instead of succeeding silently.
    EXPECT_EQ(msgOf(call("DELETE", path)), "记录不存在");

    // Neither the password nor its sealed form reached the log.
    EXPECT_EQ(server().Stderr().find(sshd.Password()), std::string::npos);
    EXPECT_EQ(server().Stderr().find("enc:v1:"), std::string::npos);
    EXPECT_EQ(server().Stderr().find("wrong-pw"), std::string::npos);
}

// Like machineBody, an empty password leaves the field out. The address is that of the shared
// MariaDB; tests that need another port or host replace the field afterwards.
std::string dbBody(std::string_view name, std::string_view password,
                   std::string_view database = kTargetDb) {
    const auto& db = SharedMariaDb();
    boost::json::object o{{"name", name},      {"type", "mysql"},       {"host", db.Host()},
                          {"port", db.Port()}, {"username", db.User()}, {"database", database}};
    if (!password.empty()) {
        o["password"] = password;
    }
    return boost::json::serialize(o);
}

// "success" means that login, database name and table t were all right, which makes this the probe
// for whether a stored password is usable.
std::string selectMsg(std::string_view id) {
    return msgOf(call("GET", "/api/dbs/" + std::string(id) +
                                 "/select?selectSql=" + UrlEscape("select id from t")));
}

TEST_F(AdminTest, DatabaseChangeClosesItsPool) {
    const auto& db = SharedMariaDb();
    exec("DELETE FROM t_db WHERE name LIKE 'managed-%'");
    std::string id = createdId(call("POST", "/api/admin/dbs", dbBody("managed-db", db.Password())));
    // Opens the connection pool with the right password. If the pool outlived the change below,
    // the select with the wrong password would go on working.
    EXPECT_EQ(selectMsg(id), "success");
    EXPECT_TRUE(cell("SELECT password FROM t_db WHERE id = " + id).starts_with("enc:v1:"));
    auto one = call("GET", "/api/admin/dbs/" + id);
    EXPECT_EQ(one.at("data").at("username").as_string(), db.User());
    // Looks for the key name in the whole answer, so neither a plain nor a sealed password field
    // may be present.
    EXPECT_EQ(boost::json::serialize(one).find("password"), std::string::npos);

    std::string path = "/api/admin/dbs/" + id;
    ASSERT_EQ(msgOf(call("PUT", path, dbBody("managed-db", "wrong-db-pw"))), "success");
    // Compares the beginning, since the text after it is the cause of the failure and may vary.
    EXPECT_TRUE(selectMsg(id).starts_with("数据库连接失败")) << selectMsg(id);
    ASSERT_EQ(msgOf(call("PUT", path, dbBody("managed-db", db.Password()))), "success");
    EXPECT_EQ(selectMsg(id), "success");

    struct Case {
        std::string_view name, body, msg;
    };
    // The table below holds string views, so this text needs a name that outlives the loop.
    const std::string dup = dbBody("managed-db", "x");
    const Case kCases[] = {
        {"duplicate", dup, "名称已存在"},
        {"type", R"({"name":"a","type":"pg","host":"h","port":1,"database":"d"})",
         "type只能是mysql"},
        {"host", R"({"name":"a","type":"mysql","host":"h:1","port":1,"database":"d"})",
         "host格式错误"},
        {"port", R"({"name":"a","type":"mysql","host":"h","port":-1,"database":"d"})",
         "port必须在1-65535之间"},
        {"network",
         R"({"name":"a","type":"mysql","host":"h","port":1,"network":"unix","database":"d"})",
         "network只能是tcp"},
        {"database", R"({"name":"a","type":"mysql","host":"h","port":1})", "database不能为空"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(msgOf(call("POST", "/api/admin/dbs", c.body)), c.msg);
    }

    ASSERT_EQ(msgOf(call("DELETE", path)), "success");
    // The select reports the missing registration, not a connection failure, so no pool is left
    // serving the removed id.
    EXPECT_EQ(selectMsg(id), "数据库信息不存在");
    EXPECT_EQ(msgOf(call("DELETE", path)), "记录不存在");
    EXPECT_EQ(msgOf(call("GET", path)), "记录不存在");
    EXPECT_EQ(server().Stderr().find("wrong-db-pw"), std::string::npos);
}

// The body of a machine or database change: base with the fields of changes replaced.
std::string changed(const std::string& base, const boost::json::object& changes) {
    // Fields missing from base are added, not just replaced: a body built without a password can
    // be given one here.
    auto o = boost::json::parse(base).as_object();
    for (const auto& [key, value] : changes) {
        o[key] = value;
    }
    return boost::json::serialize(o);
}

// Gives the first entry as text, for searching. One id is asked for, so the entry at index 0 is
// the machine's.
std::string statusOf(std::string_view id) {
    auto answer = call("GET", "/api/machine-status?ids=" + std::string(id));
    return boost::json::serialize(answer.at("data").at(0));
}

// A stored password opens only for the row and the address it was typed for, so a change of
// address cannot send it to another host, and a copy into another row opens nowhere.
TEST_F(AdminTest, StoredPasswordsOpenOnlyForTheRowAndAddressTheyWereTypedFor) {
    const auto& sshd = SharedSshd();
    // The rows left here do not open under any binding: later tests (the rekey) must not meet
    // them.
    auto dropRows = [] {
        exec(
            "DELETE FROM t_machine WHERE name LIKE 'bound-%'; DELETE FROM t_db WHERE name LIKE "
            "'bound-%'");
    };
    dropRows();
    // Runs the clean-up from its destructor, so the rows also go when an ASSERT returns early or a
    // call throws. A plain call at the end of the test would be skipped then.
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } atEnd{dropRows};
    // Has the current address and no password, that is, a request to keep the stored one. The loop
    // alters one address field of it at a time.
    const std::string keep = machineBody("bound-1", sshd.Port(), "");
    std::string id = createdId(
        call("POST", "/api/admin/machines", machineBody("bound-1", sshd.Port(), sshd.Password())));
    ASSERT_EQ(run(id, "true"), "success");
    const std::string path = "/api/admin/machines/" + id;
    // Kept for comparison: after a refused change the stored value must be this exact text.
    const std::string sealed = cell("SELECT password FROM t_machine WHERE id = " + id);

    const boost::json::object kAddressChanges[] = {
        {{"ip", "10.9.9.9"}}, {{"port", 2222}}, {{"username", "someone-else"}}};
    for (const auto& change : kAddressChanges) {
        SCOPED_TRACE(boost::json::serialize(change));
        EXPECT_EQ(msgOf(call("PUT", path, changed(keep, change))),
                  "修改ip、port或username时须重新输入password");
        // Reads address, user and password in one query and compares them with the original, so a
        // refused change may not have written even one of the fields.
        EXPECT_EQ(
            cell("SELECT CONCAT(ip, ':', port, ' ', username, ' ', password) FROM "
                 "t_machine WHERE id = " +
                 id),
            sshd.Host() + ":" + std::to_string(sshd.Port()) + " " + sshd.User() + " " + sealed);
    }
    // With the password typed again the change goes through (and back).
    ASSERT_EQ(
        msgOf(call("PUT", path, changed(keep, {{"port", 2222}, {"password", sshd.Password()}}))),
        "success");
    // Going back is another change of port, so the password has to be sent again here too.
    ASSERT_EQ(msgOf(call("PUT", path, machineBody("bound-1", sshd.Port(), sshd.Password()))),
              "success");
    ASSERT_EQ(run(id, "true"), "success");

    // The sealed value copied into a new row of the same address does not open there.
    std::string copy = createdId(
        call("POST", "/api/admin/machines", machineBody("bound-copy", sshd.Port(), "other-pw")));
    exec("UPDATE t_machine SET password = " +
         SqlText(cell("SELECT password FROM t_machine WHERE id = " + id)) + " WHERE id = " + copy);
    // Both rows have the same ip, port and username. What differs is the row itself, so the
    // failure shows that the sealed value is tied to it.
    EXPECT_EQ(run(copy, "true"), "获取客户端错误");
    // The run message is the same as for a wrong password. The cause in the machine status tells
    // the two apart.
    EXPECT_NE(statusOf(copy).find(R"("state":"auth_failed","cause":"the stored password )"
                                  R"(cannot be decrypted with server.secret-key")"),
              std::string::npos)
        << statusOf(copy);
    // Nor does it once the address changed behind the console's back: the test logs in nowhere.
    exec("UPDATE t_machine SET ip = 'localhost' WHERE id = " + id);
    EXPECT_EQ(msgOf(call("POST", path + "/test")), "机器密码无法解密: 请检查server.secret-key");
    exec("UPDATE t_machine SET ip = " + SqlText(sshd.Host()) + " WHERE id = " + id);
    // Nothing but the ip was put back, and the same stored value opens again: the failed test did
    // not alter it.
    EXPECT_EQ(msgOf(call("POST", path + "/test")), "success");

    // A value sealed before bindings existed opens for any row, until its row is written.
    const std::string legacy =
        devops::models::SecretBox::FromHex(kSecretKey)->Seal(sshd.Password());
    // Writes the unbound value by SQL, as the console would bind a password it stores itself.
    // Returns the new row's id as text.
    auto insertLegacy = [&](std::string_view name) {
        exec("INSERT INTO t_machine (name, ip, username, password, port) VALUES (" + SqlText(name) +
             ", " + SqlText(sshd.Host()) + ", " + SqlText(sshd.User()) + ", " + SqlText(legacy) +
             ", " + std::to_string(sshd.Port()) + ")");
        return cell("SELECT id FROM t_machine WHERE name = " + SqlText(name));
    };
    const std::string old = insertLegacy("bound-legacy");
    // A second row with the identical sealed text opens as well, which a bound value would not do.
    EXPECT_EQ(run(insertLegacy("bound-legacy-copy"), "true"), "success");
    ASSERT_EQ(msgOf(call("PUT", "/api/admin/machines/" + old,
                         machineBody("bound-legacy-renamed", sshd.Port(), ""))),
              "success");
    const std::string rebound = cell("SELECT password FROM t_machine WHERE id = " + old);
    // The rename sent no password, yet the stored text changed: writing the row opened the old
    // value and sealed it again, now bound to this row.
    EXPECT_NE(rebound, legacy);
    EXPECT_TRUE(rebound.starts_with("enc:v1:"));
    EXPECT_EQ(run(old, "true"), "success");
    const std::string third = insertLegacy("bound-legacy-third");
    exec("UPDATE t_machine SET password = " + SqlText(rebound) + " WHERE id = " + third);
    // This row could open the unbound value it was inserted with. With the rebound value of
    // another row it cannot, so the rename did add a binding.
    EXPECT_EQ(run(third, "true"), "获取客户端错误");

    // Registered databases alike.
    const auto& db = SharedMariaDb();
    std::string dbId = createdId(call("POST", "/api/admin/dbs", dbBody("bound-db", db.Password())));
    EXPECT_EQ(selectMsg(dbId), "success");
    const std::string dbPath = "/api/admin/dbs/" + dbId;
    const std::string keepDb = dbBody("bound-db", "");
    // The same three kinds of change as for machines, except that the address field is called host
    // here.
    const boost::json::object kDbChanges[] = {
        {{"host", "10.9.9.9"}}, {{"port", 1}}, {{"username", "someone-else"}}};
    for (const auto& change : kDbChanges) {
        SCOPED_TRACE(boost::json::serialize(change));
        EXPECT_EQ(msgOf(call("PUT", dbPath, changed(keepDb, change))),
                  "修改host、port或username时须重新输入password");
    }
    // The name is not part of the binding, so a rename without a password is accepted and the
    // select after it still works.
    ASSERT_EQ(msgOf(call("PUT", dbPath, dbBody("bound-db-renamed", ""))), "success");
    EXPECT_EQ(selectMsg(dbId), "success");
    std::string dbCopy =
        createdId(call("POST", "/api/admin/dbs", dbBody("bound-db-copy", "other-pw")));
    exec("UPDATE t_db SET password = " +
         SqlText(cell("SELECT password FROM t_db WHERE id = " + dbId)) + " WHERE id = " + dbCopy);
    // For databases the cause is part of the select's own message, so no separate status call is
    // needed.
    EXPECT_EQ(selectMsg(dbCopy),
              "数据库连接失败: the stored password cannot be decrypted with server.secret-key");
}

// Sends no Authorization header. A wrong password, a disabled account and a removed one give the
// same message, so callers have to know from the steps before which of them they see.
std::string login(const ServerProcess& s, std::string_view user, std::string_view password) {
    boost::json::object body{{"username", user}, {"password", password}};
    auto answer = boost::json::parse(
                      s.Fetch("POST", "/api/accounts/login", boost::json::serialize(body)).Body)
                      .as_object();
    return msgOf(answer);
}

TEST_F(AdminTest, AccountsAreManagedButNeverTheCallersOwnAccess) {
    exec("DELETE FROM t_account WHERE username LIKE 'carol%'");
    // The blanks around the name are trimmed: the login below uses "carol". Later steps all work
    // on this account.
    std::string id = createdId(
        call("POST", "/api/admin/accounts", R"({"username":" carol ","password":"Carol-pw-1"})"));
    // "$y$" is the prefix of a yescrypt hash in crypt format, so the stored text is a hash and not
    // the password.
    EXPECT_TRUE(cell("SELECT password FROM t_account WHERE id = " + id).starts_with("$y$"));
    EXPECT_EQ(login(server(), "carol", "Carol-pw-1"), "success");

    std::string path = "/api/admin/accounts/" + id;
    struct Case {
        std::string_view name, method;
        // A string and not a view, because several cases build their path with + and a view of
        // that temporary would dangle.
        std::string path;
        std::string_view body, msg;
    };
    const std::string self = "/api/admin/accounts/" + std::to_string(kAdminId);
    const std::string missing = "/api/admin/accounts/" + std::string(kNoSuchId);
    // Some rows pin a detail. "CAROL" counts as a duplicate of carol, so case is ignored, and this
    // is reported although its password is also too short. "Carol-pw9" has 9 characters, one below
    // the limit. "四个字符" takes 12 bytes in UTF-8 but is refused, so the limit counts characters.
    // "CAROL-THE-LONG" is long enough with 14 and fails for equalling the name in another case.
    const Case kCases[] = {
        {"no user name", "POST", "/api/admin/accounts", R"({"password":"p"})", "username不能为空"},
        {"no password", "POST", "/api/admin/accounts", R"({"username":"carol2"})",
         "password不能为空"},
        {"duplicate", "POST", "/api/admin/accounts", R"({"username":"CAROL","password":"p"})",
         "用户名已存在"},
        {"short password", "POST", "/api/admin/accounts",
         R"({"username":"carol3","password":"Carol-pw9"})", "password至少需要10个字符"},
        {"password is the name", "POST", "/api/admin/accounts",
         R"({"username":"carol-the-long","password":"CAROL-THE-LONG"})",
         "password不能与用户名相同"},
        {"short new password", "PUT", path, R"({"password":"四个字符"})",
         "password至少需要10个字符"},
        {"bad status", "PUT", path, R"({"status":2})", "status只能是0或1"},
        {"disable self", "PUT", self, R"({"status":0})", "不能禁用自己的账号"},
        {"remove self", "DELETE", self, "", "不能删除自己的账号"},
        {"drop own admin", "PUT", self + "/roles", R"({"roles":["ops"]})",
         "不能去掉自己的admin角色"},
        {"roles not texts", "PUT", path + "/roles", R"({"roles":[1]})", "roles必须是文本数组"},
        {"unknown change", "PUT", missing, R"({"status":1})", "记录不存在"},
        {"unknown roles", "PUT", missing + "/roles", R"({"roles":[]})", "记录不存在"},
        {"unknown removal", "DELETE", missing, "", "记录不存在"},
        {"bad id", "DELETE", "/api/admin/accounts/0", "", "accountId错误"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(msgOf(call(c.method, c.path, c.body)), c.msg);
    }

    // A short password stored before the rule keeps logging in.
    exec("UPDATE t_account SET password = " + SqlText(devops::models::HashPassword("pw")) +
         " WHERE id = " + id);
    // The two-letter hash was written by SQL, since the API refuses such a password. The length
    // rule applies when a password is set, not when it is used.
    EXPECT_EQ(login(server(), "carol", "pw"), "success");
    ASSERT_EQ(msgOf(call("PUT", path, R"({"password":"Carol-pw-1"})")), "success");

    ASSERT_EQ(msgOf(call("PUT", path, R"({"status":0})")), "success");
    // The password is right here. A disabled account gets the same answer as a wrong password, so
    // the login does not reveal which it was.
    EXPECT_EQ(login(server(), "carol", "Carol-pw-1"), "用户名或密码错误");
    ASSERT_EQ(msgOf(call("PUT", path, R"({"status":1,"password":"Carol-pw-2"})")), "success");
    // One change enabled the account and replaced the password. The old password must fail now
    // even though the account is active again.
    EXPECT_EQ(login(server(), "carol", "Carol-pw-1"), "用户名或密码错误");
    EXPECT_EQ(login(server(), "carol", "Carol-pw-2"), "success");

    // "ops" is sent twice. The list further down expects ["admin","ops"]: once each and sorted.
    ASSERT_EQ(msgOf(call("PUT", path + "/roles", R"({"roles":["ops","admin","ops"]})")), "success");
    // Administrators may set their own roles as long as admin stays among them; the refused case
    // above left it out.
    ASSERT_EQ(msgOf(call("PUT", self + "/roles", R"({"roles":["admin"]})")), "success");
    auto list = call("GET", "/api/admin/accounts").at("data").as_array();
    // Without this flag the test would pass when the account is missing from the list, as the
    // comparison in the loop would then not run.
    bool listed = false;
    for (const auto& a : list) {
        if (std::to_string(a.at("id").to_number<std::uint64_t>()) == id) {
            listed = true;
            // Comparing the whole serialized entry also shows that it has no password field.
            EXPECT_EQ(
                boost::json::serialize(a),
                R"({"id":)" + id + R"(,"username":"carol","status":1,"roles":["admin","ops"]})");
        }
    }
    EXPECT_TRUE(listed);

    ASSERT_EQ(msgOf(call("DELETE", path)), "success");
    // Removing an account takes its role rows along, so a later account could not inherit them.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM t_role WHERE account_id = " + id), "0");
    EXPECT_EQ(login(server(), "carol", "Carol-pw-2"), "用户名或密码错误");
    // The common beginning covers the passwords ending in -1 and -2 as well as the refused
    // nine-character one.
    EXPECT_EQ(server().Stderr().find("Carol-pw"), std::string::npos);
}

TEST_F(AdminTest, OnlyTheExactRoleAdminGrantsAdminAndRoleNamesAreChecked) {
    // The roles are written by SQL because the API refuses these spellings. Many MariaDB
    // collations treat 'ADMIN' and 'admin ' as equal to 'admin', so a check left to the database's
    // comparison could grant admin to both accounts. The ids are fixed so that tokens can be
    // signed for them.
    exec(
        "DELETE FROM t_account WHERE id IN (903, 904);"
        "DELETE FROM t_role WHERE account_id IN (903, 904);"
        "INSERT INTO t_account (id, username, password, status) VALUES (903, 'upper', 'x', 1), "
        "(904, 'padded', 'x', 1);"
        "INSERT INTO t_role (name, account_id) VALUES ('ADMIN', 903), ('admin ', 904)");
    for (const auto& [id, name] : {std::pair{903, "upper"}, std::pair{904, "padded"}}) {
        SCOPED_TRACE(name);
        const std::string token = tokenOf(id, name);
        EXPECT_EQ(call("GET", "/api/admin/me", {}, token).at("data").at("admin"), false);
        EXPECT_EQ(msgOf(call("GET", "/api/admin/accounts", {}, token)), "无权限");
    }

    struct Case {
        std::string_view name, body, msg;
    };
    // The last case succeeds and leaves "运维" and "Ops" on account 903; the list at the end of the
    // test expects to find both.
    const Case kCases[] = {
        {"blank before", R"({"roles":[" ops"]})", "角色名前后不能有空白"},
        {"blank after", R"({"roles":["admin "]})", "角色名前后不能有空白"},
        {"admin in capitals", R"({"roles":["ADMIN"]})", "角色名admin只能写作小写的admin"},
        {"admin in mixed case", R"({"roles":["Admin"]})", "角色名admin只能写作小写的admin"},
        {"control character", R"({"roles":["o\u0001ps"]})", "角色名不能含有控制字符"},
        {"NUL", R"({"roles":["ops\u0000"]})", "角色名不能含有控制字符"},
        {"other names stay free", R"({"roles":["运维","Ops"]})", "success"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(msgOf(call("PUT", "/api/admin/accounts/903/roles", c.body)), c.msg);
    }
    EXPECT_EQ(msgOf(call("POST", "/api/admin/accounts",
                         R"({"username":"bell\u0007name","password":"Long-enough-1"})")),
              "username不能含有控制字符");
    EXPECT_EQ(msgOf(call("PUT", "/api/admin/accounts/903", R"({"status":-1})")),
              "status只能是0或1");

    // The names in use, each once, byte for byte.
    exec("INSERT INTO t_role (name, account_id) VALUES ('admin ', 903)");
    // Accounts 903 and 904 now both hold 'admin ' with its trailing blank. The list must show it
    // once, and still keep it apart from 'admin'.
    auto names = call("GET", "/api/admin/roles").at("data").as_array();
    std::vector<std::string> listed;
    for (const auto& n : names) {
        listed.emplace_back(n.as_string());
    }
    for (std::string_view want : {"Ops", "admin", "admin ", "ops", "运维"}) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), want), listed.end()) << want;
    }
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "admin "), 1);
    // Sorting is by bytes: "Ops" comes before "admin" because capitals have lower codes, then
    // "admin " and "ops", and "运维" last because its UTF-8 bytes lie above ASCII.
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
}

TEST_F(AdminTest, WithoutSecretKeyPasswordsAreNotStored) {
    // Uses the same database as the shared server but has no key to seal with.
    ServerProcess keyless(configFor(false));
    exec("DELETE FROM t_machine WHERE name = 'keyless'");
    EXPECT_EQ(msgOf(call(keyless, "POST", "/api/admin/machines", machineBody("keyless", 22, "pw"))),
              "未配置server.secret-key，不能保存密码");
    // The refusal must leave no row behind, not even one without a password.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM t_machine WHERE name = 'keyless'"), "0");
}

// Whether the server refuses token with "token error" within ten seconds (polled).
bool refusedWithinTenSeconds(const std::string& token) {
    // The steady clock is not moved by changes of the system time, so the limit stays ten seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polled because a running server learns of revocations at intervals: the first answers after
    // a change may still accept the token. With a pause of 100 ms this makes at most about a
    // hundred requests.
    while (std::chrono::steady_clock::now() < deadline) {
        if (call("GET", "/api/admin/me", {}, token).at("code") == 501) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST_F(AdminTest, NewPasswordDisablingAndRemovalEndEarlierSessions) {
    exec("DELETE FROM t_account WHERE username LIKE 'dave%'");
    struct Case {
        std::string_view name, method, body;
    };
    const Case kCases[] = {
        {"new password", "PUT", R"({"password":"Dave-pass-02"})"},
        {"disabled", "PUT", R"({"status":0})"},
        {"removed", "DELETE", ""},
    };
    // All three changes first, then the waits: they share the refresher's interval.
    std::vector<std::pair<std::string, std::string>> tokens;  // earlier, later
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The first three letters of the case name make the accounts distinct: dave-new, dave-dis
        // and dave-rem. A new case needs a different beginning.
        const std::string user = "dave-" + std::string(c.name.substr(0, 3));
        std::string id =
            createdId(call("POST", "/api/admin/accounts",
                           R"({"username":")" + user + R"(","password":"Dave-pass-01"})"));
        auto accountId = static_cast<std::uint64_t>(std::stoull(id));
        // One token dated five seconds back and one two seconds ahead, so that they fall on either
        // side of the revocation. The change below has to happen before the later token's issue
        // time, or that token would be refused too.
        tokens.emplace_back(
            tests::support::TestToken(accountId, user, kTokenKey, tests::support::NowSeconds() - 5),
            tests::support::TestToken(accountId, user, kTokenKey,
                                      tests::support::NowSeconds() + 2));
        // The earlier token must work first; otherwise its refusal later would say nothing about
        // the change.
        ASSERT_EQ(call("GET", "/api/admin/me", {}, tokens.back().first).at("code"), 200);
        ASSERT_EQ(msgOf(call(c.method, "/api/admin/accounts/" + id, c.body)), "success");
    }
    // The first wait may take most of a refresh interval. By then the other two changes have
    // usually been picked up as well, so their waits are short.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        SCOPED_TRACE(kCases[i].name);
        EXPECT_TRUE(refusedWithinTenSeconds(tokens[i].first));
        // A token issued after the revocation's second, and other accounts' tokens, still pass;
        // a disabled account's tokens are refused whatever their issuing time.
        EXPECT_EQ(call("GET", "/api/admin/me", {}, tokens[i].second).at("code"),
                  kCases[i].name == "disabled" ? 501 : 200);
    }
    EXPECT_EQ(call("GET", "/api/admin/me", {}, plainToken()).at("code"), 200);
    // At least three, one for each case, and not exactly three: other tests change accounts in the
    // same table.
    EXPECT_GE(std::stoi(cell("SELECT COUNT(*) FROM t_token_revocation")), 3);
}

TEST_F(AdminTest, WithoutTheRevocationTableRevocationIsOffWithOneWarning) {
    // A database of its own, since dropping the table from kDb would switch revocation off for the
    // shared server and its tests.
    constexpr std::string_view kNoTable = "opsconsole_admin_no_revocation";
    SharedMariaDb().CreateDatabase(kNoTable, tests::support::Schema::Load);
    SharedMariaDb().ExecAsRoot(
        "DROP TABLE t_token_revocation; INSERT INTO t_account (id, username, password, status) "
        "VALUES (1, 'boss', 'x', 1); INSERT INTO t_role (name, account_id) VALUES ('admin', 1)",
        kNoTable);
    ServerConfig config = configFor(true);
    // Replaces just the database. The token key stays the same, so the default token of boss works
    // here, provided that account 1 exists in this database with the admin role.
    config.Mysql = SharedMariaDb().MysqlConfig(kNoTable);
    ServerProcess s(config);
    EXPECT_TRUE(s.WaitForStderr("t_token_revocation表不存在"));
    std::string id = createdId(
        call(s, "POST", "/api/admin/accounts", R"({"username":"erin","password":"Erin-pass-01"})"));
    // Disabling the account still succeeds although the revocation has nowhere to be recorded.
    ASSERT_EQ(msgOf(call(s, "PUT", "/api/admin/accounts/" + id, R"({"status":0})")), "success");
    // Several requests give a server that warns per request the chance to repeat itself; the count
    // below would then show it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(call(s, "GET", "/api/admin/me").at("code"), 200);
    }
    std::string err = s.Stderr();
    EXPECT_NE(err.find("[WARNING]"), std::string::npos) << err;
    // The first and the last occurrence are at the same position, so the text is there once. Both
    // would also agree if it were missing, which the wait at the start rules out.
    EXPECT_EQ(err.find("t_token_revocation表不存在"), err.rfind("t_token_revocation表不存在"));
}

// Runs opsconsole-rekey with the keys in its environment; its exit status.
int rekey(const ServerProcess& s, std::string_view oldKey, std::string_view newKey) {
    // The tool is expected in the same directory as the server binary that the tests run.
    const auto tool = std::filesystem::path(OPSCONSOLE_BINARY).parent_path() / "opsconsole-rekey";
    // The assignments in front of the command set the keys for this one process. The tool finds
    // the database through the server's own configuration file, and its output is discarded,
    // leaving the exit status as the result.
    const std::string command = "OPSCONSOLE_OLD_SECRET_KEY=" + std::string(oldKey) +
                                " OPSCONSOLE_NEW_SECRET_KEY=" + std::string(newKey) + " " +
                                tool.string() + " -e " + s.ConfigPath() + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    // -1 when the command could not be started or was ended by a signal, which matches neither the
    // 0 nor the 1 the callers expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(AdminTest, RekeySealsEveryStoredPasswordAgainOrNothing) {
    constexpr std::string_view kNewKey =
        "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    const auto& sshd = SharedSshd();
    exec("DELETE FROM t_machine WHERE name LIKE 'rekey-%'");
    std::string id = createdId(
        call("POST", "/api/admin/machines", machineBody("rekey-1", sshd.Port(), sshd.Password())));
    const std::string before = cell("SELECT password FROM t_machine WHERE id = " + id);

    // A value that opens under neither key stops the tool before anything changes.
    exec(
        "INSERT INTO t_machine (name, password) VALUES ('rekey-bad', "
        "'enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA')");
    // The good row and the bad one are in the same table. Exit status 1 together with the
    // unchanged text below shows that nothing was written, whichever row was looked at first.
    EXPECT_EQ(rekey(server(), kSecretKey, kNewKey), 1);
    EXPECT_EQ(cell("SELECT password FROM t_machine WHERE id = " + id), before);
    // The bad row has to go before the next run, which would stop at it again.
    exec("DELETE FROM t_machine WHERE name = 'rekey-bad'");

    ASSERT_EQ(rekey(server(), kSecretKey, kNewKey), 0);
    const std::string after = cell("SELECT password FROM t_machine WHERE id = " + id);
    EXPECT_NE(after, before);
    EXPECT_TRUE(after.starts_with("enc:v1:"));
    // The running server still has the old key: the row no longer opens for it.
    ASSERT_EQ(
        msgOf(call("PUT", "/api/admin/machines/" + id, machineBody("rekey-1", sshd.Port(), ""))),
        "success");
    // The change just before was accepted without a password although this server cannot open the
    // stored value. It must also have left that value alone, since the tool has to open it with
    // the new key next.
    EXPECT_EQ(run(id, "true"), "获取客户端错误");
    // Back to the server's key.
    ASSERT_EQ(rekey(server(), kNewKey, kSecretKey), 0);
    // A change makes the next run start from the stored row, so the run below depends on what the
    // tool has just written.
    ASSERT_EQ(
        msgOf(call("PUT", "/api/admin/machines/" + id, machineBody("rekey-1", sshd.Port(), ""))),
        "success");
    EXPECT_EQ(run(id, "true"), "success");

    // A value sealed before bindings existed is bound to its row by the tool, even with the
    // same key as old and new: it still opens there, and no longer in another row.
    const std::string legacy =
        devops::models::SecretBox::FromHex(kSecretKey)->Seal(sshd.Password());
    // Stores the password text exactly as given, which lets the test put a sealed value into a row
    // of its choice. Returns the row's id.
    auto insertRow = [&](std::string_view name, const std::string& password) {
        exec("INSERT INTO t_machine (name, ip, username, password, port) VALUES (" + SqlText(name) +
             ", " + SqlText(sshd.Host()) + ", " + SqlText(sshd.User()) + ", " + SqlText(password) +
             ", " + std::to_string(sshd.Port()) + ")");
        return cell("SELECT id FROM t_machine WHERE name = " + SqlText(name));
    };
    const std::string old = insertRow("rekey-legacy", legacy);
    // With the same key on both sides the key is not what changes; the new stored text comes from
    // the binding that is added.
    ASSERT_EQ(rekey(server(), kSecretKey, kSecretKey), 0);
    const std::string bound = cell("SELECT password FROM t_machine WHERE id = " + old);
    EXPECT_NE(bound, legacy);
    EXPECT_EQ(run(old, "true"), "success");
    // The copy has the same address and user as the original, so the row alone makes the
    // difference.
    EXPECT_EQ(run(insertRow("rekey-legacy-copy", bound), "true"), "获取客户端错误");
    // The copied value opens under no key for its row. Left in place it would make a later run of
    // the tool stop with status 1.
    exec("DELETE FROM t_machine WHERE name LIKE 'rekey-legacy%'");
}

// A loopback port that accepts TCP connections and never says anything.
class SilentListener {
  public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // The port stays 0 from the initialisation, which makes the system choose a free one.
        // Binding to loopback keeps the listener unreachable from other machines.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // Runs from left to right and stops at the first failure. getsockname comes last and
        // overwrites addr with the address really bound, which is where the chosen port is read
        // from.
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("cannot listen");
        }
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() { ::close(fd_); }
    // The destructor closes the descriptor, so a copy would close it a second time.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int Port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST_F(AdminTest, ConnectionTestsNameTheCause) {
    const auto& sshd = SharedSshd();
    const auto& db = SharedMariaDb();
    // Nothing calls accept. The system still completes the connection for clients waiting in the
    // backlog, so they connect and then get no answer until their own timeout ends the attempt.
    SilentListener silent;
    // A port with no listener, so that connecting is refused at once, unlike the silent port,
    // where it succeeds.
    const int closedPort = tests::support::FreePort();
    exec(
        "DELETE FROM t_machine WHERE name LIKE 'probe-%'; DELETE FROM t_db WHERE name LIKE "
        "'probe-%'");
    struct Case {
        std::string_view name;
        int port;
        std::string_view password, want;
    };
    // The silent port costs the server's full ten seconds at each probe: twice here, for the test
    // and the host key, and once for databases, so this test takes about half a minute.
    const Case kMachines[] = {
        {"ok", sshd.Port(), sshd.Password(), "success"},
        {"password", sshd.Port(), "wrong-pw", "登录失败: 用户名或密码错误"},
        {"closed port", closedPort, "x", "无法连接: 地址不可达或端口未开放"},
        {"silent port", silent.Port(), "x", "连接超时: 机器在10秒内没有应答"},
    };
    for (const auto& c : kMachines) {
        SCOPED_TRACE(c.name);
        std::string id =
            createdId(call("POST", "/api/admin/machines",
                           machineBody("probe-" + std::string(c.name), c.port, c.password)));
        auto answer = call("POST", "/api/admin/machines/" + id + "/test");
        EXPECT_EQ(msgOf(answer), c.want);
        if (c.want == "success") {
            EXPECT_EQ(boost::json::serialize(answer.at("data")), R"({"ok":true})");
        }
        // Reading the host key fails for the same cause where no connection is made.
        if (c.port != sshd.Port()) {
            // The cases that use the sshd's own port are left out: that host answers, and its key
            // is read before a password matters.
            EXPECT_EQ(msgOf(call("GET", "/api/admin/machines/" + id + "/host-key")), c.want);
        }
    }
    const Case kDbs[] = {
        {"ok", db.Port(), db.Password(), "success"},
        {"password", db.Port(), "wrong-pw", "登录失败: 用户名或密码错误"},
        {"closed port", closedPort, "x", "无法连接: 地址不可达或端口未开放"},
        {"silent port", silent.Port(), "x", "连接超时: 数据库在10秒内没有应答"},
    };
    for (const auto& c : kDbs) {
        SCOPED_TRACE(c.name);
        std::string body = dbBody("probe-" + std::string(c.name), c.password);
        auto o = boost::json::parse(body).as_object();
        // dbBody fills in the port of the shared MariaDB, so the port of the case is put in
        // afterwards.
        o["port"] = c.port;
        std::string id = createdId(call("POST", "/api/admin/dbs", boost::json::serialize(o)));
        EXPECT_EQ(msgOf(call("POST", "/api/admin/dbs/" + id + "/test")), c.want);
    }
    std::string id = createdId(call(
        "POST", "/api/admin/dbs", dbBody("probe-no-schema", db.Password(), "opsconsole_nothing")));
    // Server and login are right here and just the database is missing, which must not be reported
    // as a failed login.
    EXPECT_EQ(msgOf(call("POST", "/api/admin/dbs/" + id + "/test")), "数据库不存在或无权访问");
    EXPECT_EQ(msgOf(call("POST", "/api/admin/machines/" + std::string(kNoSuchId) + "/test")),
              "记录不存在");
    EXPECT_EQ(server().Stderr().find("wrong-pw"), std::string::npos);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What `ssh-keygen -F host -f file` prints, or "" when it finds nothing.
std::string keygenFind(const std::string& host, const std::string& file) {
    std::string out;
    FILE* p = ::popen(("ssh-keygen -F '" + host + "' -f '" + file + "' 2>&1").c_str(), "r");
    char buffer[512];
    while (p != nullptr && std::fgets(buffer, sizeof buffer, p) != nullptr) {
        out += buffer;
    }
    // pclose waits for the command and gives its status, so it comes after the output has been
    // read. ssh-keygen ends with a nonzero status when the host is not in the file, and its output
    // is then replaced by "".
    int status = p != nullptr ? ::pclose(p) : -1;
    return status == 0 ? out : std::string();
}

// The key part ("type base64") of a known-hosts line.
std::string keyOf(const std::string& line) { return line.substr(line.find(' ') + 1); }

TEST_F(AdminTest, HostKeysAreTrustedOnlyAfterApprovalOfTheirFingerprint) {
    const auto& sshd = SharedSshd();
    const std::string dir = tests::support::MakeTempDir("opsconsole-hostkeys");
    const std::string file = dir + "/known_hosts";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // server starts. The comment and the unrelated host are there to show that approvals leave
    // other lines alone.
    std::ofstream(file) << "# kept\nother.example " << keyOf(sshd.OtherKeyLine()) << "\n";
    // A server of its own, because the shared one is configured with a file that already has the
    // sshd's key.
    ServerProcess s(configFor(true, file));
    // The first field of the known-hosts line, in the form OpenSSH uses for this host, which is
    // what ssh-keygen -F has to be asked for.
    const std::string hostName = sshd.KnownHostsLine().substr(0, sshd.KnownHostsLine().find(' '));
    exec("DELETE FROM t_machine WHERE name = 'keyed'");
    std::string id = createdId(
        call(s, "POST", "/api/admin/machines", machineBody("keyed", sshd.Port(), sshd.Password())));
    const std::string path = "/api/admin/machines/" + id;
    // Like run(), but against this test's server.
    auto runOn = [&] { return msgOf(call(s, "GET", "/api/machines/" + id + "/run?cmd=true")); };

    // The fingerprint is the one OpenSSH prints for the host's key.
    const std::string pub = dir + "/host.pub";
    // ssh-keygen -l reads a public key file, which has "type base64" without a host name in front.
    std::ofstream(pub) << keyOf(sshd.KnownHostsLine()) << "\n";
    std::string printed;
    FILE* p = ::popen(("ssh-keygen -lf '" + pub + "'").c_str(), "r");
    char buffer[512];
    while (p != nullptr && std::fgets(buffer, sizeof buffer, p) != nullptr) {
        printed += buffer;
    }
    ::pclose(p);
    auto key = call(s, "GET", path + "/host-key").at("data").as_object();
    const std::string fingerprint(key.at("fingerprint").as_string());
    EXPECT_EQ(key.at("type").as_string(), "ssh-ed25519");
    EXPECT_EQ(key.at("known").as_string(), "none");
    // The blanks on both sides make sure that the whole fingerprint matches and not just part of a
    // longer one.
    EXPECT_NE(printed.find(" " + fingerprint + " "), std::string::npos) << printed;

    EXPECT_EQ(msgOf(call(s, "POST", path + "/test")), "主机密钥未知: 请先查看并确认主机密钥");
    EXPECT_EQ(runOn(), "获取客户端错误");
    // Approval names the fingerprint the person saw. When the host presents a key with another
    // one, the request is refused, and the lookup below shows that the file gained no entry.
    EXPECT_EQ(msgOf(call(s, "POST", path + "/host-key", R"({"fingerprint":"SHA256:AAAA"})")),
              "主机密钥指纹不一致: 机器现在出示的密钥不是所确认的密钥");
    EXPECT_EQ(keygenFind(hostName, file), "");

    const std::string approve = R"({"fingerprint":")" + fingerprint + R"("})";
    ASSERT_EQ(msgOf(call(s, "POST", path + "/host-key", approve)), "success");
    // "same" after the approval, where it was "none" before: the running server sees the new entry
    // without a restart.
    EXPECT_EQ(call(s, "GET", path + "/host-key").at("data").at("known").as_string(), "same");
    EXPECT_EQ(msgOf(call(s, "POST", path + "/test")), "success");
    EXPECT_EQ(runOn(), "success");
    // OpenSSH's own tool finds the entry, so the server writes it in a form that other programs
    // can read.
    EXPECT_NE(keygenFind(hostName, file).find(keyOf(sshd.KnownHostsLine())), std::string::npos);

    // Another key for the host, hashed as `ssh-keygen -H` writes it: the host changed.
    std::ofstream(file) << "# kept\nother.example " << keyOf(sshd.OtherKeyLine()) << "\n"
                        << sshd.OtherKeyLine() << "\n";
    // After hashing, the host name is no longer readable in the file. The server can match it only
    // by hashing the name with the salt of each entry.
    ASSERT_EQ(std::system(("ssh-keygen -q -H -f '" + file + "' >/dev/null 2>&1").c_str()), 0);
    // Nothing about the machine changes here. The request serves to drop the login kept from the
    // successful run, so that the next run has to check the host key again.
    ASSERT_EQ(msgOf(call(s, "PUT", path, machineBody("keyed", sshd.Port(), ""))), "success");
    // "different" and not "none": a hashed entry for this host was recognised, but it holds
    // another key.
    EXPECT_EQ(call(s, "GET", path + "/host-key").at("data").at("known").as_string(), "different");
    EXPECT_EQ(msgOf(call(s, "POST", path + "/test")), "主机密钥已变化: 请核对后重新确认主机密钥");
    EXPECT_EQ(runOn(), "获取客户端错误");

    // The same approval as before, now replacing an entry instead of adding the first. The checks
    // below want the new key present and the old one gone, as a leftover would keep the wrong key
    // accepted.
    ASSERT_EQ(msgOf(call(s, "POST", path + "/host-key", approve)), "success");
    EXPECT_EQ(runOn(), "success");
    std::string found = keygenFind(hostName, file);
    EXPECT_NE(found.find(keyOf(sshd.KnownHostsLine())), std::string::npos) << found;
    EXPECT_EQ(found.find(keyOf(sshd.OtherKeyLine())), std::string::npos) << found;
    // The unrelated entry (hashed now) is still there.
    EXPECT_NE(keygenFind("other.example", file), "");
    // Replacing the entry rewrites the file, and comment lines must come through that too.
    EXPECT_NE(readFile(file).find("# kept\n"), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
