// Databases reached through a machine, through the real server process: the database listens
// on 127.0.0.2 (a forwarder in front of the shared MariaDB), where the machine is, and the
// machine sits behind a jump host. The server reaches the database over a direct-tcpip channel
// of the machine's connection handed to the client library, never with a TCP connection of its
// own and never through a listening socket. A tunnel that dies fails its query naming the
// machine, and the next query opens a new one.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "tests/devops/controllers/process_sockets.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/support/eventually.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/tcp_proxy.h"
#include "tests/support/test_token.h"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using tests::controllers::EndsWith;
using tests::controllers::ProcAddress;
using tests::controllers::SqlText;
using tests::controllers::UrlEscape;
using tests::support::Eventually;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::support::SshServer;

// This schema plays both parts in the tests. The server keeps its own tables in it, and dbBody
// registers it again as the target that is queried through the tunnel.
constexpr std::string_view kDb = "opsconsole_db_tunnel";
// The server is configured with this key and call() signs its tokens with it, so both sides have
// to read the same constant or the requests are not accepted.
constexpr std::string_view kTokenKey = "db-tunnel-test-token-key-5e21";
constexpr std::string_view kSecretKey =
    "7a6b5c4d3e2f10297a6b5c4d3e2f10297a6b5c4d3e2f10297a6b5c4d3e2f1029";
constexpr std::string_view kInside = "127.0.0.2";

// Started on first use and shared by the whole test program. server() calls this inside its own
// initializer, so the sshd is finished first and, as statics are destroyed in reverse, outlives
// the server process.
SshServer& jumpSshd() {
    static std::unique_ptr<SshServer> sshd = [] {
        auto s = std::make_unique<SshServer>();
        s->Start();
        return s;
    }();
    return *sshd;
}

// The machine inside the network, where the database is.
SshServer& insideSshd() {
    static std::unique_ptr<SshServer> sshd = [] {
        tests::support::SshdOptions options;
        options.ListenHost = std::string(kInside);
        auto s = std::make_unique<SshServer>(options);
        s->Start();
        return s;
    }();
    return *sshd;
}

// The database as the machine inside sees it.
tests::support::TcpProxy& insideDb() {
    // Forwards to the shared MariaDB from a port read back with Port(). Tests register that port
    // and never MariaDB's own, so the traffic passes here and is counted by Accepted().
    static tests::support::TcpProxy proxy(SharedMariaDb().Port(), kInside.data());
    return proxy;
}

// The one server process of all the tests, built on the first call. The schema, its rows and the
// known-hosts file have to be in place before the process starts, hence the order of the steps.
ServerProcess& server() {
    static std::unique_ptr<ServerProcess> process = [] {
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        // Account 1 named boss is the identity call() puts in its token, and the admin role is for
        // the /api/admin routes. Nobody logs in with the password, since the token is signed
        // directly.
        SharedMariaDb().ExecAsRoot(
            "INSERT INTO t_account (id, username, password, status) VALUES (1, 'boss', 'x', 1); "
            "INSERT INTO t_role (name, account_id) VALUES ('admin', 1)",
            kDb);
        // Both hops are verified by host key, so the file needs one line for the jump host and one
        // for the machine inside.
        const std::string knownHosts =
            jumpSshd().WriteFile("known_hosts_db_tunnel", jumpSshd().KnownHostsLine() + "\n" +
                                                              insideSshd().KnownHostsLine() + "\n");
        ServerConfig config;
        config.Mysql = SharedMariaDb().MysqlConfig(kDb);
        config.TokenKey = std::string(kTokenKey);
        // The failure cache is set to zero because the kill test queries again right after the
        // machine went away and expects that query to succeed.
        config.ExtraServerYaml = "secret-key: " + std::string(kSecretKey) + "\nknown-hosts: \"" +
                                 knownHosts + "\"\nssh-failure-cache: 0s\n";
        return std::make_unique<ServerProcess>(config);
    }();
    return *process;
}

// Sends the request as boss and returns the parsed body. A null body, the default, goes out as an
// empty string rather than the text "null". The HTTP status is not looked at: tests judge by code
// and msg, and a body that is not a JSON object throws and so fails the test.
json::object call(std::string_view method, const std::string& path, const json::value& body = {}) {
    auto answer =
        server().Fetch(method, path, body.is_null() ? "" : json::serialize(body),
                       {{"Authorization", tests::support::TestToken(1, "boss", kTokenKey)},
                        {"Content-Type", "application/json"}});
    return json::parse(answer.Body).as_object();
}

std::string msgOf(const json::object& e) { return json::value_to<std::string>(e.at("msg")); }

// The expectation prints the whole answer first, because the lookups after it throw when a refused
// request carries no data.
std::uint64_t idOf(const json::object& e) {
    EXPECT_EQ(msgOf(e), "success") << json::serialize(e);
    return e.at("data").at("id").to_number<std::uint64_t>();
}

// jump is null for a machine reached directly, or the id of a machine saved earlier that leads to
// this one.
std::uint64_t addMachine(std::string_view name, const SshServer& sshd, json::value jump) {
    return idOf(call("POST", "/api/admin/machines",
                     {{"name", name},
                      {"ip", sshd.Host()},
                      {"port", sshd.Port()},
                      {"username", sshd.User()},
                      {"password", sshd.Password()},
                      {"jumpMachineId", jump}}));
}

// The host is kInside even when machine is null: the forwarder is on the loopback of the same
// host, so the server can also reach it directly. machine is a plain JSON value so that tests can
// send null, unknown ids and wrong types.
json::object dbBody(std::string_view name, int port, json::value machine) {
    return {{"name", name},
            {"type", "mysql"},
            {"host", kInside},
            {"port", port},
            {"network", "tcp"},
            {"username", SharedMariaDb().User()},
            {"password", SharedMariaDb().Password()},
            {"database", kDb},
            {"sshMachineId", machine}};
}

// Returns the whole answer as text for exact comparison. This works because Boost.JSON objects
// keep their keys in the order they were parsed.
std::string select(std::uint64_t db, std::string_view sql) {
    return json::serialize(
        call("GET", "/api/dbs/" + std::to_string(db) + "/select?selectSql=" + UrlEscape(sql)));
}

// The machines of one test: a jump host, and the machine inside behind it.
std::uint64_t insideMachine(std::string_view prefix) {
    // The jump host is saved first because its id goes into the second request. The prefix keeps
    // the names of different tests apart, and error messages are checked against it, as with
    // "kill-inside".
    const auto jump = addMachine(std::string(prefix) + "-jump", jumpSshd(), nullptr);
    return addMachine(std::string(prefix) + "-inside", insideSshd(), jump);
}

class DbTunnelTest : public testing::Test {
  protected:
    // The skip has to come before server(), which starts both sshds while building its known-hosts
    // file.
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
        server();
    }
};

TEST_F(DbTunnelTest, QueriesRunThroughTheMachineBehindItsJumpHost) {
    const auto machine = insideMachine("q");
    const auto db =
        idOf(call("POST", "/api/admin/dbs", dbBody("inside", insideDb().Port(), machine)));
    EXPECT_EQ(call("GET", "/api/admin/dbs/" + std::to_string(db))
                  .at("data")
                  .at("sshMachineId")
                  .to_number<std::uint64_t>(),
              machine);

    // The forwarder is shared by all the tests, so its counter may already be above zero and only
    // growth counts.
    const int acceptedBefore = insideDb().Accepted();
    // The sum is 100000 * 100001 / 2 = 5000050000. Numbers arrive as JSON strings.
    EXPECT_EQ(select(db, "SELECT COUNT(*) AS n, SUM(seq) AS s FROM seq_1_to_100000"),
              R"({"code":200,"msg":"success","data":[{"n":"100000","s":"5000050000"}]})");
    // Runs as the console's read-only session, within the statement limit, as directly.
    EXPECT_EQ(select(db, "SELECT @@session.tx_read_only AS ro"),
              R"({"code":200,"msg":"success","data":[{"ro":"1"}]})");
    EXPECT_GT(insideDb().Accepted(), acceptedBefore) << "the query reached the database inside";
    // Far more than the channel's window and the tunnel's buffer, arriving whole and in order.
    const auto large = call("GET", "/api/dbs/" + std::to_string(db) + "/select?selectSql=" +
                                       UrlEscape("SELECT seq, REPEAT(CHAR(65 + seq % 26), 300) AS "
                                                 "pad FROM seq_1_to_60000"));
    ASSERT_EQ(msgOf(large), "success");
    const auto& rows = large.at("data").as_array();
    ASSERT_EQ(rows.size(), 60000u);
    // The pads alone come to 60000 * 300 = 18,000,000 bytes. The letter changes with each row, so
    // lost or swapped data shows: i = 0 is seq 1 with 'B', and seq 26 is back at 'A'. ASSERT stops
    // at the first bad row instead of reporting thousands.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i].as_object();
        const std::string seq = json::value_to<std::string>(row.at("seq"));
        const std::string pad = json::value_to<std::string>(row.at("pad"));
        ASSERT_EQ(seq, std::to_string(i + 1));
        ASSERT_EQ(pad, std::string(300, static_cast<char>('A' + (i + 1) % 26))) << "row " << seq;
    }
    EXPECT_EQ(msgOf(call("POST", "/api/admin/dbs/" + std::to_string(db) + "/test")), "success");

    const std::string dbAddress = ProcAddress(std::string(kInside), insideDb().Port());
    const std::string insideAddress = ProcAddress(insideSshd().Host(), insideSshd().Port());
    int listening = 0;
    // A connection to the jump host is expected and so not checked; only the two addresses behind
    // it must not appear as a remote end.
    for (const auto& socket : tests::controllers::TcpSocketsOf(server().Pid())) {
        EXPECT_FALSE(EndsWith(socket.remote, dbAddress)) << "the server connected to the database";
        EXPECT_FALSE(EndsWith(socket.remote, insideAddress))
            << "the server connected to the machine inside";
        if (socket.state == tests::controllers::kTcpListen) {
            ++listening;
            EXPECT_EQ(socket.local.substr(socket.local.rfind(':') + 1),
                      ProcAddress("0.0.0.0", server().Port()).substr(9))
                << "a listening socket besides the HTTP port";
        }
    }
    // Also shows that sockets were really read, as an empty list would pass every check in the
    // loop.
    EXPECT_EQ(listening, 1) << "only the HTTP port is listened on";

    // The list's rows keep their keys.
    const auto list = call("GET", "/api/dbs?page=1&pageSize=100");
    for (const auto& row : list.at("data").at("list").as_array()) {
        EXPECT_FALSE(row.as_object().contains("sshMachineId")) << json::serialize(row);
    }
}

TEST_F(DbTunnelTest, TheMachineIsCheckedWhenSavedAndKeptWhileInUse) {
    const auto machine = insideMachine("saved");
    const int port = insideDb().Port();
    struct Case {
        std::string_view what;
        json::value machine;
        std::string expected;
    };
    // Zero is refused like any unknown id; only null means no machine. A value of the wrong type
    // gets a different message from an id that matches nothing.
    const Case cases[] = {
        {"unknown machine", 987654321, "sshMachineId不存在"},
        {"zero", 0, "sshMachineId不存在"},
        {"not a number", "inside", "sshMachineId格式错误"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(msgOf(call("POST", "/api/admin/dbs", dbBody("refused", port, c.machine))),
                  c.expected)
            << c.what;
    }
    const auto db = idOf(call("POST", "/api/admin/dbs", dbBody("kept", port, machine)));
    EXPECT_EQ(msgOf(call("DELETE", "/api/admin/machines/" + std::to_string(machine))),
              "机器正被数据库使用: " + std::to_string(db));

    // Taken away: the database is reached directly, and answers the same.
    EXPECT_EQ(
        msgOf(call("PUT", "/api/admin/dbs/" + std::to_string(db), dbBody("kept", port, nullptr))),
        "success");
    // The key has to be present with a null value, since at() throws when it is missing.
    EXPECT_TRUE(call("GET", "/api/admin/dbs/" + std::to_string(db))
                    .at("data")
                    .at("sshMachineId")
                    .is_null());
    EXPECT_EQ(select(db, "SELECT 1 AS n"), R"({"code":200,"msg":"success","data":[{"n":"1"}]})");
}

TEST_F(DbTunnelTest, TheConnectionTestNamesTheMachineThatCannotReachTheDatabase) {
    const auto machine = insideMachine("test");
    // Nothing listens there: the forwarder's port once it is gone.
    int closedPort = 0;
    {
        // The forwarder picks a port and gives it up at the end of the block, leaving a number
        // that was valid a moment ago. Saving the database still succeeds, so the closed port
        // shows up only in the connection test.
        tests::support::TcpProxy gone(SharedMariaDb().Port(), kInside.data());
        closedPort = gone.Port();
    }
    const auto db = idOf(call("POST", "/api/admin/dbs", dbBody("closed", closedPort, machine)));
    const std::string answer =
        msgOf(call("POST", "/api/admin/dbs/" + std::to_string(db) + "/test"));
    // Only the start is compared; what follows the machine's name is the reason for the failure.
    EXPECT_TRUE(answer.starts_with("经机器连接失败: connect to 127.0.0.2:" +
                                   std::to_string(closedPort) + " through machine test-inside"))
        << answer;
}

TEST_F(DbTunnelTest, ATunnelKilledUnderAQueryFailsNamingTheMachineAndTheNextQueryWorks) {
    const auto machine = insideMachine("kill");
    const auto db =
        idOf(call("POST", "/api/admin/dbs", dbBody("killed", insideDb().Port(), machine)));
    ASSERT_EQ(select(db, "SELECT 1 AS n"), R"({"code":200,"msg":"success","data":[{"n":"1"}]})");

    // select() blocks until the answer, so it runs on its own thread. A future from std::async
    // waits in its destructor, so even a failed ASSERT below leaves the test only after this
    // request has ended.
    auto running = std::async(std::launch::async,
                              [db] { return select(db, "SELECT SLEEP(20) AS tunnel_kill"); });
    // Restarting before the statement runs would test a failed connect instead of a broken query.
    // The polling statement contains the searched text itself, and the user filter keeps it out of
    // the count because it runs as root.
    ASSERT_TRUE(Eventually(
        [] {
            return SharedMariaDb()
                       .QueryAsRoot(
                           "SELECT COUNT(*) FROM information_schema.processlist "
                           "WHERE info LIKE '%SLEEP(20) AS tunnel_kill%' AND user = " +
                           SqlText(SharedMariaDb().User()))
                       .at(0)
                       .at(0)
                       .value() == "1";
        },
        10s));
    // The machine's sshd and its connections go, which carry the tunnel; it comes back at once.
    insideSshd().Restart();
    // Shorter than the 20 seconds of SLEEP, so a prompt answer comes from the broken tunnel and
    // not from the query finishing.
    ASSERT_EQ(running.wait_for(15s), std::future_status::ready) << "the query hangs";
    const std::string answer = running.get();
    EXPECT_TRUE(answer.starts_with(R"({"code":400,"msg":"查询失败: )")) << answer;
    EXPECT_NE(answer.find("machine kill-inside"), std::string::npos) << answer;

    // Nothing is registered again: the stored port and the known-hosts line date from before the
    // restart, so the sshd must return with the same port and key.
    EXPECT_EQ(select(db, "SELECT 2 AS n"), R"({"code":200,"msg":"success","data":[{"n":"2"}]})");
}

}  // namespace
