// The browser terminal through the real server process: a real sshd as the machine, a real
// MariaDB as the application database and a Beast WebSocket client as the browser.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ctx/token.h"
#include "base/utils/utf8.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/support/eventually.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"
#include "tests/support/ws_client.h"

namespace {

using tests::support::Eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tests::controllers::SqlText;
using tests::support::HttpFetch;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::support::SharedSshd;
using tests::support::SshServer;
using tests::support::WsClient;

// Starts the server on a freshly loaded schema whose two machine rows point at test sshds, then
// types into shells over WebSocket and checks what comes back, what is logged and how each session
// ends. The servers and sshds are function-local statics, so the tests share one server log, one
// cached SSH connection per machine and its limited places for sessions. A test that checks the
// log therefore notes the size of standard error first and searches only from there. Output checks
// use shell arithmetic, so that the terminal's echo of the typed line cannot be mistaken for the
// result.
constexpr std::string_view kDb = "opsconsole_terminal";
// The server is configured with this key and token() signs with it; if the two differed, each
// upgrade would be refused.
constexpr std::string_view kTokenKey = "terminal-test-token-key-5d1f07";
// Compared as a whole body, so the field order and the null data count too.
constexpr std::string_view kTokenRefused = R"({"code":501,"msg":"token error","data":null})";
// Machine ids of this file's rows: the shared sshd, and an sshd of this file that a test
// stops.
constexpr int kMachine = 1;
// BrokenSshConnectionEndsTheSession stops this machine's sshd and nothing here starts it again, so
// no other test should open a terminal on it.
constexpr int kDoomedMachine = 2;
// Sessions one connection carries: the shared sshd's MaxSessions and the server's default.
constexpr int kMaxSessions = 10;
// A small send queue, so that back-pressure shows within seconds at a pty's pace.
constexpr std::string_view kSendQueueLimit = "terminal-send-queue-limit: 1048576\n";

// An sshd of its own, for the test that breaks the SSH connection.
SshServer& doomedSshd() {
    // Built on first use, which is inside server()'s initializer: its port must be known for the
    // machine row, and its host key for the known-hosts file, before the server starts.
    static SshServer server;
    return server;
}

// The id is set explicitly so that tests can build their targets from the constants above. The
// texts go through SqlText, while id and port are plain numbers.
void addMachine(int id, const SshServer& sshd) {
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) VALUES (" +
            std::to_string(id) + ", NOW(), 'terminal', " + SqlText(sshd.Host()) + ", " +
            SqlText(sshd.User()) + ", " + SqlText(sshd.Password()) + ", " +
            std::to_string(sshd.Port()) + ")",
        kDb);
}

// extraServerYaml is appended after the known-hosts line, so it has to consist of whole YAML
// lines.
std::unique_ptr<ServerProcess> startServer(std::string extraServerYaml) {
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kDb);
    config.TokenKey = std::string(kTokenKey);
    // Holds the keys of both sshds, because each server started here reads the same two machine
    // rows.
    std::string knownHosts =
        SharedSshd().WriteFile("terminal_known_hosts", SharedSshd().KnownHostsLine() + "\n" +
                                                           doomedSshd().KnownHostsLine() + "\n");
    config.ExtraServerYaml = "known-hosts: \"" + knownHosts + "\"\n" + extraServerYaml;
    return std::make_unique<ServerProcess>(config);
}

// One server over this file's database, shared by its tests; cors off.
ServerProcess& server() {
    // The initializer runs once, and its order matters: the schema must exist before the rows are
    // inserted, and both must be there when the server starts.
    static std::unique_ptr<ServerProcess> process = [] {
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        addMachine(kMachine, SharedSshd());
        addMachine(kDoomedMachine, doomedSshd());
        return startServer(std::string(kSendQueueLimit));
    }();
    return *process;
}

// A second server over the same database with the CORS switch on.
ServerProcess& corsServer() {
    static std::unique_ptr<ServerProcess> process = [] {
        // Called for its effect only: it creates the database and the machine rows that the second
        // server reads.
        server();
        return startServer("cors: true\n" + std::string(kSendQueueLimit));
    }();
    return *process;
}

// User id 1 and the name admin reappear in the log lines that the opening and closing test expects
// as "user admin (1)".
std::string token() { return tests::support::TestToken(1, "admin", kTokenKey); }

// The machine id is text so that a test can send one that is not a number. The token already opens
// the query string, so further parameters join with "&": a query of "cols=132&rows=43" ends up as
// "?token=...&cols=132&rows=43".
std::string target(std::string_view machineId, std::string_view query = {}) {
    std::string t = "/api/machines/" + std::string(machineId) + "/terminal?token=" + token();
    if (!query.empty()) {
        t += "&" + std::string(query);
    }
    return t;
}

// The serializer escapes control characters, so keys may hold "\r" for Enter or "\x15" and still
// form valid JSON.
std::string cmd(std::string_view keys) {
    return boost::json::serialize(boost::json::object{{"type", "cmd"}, {"msg", keys}});
}

// The sizes are signed so that a test can send 0 or -1.
std::string resize(std::int64_t cols, std::int64_t rows) {
    return boost::json::serialize(
        boost::json::object{{"type", "resize"}, {"cols", cols}, {"rows", rows}});
}

// Runs a shell line and gives what came back until its marker; the marker's text appears
// in the output only (the echoed line holds the arithmetic, not its result).
std::string runLine(WsClient& ws, std::string_view line, std::chrono::milliseconds timeout = 10s) {
    // One counter serves all terminals, so a marker left over from an earlier line can never end
    // the wait for a later one.
    static int counter = 0;
    int n = ++counter;
    // On the first call n is 1: the terminal echoes "MARK_$((1+1000))" and the shell then prints
    // "MARK_1001". The marker follows the line in the same shell, so a line that ends the shell
    // never produces it.
    ws.Send(cmd(std::string(line) + "; echo MARK_$((" + std::to_string(n) + "+1000))\r"));
    std::string marker = "MARK_" + std::to_string(n + 1000);
    std::string out = ws.ReadUntil(marker, timeout);
    // An ASSERT cannot be used in a function that returns a value, so a missing marker is recorded
    // here and the caller still gets the text.
    EXPECT_NE(out.find(marker), std::string::npos) << "no marker; got: " << out;
    // The text includes the echo of the typed line, so callers must look for something that only
    // the output can contain.
    return out;
}

// A terminal whose shell answered within a few seconds, or none.
std::unique_ptr<WsClient> tryOpenTerminal(ServerProcess& s, const std::string& t) {
    // Reports failure by a null result instead of a test failure, so that eventually() can call it
    // again until a place is free.
    auto ws = std::make_unique<WsClient>(s.Port(), t);
    if (!ws->Upgraded()) {
        return nullptr;
    }
    ws->Send(cmd("echo UP_$((20+3))\r"));
    // An upgrade alone proves little, because the server opens the SSH session after it; only
    // output computed by the shell shows that the terminal works.
    if (ws->ReadUntil("UP_23", 3s).find("UP_23") == std::string::npos) {
        return nullptr;
    }
    return ws;
}

// The line of standard error from offset on that holds text ("" when none does).
std::string logLine(std::string_view text, std::size_t offset) {
    // The result of the wait is ignored, since the search below decides. Only the log of server()
    // is read, not that of corsServer().
    server().WaitForStderr(text, 5s, offset);
    std::string log = server().Stderr().substr(offset);
    auto at = log.find(text);
    if (at == std::string::npos) {
        return "";
    }
    // Steps back to the line feed before the match and begins one character after it, or at 0 when
    // the match is on the first line. In "a\nb text\n" the word "text" is at 4, the line feed
    // before it at 1, so the line begins at 2 and "b text" is returned.
    auto begin = log.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    // If the last line has no line feed yet, find gives npos and the count becomes very large;
    // substr then stops at the end of the log.
    return log.substr(begin, log.find('\n', at) - begin);
}

// A terminal of machine kMachine (or another target) whose shell has answered once.
std::unique_ptr<WsClient> openTerminal(ServerProcess& s, const std::string& t) {
    auto ws = std::make_unique<WsClient>(s.Port(), t);
    // A refused upgrade is recorded, but the client is returned all the same, so the caller goes
    // on with a closed one.
    EXPECT_TRUE(ws->Upgraded()) << ws->Refusal().result_int() << " " << ws->Refusal().body();
    if (ws->Upgraded()) {
        // Waits until the shell has run a line. The prompt after the marker may still be on its
        // way, which is why tests that count messages call drain first.
        runLine(*ws, "true");
    }
    return ws;
}

std::unique_ptr<WsClient> openTerminal() {
    return openTerminal(server(), target(std::to_string(kMachine)));
}

// Reads until nothing came for quiet.
void drain(WsClient& ws, std::chrono::milliseconds quiet = 300ms) {
    // Each message restarts the wait, so this ends only after a gap of the full quiet time or when
    // the client has nothing more to give.
    while (ws.Next(quiet)) {
    }
}

// Uses the error_code overloads because entries under /proc can vanish while they are listed. A
// directory that cannot be opened counts as 0, and an error midway keeps the count so far.
std::size_t entriesOf(const fs::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    return n;
}

// Linux keeps one directory entry per thread in task and one per open descriptor in fd.
std::size_t threadsOf(pid_t pid) { return entriesOf("/proc/" + std::to_string(pid) + "/task"); }
std::size_t fdsOf(pid_t pid) { return entriesOf("/proc/" + std::to_string(pid) + "/fd"); }

// Established TCP connections of process pid to a local port.
int connectionsTo(pid_t pid, int port) {
    // The kernel's TCP tables name no process, so the socket inodes of pid are collected first and
    // the table rows are then matched against them.
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        // A descriptor closed since the listing gives an empty path here instead of an exception,
        // and is skipped.
        std::error_code lec;
        std::string link = fs::read_symlink(e.path(), lec).string();
        if (link.starts_with("socket:[")) {
            // Cuts the 8 characters of "socket:[" and the closing bracket: "socket:[12345]" has 14
            // characters, so 5 are taken from position 8.
            inodes.insert(link.substr(8, link.size() - 9));
        }
    }
    char wanted[8];
    // The tables show ports as four upper-case hex digits, so 8080 is looked up as "1F90".
    std::snprintf(wanted, sizeof wanted, "%04X", port);
    int n = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of each table holds the column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
            // Only remote, state and inode are used; the other fields are read to reach the inode
            // in the tenth column.
            fields >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >>
                inode;
            // State 01 is ESTABLISHED. The inode test leaves out sockets of other processes, such
            // as the sshd's own end of the same connection.
            if (state == "01" && remote.ends_with(std::string(":") + wanted) &&
                inodes.count(inode) > 0) {
                ++n;
            }
        }
    }
    return n;
}

class TerminalTest : public testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp returns at once and the test body does not run, so without a usable sshd
        // no server is started.
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
        server();
    }
};

TEST_F(TerminalTest, TypedKeyComesBackAsEcho) {
    auto ws = openTerminal();
    // Without this, a late prompt could be taken for the echo of the key.
    drain(*ws);
    auto sent = std::chrono::steady_clock::now();
    ws->Send(cmd("x"));
    auto echo = ws->Next(1s);
    ASSERT_TRUE(echo);
    EXPECT_NE(echo->find('x'), std::string::npos);
    EXPECT_LT(ws->LastArrival() - sent, 1s);
    ws->Send(cmd("\x15"));  // erases the line again
}

TEST_F(TerminalTest, BurstArrivesInFewMessagesAndIdleShellSendsNothing) {
    auto ws = openTerminal();
    drain(*ws);
    ws->Send(cmd("seq 1 2000; echo DONE_$((40+2))\r"));
    std::string all;
    int messages = 0;
    while (all.find("DONE_42") == std::string::npos) {
        auto m = ws->Next(10s);
        // Stops the test here, because the message is dereferenced on the next line and a silent
        // server would otherwise keep the loop going.
        ASSERT_TRUE(m) << "output stopped after " << all.size() << " bytes";
        all += *m;
        ++messages;
    }
    // The pty turns each line feed into "\r\n". Finding the last two numbers side by side shows
    // that the end of the burst came in order.
    EXPECT_NE(all.find("\r\n1999\r\n2000\r\n"), std::string::npos);
    // The 2000 numbers with their line ends make 10893 bytes, so the server has to gather output
    // into larger messages instead of sending it line by line.
    EXPECT_LE(messages, 5);
    // The prompt follows DONE_42 and must be taken out before the silence is measured.
    drain(*ws);
    EXPECT_FALSE(ws->Next(1s)) << "a message while the shell was idle";
}

// Beast's client, like a browser, drops a connection whose text message is not UTF-8.
TEST_F(TerminalTest, OutputThatIsNotUtf8ArrivesAsValidTextAndTheSessionGoesOn) {
    const std::string fffd = "\xef\xbf\xbd";
    struct Case {
        std::string_view name, line;
        std::string want;
    };
    const Case kCases[] = {
        {"latin-1 byte", R"(printf 'caf\351\n')", "caf" + fffd + "\r\n"},
        {"overlong slash", R"(printf '<\300\257>')", "<" + fffd + fffd + ">"},
        {"surrogate", R"(printf '<\355\240\200>')", "<" + fffd + fffd + fffd + ">"},
        {"cut character, then other output", R"(printf '<\344\270'; sleep 0.2; printf '>')",
         "<" + fffd + fffd + ">"},
        {"a binary", "head -c 300 /bin/ls", "ELF"},
    };
    auto ws = openTerminal();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string out = runLine(*ws, c.line);
        EXPECT_FALSE(ws->Closed()) << "close code " << ws->CloseCode();
        EXPECT_NE(out.find(c.want), std::string::npos) << out;
        EXPECT_EQ(base::utils::ValidUtf8(out), out);
    }
    // A cut character whose end never comes goes out after a short wait, not with the next
    // output.
    ws->Send(cmd(R"(printf 'Q\344\270'; sleep 3; echo LATE_$((5+5)))"
                 "\r"));
    std::string early = ws->ReadUntil("Q" + fffd + fffd, 2500ms);
    EXPECT_NE(early.find("Q" + fffd + fffd), std::string::npos) << early;
    EXPECT_EQ(early.find("LATE_10"), std::string::npos);
    EXPECT_NE(ws->ReadUntil("LATE_10", 10s).find("LATE_10"), std::string::npos);
    EXPECT_FALSE(ws->Closed());
}

TEST_F(TerminalTest, ResizeChangesTheWindowOnlyForPositiveSizes) {
    auto ws = openTerminal();
    struct Case {
        std::string_view name;
        std::int64_t cols, rows;
        std::string_view want;
    };
    // One terminal runs through the cases in order: the two refused sizes expect the result of the
    // case before them. stty prints rows first, so 120 columns by 30 rows reads "30 120".
    constexpr Case kCases[] = {
        {"120x30", 120, 30, "30 120"},
        {"zero cols", 0, 50, "30 120"},
        {"negative rows", 100, -1, "30 120"},
        {"90x25", 90, 25, "25 90"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ws->Send(resize(c.cols, c.rows));
        EXPECT_NE(runLine(*ws, "stty size").find(c.want), std::string::npos);
    }
}

TEST_F(TerminalTest, QueryGivesThePtySizeWithDefaults80By40) {
    struct Case {
        std::string_view name, query, want;
    };
    constexpr Case kCases[] = {
        {"defaults", "", "40 80"},
        {"given", "cols=132&rows=43", "43 132"},
        {"empty values", "cols=&rows=", "40 80"},
    };
    // The size comes from the upgrade request, so each case needs a terminal of its own. An empty
    // value counts like a missing one.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto ws = openTerminal(server(), target(std::to_string(kMachine), c.query));
        EXPECT_NE(runLine(*ws, "stty size").find(c.want), std::string::npos);
    }
}

TEST_F(TerminalTest, UndecodableMessagesAreLoggedAndTheSessionGoesOn) {
    auto ws = openTerminal();
    std::size_t offset = server().Stderr().size();
    ws->Send("not json");
    EXPECT_TRUE(server().WaitForStderr("unmarshal websocket message failed：", 5s, offset));
    // A text cols fails only that field: rows alone does not make a valid resize.
    ws->Send(resize(100, 30));
    // Had rows been applied alone, the final stty would show 33 rows; it must still show the 30 by
    // 100 set just before.
    ws->Send(R"({"type":"resize","cols":"120","rows":33})");
    // The keys differ in case from those that cmd() writes, and the command must still run.
    ws->Send(R"({"TYPE":"cmd","Msg":"echo CASE_$((3*3))\r"})");
    EXPECT_NE(ws->ReadUntil("CASE_9", 5s).find("CASE_9"), std::string::npos);
    EXPECT_NE(runLine(*ws, "stty size").find("30 100"), std::string::npos);
}

TEST_F(TerminalTest, OtherMessageTypesHaveNoEffect) {
    auto ws = openTerminal();
    drain(*ws);
    // Were this typed into the shell, its echo alone would already break the silence expected
    // below.
    ws->Send(R"({"type":"run","msg":"echo NO_$((5*5))\r"})");
    ws->Send(R"({"type":"cmd","msg":""})");
    EXPECT_FALSE(ws->Next(500ms));
}

TEST_F(TerminalTest, PingIsAnsweredWithPong) {
    auto ws = openTerminal();
    EXPECT_TRUE(ws->PingPong(5s));
}

TEST_F(TerminalTest, ExitInTheShellClosesTheWebSocket) {
    auto ws = openTerminal();
    // A shell that ends with a non-zero status still gives the normal close code 1000.
    ws->Send(cmd("exit 3\r"));
    EXPECT_TRUE(ws->WaitClosed(10s));
    EXPECT_EQ(ws->CloseCode(), 1000);
}

TEST_F(TerminalTest, EverythingTheShellPrintedArrivesBeforeTheClose) {
    struct Case {
        std::string_view name, line, last;
    };
    // The flood is 198894 bytes with its line ends, which stays below the 1048576 of the send
    // queue limit, so all of it can wait in the queue while the session closes.
    constexpr Case kCases[] = {
        {"a word", "echo bye-$((6*7)); exit\r", "bye-42"},
        {"a flood", "seq 1 30000; exit\r", "\r\n30000\r\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto ws = openTerminal();
        ws->Send(cmd(c.line));
        std::string all;
        // Next gives nothing both on a close and after 10 s of silence; the Closed check after the
        // loop tells the two apart.
        while (auto m = ws->Next(10s)) {
            all += *m;
        }
        EXPECT_TRUE(ws->Closed());
        EXPECT_NE(all.find(c.last), std::string::npos)
            << all.substr(all.size() - std::min<std::size_t>(all.size(), 200));
    }
}

// The line of standard error from offset on that holds every part ("" when none does).
std::string lineWith(std::size_t offset, const std::vector<std::string>& parts) {
    // Unlike logLine this does not wait, so the caller must first wait for the text it needs.
    std::istringstream log(server().Stderr().substr(offset));
    for (std::string line; std::getline(log, line);) {
        bool all = true;
        for (const auto& part : parts) {
            all = all && line.find(part) != std::string::npos;
        }
        if (all) {
            return line;
        }
    }
    return "";
}

TEST_F(TerminalTest, OpeningAndClosingAreLoggedWithUserMachineAndBytes) {
    const std::size_t offset = server().Stderr().size();
    // A bare client instead of openTerminal, whose own marker line would add to the bytes being
    // counted.
    WsClient ws(server().Port(), target(std::to_string(kMachine)));
    ASSERT_TRUE(ws.Upgraded());
    const std::string line = "echo hi-$((2+3))\r";
    const std::string exit = "exit\r";
    ws.Send(cmd(line));
    // This text is kept, because the logged output count must equal everything received, not only
    // what the later loop reads.
    std::string received = ws.ReadUntil("hi-5", 5s);
    ws.Send(cmd(exit));
    while (auto m = ws.Next(10s)) {
        received += *m;
    }
    ASSERT_TRUE(ws.Closed());
    const std::string who = "user admin (1), machine " + std::to_string(kMachine) +
                            " (127.0.0.1:" + std::to_string(SharedSshd().Port()) +
                            "), client 127.0.0.1:";
    // Sessions of earlier tests may log their close meanwhile: this one is told by its bytes.
    const std::string bytes =
        fmt::format(" s, {} bytes in, {} bytes out", line.size() + exit.size(), received.size());
    // The closing line is the later of the two, so once it is there both can be searched without
    // another wait.
    ASSERT_TRUE(server().WaitForStderr(bytes, 5s, offset)) << server().Stderr().substr(offset);
    EXPECT_NE(lineWith(offset, {"[INFO]", "terminal opened: " + who}), "");
    EXPECT_NE(lineWith(offset, {"[INFO]", "terminal closed: " + who, bytes}), "");
}

TEST_F(TerminalTest, ClosingTheBrowserEndsTheShellAndKeepsTheConnection) {
    auto ws = openTerminal();
    std::smatch m;
    std::string out = runLine(*ws, "echo SHELL=$$");
    ASSERT_TRUE(std::regex_search(out, m, std::regex("SHELL=([0-9]+)")));
    const std::string shellProc = "/proc/" + m[1].str();
    ASSERT_TRUE(fs::exists(shellProc));
    std::size_t offset = server().Stderr().size();

    ws->Close();
    EXPECT_TRUE(Eventually([&] { return !fs::exists(shellProc); })) << "the shell still runs";
    EXPECT_TRUE(server().WaitForStderr("reading webSocket message failed: ", 5s, offset));
    EXPECT_EQ(connectionsTo(server().Pid(), SharedSshd().Port()), 1);

    auto next = openTerminal();
    EXPECT_NE(runLine(*next, "echo AGAIN_$((2+2))").find("AGAIN_4"), std::string::npos);
    EXPECT_EQ(connectionsTo(server().Pid(), SharedSshd().Port()), 1);
}

TEST_F(TerminalTest, BrokenSshConnectionEndsTheSession) {
    auto ws = openTerminal(server(), target(std::to_string(kDoomedMachine)));
    doomedSshd().Stop();
    EXPECT_TRUE(ws->WaitClosed(15s));
}

TEST_F(TerminalTest, TokenIsCheckedBeforeAnyUpgrade) {
    const std::string path = "/api/machines/" + std::to_string(kMachine) + "/terminal";
    struct Case {
        std::string_view name;
        std::string target;
        tests::support::HttpHeaders headers;
    };
    // The header carries the bare token, so even a valid one is refused behind a "Bearer " prefix.
    const Case cases[] = {
        {"no token", path, {}},
        {"bad query token", path + "?token=abc.def.ghi", {}},
        {"bad header token", path, {{"Authorization", "abc.def.ghi"}}},
        {"scheme prefix", path, {{"Authorization", "Bearer " + token()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsClient ws(server().Port(), c.target, c.headers);
        EXPECT_FALSE(ws.Upgraded());
        // The refusal is an ordinary HTTP answer with status 200; the error code is in the JSON
        // body.
        EXPECT_EQ(ws.Refusal().result_int(), 200);
        EXPECT_EQ(ws.Refusal().body(), kTokenRefused);
    }
    WsClient header(server().Port(), path, {{"Authorization", token()}});
    EXPECT_TRUE(header.Upgraded());
    WsClient query(server().Port(), path + "?token=" + token());
    EXPECT_TRUE(query.Upgraded());
}

TEST_F(TerminalTest, OriginMustMatchTheHostUnlessCorsIsOn) {
    // Started before any client exists: a child process would inherit the clients' sockets.
    ServerProcess& withCorsOn = corsServer();
    const std::string t = target(std::to_string(kMachine));
    // The capitals differ from the Origin sent below, so the accepted case also shows that host
    // names are compared without regard to case.
    const std::string host = "LocalHost:" + std::to_string(server().Port());
    WsClient foreign(server().Port(), t, {{"Origin", "http://evil.example"}});
    EXPECT_FALSE(foreign.Upgraded());
    EXPECT_EQ(foreign.Refusal().result_int(), 403);
    // The host name matches and only the port differs, which is enough for a refusal.
    WsClient portDiffers(server().Port(), t, {{"Origin", "http://localhost:1"}}, host);
    EXPECT_EQ(portDiffers.Refusal().result_int(), 403);
    // The https scheme does not match the plain connection, yet the upgrade succeeds: host and
    // port decide.
    WsClient same(server().Port(), t,
                  {{"Origin", "https://localhost:" + std::to_string(server().Port())}}, host);
    EXPECT_TRUE(same.Upgraded());

    WsClient withCors(withCorsOn.Port(), t, {{"Origin", "http://evil.example"}});
    EXPECT_TRUE(withCors.Upgraded());
}

TEST_F(TerminalTest, PlainHttpRequestIsRefusedWith400) {
    std::size_t offset = server().Stderr().size();
    // The token is valid, so the request gets past the token check and fails only for not being a
    // WebSocket upgrade.
    auto answer =
        HttpFetch(server().Port(), "GET", "/api/machines/" + std::to_string(kMachine) + "/terminal",
                  {}, {{"Authorization", token()}});
    EXPECT_EQ(answer.Status, 400);
    EXPECT_TRUE(server().WaitForStderr("获取requst responsewirte错误", 5s, offset));
}

TEST_F(TerminalTest, FailureAfterTheUpgradeIsLoggedAndClosesAtOnce) {
    struct Case {
        std::string_view name, machineId, query, logged;
    };
    // The machine id, the size and the machine itself are checked after the upgrade, so the
    // browser learns of these errors from the close reason, which must equal the logged text.
    constexpr Case kCases[] = {
        {"no such machine", "987654321", "", "获取客户端错误"},
        {"id not a number", "abc", "", "machineId错误"},
        {"id zero", "0", "", "machineId错误"},
        {"cols not an integer", "1", "cols=abc", "query param not int"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::size_t offset = server().Stderr().size();
        WsClient ws(server().Port(), target(c.machineId, c.query));
        ASSERT_TRUE(ws.Upgraded());
        EXPECT_TRUE(ws.WaitClosed(10s));
        EXPECT_EQ(ws.CloseReason(), c.logged);
        EXPECT_FALSE(ws.Next(0ms)) << "terminal output after a failure";
        // logLine waits, since the log may reach the test later than the close does.
        EXPECT_NE(logLine(c.logged, offset).find("[ERROR]"), std::string::npos);
    }
}

TEST_F(TerminalTest, FullConnectionRefusesAnotherTerminal) {
    std::vector<std::unique_ptr<WsClient>> open;
    const std::string t = target(std::to_string(kMachine));
    for (int i = 0; i < kMaxSessions; ++i) {
        // Places of earlier tests' sessions come back once those have ended.
        std::unique_ptr<WsClient> ws;
        ASSERT_TRUE(Eventually([&] { return (ws = tryOpenTerminal(server(), t)) != nullptr; }));
        open.push_back(std::move(ws));
    }
    std::size_t offset = server().Stderr().size();
    WsClient extra(server().Port(), target(std::to_string(kMachine)));
    ASSERT_TRUE(extra.Upgraded());
    EXPECT_TRUE(extra.WaitClosed(10s));
    EXPECT_EQ(extra.CloseCode(), 1011);
    EXPECT_EQ(extra.CloseReason(), "machine busy");
    EXPECT_NE(logLine("连接失败", offset).find("[ERROR]"), std::string::npos);
    open.pop_back();
    EXPECT_TRUE(Eventually([&] { return tryOpenTerminal(server(), t) != nullptr; }));
}

TEST_F(TerminalTest, FiftySessionsLeaveNoThreadOrDescriptorBehind) {
    const std::string t = target(std::to_string(kMachine));
    // A terminal as soon as earlier tests' sessions have given their places back.
    auto open = [&] {
        std::unique_ptr<WsClient> ws;
        EXPECT_TRUE(Eventually([&] { return (ws = tryOpenTerminal(server(), t)) != nullptr; }));
        return ws;
    };
    open()->Close();  // the machine's connection is made and cached
    const pid_t pid = server().Pid();
    ASSERT_TRUE(Eventually([&] { return connectionsTo(pid, SharedSshd().Port()) == 1; }));
    std::this_thread::sleep_for(500ms);
    const std::size_t threads = threadsOf(pid);
    const std::size_t fds = fdsOf(pid);

    for (int i = 0; i < 50; ++i) {
        auto ws = open();
        ASSERT_TRUE(ws);
        if (i % 2 == 0) {
            ws->Close();
        } else {
            ws->Drop();  // a browser that vanishes without a closing handshake
        }
    }
    EXPECT_TRUE(Eventually([&] { return threadsOf(pid) <= threads; }))
        << threadsOf(pid) << " threads, " << threads << " before";
    EXPECT_TRUE(Eventually([&] { return fdsOf(pid) <= fds; }))
        << fdsOf(pid) << " descriptors, " << fds << " before";
}

// Open terminals hold no thread of their own: the server's threads stay as they were while
// eight shells sit idle, and while one of them prints.
TEST_F(TerminalTest, OpenTerminalsHoldNoThreadOfTheirOwn) {
    const std::string t = target(std::to_string(kMachine));
    std::vector<std::unique_ptr<WsClient>> open;
    auto openOne = [&] {
        std::unique_ptr<WsClient> ws;
        EXPECT_TRUE(Eventually([&] { return (ws = tryOpenTerminal(server(), t)) != nullptr; }));
        return ws;
    };
    open.push_back(openOne());  // the machine's connection and the opening threads are there
    ASSERT_TRUE(open.back());
    const pid_t pid = server().Pid();
    const std::size_t threads = threadsOf(pid);
    for (int i = 0; i < 7; ++i) {
        open.push_back(openOne());
        ASSERT_TRUE(open.back());
    }
    runLine(*open.back(), "seq 1 20000 | tail -n 1");
    // A little room for an I/O thread the server adds on its own.
    EXPECT_LE(threadsOf(pid), threads + 2) << threads << " threads with one terminal";
    for (auto& ws : open) {
        ws->Close();
    }
}

// Keystrokes for a shell that reads none wait for the SSH window without stopping the
// session: output printed meanwhile still arrives as it comes, and the session closes as
// usual.
TEST_F(TerminalTest, InputTheShellDoesNotReadLeavesItsOutputFlowing) {
    auto ws = openTerminal();
    drain(*ws);
    // Nothing reads the pty while the loop runs: a paste beyond the channel's window (2 MB
    // with OpenSSH) and the pty's buffer stalls in the server; cat takes it afterwards.
    ws->Send(
        cmd("stty -echo -icanon; for i in 1 2 3 4 5 6; do echo TICK_$((i+500)); "
            "sleep 0.3; done; cat >/dev/null\r"));
    ASSERT_NE(ws->ReadUntil("TICK_501", 5s).find("TICK_501"), std::string::npos);
    ws->Send(cmd(std::string(std::size_t{4} << 20, 'a')));
    int ticks = 0;
    std::string seen;
    while (seen.find("TICK_506") == std::string::npos) {
        auto m = ws->Next(5s);
        ASSERT_TRUE(m) << "output stopped; got: " << seen;
        ticks += m->find("TICK_") != std::string::npos ? 1 : 0;
        seen += *m;
    }
    // One message per line printed 300 ms apart, not one burst once the input went through.
    EXPECT_GE(ticks, 3) << seen;
    ws->Close();
    EXPECT_TRUE(ws->Closed());
}

// A server of its own with the default send queue, whose memory no other test touches.
ServerProcess& memoryServer() {
    static std::unique_ptr<ServerProcess> process = [] {
        server();
        return startServer("");
    }();
    return *process;
}

std::int64_t rssOf(pid_t pid) { return tests::support::MemoryOf(pid).Rss; }

// Bytes written so far by process pid (0 once it is gone).
std::int64_t writtenBy(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/io");
    for (std::string key; in >> key;) {
        std::int64_t value = 0;
        in >> value;
        if (key == "wchar:") {
            return value;
        }
    }
    return 0;
}

// Reads until marker arrived, keeping only the tail; whether it came within timeout.
bool readPast(WsClient& ws, std::string_view marker, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string tail;
    while (std::chrono::steady_clock::now() < deadline) {
        auto m = ws.Next(1s);
        if (!m) {
            if (ws.Closed()) {
                return false;
            }
            continue;
        }
        tail += *m;
        if (tail.find(marker) != std::string::npos) {
            return true;
        }
        tail.erase(0, tail.size() - std::min(tail.size(), marker.size()));
    }
    return false;
}

// Closed terminals give their memory back: sessions that printed 30 MB, and sessions whose
// browser stopped reading while the shell printed, opened and closed one after another.
TEST_F(TerminalTest, ClosedSessionsOneAfterAnotherWithFlatMemory) {
    ServerProcess& s = memoryServer();
    const std::string t = target(std::to_string(kMachine));
    const pid_t pid = s.Pid();
    auto open = [&] {
        std::unique_ptr<WsClient> ws;
        EXPECT_TRUE(Eventually([&] { return (ws = tryOpenTerminal(s, t)) != nullptr; }));
        return ws;
    };
    auto flood = [&](int n) {
        auto ws = open();
        ASSERT_TRUE(ws);
        const std::string marker = "END_" + std::to_string(n + 5000);
        ws->Send(cmd("head -c 22500000 /dev/zero | base64 -w 0; echo; echo END_$((" +
                     std::to_string(n) + "+5000))\r"));
        ASSERT_TRUE(readPast(*ws, marker, 60s)) << "session " << n;
        n % 2 == 0 ? ws->Close() : ws->Drop();
    };
    // Where the shell's user may write.
    const std::string pidFile = "/tmp/opsconsole-stalled-writer-" + std::to_string(::getpid());
    auto stalled = [&](int n) {
        auto ws = open();
        ASSERT_TRUE(ws);
        fs::remove(pidFile);
        ws->Send(cmd("sh -c 'echo $$ > " + pidFile + ".new && mv " + pidFile + ".new " + pidFile +
                     " && exec yes \"$(printf %4000s)\"'\r"));
        std::string writer;
        ASSERT_TRUE(Eventually([&] {
            std::ifstream in(pidFile);
            return static_cast<bool>(in >> writer);
        }));
        // The browser reads nothing: the send queue fills and the shell's writes stall, for
        // longer than the pump's pauses between two messages.
        std::int64_t before = -1;
        auto since = std::chrono::steady_clock::now();
        ASSERT_TRUE(Eventually(
            [&] {
                std::int64_t now = writtenBy(writer);
                auto at = std::chrono::steady_clock::now();
                if (now != before) {
                    before = now;
                    since = at;
                }
                return now > 0 && at - since >= 300ms;  // five of its 60 ms periods
            },
            30s))
            << "session " << n << ": the writer never stalled";
        n % 2 == 0 ? ws->Close() : ws->Drop();
    };

    open()->Close();  // the machine's connection is made and cached
    ASSERT_TRUE(Eventually([&] { return connectionsTo(pid, SharedSshd().Port()) == 1; }));
    const std::size_t threads = threadsOf(pid);
    flood(0);
    // Threads a session added have gone.
    EXPECT_TRUE(Eventually([&] { return threadsOf(pid) <= threads; }));
    const std::int64_t first = rssOf(pid);
    // 49 more floods, with a stalled reader after every fifth.
    for (int i = 1; i < 60; ++i) {
        i % 6 == 5 ? stalled(i) : flood(i);
    }
    fs::remove(pidFile);
    constexpr std::int64_t kSlack = 20 << 20;
    EXPECT_TRUE(Eventually([&] { return rssOf(pid) <= first + kSlack; }, 10s))
        << "RSS " << (rssOf(pid) >> 20) << " MiB, " << (first >> 20) << " MiB after the first";
}

}  // namespace
