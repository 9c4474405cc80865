// Access by asset through the real server processes: a real sshd as the machine, a real
// MariaDB as the application database and the registered one, a Beast WebSocket client as the
// browser's terminal. Two instances enforce grants over one database (east and west of UTC);
// a third runs without the setting.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/devops/controllers/request_text.h"
#include "tests/support/eventually.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"
#include "tests/support/ws_client.h"

namespace {

using tests::support::Eventually;
using namespace std::chrono_literals;
using tests::controllers::SqlText;
using tests::controllers::UrlEscape;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::support::SharedSshd;
using tests::support::WsClient;

// Holds the accounts, grants and asset rows. start() points each instance at it, so a grant
// written through one instance is there for the others to read.
constexpr std::string_view kDb = "opsconsole_access";
// The database both t_db rows point at. It is kept apart from kDb, so queries sent through the
// select route run against the small item table.
constexpr std::string_view kTargetDb = "opsconsole_access_target";
// Given to each instance as its token key and used by tokenOf() to sign, so one token works on all
// three instances and no test has to log in.
constexpr std::string_view kTokenKey = "access-test-token-key-7c2e19";
// Expected both as the msg of a refused HTTP call and as the close reason of a refused or revoked
// terminal.
constexpr std::string_view kNoPermission = "无权限";

// Accounts of this file's rows.
enum Account : std::uint64_t {
    kBoss = 1,     // role admin
    kViewer = 2,   // role viewers: view on the group
    kRunner = 3,   // role runners: run on the group
    kTermer = 4,   // own grant: terminal and query on the group
    kExpired = 5,  // own grant of every action, expired
    kNobody = 6,   // no grant
    kLeaver = 7,   // own grant: terminal, removed by a test
    kLate = 8,     // granted by a test
    kBrief = 9,    // granted by a test for a few seconds
    kPager = 10,   // granted seven machines by a test
};
// Group 1 holds machine 1 and database 1; machine 2 and database 2 are in no group.
constexpr std::uint64_t kGroup = 1;
// Must stay equal to the id written out for account 7's row in seed()'s t_asset_grant insert. The
// test that removes the grant builds its DELETE path from it.
constexpr std::uint64_t kLeaverGrant = 5;

// Writes straight to the application database, past the running servers. A test that adds grants
// this way has to poll until an instance answers by them.
void exec(std::string_view sql) { SharedMariaDb().ExecAsRoot(sql, kDb); }

// Runs inside east()'s initialiser, before the first instance starts. The ids are written out
// because the tests refer to them as literals, in paths such as /api/machines/1/top and in
// expected answers such as "via":[3].
void seed() {
    auto& db = SharedMariaDb();
    db.CreateDatabase(kDb, tests::support::Schema::Load);
    db.CreateDatabase(kTargetDb, tests::support::Schema::None);
    // Gives the select route a real table to read; the cases run "select id from item" on it.
    db.ExecAsRoot(
        "CREATE TABLE item (id INT PRIMARY KEY, name VARCHAR(16) COMMENT 'label');"
        "INSERT INTO item VALUES (1, 'a')",
        kTargetDb);
    const auto& sshd = SharedSshd();
    // Becomes "(1, NOW(), 'm1', ...), (2, NOW(), 'm2', ...)". Both rows lead to the same working
    // sshd, so when machine 2 is refused the reason can't be that it is unreachable.
    std::string machines;
    for (int id : {1, 2}) {
        // The std::string around "(" is needed: without it two character pointers would be added,
        // which doesn't compile.
        machines += (machines.empty() ? "" : ", ") + std::string("(") + std::to_string(id) +
                    ", NOW(), 'm" + std::to_string(id) + "', " + SqlText(sshd.Host()) + ", " +
                    SqlText(sshd.User()) + ", " + SqlText(sshd.Password()) + ", " +
                    std::to_string(sshd.Port()) + ")";
    }
    const std::string host = db.Host();
    // Same pattern as the machines: databases 1 and 2 share one server and one schema and differ
    // only in id, name and group membership.
    std::string dbs;
    for (int id : {1, 2}) {
        dbs += (dbs.empty() ? "" : ", ") + std::string("(") + std::to_string(id) + ", NOW(), 'd" +
               std::to_string(id) + "', 'mysql', " + SqlText(host) + ", " +
               std::to_string(db.Port()) + ", 'tcp', " + SqlText(db.User()) + ", " +
               SqlText(db.Password()) + ", " + SqlText(kTargetDb) + ")";
    }
    // Each grant row fills either role or account_id and leaves the other NULL. Grant 4 is written
    // as already past, one minute before the database's UTC clock, so account 5 holds every action
    // and yet may reach nothing. The passwords are placeholders, since no test here logs in.
    exec(
        "INSERT INTO t_account (id, username, password, status) VALUES (1, 'boss', 'x', 1), "
        "(2, 'viewer', 'x', 1), (3, 'runner', 'x', 1), (4, 'termer', 'x', 1), "
        "(5, 'expired', 'x', 1), (6, 'nobody', 'x', 1), (7, 'leaver', 'x', 1), "
        "(8, 'late', 'x', 1), (9, 'brief', 'x', 1), (10, 'pager', 'x', 1);"
        "INSERT INTO t_role (name, account_id) VALUES ('admin', 1), ('viewers', 2), "
        "('runners', 3);"
        "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) VALUES " +
        machines +
        ";"
        "INSERT INTO t_db (id, create_time, name, type, host, port, network, username, "
        "password, `database`) VALUES " +
        dbs +
        ";"
        "INSERT INTO t_asset_group (id, name, description) VALUES (1, 'web', 'web servers');"
        "INSERT INTO t_asset_group_member (group_id, kind, asset_id) VALUES (1, 'machine', 1), "
        "(1, 'db', 1);"
        "INSERT INTO t_asset_grant (id, group_id, role, account_id, actions, expires_at) VALUES "
        "(1, 1, 'viewers', NULL, 'view', NULL), (2, 1, 'runners', NULL, 'run', NULL), "
        "(3, 1, NULL, 4, 'terminal,query', NULL), "
        "(4, 1, NULL, 5, 'view,run,terminal,files,query', UTC_TIMESTAMP() - INTERVAL 1 MINUTE), "
        "(5, 1, NULL, 7, 'terminal', NULL)");
}

// An empty mode leaves the asset-access line out of the configuration altogether, which is what
// open() needs. The zone goes in as TZ, so it applies to that server process and not to the test.
std::unique_ptr<ServerProcess> start(std::string_view mode, std::string_view zone) {
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kDb);
    config.TokenKey = std::string(kTokenKey);
    // Each added YAML line ends in a newline, so the asset-access line appended below starts a
    // line of its own.
    config.ExtraServerYaml = "known-hosts: \"" + SharedSshd().KnownHostsPath() + "\"\n";
    if (!mode.empty()) {
        config.ExtraServerYaml += "asset-access: " + std::string(mode) + "\n";
    }
    config.Environment = {"TZ=" + std::string(zone)};
    return std::make_unique<ServerProcess>(config);
}

// Two instances enforcing grants over one database, east and west of UTC.
ServerProcess& east() {
    // A function-local static, so the seeding and the start happen once, on the first call, and
    // the process is then shared by the tests. Changes a test makes to the rows therefore stay
    // visible to the tests after it.
    static std::unique_ptr<ServerProcess> process = [] {
        seed();
        return start("grants", "Asia/Shanghai");
    }();
    return *process;
}
ServerProcess& west() {
    static std::unique_ptr<ServerProcess> process = [] {
        // Called for its side effect: the rows must exist before this instance starts, whichever
        // accessor a test happens to use first.
        east();
        return start("grants", "America/New_York");
    }();
    return *process;
}
// An instance without the setting: every account reaches everything. In the east instance's
// zone, so that their answers compare byte for byte.
ServerProcess& open() {
    static std::unique_ptr<ServerProcess> process = [] {
        // Makes sure the database is seeded, as in west().
        east();
        return start("", "Asia/Shanghai");
    }();
    return *process;
}

// The name is made up from the id: account 6 gets "user6" while its row says 'nobody'. What a test
// expects an account to reach therefore hangs on the id alone.
std::string tokenOf(std::uint64_t id) {
    return tests::support::TestToken(id, "user" + std::to_string(id), kTokenKey);
}

// Looks only at the body, not at the HTTP status. A body that isn't a JSON object throws, which
// gtest reports as a failure of the running test.
boost::json::object call(const ServerProcess& s, std::uint64_t account, std::string_view method,
                         const std::string& path, std::string_view body = {}) {
    auto answer = s.Fetch(method, path, body, {{"Authorization", tokenOf(account)}});
    return boost::json::parse(answer.Body).as_object();
}

// Throws when msg is missing or isn't a string, so a malformed envelope can't pass for an empty
// message.
std::string msgOf(const boost::json::object& envelope) {
    return std::string(envelope.at("msg").as_string());
}

// Only for answers that carry a list. A refusal has "data":null, on which the lookup of total
// throws instead of yielding 0.
std::int64_t totalOf(const boost::json::object& envelope) {
    return envelope.at("data").at("total").to_number<std::int64_t>();
}

// The token travels in the query string because a browser can't set an Authorization header on a
// WebSocket.
std::string terminalTarget(std::uint64_t account, std::string_view machine = "1") {
    return "/api/machines/" + std::string(machine) + "/terminal?token=" + tokenOf(account);
}

// Serialising through Boost.JSON escapes the control characters, so the carriage return that
// stands for Enter arrives as part of msg.
std::string cmd(std::string_view keys) {
    return boost::json::serialize(boost::json::object{{"type", "cmd"}, {"msg", keys}});
}

// A terminal whose shell answered, or none.
std::unique_ptr<WsClient> openTerminal(const ServerProcess& s, std::uint64_t account) {
    // Upgrading proves little by itself, since a refused account is upgraded too and closed
    // afterwards. Hence the round trip through the shell below.
    auto ws = std::make_unique<WsClient>(s.Port(), terminalTarget(account));
    if (!ws->Upgraded()) {
        return nullptr;
    }
    // A terminal echoes the typed keys, so waiting for text contained in the command would succeed
    // before the shell ran anything. The echo shows "UP_$((20+3))"; only the shell's own output
    // holds "UP_23".
    ws->Send(cmd("echo UP_$((20+3))\r"));
    // The returned text is searched again, so only a real match counts as an answering shell.
    if (ws->ReadUntil("UP_23", 5s).find("UP_23") == std::string::npos) {
        return nullptr;
    }
    return ws;
}

// Shared by the tests below. Without a usable sshd they are skipped, with the reason shown, rather
// than failed.
class AssetAccessTest : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
        // Starting here keeps the seeding and the server start out of the test bodies. It isn't
        // reached after a skip, because GTEST_SKIP returns from SetUp.
        east();
    }
};

// Crosses each account with each route and with the terminal. The admin row expects exactly the 2
// seeded machines, so it relies on running before the paging test further down, which adds more;
// gtest runs the tests of a suite in the order they are defined by default.
TEST_F(AssetAccessTest, EachAccountReachesExactlyWhatItsGrantsGive) {
    struct Route {
        std::string_view name, method;
        std::string path;
        std::string_view body;
    };
    // Commands and SQL contain spaces, so they are escaped before going into the query string.
    const Route kRoutes[] = {
        {"run", "GET", "/api/machines/1/run?cmd=" + UrlEscape("echo hi"), ""},
        {"top", "GET", "/api/machines/1/top", ""},
        {"sysinfo", "GET", "/api/machines/1/sysinfo", ""},
        {"process", "GET", "/api/machines/1/process?name=sshd", ""},
        {"select", "GET", "/api/dbs/1/select?selectSql=" + UrlEscape("select id from item"), ""},
        {"metadata", "GET", "/api/dbs/1/t-metadata", ""},
        {"hint tables", "GET", "/api/dbs/1/hint-tables", ""},
        {"sql save", "POST", "/api/dbs/1/sql", R"({"type":1,"sql":"select 1"})"},
        {"sql read", "GET", "/api/dbs/1/sql", ""},
    };
    // Per account: machines and databases listed, then per route (order of kRoutes) and the
    // terminal whether it is allowed.
    struct Case {
        std::string_view name;
        std::uint64_t account;
        std::int64_t machines, dbs;
        // Read by the index of kRoutes without a bounds check. A route added there needs a value
        // at the same position in each case.
        std::vector<bool> allowed;
        bool terminal;
    };
    // Holding run, terminal or query brings view along, but only for the kind of asset the action
    // applies to. The runners' grant covers a group with machine 1 and database 1: top, sysinfo
    // and process answer, while 0 databases are listed and the database routes are refused. Query
    // in account 4's grant opens select and both saved-SQL routes, but not run.
    const Case kCases[] = {
        {"admin", kBoss, 2, 2, {true, true, true, true, true, true, true, true, true}, true},
        {"role with view",
         kViewer,
         1,
         1,
         {false, true, true, true, false, true, true, false, false},
         false},
        {"role with run",
         kRunner,
         1,
         0,
         {true, true, true, true, false, false, false, false, false},
         false},
        {"account grant with terminal and query",
         kTermer,
         1,
         1,
         {false, true, true, true, true, true, true, true, true},
         true},
        {"expired grant",
         kExpired,
         0,
         0,
         {false, false, false, false, false, false, false, false, false},
         false},
        {"no grant",
         kNobody,
         0,
         0,
         {false, false, false, false, false, false, false, false, false},
         false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A page size of 10 is above the 2 seeded machines, so the length of the list must equal
        // the total.
        auto machines = call(east(), c.account, "GET", "/api/machines?pageNum=1&pageSize=10");
        EXPECT_EQ(totalOf(machines), c.machines) << boost::json::serialize(machines);
        EXPECT_EQ(machines.at("data").at("list").as_array().size(),
                  static_cast<std::size_t>(c.machines));
        auto dbs = call(east(), c.account, "GET", "/api/dbs?pageNum=1&pageSize=10");
        EXPECT_EQ(totalOf(dbs), c.dbs) << boost::json::serialize(dbs);
        for (std::size_t r = 0; r < std::size(kRoutes); ++r) {
            SCOPED_TRACE(kRoutes[r].name);
            auto answer =
                call(east(), c.account, kRoutes[r].method, kRoutes[r].path, kRoutes[r].body);
            // Allowed means only that the answer isn't the permission refusal; how the route
            // itself fared isn't judged here. A refusal is compared as a whole body, so nothing
            // more may be in it.
            if (c.allowed[r]) {
                EXPECT_NE(msgOf(answer), kNoPermission);
            } else {
                EXPECT_EQ(boost::json::serialize(answer),
                          R"({"code":400,"msg":"无权限","data":null})");
            }
        }
        // The upgrade succeeds for a refused account as well. The refusal arrives as a close frame
        // with code 1011 and the message as its reason.
        WsClient ws(east().Port(), terminalTarget(c.account));
        ASSERT_TRUE(ws.Upgraded());
        if (c.terminal) {
            ws.Send(cmd("echo UP_$((20+3))\r"));
            EXPECT_NE(ws.ReadUntil("UP_23", 5s).find("UP_23"), std::string::npos);
            ws.Close();
        } else {
            EXPECT_TRUE(ws.WaitClosed(5s));
            EXPECT_EQ(ws.CloseCode(), 1011);
            EXPECT_EQ(ws.CloseReason(), kNoPermission);
        }
    }
}

// An account without grants gets the same words whether the machine exists, the id is malformed or
// a parameter is missing, so the answer doesn't reveal which. The admin, who passes the access
// check, gets the route's own message for the same path.
TEST_F(AssetAccessTest, RefusalComesBeforeTheRoutesOwnChecksAndSaysNothingOfTheAsset) {
    struct Case {
        // An empty adminMsg skips the admin's half of the case.
        std::string_view name, path, adminMsg;
    };
    constexpr Case kCases[] = {
        {"no command", "/api/machines/1/run", "cmd不能为空"},
        {"no such machine", "/api/machines/987654321/top", "获取客户端错误"},
        {"machine id not a number", "/api/machines/abc/top", "machineId错误"},
        {"machine outside the grants", "/api/machines/2/top", ""},
        {"no such database", "/api/dbs/987654321/t-metadata", ""},
        {"no table name", "/api/dbs/1/c-metadata", "tableName不能为空"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(msgOf(call(east(), kNobody, "GET", std::string(c.path))), kNoPermission);
        if (!c.adminMsg.empty()) {
            EXPECT_EQ(msgOf(call(east(), kBoss, "GET", std::string(c.path))), c.adminMsg);
        }
    }
    // Each refusal is in the operation log, also on a route that logs nothing otherwise.
    const std::size_t offset = east().Stderr().size();
    // The offset was taken just before, so log text already written by the loop above can't
    // satisfy the waits. The top route is expected to log the refusal, the run route its own entry
    // for running a command.
    call(east(), kNobody, "GET", "/api/machines/1/top");
    EXPECT_TRUE(east().WaitForStderr("访问资产被拒绝", 5s, offset));
    call(east(), kNobody, "GET", "/api/machines/1/run?cmd=id");
    EXPECT_TRUE(east().WaitForStderr("执行机器命令", 5s, offset));
}

// seq_40_to_44 and seq_40_to_45 are virtual tables of MariaDB's Sequence engine. The second adds a
// member 45 that has no t_machine row, so account 10 has eight members in its group and must see
// seven machines.
TEST_F(AssetAccessTest, ListsArePagedOverTheMachinesTheCallerMayView) {
    // Machines 40-44 and 1, 2 in a group of their own; 45 is a member that no longer exists.
    exec(
        "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) "
        "SELECT seq, NOW(), CONCAT('p', seq), '127.0.0.1', 'u', 'p', 1 FROM seq_40_to_44;"
        "INSERT INTO t_asset_group (id, name) VALUES (40, 'pages');"
        "INSERT INTO t_asset_group_member (group_id, kind, asset_id) SELECT 40, 'machine', seq "
        "FROM seq_40_to_45;"
        "INSERT INTO t_asset_group_member (group_id, kind, asset_id) VALUES (40, 'machine', 1), "
        "(40, 'machine', 2);"
        "INSERT INTO t_asset_grant (group_id, account_id, actions) VALUES (40, 10, 'view')");
    // Packs total and ids into one string, such as "7:44,43,42", so a case checks the count, the
    // selection and the order together.
    auto page = [](std::string_view query) {
        auto answer = call(east(), kPager, "GET", "/api/machines?" + std::string(query));
        std::string ids;
        for (const auto& m : answer.at("data").at("list").as_array()) {
            ids += (ids.empty() ? "" : ",") + std::to_string(m.at("id").to_number<int>());
        }
        return std::to_string(totalOf(answer)) + ":" + ids;
    };
    // The rows were inserted behind the server's back, so the test waits until the new grant shows
    // before it judges single pages.
    ASSERT_TRUE(Eventually([&] { return page("pageNum=1&pageSize=3").starts_with("7:"); }, 5s));
    struct Case {
        std::string_view query, want;
    };
    // The full order is 44,43,42,41,40,2,1, highest id first. Page 3 of size 3 skips six and
    // leaves "1"; page 4 is empty but still reports 7. A page size of 0 or -1 gives the whole list
    // even with pageNum=2, and page 0 answers like page 1.
    constexpr Case kCases[] = {
        {"pageNum=1&pageSize=3", "7:44,43,42"}, {"pageNum=3&pageSize=3", "7:1"},
        {"pageNum=4&pageSize=3", "7:"},         {"pageNum=1&pageSize=0", "7:44,43,42,41,40,2,1"},
        {"pageNum=0&pageSize=3", "7:44,43,42"}, {"pageNum=2&pageSize=-1", "7:44,43,42,41,40,2,1"},
        {"", "7:44,43,42,41,40,2,1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(page(c.query), c.want);
    }
}

// A job is accepted or refused as a whole: with machines [1,2] the runner is refused although
// machine 1 alone would be fine. Naming group 1 works because its only machine is machine 1. The
// command "true" does nothing, so accepted jobs leave no trace on the sshd.
TEST_F(AssetAccessTest, AJobRunsOnlyOnMachinesTheCallerMayRunCommandsOn) {
    struct Case {
        std::string_view name;
        std::uint64_t account;
        std::string_view body;
        bool allowed;
    };
    constexpr Case kCases[] = {
        {"run on the machine", kRunner, R"({"machines":[1],"command":"true"})", true},
        {"view only", kViewer, R"({"machines":[1],"command":"true"})", false},
        {"one machine outside the grants", kRunner, R"({"machines":[1,2],"command":"true"})",
         false},
        {"through the group", kRunner, R"({"groups":[1],"command":"true"})", true},
        {"no such machine", kRunner, R"({"machines":[987654321],"command":"true"})", false},
        {"admin", kBoss, R"({"machines":[1,2],"command":"true"})", true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string msg = msgOf(call(east(), c.account, "POST", "/api/jobs", c.body));
        if (c.allowed) {
            EXPECT_EQ(msg, "success");
        } else {
            EXPECT_EQ(msg, kNoPermission);
        }
    }
}

TEST_F(AssetAccessTest, WithoutTheSettingEveryAccountReachesEverythingAsBefore) {
    const std::string list = "/api/machines?pageNum=1&pageSize=10";
    // The account with no grants must get here exactly what the admin gets under enforcement, byte
    // for byte.
    EXPECT_EQ(open().Fetch("GET", list, {}, {{"Authorization", tokenOf(kNobody)}}).Body,
              east().Fetch("GET", list, {}, {{"Authorization", tokenOf(kBoss)}}).Body);
    EXPECT_EQ(totalOf(call(open(), kNobody, "GET", "/api/dbs")), 2);
    // Machine 2 is in no group, so under enforcement only the admin would reach it. The next check
    // shows that a missing machine gets the route's own message again instead of a refusal.
    EXPECT_EQ(msgOf(call(open(), kNobody, "GET", "/api/machines/2/top")), "success");
    EXPECT_EQ(msgOf(call(open(), kNobody, "GET", "/api/machines/987654321/top")), "获取客户端错误");
    // Unrestricted access is reported as "all":true with empty lists, not by naming each asset.
    auto access = call(open(), kBoss, "GET", "/api/admin/accounts/6/access");
    EXPECT_EQ(boost::json::serialize(access.at("data")), R"({"all":true,"machines":[],"dbs":[]})");
    auto ws = openTerminal(open(), kNobody);
    EXPECT_NE(ws, nullptr);
}

TEST_F(AssetAccessTest, RemovingTheGrantClosesAnOpenTerminalWithinFiveSeconds) {
    // Open on the instance that does not make the change: it learns of it by reading.
    auto ws = openTerminal(west(), kLeaver);
    // Must be open before the grant goes, otherwise the close below would prove nothing.
    ASSERT_NE(ws, nullptr);
    // A second terminal on the same machine and instance but under another grant. It shows that
    // only the sessions that lost their grant are closed.
    auto other = openTerminal(west(), kTermer);
    ASSERT_NE(other, nullptr);
    // Grant 5 is gone for good afterwards; no other test uses account 7.
    auto removed =
        call(east(), kBoss, "DELETE", "/api/admin/asset-grants/" + std::to_string(kLeaverGrant));
    ASSERT_EQ(msgOf(removed), "success");
    // Timing starts once the deletion has been answered, so the five seconds cover only what the
    // other instance needs to notice.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ws->WaitClosed(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // 1008 is the WebSocket code for a policy violation. A terminal refused at opening ends with
    // 1011 instead, so the two cases can be told apart.
    EXPECT_EQ(ws->CloseCode(), 1008);
    EXPECT_EQ(ws->CloseReason(), kNoPermission);
    EXPECT_FALSE(other->Closed()) << "a terminal whose grant stays is left open";
    // Not being closed isn't enough: the sum makes the shell compute "STILL_2", which shows the
    // session still works.
    other->Send(cmd("echo STILL_$((1+1))\r"));
    EXPECT_NE(other->ReadUntil("STILL_2", 5s).find("STILL_2"), std::string::npos);
}

TEST_F(AssetAccessTest, AGrantMadeOnOneInstanceIsHonouredByAnotherWithinFiveSeconds) {
    // Establishes that west refuses the account first, so the later change can only come from the
    // new grant.
    ASSERT_EQ(msgOf(call(west(), kLate, "GET", "/api/machines/1/top")), kNoPermission);
    auto created = call(east(), kBoss, "POST", "/api/admin/asset-grants",
                        R"({"groupId":1,"accountId":8,"actions":["view"]})");
    ASSERT_EQ(msgOf(created), "success") << boost::json::serialize(created);
    const auto start = std::chrono::steady_clock::now();
    // Any answer other than the refusal ends the wait; the list below then confirms that exactly
    // group 1's one machine became visible.
    EXPECT_TRUE(Eventually(
        [] { return msgOf(call(west(), kLate, "GET", "/api/machines/1/top")) != kNoPermission; },
        5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(totalOf(call(west(), kLate, "GET", "/api/machines")), 1);
}

TEST_F(AssetAccessTest, AGrantEndsAtItsExpiryOnEveryInstance) {
    // Three seconds from now on the database's clock, written with an offset east of UTC.
    auto now = SharedMariaDb().QueryAsRoot(
        "SELECT DATE_FORMAT(CONVERT_TZ(UTC_TIMESTAMP() + INTERVAL 3 SECOND, '+00:00', "
        "'+08:00'), '%Y-%m-%dT%H:%i:%s+08:00')",
        kDb);
    // For example, at 10:00:00 UTC this is 18:00:03+08:00 on the same day. Taking the time from
    // the database avoids depending on the test's own clock or zone.
    const std::string expires = *now[0][0];
    auto created =
        call(east(), kBoss, "POST", "/api/admin/asset-grants",
             R"({"groupId":1,"accountId":9,"actions":["view"],"expiresAt":")" + expires + "\"}");
    ASSERT_EQ(msgOf(created), "success") << boost::json::serialize(created);
    // Read from the other instance, with a page large enough to hold the grants of group 1 that
    // the tests create.
    auto grants = call(west(), kBoss, "GET", "/api/admin/asset-grants?groupId=1&pageSize=100");
    bool listed = false;
    for (const auto& g : grants.at("data").at("list").as_array()) {
        // Grants to a role have no account number, so the type is checked before the conversion,
        // which would throw.
        if (g.at("accountId").is_number() && g.at("accountId").to_number<int>() == kBrief) {
            listed = true;
            // The west instance shows the time in its own zone.
            EXPECT_NE(std::string(g.at("expiresAt").as_string()).find("-05:00"), std::string::npos)
                << g;
        }
    }
    EXPECT_TRUE(listed);
    // Both instances must be seen honouring the grant first. Without this, the loop below would
    // pass at once on an instance that never took the grant up.
    for (ServerProcess* s : {&east(), &west()}) {
        EXPECT_TRUE(Eventually(
            [s] { return msgOf(call(*s, kBrief, "GET", "/api/machines/1/top")) != kNoPermission; },
            5s));
    }
    // The 8 seconds cover the 3 until expiry plus 5 more for an instance to notice.
    for (ServerProcess* s : {&east(), &west()}) {
        EXPECT_TRUE(Eventually(
            [s] { return msgOf(call(*s, kBrief, "GET", "/api/machines/1/top")) == kNoPermission; },
            8s));
    }
}

TEST_F(AssetAccessTest, ManagementRefusesWhatCannotBeGranted) {
    struct Case {
        std::string_view name, body, msg;
    };
    // Each body has one thing wrong, so the message shows which check caught it. "fly" stands
    // behind a valid action, so the whole list has to be examined and not just its first entry.
    constexpr Case kCases[] = {
        {"unknown action", R"({"groupId":1,"role":"viewers","actions":["view","fly"]})",
         "未知的操作: fly (可用: view, run, terminal, files, query)"},
        {"no action", R"({"groupId":1,"role":"viewers","actions":[]})", "actions不能为空"},
        {"role and account", R"({"groupId":1,"role":"viewers","accountId":2,"actions":["view"]})",
         "role和accountId必须填写且只能填写其中一个"},
        {"neither", R"({"groupId":1,"actions":["view"]})",
         "role和accountId必须填写且只能填写其中一个"},
        {"unknown group", R"({"groupId":987654,"role":"viewers","actions":["view"]})",
         "资产组不存在"},
        {"unknown account", R"({"groupId":1,"accountId":987654,"actions":["view"]})", "账号不存在"},
        {"role nobody holds", R"({"groupId":1,"role":"ghosts","actions":["view"]})",
         "没有账号拥有角色: ghosts"},
        {"expiry past",
         R"({"groupId":1,"role":"viewers","actions":["view"],"expiresAt":"2001-01-01T00:00:00Z"})",
         "expiresAt必须晚于当前时间"},
        {"expiry not a time",
         R"({"groupId":1,"role":"viewers","actions":["view"],"expiresAt":"tomorrow"})",
         "expiresAt必须是RFC 3339时间, 如2030-01-01T00:00:00Z"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(msgOf(call(east(), kBoss, "POST", "/api/admin/asset-grants", c.body)), c.msg);
    }
    // The message names each missing id and leaves out machine 1, which exists. A refused request
    // must change no members: the next test still expects database 1 in group 1, although the
    // second body here asks for another one.
    EXPECT_EQ(msgOf(call(east(), kBoss, "PUT", "/api/admin/asset-groups/1/members",
                         R"({"machines":[1,987654321,987654322],"dbs":[1]})")),
              "机器不存在: 987654321, 987654322");
    EXPECT_EQ(msgOf(call(east(), kBoss, "PUT", "/api/admin/asset-groups/1/members",
                         R"({"machines":[1],"dbs":[55555]})")),
              "数据库不存在: 55555");
    EXPECT_EQ(msgOf(call(east(), kBoss, "POST", "/api/admin/asset-groups", R"({"name":"web"})")),
              "名称已存在");
    EXPECT_EQ(msgOf(call(east(), kViewer, "GET", "/api/admin/asset-groups")), kNoPermission);
    // Counted from the table rather than written as a number, since other tests add grants to
    // group 1 and remove one, so the figure depends on which have run.
    auto grantCount =
        SharedMariaDb().QueryAsRoot("SELECT COUNT(*) FROM t_asset_grant WHERE group_id = 1", kDb);
    EXPECT_EQ(msgOf(call(east(), kBoss, "DELETE", "/api/admin/asset-groups/1")),
              "该资产组仍有" + *grantCount[0][0] + "条授权，请先删除这些授权");
}

TEST_F(AssetAccessTest, GroupsMembersAndAccessAnswerTheirShapes) {
    auto created = call(east(), kBoss, "POST", "/api/admin/asset-groups",
                        R"({"name":"shapes","description":"for the shapes"})");
    ASSERT_EQ(msgOf(created), "success");
    // The id is assigned on creation, so it is read from the answer and reused in the paths and
    // the expected text below.
    const std::string id = std::to_string(created.at("data").at("id").to_number<std::uint64_t>());
    // Sent as [2,1] and expected back as [1,2]: members are listed in ascending order, not in the
    // order given.
    EXPECT_EQ(msgOf(call(east(), kBoss, "PUT", "/api/admin/asset-groups/" + id + "/members",
                         R"({"machines":[2,1],"dbs":[2]})")),
              "success");
    auto groups = call(east(), kBoss, "GET", "/api/admin/asset-groups?pageSize=100");
    bool found = false;
    // The entry is looked up by id because the seeded groups, and those of other tests, are in the
    // same list.
    for (const auto& g : groups.at("data").at("list").as_array()) {
        if (std::to_string(g.at("id").to_number<std::uint64_t>()) == id) {
            found = true;
            EXPECT_EQ(
                boost::json::serialize(g),
                R"({"id":)" + id +
                    R"(,"name":"shapes","description":"for the shapes","machines":[1,2],"dbs":[2]})");
        }
    }
    EXPECT_TRUE(found);

    // Grant 3 gives "terminal,query" on group 1. It is split by kind: machine 1 gets view and
    // terminal, database 1 gets view and query, with view added to both. "via" names the grant the
    // access comes from.
    auto access = call(east(), kBoss, "GET", "/api/admin/accounts/4/access");
    EXPECT_EQ(boost::json::serialize(access.at("data")),
              R"({"all":false,"machines":[{"id":1,"actions":["view","terminal"],"via":[3]}],)"
              R"("dbs":[{"id":1,"actions":["view","query"],"via":[3]}]})");
    EXPECT_EQ(boost::json::serialize(
                  call(east(), kBoss, "GET", "/api/admin/accounts/1/access").at("data")),
              R"({"all":true,"machines":[],"dbs":[]})");
    // Each account reads its own, as the page does to offer only what it may use.
    EXPECT_EQ(boost::json::serialize(call(east(), kTermer, "GET", "/api/access/me").at("data")),
              boost::json::serialize(access.at("data")));
    // No grants and unrestricted access both have empty lists, so only the "all" flag tells them
    // apart: false here, true on the open instance below.
    EXPECT_EQ(boost::json::serialize(call(east(), kNobody, "GET", "/api/access/me").at("data")),
              R"({"all":false,"machines":[],"dbs":[]})");
    EXPECT_EQ(boost::json::serialize(call(open(), kNobody, "GET", "/api/access/me").at("data")),
              R"({"all":true,"machines":[],"dbs":[]})");

    // Removing a machine takes it out of its groups.
    exec(
        "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) VALUES "
        "(30, NOW(), 'gone', '127.0.0.1', 'u', 'p', 1)");
    ASSERT_EQ(msgOf(call(east(), kBoss, "PUT", "/api/admin/asset-groups/" + id + "/members",
                         R"({"machines":[30],"dbs":[]})")),
              "success");
    // Deleted through the server's route rather than by SQL, since taking the machine out of its
    // groups is part of what this request must bring about.
    ASSERT_EQ(msgOf(call(east(), kBoss, "DELETE", "/api/admin/machines/30")), "success");
    auto left = SharedMariaDb().QueryAsRoot(
        "SELECT COUNT(*) FROM t_asset_group_member WHERE kind = 'machine' AND asset_id = 30", kDb);
    EXPECT_EQ(*left[0][0], "0");
    // Succeeds because no grant names this group, unlike group 1, whose deletion the test above
    // expects to be refused. It also keeps the group from lingering in the shared database.
    EXPECT_EQ(msgOf(call(east(), kBoss, "DELETE", "/api/admin/asset-groups/" + id)), "success");
}

}  // namespace
