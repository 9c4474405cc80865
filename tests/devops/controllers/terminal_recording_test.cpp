// Terminal recordings and t_terminal_session through the real server process: a real sshd as
// the machine, a real MariaDB, a Beast WebSocket client as the browser, and asciinema (the
// Debian package) as the player that must accept the files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "base/ctx/token.h"
#include "tests/devops/controllers/audit_checks.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/support/eventually.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_env.h"
#include "tests/support/test_token.h"
#include "tests/support/ws_client.h"

namespace {

using tests::support::Eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tests::controllers::AsciinemaCat;
using tests::controllers::ReadFile;
using tests::controllers::SqlText;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::support::SharedSshd;
using tests::support::WsClient;

// Drives terminals through real server processes and compares what the WebSocket client received
// with the recording on disk and the row in t_terminal_session. Two servers, one with default
// settings and one that records input under a small limit, are started on first use and shared,
// both on the same database. Tests that kill the server or drop the table start their own.
// Sessions are told apart by user name, so tests on the shared database each use a different one.
constexpr std::string_view kDb = "opsconsole_recording";
constexpr std::string_view kBareDb = "opsconsole_recording_bare";
constexpr std::string_view kTokenKey = "recording-test-token-key-42a9";
constexpr int kMachine = 1;

// The defaults name the account that prepareDatabase makes an admin. Any other id gets a valid
// token without that role.
std::string token(std::uint64_t id = 7, std::string_view name = "auditor") {
    return tests::support::TestToken(id, name, kTokenKey);
}

std::string cmd(std::string_view keys) {
    return boost::json::serialize(boost::json::object{{"type", "cmd"}, {"msg", keys}});
}

void prepareDatabase(std::string_view db) {
    SharedMariaDb().CreateDatabase(db, tests::support::Schema::Load);
    const auto& sshd = SharedSshd();
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_machine (id, create_time, name, ip, username, password, port) VALUES (" +
            std::to_string(kMachine) + ", NOW(), 'rec-box', " + SqlText(sshd.Host()) + ", " +
            SqlText(sshd.User()) + ", " + SqlText(sshd.Password()) + ", " +
            std::to_string(sshd.Port()) + ")",
        db);
    // Account 7 reads the audit; the others only open terminals.
    SharedMariaDb().ExecAsRoot("INSERT INTO t_role (name, account_id) VALUES ('admin', 7)", db);
}

// A server over db recording into dir with the extra server keys.
std::unique_ptr<ServerProcess> startServer(std::string_view db, const std::string& dir,
                                           const std::string& extra = "") {
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(db);
    config.TokenKey = std::string(kTokenKey);
    // The server learns the shared sshd's host key from this file. Each call writes the same name
    // with the same content, so several servers can use it.
    std::string knownHosts =
        SharedSshd().WriteFile("recording_known_hosts", SharedSshd().KnownHostsLine() + "\n");
    // extra is appended as it stands, so it must consist of whole YAML lines, each ending in a
    // newline.
    config.ExtraServerYaml =
        "known-hosts: \"" + knownHosts + "\"\nrecordings: \"" + dir + "\"\n" + extra;
    return std::make_unique<ServerProcess>(config);
}

struct Recorded {
    // The casts directory is not created here, so the later check for mode 0700 looks at one the
    // server made.
    std::string dir = tests::support::MakeTempDir("opsconsole-recordings") + "/casts";
    std::unique_ptr<ServerProcess> server;
};

// Recording with the defaults.
Recorded& plain() {
    // Built on the first call and kept until the program exits, so the tests share one server and
    // one recording directory.
    static Recorded r = [] {
        prepareDatabase(kDb);
        Recorded x;
        x.server = startServer(kDb, x.dir);
        return x;
    }();
    return r;
}

// Keystrokes recorded, and a small size limit.
Recorded& withInput() {
    static Recorded r = [] {
        // Called for its effect: it prepares kDb, which this second server uses too. Only the
        // recording directories differ.
        plain();
        Recorded x;
        x.server = startServer(kDb, x.dir, "record-input: true\nrecording-limit: 6000\n");
        return x;
    }();
    return r;
}

// The size given here ends up in the recording's header as width 90 and height 20.
std::string terminalTarget(std::uint64_t id = 7, std::string_view name = "auditor") {
    return "/api/machines/" + std::to_string(kMachine) +
           "/terminal?cols=90&rows=20&token=" + token(id, name);
}

// Runs a shell line and gives what came back until its marker, which appears only in the
// output (the echoed line holds the arithmetic).
std::string runLine(WsClient& ws, std::string_view line) {
    // Counted across all terminals, so a marker never repeats and text from an earlier line cannot
    // satisfy a later wait.
    static int counter = 0;
    int n = ++counter;
    // The first call sends MARK_$((1+5000)) and waits for MARK_5001. The semicolon makes the
    // marker appear even when the line itself fails.
    ws.Send(cmd(std::string(line) + "; echo MARK_$((" + std::to_string(n) + "+5000))\r"));
    std::string marker = "MARK_" + std::to_string(n + 5000);
    std::string out = ws.ReadUntil(marker, 10s);
    EXPECT_NE(out.find(marker), std::string::npos) << out;
    return out;
}

// The newest session row of the account: id, file, end_time, bytes_in, bytes_out.
tests::support::SqlRow newestSession(std::string_view username, std::string_view db = kDb) {
    // Positions 5 and 6 hold machine_name and client_address. end_time is NULL while the session
    // runs, and callers poll it to learn that the row is complete.
    auto rows = SharedMariaDb().QueryAsRoot(
        "SELECT id, file, end_time, bytes_in, bytes_out, machine_name, client_address FROM "
        "t_terminal_session WHERE username = " +
            SqlText(username) + " ORDER BY id DESC LIMIT 1",
        db);
    // An empty row means that no session has been stored yet. Callers must test for that before
    // they index into it.
    return rows.empty() ? tests::support::SqlRow{} : rows.front();
}

class TerminalRecordingTest : public testing::Test {
  protected:
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
        // Runs for every test, because some start a server of their own on kDb and rely on the
        // database being prepared already.
        plain();
    }
};

TEST_F(TerminalRecordingTest, ReplayGivesTheBytesTheShellPrintedAndTheRowIsCompleted) {
    auto& rec = plain();
    std::string received;
    {
        WsClient ws(rec.server->Port(), terminalTarget(11, "replayer"));
        ASSERT_TRUE(ws.Upgraded());
        received += runLine(ws, "true");
        ws.Send(R"({"type":"resize","cols":100,"rows":30})");
        // Escapes, a control byte, quotes, backslashes and a character of three bytes.
        received += runLine(ws, R"(printf '\033[1mbold\033[0m \001 "q" \\ 中\n')");
        // Bytes that are not UTF-8 reach the browser as U+FFFD, and the file holds what it got.
        received += runLine(ws, R"(printf 'caf\351 \344\270\n')");
        received += runLine(ws, "stty size");
        ws.Close();
    }
    tests::support::SqlRow row;
    ASSERT_TRUE(Eventually([&] {
        row = newestSession("replayer");
        return !row.empty() && row[2].has_value();
    })) << "the session row was not completed";
    ASSERT_TRUE(row[1]);
    const std::string file = rec.dir + "/" + *row[1];
    EXPECT_EQ(*row[5], "rec-box");
    EXPECT_EQ(*row[6], "127.0.0.1");
    EXPECT_EQ(std::stoull(*row[4]), received.size());
    EXPECT_GT(std::stoull(*row[3]), 0u);

    // Closed means written: the player gives exactly what the browser got.
    ASSERT_TRUE(Eventually([&] { return AsciinemaCat(file).first.size() >= received.size(); }));
    auto [replayed, status] = AsciinemaCat(file);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(replayed, received);

    std::string cast = ReadFile(file);
    EXPECT_TRUE(cast.starts_with(R"({"version": 2, "width": 90, "height": 20, )")) << cast;
    EXPECT_NE(cast.find(R"(, "r", "100x30"])"), std::string::npos);
    EXPECT_EQ(cast.find(R"(, "i", )"), std::string::npos) << "keystrokes recorded by default";

    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(rec.dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TerminalRecordingTest, InputIsRecordedWithTheSettingAndTheSizeLimitEndsTheFile) {
    auto& rec = withInput();
    WsClient ws(rec.server->Port(), terminalTarget(12, "typist"));
    ASSERT_TRUE(ws.Upgraded());
    runLine(ws, "echo typed");
    ASSERT_TRUE(Eventually([&] { return !newestSession("typist").empty(); }));
    const std::string file = rec.dir + "/" + *newestSession("typist")[1];
    ASSERT_TRUE(Eventually(
        [&] { return ReadFile(file).find(R"(, "i", "echo typed;)") != std::string::npos; }));

    // 20 kB of output passes the 6000-byte limit; the session goes on.
    runLine(ws, "head -c 15000 /dev/zero | base64 -w 100");
    ASSERT_TRUE(Eventually([&] { return ReadFile(file).find("size limit") != std::string::npos; }));
    runLine(ws, "echo still-here");
    std::string cast = ReadFile(file);
    EXPECT_LE(cast.size(), 6000u);
    EXPECT_TRUE(cast.ends_with("\"\\r\\n[recording stopped: size limit]\\r\\n\"]\n"))
        << cast.substr(cast.size() > 200 ? cast.size() - 200 : 0);
    auto [replayed, status] = AsciinemaCat(file);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(replayed.ends_with("\r\n[recording stopped: size limit]\r\n"));
}

TEST_F(TerminalRecordingTest, KilledServerLeavesAReadableFileUpToTheLastSecond) {
    std::string dir = tests::support::MakeTempDir("opsconsole-recordings-kill");
    auto server = startServer(kDb, dir);
    WsClient ws(server->Port(), terminalTarget(13, "crasher"));
    ASSERT_TRUE(ws.Upgraded());
    runLine(ws, "echo BEFORE_$((6*7))");
    ASSERT_TRUE(Eventually([&] { return !newestSession("crasher").empty(); }));
    const std::string file = dir + "/" + *newestSession("crasher")[1];
    auto written = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        Eventually([&] { return ReadFile(file).find("BEFORE_42") != std::string::npos; }, 3s));
    EXPECT_LT(std::chrono::steady_clock::now() - written, 1500ms);
    ::kill(server->Pid(), SIGKILL);
    ws.WaitClosed(5s);
    auto [replayed, status] = AsciinemaCat(file);
    EXPECT_EQ(status, 0);
    EXPECT_NE(replayed.find("BEFORE_42"), std::string::npos);
    server.reset();
    fs::remove_all(dir);
}

TEST_F(TerminalRecordingTest, WithoutTheTableRecordingIsOffAndSaidOnceAtStart) {
    prepareDatabase(kBareDb);
    // Dropped before the server starts, because the missing table is reported at start.
    SharedMariaDb().ExecAsRoot("DROP TABLE t_terminal_session", kBareDb);
    std::string dir = tests::support::MakeTempDir("opsconsole-recordings-off");
    auto server = startServer(kBareDb, dir);
    // Two sessions, so that a warning given for each session would show up as a second match in
    // the log.
    for (int i = 0; i < 2; ++i) {
        WsClient ws(server->Port(), terminalTarget());
        ASSERT_TRUE(ws.Upgraded());
        runLine(ws, "echo unrecorded");
    }
    std::string log = server->Stderr();
    auto first = log.find("t_terminal_session表");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("t_terminal_session表", first + 1), std::string::npos) << log;
    // Searches backwards from the message, so the level tag has to stand before it.
    EXPECT_NE(log.rfind("[WARNING]", first), std::string::npos);
    EXPECT_FALSE(fs::exists(dir + "/casts"));
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

TEST_F(TerminalRecordingTest, SessionListAndRecordingDownload) {
    auto& rec = plain();
    WsClient ws(rec.server->Port(), terminalTarget(14, "lister"));
    ASSERT_TRUE(ws.Upgraded());
    runLine(ws, "echo LISTED_$((2+2))");
    const tests::support::HttpHeaders auth = {{"Authorization", token()}};

    auto page =
        rec.server->Fetch("GET", "/api/admin/sessions?username=lister&pageSize=5", {}, auth);
    boost::system::error_code ec;
    auto parsed = boost::json::parse(page.Body, ec);
    ASSERT_FALSE(ec) << page.Body;
    auto json = parsed.as_object();
    ASSERT_EQ(json["code"].as_int64(), 200) << page.Body;
    auto& data = json["data"].as_object();
    ASSERT_EQ(data["total"].as_int64(), 1) << page.Body;
    auto& row = data["list"].as_array()[0].as_object();
    EXPECT_EQ(row["username"].as_string(), "lister");
    EXPECT_EQ(row["machineId"].as_int64(), kMachine);
    EXPECT_EQ(row["machineName"].as_string(), "rec-box");
    EXPECT_TRUE(row["endTime"].is_null()) << "a running session has no end";
    const std::string id = std::to_string(row["id"].as_int64());

    // While the session runs the file is already there, up to its last whole event.
    ASSERT_TRUE(Eventually([&] {
        auto a = rec.server->Fetch("GET", "/api/admin/sessions/" + id + "/recording", {}, auth);
        return a.Body.find("LISTED_4") != std::string::npos;
    }));
    auto file = rec.server->Fetch("GET", "/api/admin/sessions/" + id + "/recording", {}, auth);
    EXPECT_EQ(file.Header("Content-Type"), "application/x-asciicast");
    EXPECT_TRUE(file.Body.starts_with("{\"version\": 2")) << file.Body;
    EXPECT_TRUE(file.Body.ends_with("]\n"));

    struct Case {
        std::string_view name;
        std::string query;
        std::int64_t total;
    };
    const std::string startText = row["startTime"].as_string().c_str();
    const Case kCases[] = {
        {"other user", "username=nobody", 0},
        {"machine", "username=lister&machineId=1", 1},
        {"other machine", "username=lister&machineId=2", 0},
        {"from its start", "username=lister&from=" + tests::controllers::UrlEscape(startText), 1},
        {"until before", "username=lister&to=2001-01-01T00:00:00Z", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto a = rec.server->Fetch("GET", "/api/admin/sessions?" + c.query, {}, auth);
        boost::system::error_code ec;
        auto parsed = boost::json::parse(a.Body, ec);
        ASSERT_FALSE(ec) << a.Body;
        auto j = parsed.as_object();
        ASSERT_EQ(j["code"].as_int64(), 200) << a.Body;
        EXPECT_EQ(j["data"].as_object()["total"].as_int64(), c.total) << a.Body;
    }

    struct Refusal {
        std::string_view name;
        std::string target;
        tests::support::HttpHeaders headers;
        std::string_view want;
    };
    const Refusal kRefusals[] = {
        {"no token", "/api/admin/sessions", {}, R"({"code":501,"msg":"token error","data":null})"},
        {"no token for the file",
         "/api/admin/sessions/" + id + "/recording",
         {},
         R"({"code":501,"msg":"token error","data":null})"},
        {"bad time", "/api/admin/sessions?from=yesterday", auth, "from不是RFC 3339时间"},
        {"unknown session", "/api/admin/sessions/999999/recording", auth, "会话不存在"},
        {"not an admin", "/api/admin/sessions", {{"Authorization", token(14, "lister")}}, "无权限"},
        {"not an admin for the file",
         "/api/admin/sessions/" + id + "/recording",
         {{"Authorization", token(14, "lister")}},
         "无权限"},
    };
    for (const auto& r : kRefusals) {
        SCOPED_TRACE(r.name);
        auto a = rec.server->Fetch("GET", r.target, {}, r.headers);
        EXPECT_NE(a.Body.find(r.want), std::string::npos) << a.Body;
    }
}

}  // namespace
