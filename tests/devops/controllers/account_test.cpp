// Login and the account list through the real server process and a real MariaDB.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx/token.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/test_env.h"
#include "tests/support/test_token.h"

namespace {

using tests::support::HttpAnswer;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;

constexpr std::string_view kDb = "opsconsole_accounts";
constexpr std::string_view kTokenKey = "accounts-test-token-key-7f3a9c";
// The one answer for a refused login. It is compared as a whole, so unknown users and wrong
// passwords cannot be told apart by it.
constexpr std::string_view kRefused = R"({"code":400,"msg":"用户名或密码错误","data":null})";

// The token key is fixed here so that the tests can read the server's tokens and sign their own.
ServerConfig configFor(std::string_view database) {
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(database);
    config.TokenKey = std::string(kTokenKey);
    // Date-times are answered in the server's local zone.
    config.Environment = {"TZ=Asia/Shanghai"};
    return config;
}

// One server over its own database, shared by the tests of this file.
ServerProcess& server() {
    // Created on the first call and kept until the test program ends. The database is made before
    // the server process that connects to it starts.
    static std::unique_ptr<ServerProcess> process = [] {
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        return std::make_unique<ServerProcess>(configFor(kDb));
    }();
    return *process;
}

// Takes several statements in one text, separated by semicolons, and runs them on the shared
// server's database.
void exec(std::string_view sql) { SharedMariaDb().ExecAsRoot(sql, kDb); }

struct ToolRun {
    std::string out;
    // The raw wait status from std::system, so an exit code has to be read with WIFEXITED and
    // WEXITSTATUS.
    int status = 0;
};

// Runs the opsconsole-passwd tool with input as its standard input.
ToolRun passwdTool(std::string_view input) {
    // The tool is expected in the same directory as the server's binary.
    const auto tool = std::filesystem::path(OPSCONSOLE_BINARY).parent_path() / "opsconsole-passwd";
    const std::filesystem::path dir = tests::support::MakeTempDir("opsconsole-passwd");
    // The temporary stream is closed at the end of this statement, so the input is completely
    // written before the shell opens the file. Binary mode keeps line ends such as \r\n as given.
    std::ofstream(dir / "in", std::ios::binary) << input;
    ToolRun run;
    run.status = std::system((tool.string() + " <" + (dir / "in").string() + " >" +
                              (dir / "out").string() + " 2>/dev/null")
                                 .c_str());
    std::ifstream in(dir / "out", std::ios::binary);
    run.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    return run;
}

// The hash the tool prints for password, without its line end.
std::string hashOf(std::string_view password) {
    ToolRun run = passwdTool(std::string(password) + "\n");
    // Throws rather than returning a broken hash, which would be stored in a row and show up later
    // as a puzzling refused login.
    if (run.status != 0 || !run.out.ends_with('\n')) {
        throw std::runtime_error("opsconsole-passwd failed: " + run.out);
    }
    run.out.pop_back();
    return run.out;
}

// Built by the JSON library, so quotes and other special characters in a password are escaped.
std::string loginBody(std::string_view username, std::string_view password) {
    return boost::json::serialize(
        boost::json::object{{"username", username}, {"password", password}});
}

// Takes the raw body, not a name and a password, so that tests can also send null, an empty object
// or nothing at all.
HttpAnswer login(std::string_view body) {
    return server().Fetch("POST", "/api/accounts/login", body);
}

// Throws when the body is not JSON or not an object, which fails the calling test.
boost::json::object envelope(const HttpAnswer& answer) {
    return boost::json::parse(answer.Body).as_object();
}

// The token goes into the header as it is, without a scheme word; the server refuses one with
// "Bearer " in front.
HttpAnswer accounts(std::string_view query, std::string_view token) {
    return server().Fetch("GET", "/api/accounts" + std::string(query), {},
                          {{"Authorization", std::string(token)}});
}

// The rows of a list answer, each as its JSON text, sorted (the list has no order of its own).
std::vector<std::string> rowsOf(const boost::json::object& data) {
    std::vector<std::string> rows;
    for (const auto& row : data.at("list").as_array()) {
        rows.push_back(boost::json::serialize(row));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The first line of the log entry whose message begins at pos.
std::string entryHead(const std::string& log, std::size_t pos) {
    // Searches backwards from the message for the line end before it; without one the entry starts
    // the log. In "a\n[INFO] : x" the message begins at 8 and the line end is at 1, so the head is
    // the six characters from 2, "[INFO]".
    std::size_t start = log.rfind('\n', pos);
    return log.substr(start == std::string::npos ? 0 : start + 1,
                      pos - (start == std::string::npos ? 0 : start + 1));
}

// The tests share one server and one database, so the fixture gives each of them empty account and
// role tables.
class AccountsTest : public testing::Test {
  protected:
    void SetUp() override {
        // Must come first: the first call creates the database that the next statement works on.
        server();
        exec("TRUNCATE t_account; TRUNCATE t_role");
    }

    // Logs in and returns the token; fails the test when the login is refused.
    std::string tokenOf(std::string_view username, std::string_view password) {
        HttpAnswer answer = login(loginBody(username, password));
        auto env = envelope(answer);
        // ASSERT_EQ cannot be used in a method that returns a value. A refused login is recorded
        // as a failure, an empty token is returned and the calling test goes on.
        EXPECT_EQ(env.at("code"), 200) << answer.Body;
        if (env.at("code") != 200) {
            return {};
        }
        return std::string(env.at("data").at("token").as_string());
    }
};

TEST_F(AccountsTest, LoginAnswersTokenOrRefusesWithOneMessage) {
    // The tool hashes the first line of its input.
    ToolRun run = passwdTool("h-Secret_1\nsecond line\n");
    // The hash is made from two lines of input. That the account later logs in with the first line
    // alone shows that the second was ignored.
    ASSERT_EQ(run.status, 0);
    ASSERT_TRUE(run.out.starts_with("$y$") && run.out.ends_with('\n')) << run.out;
    const std::string hash = run.out.substr(0, run.out.size() - 1);
    // One row for each kind of stored password: plain text, a hash, NULL and an empty string.
    exec(
        "INSERT INTO t_account (id, username, password, status) VALUES "
        "(1, 'admin', 'admin-Pw1', 1), (2, 'hashed', '" +
        hash + "', 1), (3, 'nopw', NULL, 1), (4, 'blank', '', 1)");

    struct Case {
        std::string_view name;
        std::string body;
        std::string_view wantUser;  // empty: refused
        std::uint64_t wantId = 0;
    };
    // A stored hash is not accepted as the password itself, so a value in hash form is not
    // compared as plain text. Row 4 is refused although the empty password equals the stored one.
    // The user name matches in another letter case, while a plain password must match exactly.
    const Case cases[] = {
        {"plain stored", loginBody("admin", "admin-Pw1"), "admin", 1},
        {"hashed stored", loginBody("hashed", "h-Secret_1"), "hashed", 2},
        {"upper-case keys", R"({"USERNAME":"admin","PASSWORD":"admin-Pw1"})", "admin", 1},
        {"user name in another letter case answers the stored one", loginBody("ADMIN", "admin-Pw1"),
         "admin", 1},
        {"wrong plain password", loginBody("admin", "admin-pw2"), ""},
        {"plain password compared exactly", loginBody("admin", "ADMIN-PW1"), ""},
        {"wrong hashed password", loginBody("hashed", "h-Secret_2"), ""},
        {"the stored hash typed as password", loginBody("hashed", hash), ""},
        {"unknown user", loginBody("nobody", "admin-Pw1"), ""},
        {"NULL stored password", loginBody("nopw", "x"), ""},
        {"no password", R"({"username":"admin"})", ""},
        {"empty object", "{}", ""},
        {"empty password", loginBody("blank", ""), ""},
        {"null body", "null", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpAnswer answer = login(c.body);
        // Refusals also come with HTTP status 200; the outcome is in the code of the body.
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=utf-8");
        if (c.wantUser.empty()) {
            EXPECT_EQ(answer.Body, kRefused);
            continue;
        }
        auto env = envelope(answer);
        ASSERT_EQ(env.at("code"), 200) << answer.Body;
        const auto& data = env.at("data").as_object();
        // The answer has exactly two fields with the token first, so an added field or a changed
        // order fails here.
        ASSERT_EQ(data.size(), 2u);
        EXPECT_EQ(data.begin()->key(), "token");
        EXPECT_EQ(std::string_view(data.at("username").as_string()), c.wantUser);
        // Reads the token with the test's own key and checks the identity inside it. For a login
        // as ADMIN it must be the stored account, id 1 and name admin, not the name as typed.
        auto parsed = base::ctx::ParseToken(data.at("token").as_string(), kTokenKey,
                                            tests::support::NowSeconds());
        ASSERT_FALSE(parsed.has_error());
        EXPECT_EQ(parsed->Account.Id, c.wantId);
        EXPECT_EQ(parsed->Account.Username, c.wantUser);
    }
}

// Several rows may share a user name. The login then takes the lowest id among the rows whose
// password matches, not simply the first row with that name.
TEST_F(AccountsTest, LoginTakesSmallestIdWhosePasswordVerifies) {
    const std::string hash = hashOf("pw-Shared9");
    // The larger twin is inserted first, so taking rows in insertion order would give 7 instead of
    // 5. For 'mixed', rows 12 and 13 both match the password, one as a hash and one as plain text.
    exec(
        "INSERT INTO t_account (id, username, password) VALUES "
        "(7, 'twin', 'pw-Twin'), (5, 'twin', 'pw-Twin'), "
        "(11, 'mixed', 'other-pw'), (12, 'Mixed', '" +
        hash + "'), (13, 'mixed', 'pw-Shared9')");

    auto idOf = [](std::string_view token) {
        auto parsed = base::ctx::ParseToken(token, kTokenKey, tests::support::NowSeconds());
        // An unreadable token becomes 0, an id that no row here has, so the comparison fails
        // instead of reading a missing value.
        return parsed.has_error() ? 0 : parsed->Account.Id;
    };
    EXPECT_EQ(idOf(tokenOf("twin", "pw-Twin")), 5u);
    // Row 11 holds another password; row 12 (a hash, the name in another case) verifies first.
    HttpAnswer answer = login(loginBody("mixed", "pw-Shared9"));
    auto env = envelope(answer);
    ASSERT_EQ(env.at("code"), 200) << answer.Body;
    // The answer carries the name as stored in row 12, not the one that was sent.
    EXPECT_EQ(env.at("data").at("username"), "Mixed");
    EXPECT_EQ(idOf(env.at("data").at("token").as_string()), 12u);
}

// In each input the first line is empty. The case with \r\n shows that the carriage return belongs
// to the line end and is not hashed as a password of one character.
TEST(PasswordToolTest, RefusesEmptyInput) {
    for (std::string_view input : {"", "\n", "\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(input)));
        ToolRun run = passwdTool(input);
        EXPECT_EQ(run.out, "");
        // Tells a regular exit with code 1 from an end by a signal, which the raw status would
        // also show as a value other than zero.
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
    }
}

// An account with two roles is listed twice and one without a role once: 2 rows for admin and 1
// for ops make a total of 3. The total counts rows, not accounts.
TEST_F(AccountsTest, ListShowsOneRowPerRoleWithNullColumns) {
    exec(
        "INSERT INTO t_account (id, create_time, creator_id, creator, username, password) VALUES "
        "(1, '2021-03-01 10:00:00', 1, 'admin', 'admin', 'admin-Pw1'), "
        "(2, NULL, NULL, NULL, 'ops', 'ops-Pw1');"
        "INSERT INTO t_role (name, account_id) VALUES ('dev', 1), ('root', 1)");
    const std::string token = tokenOf("admin", "admin-Pw1");
    // The stored time has no zone. The server runs in Asia/Shanghai, so 10:00:00 is answered
    // unchanged with the offset +08:00.
    const std::string admin =
        R"({"id":1,"username":"admin","createTime":"2021-03-01T10:00:00+08:00","creator":"admin","creatorId":1})";
    const std::string ops =
        R"({"id":2,"username":"ops","createTime":null,"creator":null,"creatorId":null})";

    HttpAnswer all = accounts("", token);
    auto env = envelope(all);
    ASSERT_EQ(env.at("code"), 200) << all.Body;
    EXPECT_EQ(env.at("data").at("total"), 3);
    // The two admin rows are equal, because the role's name is not part of a row.
    EXPECT_EQ(rowsOf(env.at("data").as_object()), (std::vector<std::string>{admin, admin, ops}));

    // Pages of one row each make up the same rows; a page past the end is empty.
    std::vector<std::string> paged;
    // Page numbers start at 1, and the total stays 3 whatever the page size. The pages are
    // gathered and sorted before the comparison, so a row lost or repeated between pages shows up
    // while their order does not matter.
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        auto data = envelope(accounts("?pageNum=" + std::to_string(page) + "&pageSize=1", token))
                        .at("data")
                        .as_object();
        EXPECT_EQ(data.at("total"), 3);
        auto rows = rowsOf(data);
        ASSERT_EQ(rows.size(), 1u);
        paged.push_back(rows[0]);
    }
    std::sort(paged.begin(), paged.end());
    EXPECT_EQ(paged, (std::vector<std::string>{admin, admin, ops}));
    EXPECT_EQ(accounts("?pageNum=4&pageSize=1", token).Body,
              R"({"code":200,"msg":"success","data":{"total":3,"list":[]}})");
}

TEST_F(AccountsTest, ListRefusalsAndEmptyTable) {
    exec("INSERT INTO t_account (id, username, password) VALUES (1, 'admin', 'admin-Pw1')");
    const std::string token = tokenOf("admin", "admin-Pw1");
    // The login needs the account's row, so the table is emptied after the token has been issued.
    // The list still takes that token and answers with no rows.
    exec("TRUNCATE t_account");

    struct Case {
        std::string_view name, query;
        std::string token;
        std::string_view want;
    };
    const Case cases[] = {
        {"empty table", "", token, R"({"code":200,"msg":"success","data":{"total":0,"list":[]}})"},
        {"page number not an integer", "?pageNum=abc", token,
         R"({"code":400,"msg":"query param not int","data":null})"},
        {"no token", "", "", R"({"code":501,"msg":"token error","data":null})"},
        {"token with a scheme word", "", "Bearer " + token,
         R"({"code":501,"msg":"token error","data":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty token stands for a request with no Authorization header, not for a header with
        // an empty value.
        HttpAnswer answer = c.token.empty()
                                ? server().Fetch("GET", "/api/accounts" + std::string(c.query))
                                : accounts(c.query, c.token);
        EXPECT_EQ(answer.Status, 200);
        EXPECT_EQ(answer.Body, c.want);
    }
}

// A body of no bytes is answered with HTTP status 400 and plain text, unlike an empty JSON object,
// which gets the usual refusal with HTTP status 200.
TEST_F(AccountsTest, EmptyLoginBodyAnswersHttp400) {
    // The server's log also holds the output of earlier tests. Its length before the request marks
    // where the search for the new entry begins.
    const std::size_t mark = server().Stderr().size();
    HttpAnswer answer = login("");
    EXPECT_EQ(answer.Status, 400);
    EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(answer.Body, R"({"code":400,"msg":"EOF","data":null})");

    const std::string message = " : 用户登录\n<-e errCode: 400, errMsg: EOF\n";
    // The entry is written by another process and may arrive after the answer, so the test waits
    // for it before it reads the log.
    ASSERT_TRUE(server().WaitForStderr(message, std::chrono::seconds(10), mark))
        << server().Stderr();
    const std::string log = server().Stderr();
    const std::string head = entryHead(log, log.find(message, mark));
    EXPECT_NE(head.find("[ERROR]"), std::string::npos) << head;
    EXPECT_NE(head.find("[POST=/api/accounts/login]"), std::string::npos) << head;
    // Nobody is logged in at this point, so the entry must not name a user.
    EXPECT_EQ(head.find("[uid="), std::string::npos) << head;
}

// Makes one request for each outcome, then checks the entries they leave in the log: who called,
// what came of it, and that no password or key appears.
TEST_F(AccountsTest, OperationLogShowsCallerAndOutcomeButNoPassword) {
    const std::string hash = hashOf("Hash-Pw-5d1e");
    exec(
        "INSERT INTO t_account (id, username, password) VALUES "
        "(41, 'logger', 'Plain-Pw-83b2'), (42, 'logger2', '" +
        hash + "')");
    // Taken after the rows are written and before the first request, so the entries of the
    // requests below lie behind it.
    const std::size_t mark = server().Stderr().size();

    const std::string token = tokenOf("logger", "Plain-Pw-83b2");
    tokenOf("logger2", "Hash-Pw-5d1e");
    EXPECT_EQ(login(loginBody("logger", "Wrong-Pw-c4a7")).Body, kRefused);
    EXPECT_EQ(accounts("?pageNum=1&pageSize=5", token).Status, 200);
    // Sent last because its message is the one waited for below, and no earlier request of this
    // test produces it.
    EXPECT_EQ(server().Fetch("GET", "/api/accounts").Body,
              R"({"code":501,"msg":"token error","data":null})");

    // Entries come in request order; waiting for the last one waits for them all.
    const std::string tokenFailure = " : 获取账号列表\n<-e errCode: 501, errMsg: token error\n";
    ASSERT_TRUE(server().WaitForStderr(tokenFailure, std::chrono::seconds(10), mark))
        << server().Stderr().substr(mark);
    const std::string log = server().Stderr();
    // Cut at the mark, so that a search from the start cannot find an entry of an earlier test.
    const std::string since = log.substr(mark);

    struct Entry {
        std::string_view name;
        std::string message;
        // Parts that must and must not stand in front of the message on the entry's first line.
        std::vector<std::string_view> headHas, headLacks;
    };
    // Messages of successes stop at the arrow because a varying duration follows; those of
    // failures can be given in full. Logins name no user even when they succeed, as the request
    // itself carries no token. The list entry names account 41, taken from its token.
    const Entry entries[] = {
        {"login success", " : 用户登录 ->", {"[INFO]", "[POST=/api/accounts/login]"}, {"[uid="}},
        {"business failure",
         " : 用户登录\n--> \"logger\"\n<-e errCode: 400, errMsg: 用户名或密码错误\n",
         {"[ERROR]", "[POST=/api/accounts/login]"},
         {"[uid=", "[uname="}},
        {"list success",
         " : 获取账号列表 ->",
         {"[INFO]", "[uid=41]", "[uname=logger]", "[GET=/api/accounts]"},
         {}},
        {"token failure", tokenFailure, {"[ERROR]", "[GET=/api/accounts]"}, {"[uid=", "[uname="}},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        std::size_t pos = since.find(e.message);
        ASSERT_NE(pos, std::string::npos) << since;
        const std::string head = entryHead(since, pos);
        for (auto part : e.headHas) {
            EXPECT_NE(head.find(part), std::string::npos) << part << " in " << head;
        }
        for (auto part : e.headLacks) {
            EXPECT_EQ(head.find(part), std::string::npos) << part << " in " << head;
        }
    }
    // A success entry: the duration, then the user name as the logged parameter.
    EXPECT_TRUE(std::regex_search(since, std::regex(" : 用户登录 ->[0-9]+ms\n--> \"logger\"\n")))
        << since;
    EXPECT_TRUE(std::regex_search(since, std::regex(" : 获取账号列表 ->[0-9]+ms\n"))) << since;

    // Covers a password stored as plain text, one stored as a hash, a mistyped one and the key
    // that signs the tokens.
    const std::string_view secrets[] = {"Plain-Pw-83b2", "Hash-Pw-5d1e", "Wrong-Pw-c4a7",
                                        kTokenKey};
    for (std::string_view secret : secrets) {
        // Searches the log from the server's start, not just the part after the mark, so output
        // written at startup is covered too.
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

// A failing statement is a server error, never a wrong password or an empty list.
TEST(AccountsDbFailureTest, LoginAndListAreServerErrorsWhenTablesAreMissing) {
    constexpr std::string_view kNoTables = "opsconsole_accounts_notables";
    constexpr std::string_view kServerError = R"({"code":500,"msg":"server error","data":null})";
    // Without a schema the server still starts, and its statements fail on the missing tables.
    SharedMariaDb().CreateDatabase(kNoTables, tests::support::Schema::None);
    ServerProcess broken(configFor(kNoTables));

    EXPECT_EQ(broken.Fetch("POST", "/api/accounts/login", loginBody("admin", "admin-Pw1")).Body,
              kServerError);
    // Signed by the test itself, since a login cannot succeed without t_account.
    const std::string token = tests::support::TestToken(1, "admin", kTokenKey);
    EXPECT_EQ(broken.Fetch("GET", "/api/accounts", {}, {{"Authorization", token}}).Body,
              kServerError);
    // The client sees just the general message, while the cause goes to the server's own output.
    EXPECT_TRUE(broken.WaitForStderr("t_account' doesn't exist")) << broken.Stderr();
}

}  // namespace

namespace {

// A login reads t_account with t_token_revocation and t_login_failure; without either of the
// two it goes on without what that table gives, and without t_login_failure it says once that
// the login limits are off.
TEST(AccountsDbFailureTest, LoginWorksWithoutAnOptionalTable) {
    struct Case {
        // An empty warning means that no message is looked for.
        std::string_view table, database, warning;
    };
    // Each case drops a table for good, so each has a database and a server of its own.
    const Case cases[] = {
        {"t_token_revocation", "opsconsole_accounts_no_revocation", ""},
        {"t_login_failure", "opsconsole_accounts_no_login_failure", "t_login_failure表不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        SharedMariaDb().CreateDatabase(c.database, tests::support::Schema::Load);
        SharedMariaDb().ExecAsRoot(
            "DROP TABLE " + std::string(c.table) +
                "; INSERT INTO t_account (id, username, password, status) VALUES "
                "(1, 'admin', 'admin-Pw1', 1)",
            c.database);
        ServerConfig config = configFor(c.database);
        // Turns the login limits on, so that t_login_failure is really wanted and its absence has
        // to be reported.
        config.ExtraServerYaml = "login-failures-per-user: 3\nlogin-failures-per-address: 5\n";
        ServerProcess s(config);
        // The second login shows that the missing table does no harm later on, and gives a
        // repeated warning the chance to appear.
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto answer =
                boost::json::parse(
                    s.Fetch("POST", "/api/accounts/login", loginBody("admin", "admin-Pw1")).Body)
                    .as_object();
            EXPECT_EQ(answer.at("code"), 200) << boost::json::serialize(answer);
        }
        // A wrong password still gets the ordinary refusal, not a server error caused by the
        // missing table.
        EXPECT_EQ(s.Fetch("POST", "/api/accounts/login", loginBody("admin", "wrong")).Body,
                  kRefused);
        if (!c.warning.empty()) {
            EXPECT_TRUE(s.WaitForStderr(c.warning)) << s.Stderr();
            const std::string err = s.Stderr();
            // The first and the last place of the text are the same only when it occurs once, so
            // three logins must have led to a single warning.
            EXPECT_EQ(err.find(c.warning), err.rfind(c.warning)) << err;
        }
    }
}

}  // namespace
