// Machines reached through a jump host, through the real server process: the target sshd
// listens on 127.0.0.2, and the server reaches it over a direct-tcpip channel of the jump's
// connection (which it shares between machines), never with a TCP connection of its own and
// never through a listening socket. Chains are checked when saved; a broken jump host fails
// the machines behind it, naming it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/devops/controllers/request_text.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"
#include "tests/support/ws_client.h"

namespace {

namespace json = boost::json;
using tests::controllers::UrlEscape;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::support::SshServer;

constexpr std::string_view kDb = "opsconsole_jump_host";
constexpr std::string_view kTokenKey = "jump-host-test-token-key-71c0";
constexpr std::string_view kSecretKey =
    "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Started at the first call and kept for the whole run, as are the two below. A test that stops a
// hop or changes its key therefore uses an sshd of its own.
SshServer& jumpSshd() {
    static std::unique_ptr<SshServer> sshd = [] {
        auto s = std::make_unique<SshServer>();
        s->Start();
        return s;
    }();
    return *sshd;
}

// Listens where only the jump host is expected to connect from.
SshServer& innerSshd() {
    static std::unique_ptr<SshServer> sshd = [] {
        tests::support::SshdOptions options;
        options.ListenHost = "127.0.0.2";
        auto s = std::make_unique<SshServer>(options);
        s->Start();
        return s;
    }();
    return *sshd;
}

// The last of a chain of two jump hosts (the jump host, then the inner machine).
SshServer& lastSshd() {
    static std::unique_ptr<SshServer> sshd = [] {
        tests::support::SshdOptions options;
        options.ListenHost = "127.0.0.3";
        auto s = std::make_unique<SshServer>(options);
        s->Start();
        return s;
    }();
    return *sshd;
}

ServerProcess& server() {
    static std::unique_ptr<ServerProcess> process = [] {
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        SharedMariaDb().ExecAsRoot(
            "INSERT INTO t_account (id, username, password, status) VALUES (1, 'boss', 'x', 1); "
            "INSERT INTO t_role (name, account_id) VALUES ('admin', 1)",
            kDb);
        // The server's known-hosts file lists all three sshds, so collecting their lines also
        // starts them. This must be done before the process that reads the file.
        const std::string knownHosts = jumpSshd().WriteFile(
            "known_hosts_both", jumpSshd().KnownHostsLine() + "\n" + innerSshd().KnownHostsLine() +
                                    "\n" + lastSshd().KnownHostsLine() + "\n");
        ServerConfig config;
        config.Mysql = SharedMariaDb().MysqlConfig(kDb);
        config.TokenKey = std::string(kTokenKey);
        // The failure cache is set to 0 s because tests connect again right after a failure and
        // expect a fresh attempt.
        config.ExtraServerYaml = "secret-key: " + std::string(kSecretKey) + "\nknown-hosts: \"" +
                                 knownHosts + "\"\nssh-failure-cache: 0s\n";
        return std::make_unique<ServerProcess>(config);
    }();
    return *process;
}

// The same database with host keys approved into t_host_key, and a known-hosts file that
// lists none.
ServerProcess& databaseKeysServer() {
    static std::unique_ptr<ServerProcess> process = [] {
        // Called for its effect: it makes the database and the admin account that this second
        // process also uses.
        server();
        ServerConfig config;
        config.Mysql = SharedMariaDb().MysqlConfig(kDb);
        config.TokenKey = std::string(kTokenKey);
        config.ExtraServerYaml = "secret-key: " + std::string(kSecretKey) + "\nknown-hosts: \"" +
                                 jumpSshd().WriteFile("known_hosts_none", "") +
                                 "\"\nhost-keys: database\nssh-failure-cache: 0s\n";
        return std::make_unique<ServerProcess>(config);
    }();
    return *process;
}

// A null value, the default, sends an empty body rather than the text "null". Each call is made as
// account 1, the admin.
json::object callOn(ServerProcess& process, std::string_view method, const std::string& path,
                    const json::value& body = {}) {
    auto answer = process.Fetch(method, path, body.is_null() ? "" : json::serialize(body),
                                {{"Authorization", tests::support::TestToken(1, "boss", kTokenKey)},
                                 {"Content-Type", "application/json"}});
    return json::parse(answer.Body).as_object();
}

json::object call(std::string_view method, const std::string& path, const json::value& body = {}) {
    return callOn(server(), method, path, body);
}

std::string msgOf(const json::object& e) { return json::value_to<std::string>(e.at("msg")); }

// For calls that must succeed. A refusal is reported with the whole answer before the id is looked
// for.
std::uint64_t idOf(const json::object& e) {
    EXPECT_EQ(msgOf(e), "success") << json::serialize(e);
    return e.at("data").at("id").to_number<std::uint64_t>();
}

// The jump host is a JSON value and not a number, so a test can pass null for none, an id, or
// something of the wrong type.
json::object machineBody(std::string_view name, const SshServer& sshd, json::value jump) {
    return {{"name", name},
            {"ip", sshd.Host()},
            {"port", sshd.Port()},
            {"username", sshd.User()},
            {"password", sshd.Password()},
            {"jumpMachineId", jump}};
}

// Saved through the API, not by SQL, so each machine passes the server's own check of its chain.
std::uint64_t addMachine(std::string_view name, const SshServer& sshd, json::value jump) {
    return idOf(call("POST", "/api/admin/machines", machineBody(name, sshd, jump)));
}

// The whole answer as text, so that one comparison covers code, message and data.
std::string run(std::uint64_t machine, std::string_view cmd) {
    return json::serialize(
        call("GET", "/api/machines/" + std::to_string(machine) + "/run?cmd=" + UrlEscape(cmd)));
}

// The socket inodes the server process holds.
std::set<std::string> socketInodes(pid_t pid) {
    // A socket's entry in the fd directory links to a text such as "socket:[12345]". The prefix is
    // 8 characters and the closing bracket one more, so of these 14 characters substr(8, 5) leaves
    // "12345".
    std::set<std::string> inodes;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // A descriptor may be closed between the listing and the reading of its link. Such an
        // entry is passed over instead of throwing.
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    return inodes;
}

struct TcpSocket {
    std::string local, remote;  // "0100007F:1F90" as /proc/net/tcp writes them
    int state;
};

// The server's TCP sockets, IPv4 and IPv6.
std::vector<TcpSocket> serverTcpSockets() {
    // The tables list sockets of every process in the network namespace, so the inode is what
    // picks out the server's own.
    const auto inodes = socketInodes(server().Pid());
    std::vector<TcpSocket> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // Drops the heading line of the table.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            // The inode is the tenth field when split at spaces: the two queue sizes are joined by
            // a colon and so read as one field, as are the timer's two parts.
            std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >>
                timeout >> inode;
            if (inodes.count(inode) != 0) {
                // The state is written in hex, so "0A" becomes 10, which is kListen.
                sockets.push_back({local, remote, std::stoi(state, nullptr, 16)});
            }
        }
    }
    return sockets;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string procAddress(const std::string& ip, int port) {
    unsigned a, b, c, d;
    std::sscanf(ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    char text[32];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X:%04X", d, c, b, a, port);
    return text;
}

// TCP state numbers as Linux writes them in /proc/net/tcp.
constexpr int kEstablished = 1;
constexpr int kListen = 10;

class JumpHostTest : public testing::Test {
  protected:
    void SetUp() override {
        // Comes before server(), which would start the sshds for their host keys.
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
        server();
    }
};

TEST_F(JumpHostTest, CommandsRunThroughTheJumpHostsSharedConnection) {
    // Two machine rows lead to the same inner sshd through one jump host, so any sharing of the
    // jump's connection shows in the socket count below.
    const auto jump = addMachine("jump", jumpSshd(), nullptr);
    const auto inner = addMachine("inner", innerSshd(), jump);
    const auto innerToo = addMachine("inner-too", innerSshd(), jump);

    auto row = call("GET", "/api/admin/machines/" + std::to_string(inner));
    EXPECT_EQ(row.at("data").at("jumpMachineId").to_number<std::uint64_t>(), jump);
    EXPECT_TRUE(call("GET", "/api/admin/machines/" + std::to_string(jump))
                    .at("data")
                    .at("jumpMachineId")
                    .is_null());

    // The data holds JSON's escape \n and not a line break, since it is compared with serialized
    // text.
    const std::string ok = R"({"code":200,"msg":"success","data":"through\n"})";
    EXPECT_EQ(run(inner, "echo through"), ok);
    EXPECT_EQ(run(innerToo, "echo through"), ok);
    // The status probes go the same way.
    const auto top = call("GET", "/api/machines/" + std::to_string(inner) + "/top");
    EXPECT_EQ(top.at("code"), 200) << json::serialize(top);
    EXPECT_TRUE(top.at("data").is_object() && top.at("data").as_object().contains("totalTask"))
        << json::serialize(top);
    // Larger than one channel window, both ways through the tunnel.
    EXPECT_EQ(run(inner, "head -c 3000000 /dev/zero | tr '\\0' x | wc -c"),
              R"({"code":200,"msg":"success","data":"3000000\n"})");

    // The socket table is read after the commands have run. The jump's connection must still be
    // open by then, as it is kept for the next command.
    const std::string innerAddress = procAddress(innerSshd().Host(), innerSshd().Port());
    const std::string jumpAddress = procAddress(jumpSshd().Host(), jumpSshd().Port());
    int toJump = 0;
    int listening = 0;
    for (const auto& socket : serverTcpSockets()) {
        // An IPv6 table writes an IPv4 peer mapped, ending in the same digits.
        EXPECT_FALSE(endsWith(socket.remote, innerAddress))
            << "the server connected to the inner machine";
        // Only established connections count, so one that is being closed does not spoil the
        // number.
        if (endsWith(socket.remote, jumpAddress) && socket.state == kEstablished) {
            ++toJump;
        }
        // For port 8080 the expected text is "00000000:1F90", and substr(9) leaves "1F90". The
        // local side is cut after its colon, so addresses of either table's length compare by port
        // alone.
        if (socket.state == kListen) {
            ++listening;
            // Only the HTTP port listens.
            EXPECT_EQ(socket.local.substr(socket.local.rfind(':') + 1),
                      procAddress("0.0.0.0", server().Port()).substr(9))
                << "a listening socket besides the HTTP port";
        }
    }
    EXPECT_EQ(listening, 1) << "the HTTP port is listened on";
    // Counted over the whole process: one connection per machine would give 2 here, and one per
    // command still more.
    EXPECT_EQ(toJump, 1) << "the machines behind the jump share its one connection";
    // The connection test goes the same way.
    EXPECT_EQ(msgOf(call("POST", "/api/admin/machines/" + std::to_string(inner) + "/test")),
              "success");
}

TEST_F(JumpHostTest, AChainOfTwoJumpHosts) {
    // The path is jump, then middle, then last, each with an address of its own. The middle
    // machine is both a target behind the first hop and the jump host of the last.
    const auto jump = addMachine("chain2-jump", jumpSshd(), nullptr);
    const auto middle = addMachine("chain2-middle", innerSshd(), jump);
    const auto last = addMachine("chain2-last", lastSshd(), middle);
    EXPECT_EQ(run(last, "echo two hops"), R"({"code":200,"msg":"success","data":"two hops\n"})");
    const std::string lastAddress = procAddress(lastSshd().Host(), lastSshd().Port());
    for (const auto& socket : serverTcpSockets()) {
        EXPECT_FALSE(endsWith(socket.remote, lastAddress))
            << "the server connected to the last machine";
    }
}

TEST_F(JumpHostTest, ChainsAreCheckedWhenSaved) {
    // No connection is made in this test, so all rows can share one sshd; only the links between
    // them matter.
    const auto a = addMachine("chain-a", jumpSshd(), nullptr);
    const auto b = addMachine("chain-b", jumpSshd(), a);
    const auto c = addMachine("chain-c", jumpSshd(), b);
    const auto d = addMachine("chain-d", jumpSshd(), c);  // three jumps: a, b, c
    // A change sends the complete machine with the new jump host, and gives back only the message.
    const auto change = [&](std::uint64_t id, std::string_view name, json::value jump) {
        return msgOf(call("PUT", "/api/admin/machines/" + std::to_string(id),
                          machineBody(name, jumpSshd(), jump)));
    };
    struct Case {
        std::string_view what;
        std::string answer, expected;
    };
    // The requests are sent while this array is being filled, from top to bottom; the loop below
    // only compares. The order matters: putting a behind chain-0 is refused because d would then
    // have four jumps, c, b, a and chain-0. Had d been taken away first, the longest chain would
    // be c's with three, which is allowed.
    const Case cases[] = {
        {"unknown jump host",
         msgOf(call("POST", "/api/admin/machines", machineBody("chain-x", jumpSshd(), 999999))),
         "jumpMachineId不存在"},
        {"a fourth jump host",
         msgOf(call("POST", "/api/admin/machines", machineBody("chain-e", jumpSshd(), d))),
         "跳板机最多3级"},
        {"behind itself", change(a, "chain-a", a), "jumpMachineId不能构成跳板机循环"},
        {"a loop", change(a, "chain-a", c), "jumpMachineId不能构成跳板机循环"},
        {"lengthening the chains behind",
         change(a, "chain-a", addMachine("chain-0", jumpSshd(), nullptr)), "跳板机最多3级"},
        {"not a number", change(b, "chain-b", "a"), "jumpMachineId格式错误"},
        {"taken away", change(d, "chain-d", nullptr), "success"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer, c.expected) << c.what;
    }
    // A jump host in use stays until the machines behind it leave it.
    EXPECT_EQ(msgOf(call("DELETE", "/api/admin/machines/" + std::to_string(b))),
              "机器正被用作跳板机: " + std::to_string(c));
    // The last change of the list was saved, and null is read back as null.
    EXPECT_TRUE(call("GET", "/api/admin/machines/" + std::to_string(d))
                    .at("data")
                    .at("jumpMachineId")
                    .is_null());
    // The refused value "a" must have left the old link in place.
    EXPECT_EQ(call("GET", "/api/admin/machines/" + std::to_string(b))
                  .at("data")
                  .at("jumpMachineId")
                  .to_number<std::uint64_t>(),
              a);
}

TEST_F(JumpHostTest, ABrokenJumpHostFailsTheMachineBehindNamingIt) {
    // Stopping the shared jump host would break the other tests.
    SshServer jumpHost;  // its own, to be stopped
    const auto jump = addMachine("broken-jump", jumpHost, nullptr);
    const auto inner = addMachine("behind-broken", innerSshd(), jump);
    jumpHost.Stop();
    // Only text written after this point is searched, so a message from an earlier failure cannot
    // satisfy the wait.
    const auto offset = server().Stderr().size();
    // The caller gets a general message; the name of the broken hop is looked for in the server's
    // log.
    EXPECT_EQ(run(inner, "true"), R"({"code":400,"msg":"获取客户端错误","data":null})");
    EXPECT_TRUE(server().WaitForStderr(
        "jump host broken-jump unreachable: ", std::chrono::seconds(10), offset))
        << server().Stderr().substr(offset);
    // Taken anew, so the connection test has to log the broken hop itself and cannot pass on the
    // line left by the command.
    const auto testOffset = server().Stderr().size();
    EXPECT_NE(msgOf(call("POST", "/api/admin/machines/" + std::to_string(inner) + "/test")),
              "success");
    EXPECT_TRUE(server().WaitForStderr(
        "jump host broken-jump unreachable: ", std::chrono::seconds(10), testOffset))
        << server().Stderr().substr(testOffset);
}

// Serializing takes care of the quotes and of the \r that stands for Enter, so callers can write
// shell text as it is.
std::string keys(std::string_view text) {
    return json::serialize(json::object{{"type", "cmd"}, {"msg", text}});
}

TEST_F(JumpHostTest, ATerminalRunsOnTheMachineBehindTheJumpHost) {
    const auto jump = addMachine("terminal-jump", jumpSshd(), nullptr);
    const auto inner = addMachine("terminal-inner", innerSshd(), jump);
    tests::support::WsClient ws(
        server().Port(), "/api/machines/" + std::to_string(inner) +
                             "/terminal?token=" + tests::support::TestToken(1, "boss", kTokenKey));
    ASSERT_TRUE(ws.Upgraded()) << ws.Refusal().result_int() << " " << ws.Refusal().body();
    // The shell's own view of its connection: the inner machine's address and port.
    ws.Send(keys("echo \"AT_$((1+1)) $(echo $SSH_CONNECTION | cut -d' ' -f3,4)\"\r"));
    // SSH_CONNECTION holds the client's address and port, then the server's, so fields 3 and 4 are
    // where the shell runs. The echoed keys hold the sum unsolved, so "AT_2" can come only from
    // the output.
    const std::string where =
        "AT_2 " + innerSshd().Host() + " " + std::to_string(innerSshd().Port());
    EXPECT_NE(ws.ReadUntil(where, std::chrono::seconds(10)).find(where), std::string::npos);
    // More than a window of output comes back whole.
    ws.Send(keys("seq 1 60000; echo DONE_$((1+2))\r"));
    // The numbers with their line ends come to about 409,000 bytes. "DONE_3" ends the wait only
    // when the shell prints it, as the echoed command still has the sum in it.
    const std::string output = ws.ReadUntil("DONE_3", std::chrono::seconds(20));
    // The terminal turns each line end into \r\n. Finding the last numbers directly before the
    // mark shows that the tail was neither lost nor reordered.
    EXPECT_NE(output.find("59999\r\n60000\r\nDONE_3"), std::string::npos)
        << output.substr(output.size() > 200 ? output.size() - 200 : 0);
    // Ending the shell must also close the WebSocket, without the client asking for it.
    ws.Send(keys("exit\r"));
    EXPECT_TRUE(ws.WaitClosed(std::chrono::seconds(10)));
}

// The host-key step of the page, for a machine behind two jump hosts: each hop's key is read
// through the hops before it, and a key changed at the middle hop is refused, naming that hop,
// until it is approved again. Stopping the first hop then shows that nothing is read directly.
TEST_F(JumpHostTest, HostKeysAreReadAndApprovedThroughTheChain) {
    struct Mode {
        std::string_view name;
        ServerProcess& process;
    };
    // The same steps for both ways of keeping approved keys, in a file and in the database. The
    // two servers share one database, so their machines lie in the same table.
    const Mode modes[] = {{"file", server()}, {"database", databaseKeysServer()}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.name);
        ServerProcess& p = mode.process;
        // New sshds for each mode, so their keys are unknown to both servers at the start, and the
        // key change and the stop below touch no other test.
        SshServer jump;
        tests::support::SshdOptions options;
        options.ListenHost = "127.0.0.2";
        SshServer middle(options);
        options.ListenHost = "127.0.0.3";
        SshServer last(options);
        // Keeps the names of the two modes apart, and comes back in the messages that name a hop.
        const std::string prefix = "keys-" + std::string(mode.name) + "-";
        const auto add = [&](std::string_view name, const SshServer& sshd, json::value behind) {
            return idOf(callOn(p, "POST", "/api/admin/machines",
                               machineBody(prefix + std::string(name), sshd, behind)));
        };
        // From the first hop to the last, since each row needs the id of the one before it.
        const auto jumpId = add("jump", jump, nullptr);
        const auto middleId = add("middle", middle, jumpId);
        const auto lastId = add("last", last, middleId);
        const auto hostKey = [&](std::uint64_t id) {
            return callOn(p, "GET", "/api/admin/machines/" + std::to_string(id) + "/host-key");
        };
        // Reads the key through the server, compares it with the sshd's own, and approves exactly
        // the fingerprint that was read. What it returns is how the key stood before the approval:
        // "none" when unknown, "different" when another key was on record.
        const auto approve = [&](std::uint64_t id, const SshServer& sshd) {
            const auto key = hostKey(id);
            EXPECT_EQ(msgOf(key), "success") << json::serialize(key);
            // Without a key there is no data to read. The empty string then fails the caller's
            // comparison as well, and the test goes on.
            if (msgOf(key) != "success") {
                return std::string();
            }
            EXPECT_EQ(key.at("data").at("fingerprint"), json::value(sshd.HostKeyFingerprint()));
            // Taken from the answer read before the approval, which would change it.
            const std::string known = json::value_to<std::string>(key.at("data").at("known"));
            EXPECT_EQ(
                msgOf(callOn(p, "POST", "/api/admin/machines/" + std::to_string(id) + "/host-key",
                             {{"fingerprint", key.at("data").at("fingerprint")}})),
                "success");
            return known;
        };
        const auto runOn = [&](std::uint64_t id) {
            return json::serialize(
                callOn(p, "GET",
                       "/api/machines/" + std::to_string(id) + "/run?cmd=" + UrlEscape("echo ok")));
        };
        const auto test = [&](std::uint64_t id) {
            return msgOf(callOn(p, "POST", "/api/admin/machines/" + std::to_string(id) + "/test"));
        };
        const std::string ok = R"({"code":200,"msg":"success","data":"ok\n"})";

        // Each key unknown at first, read through the hops already trusted.
        EXPECT_EQ(approve(jumpId, jump), "none");
        // Only in this order: the middle's key is read over a connection to the jump, whose key
        // had to be approved just before, and the last one's over both.
        EXPECT_EQ(approve(middleId, middle), "none");
        EXPECT_EQ(approve(lastId, last), "none");
        EXPECT_EQ(runOn(lastId), ok);

        // Changes a hop in the middle, so the errors for the last machine must name that hop and
        // not the machine asked for.
        middle.ChangeHostKey();
        // Refused whether or not the connection's end was seen before the command.
        EXPECT_NE(runOn(lastId), ok);
        EXPECT_EQ(test(lastId), "jump host " + prefix +
                                    "middle unreachable: 主机密钥已变化: 请核对后重新确认主机密钥");
        EXPECT_EQ(
            msgOf(hostKey(lastId)),
            "jump host " + prefix + "middle unreachable: 主机密钥已变化: 请核对后重新确认主机密钥");
        // One approval is enough: the last machine's own key did not change, and commands reach it
        // again without a new approval.
        EXPECT_EQ(approve(middleId, middle), "different");
        EXPECT_EQ(runOn(lastId), ok);
        EXPECT_EQ(test(lastId), "success");

        // With the first hop gone, no key behind it can be read, though the test host could
        // reach them directly.
        jump.Stop();
        // The first hop is named even for the last machine, two hops further on, because that is
        // where the path breaks.
        const std::string jumpGone =
            "jump host " + prefix + "jump unreachable: 无法连接: 地址不可达或端口未开放";
        EXPECT_EQ(msgOf(hostKey(middleId)), jumpGone);
        EXPECT_EQ(msgOf(hostKey(lastId)), jumpGone);
        EXPECT_EQ(test(lastId), jumpGone);
        // From the far end back, as a machine still used as a jump host cannot be deleted.
        // Deleting needs no connection, so the stopped hop does not matter.
        for (const auto& id : {lastId, middleId, jumpId}) {
            EXPECT_EQ(msgOf(callOn(p, "DELETE", "/api/admin/machines/" + std::to_string(id))),
                      "success");
        }
    }
}

}  // namespace
