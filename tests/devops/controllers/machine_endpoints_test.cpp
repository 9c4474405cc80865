// The machine endpoints through the real server process, with a real sshd as the managed
// machine and a real MariaDB as the application database.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ctx/token.h"
#include "tests/devops/controllers/request_text.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_env.h"
#include "tests/support/test_token.h"

namespace {

namespace fs = std::filesystem;
using tests::controllers::SqlText;
using tests::controllers::UrlEscape;
using tests::support::HttpAnswer;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::support::SharedSshd;

// Checks the machine list, run, top, sysinfo and process endpoints by their answers and by what
// the server logs. The fixture's tests share the server that server() starts once over its own
// database, while the script-failure test runs a second server on the same database. A test
// usually adds a row with addMachine(), sends requests through get() or run() with the token, and
// compares with bizError() or success(). Where the log matters, it notes the length of standard
// error first and searches from there.
constexpr std::string_view kDb = "opsconsole_machines";
// configFor() hands this key to the server and token() signs with it, so a token is accepted only
// while both use the same value.
constexpr std::string_view kTokenKey = "machines-test-token-key-2c8e51";
// An id that no test gives a row.
constexpr std::string_view kNoSuchMachine = "987654321";

// A temporary directory, removed when destroyed.
class TempDir {
  public:
    TempDir() : path_(tests::support::MakeTempDir("opsconsole-machines")) {}
    // remove_all with an error_code reports failure through ec instead of throwing, which matters
    // in a destructor, where a throw would end the program.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

// A working directory whose machine/shell is the shipped script folder.
std::unique_ptr<TempDir> shippedScriptsDir() {
    auto dir = std::make_unique<TempDir>();
    fs::create_directories(dir->Path() / "machine");
    // A link keeps the scripts in step with the source tree. When TempDir is destroyed, remove_all
    // deletes the link itself and does not follow it, so the source folder stays.
    fs::create_directory_symlink(fs::path(OPSCONSOLE_SOURCE_DIR) / "deploy" / "shell",
                                 dir->Path() / "machine" / "shell");
    return dir;
}

// An sshd whose address the server's known-hosts file lists with another key.
const tests::support::SshServer& changedKeySshd() {
    static tests::support::SshServer server;
    return server;
}

ServerConfig configFor(const TempDir& workDir) {
    ServerConfig config;
    config.Mysql = SharedMariaDb().MysqlConfig(kDb);
    config.TokenKey = std::string(kTokenKey);
    const fs::path knownHosts = workDir.Path() / "known_hosts";
    // Lists the shared sshd with its real key and the second one with a key it does not use. The
    // temporary stream closes at the end of the statement, so the file is complete before a server
    // reads it.
    std::ofstream(knownHosts) << SharedSshd().KnownHostsLine() << "\n"
                              << changedKeySshd().OtherKeyLine() << "\n";
    config.ExtraServerYaml = "known-hosts: \"" + knownHosts.string() + "\"\n";
    config.WorkDir = workDir.Path().string();
    // The list test expects a stored 10:00:00 to come back as 10:00:00Z, which a server in another
    // time zone might not give.
    config.Environment = {"TZ=UTC"};
    return config;
}

// One server over its own database, shared by the tests of this file.
ServerProcess& server() {
    // Statics are destroyed in reverse order of construction, so declaring the directory first
    // lets the process go before its working directory is removed.
    static std::unique_ptr<TempDir> workDir = shippedScriptsDir();
    static std::unique_ptr<ServerProcess> process = [] {
        // The tables must exist before the process starts. This initialiser runs once, even if
        // several threads call server() together.
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        return std::make_unique<ServerProcess>(configFor(*workDir));
    }();
    return *process;
}

void exec(std::string_view sql) { SharedMariaDb().ExecAsRoot(sql, kDb); }

// A t_machine row in this file's database; empty fields take the shared sshd's values.
struct Machine {
    std::string Ip{};
    int Port = 0;
    std::string Password{};
};

// A new row is added on each call, with a name made unique by the counter, such as endpoints-1 and
// then endpoints-2. The insert gives no id back here, so the name is what finds it.
std::string addMachine(Machine m = {}) {
    static int counter = 0;
    const auto& sshd = SharedSshd();
    const std::string name = "endpoints-" + std::to_string(++counter);
    exec(
        "INSERT INTO t_machine (create_time, creator_id, creator, name, ip, username, password, "
        "port) VALUES (NOW(), 1, 'test', " +
        SqlText(name) + ", " + SqlText(m.Ip.empty() ? sshd.Host() : m.Ip) + ", " +
        SqlText(sshd.User()) + ", " + SqlText(m.Password.empty() ? sshd.Password() : m.Password) +
        ", " + std::to_string(m.Port == 0 ? sshd.Port() : m.Port) + ")");
    auto rows =
        SharedMariaDb().QueryAsRoot("SELECT id FROM t_machine WHERE name = " + SqlText(name), kDb);
    if (rows.size() != 1 || !rows[0][0]) {
        throw std::runtime_error("inserted machine row not found");
    }
    return *rows[0][0];
}

const std::string& token() {
    static const std::string t = tests::support::TestToken(7, "alice", kTokenKey);
    return t;
}

HttpAnswer get(const std::string& target, const std::string& tok = token()) {
    return server().Fetch("GET", target, {}, {{"Authorization", tok}});
}

std::string run(std::string_view id, std::string_view cmd) {
    return get("/api/machines/" + std::string(id) + "/run?cmd=" + UrlEscape(cmd)).Body;
}

// msg goes into the JSON text as it is, so pass text that needs no escaping.
std::string bizError(std::string_view msg) {
    return R"j({"code":400,"msg":")j" + std::string(msg) + R"j(","data":null})j";
}

// data must already be JSON. A string result therefore brings its own quotes and escapes: the
// output hello with a line break is passed as "hello\n", with the backslash written out.
std::string success(std::string_view data) {
    return R"j({"code":200,"msg":"success","data":)j" + std::string(data) + "}";
}

constexpr std::string_view kServerError = R"({"code":500,"msg":"server error","data":null})";

class MachineEndpointsTest : public testing::Test {
  protected:
    // Starting the server needs the sshd for the known-hosts file, so this is left out when there
    // is none.
    static void SetUpTestSuite() {
        if (!tests::support::SshdSkipReason()) {
            server();
        }
    }
    void SetUp() override {
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
    }
};

// Fourteen rows are inserted, more than the ten of a default page, so the first page runs from the
// highest id down to 5 and the second holds the remaining four.
TEST_F(MachineEndpointsTest, ListNeedsTokenAndPagesNewestFirstWithoutPasswords) {
    // Other tests add rows to the same table, and the totals below are exact.
    exec("DELETE FROM t_machine");
    std::string values;
    for (int id = 1; id <= 12; ++id) {
        values += (id > 1 ? ", " : "") + std::string("(") + std::to_string(id) +
                  ", '2021-03-01 10:00:00', 3, 'ops', 'm" + std::to_string(id) + "', '10.0.0." +
                  std::to_string(id) + "', 'root', 'Secret-pw-" + std::to_string(id) + "', 22)";
    }
    exec(
        "INSERT INTO t_machine (id, create_time, creator_id, creator, name, ip, username, "
        "password, port) VALUES " +
        values +
        "; INSERT INTO t_machine (id, name) VALUES (13, 'bare');"
        // An id above 2^53 comes back exactly.
        "INSERT INTO t_machine (id, create_time, name, port) VALUES "
        "(9007199254740993, '2022-01-02 03:04:05', 'big', 2222)");

    EXPECT_EQ(server().Fetch("GET", "/api/machines").Body,
              R"({"code":501,"msg":"token error","data":null})");

    HttpAnswer first = get("/api/machines");
    EXPECT_EQ(first.Status, 200);
    EXPECT_EQ(first.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(first.Body.find("password"), std::string::npos) << first.Body;
    EXPECT_EQ(first.Body.find("Secret-pw"), std::string::npos) << first.Body;
    auto data = boost::json::parse(first.Body).at("data").as_object();
    EXPECT_EQ(data.at("total"), 14);
    const auto& list = data.at("list").as_array();
    ASSERT_EQ(list.size(), 10u) << first.Body;
    // Comparing the serialised text also fixes the field order and requires null for columns that
    // were left out of the insert.
    EXPECT_EQ(boost::json::serialize(list[0]),
              R"({"id":9007199254740993,"name":"big","username":null,"ip":null,"port":2222,)"
              R"("createTime":"2022-01-02T03:04:05Z","creator":null,"creatorId":null})");
    EXPECT_EQ(boost::json::serialize(list[1]),
              R"({"id":13,"name":"bare","username":null,"ip":null,"port":null,)"
              R"("createTime":null,"creator":null,"creatorId":null})");
    EXPECT_EQ(boost::json::serialize(list[2]),
              R"({"id":12,"name":"m12","username":"root","ip":"10.0.0.12","port":22,)"
              R"("createTime":"2021-03-01T10:00:00Z","creator":"ops","creatorId":3})");
    for (std::size_t i = 2; i < list.size(); ++i) {
        EXPECT_EQ(list[i].at("id"), 14 - static_cast<int>(i));
    }

    HttpAnswer second = get("/api/machines?pageNum=2&pageSize=10");
    auto secondData = boost::json::parse(second.Body).at("data").as_object();
    EXPECT_EQ(secondData.at("total"), 14);
    std::vector<std::int64_t> ids;
    for (const auto& row : secondData.at("list").as_array()) {
        ids.push_back(row.at("id").as_int64());
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 3, 2, 1})) << second.Body;
    EXPECT_EQ(get("/api/machines?pageSize=x").Body, bizError("query param not int"));
}

// Cases with two things wrong show which check comes first: a missing cmd wins over the bad id
// abc, and also over an id without a row.
TEST_F(MachineEndpointsTest, ParametersAreCheckedBeforeTheMachine) {
    struct Case {
        std::string_view name, target, want;
    };
    const std::string badId = bizError("machineId错误");
    const std::string noClient = bizError("获取客户端错误");
    const std::string noCmd = bizError("cmd不能为空");
    const std::string noName = bizError("name不能为空");
    // A plus sign in a query decodes to a blank, which is not empty, so that case passes the cmd
    // check and fails at the unknown machine instead.
    const Case cases[] = {
        {"run without cmd, bad id", "/api/machines/abc/run", noCmd},
        {"run without cmd, no such machine", "/api/machines/987654321/run", noCmd},
        {"run with empty cmd", "/api/machines/987654321/run?cmd=", noCmd},
        {"run with a blank cmd reaches the machine", "/api/machines/987654321/run?cmd=+", noClient},
        {"process without name, bad id", "/api/machines/0/process", noName},
        {"process with empty name", "/api/machines/987654321/process?name=", noName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get(std::string(c.target)).Body, c.want);
    }
}

TEST_F(MachineEndpointsTest, MachineIdMustBePositiveAndKnown) {
    struct Case {
        std::string_view name, id;
        bool valid;  // a positive id without a record, rather than a refused id
    };
    // A number too large is taken as 9223372036854775807, which is positive and has no row, while
    // one too small is refused just as -3 is. Leading zeros do not change the value, and %2B is
    // the escaped plus sign.
    const Case ids[] = {
        {"zero", "0", false},
        {"not a number", "abc", false},
        {"negative", "-3", false},
        {"fraction", "1.5", false},
        {"trailing letters", "12a", false},
        {"below the int64 range", "-99999999999999999999", false},
        {"no record", kNoSuchMachine, true},
        {"plus sign", "%2B987654321", true},
        {"leading zeros", "000987654321", true},
        {"beyond the int64 range counts as its limit", "99999999999999999999", true},
    };
    // The run and process routes carry valid parameters, because their check comes before that of
    // the id and would hide its result.
    const std::string_view routes[] = {"run?cmd=true", "top", "sysinfo", "process?name=sshd"};
    for (const auto& c : ids) {
        for (std::string_view route : routes) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(route));
            const std::string target =
                "/api/machines/" + std::string(c.id) + "/" + std::string(route);
            HttpAnswer answer = get(target);
            EXPECT_EQ(answer.Status, 200);
            EXPECT_EQ(answer.Body, bizError(c.valid ? "获取客户端错误" : "machineId错误"));
            // The same target without a token gives one answer for refused and unknown ids alike,
            // so the token is checked before the id.
            EXPECT_EQ(server().Fetch("GET", target).Body,
                      R"({"code":501,"msg":"token error","data":null})");
        }
    }
}

TEST_F(MachineEndpointsTest, ClientFailuresHideTheirCause) {
    struct Case {
        std::string_view name;
        Machine machine;
    };
    // Fields left empty are filled by addMachine(), so a case differs from a working machine in
    // one value. The name localhost reaches the same sshd, but the known-hosts file has no entry
    // for that name.
    const Case cases[] = {
        {"nothing listens", {.Port = 1}},
        {"wrong password", {.Password = "not-the-password"}},
        {"host key not known under that name", {.Ip = "localhost"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = addMachine(c.machine);
        EXPECT_EQ(run(id, "echo hi"), bizError("获取客户端错误"));
        EXPECT_EQ(get("/api/machines/" + id + "/top").Body, bizError("获取客户端错误"));
    }
}

// The fingerprint field of `ssh-keygen -lf file`.
std::string keygenFingerprint(const std::string& file) {
    std::string line;
    // ssh-keygen prints the key length, the fingerprint, a comment and the type, so the second
    // word is wanted. The path goes into a shell command unquoted and must hold no blanks. If
    // nothing is printed, the result is empty.
    if (FILE* p = popen(("ssh-keygen -lf " + file + " 2>/dev/null").c_str(), "r")) {
        char buf[512];
        if (fgets(buf, sizeof(buf), p) != nullptr) {
            line = buf;
        }
        pclose(p);
    }
    std::istringstream in(line);
    std::string bits, fingerprint;
    in >> bits >> fingerprint;
    return fingerprint;
}

// The WARNING line from offset on that holds every part, or "" when none comes.
std::string warnLine(std::size_t offset, const std::vector<std::string>& parts) {
    std::string found;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The server is another process and its line may arrive after the answer, so its output is
    // read again about every 20 milliseconds for up to ten seconds.
    while (found.empty() && std::chrono::steady_clock::now() < deadline) {
        std::istringstream log(server().Stderr().substr(offset));
        for (std::string line; std::getline(log, line);) {
            // The level and the parts must stand in the same line; matches spread over several
            // lines do not count.
            bool all = line.find("[WARNING]") != std::string::npos;
            for (const auto& part : parts) {
                all = all && line.find(part) != std::string::npos;
            }
            if (all) {
                found = line;
                break;
            }
        }
        if (found.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return found;
}

TEST_F(MachineEndpointsTest, SshFailuresAnswerAlikeAndWarnWithTheirCause) {
    // A listener that never accepts: the kernel completes the TCP handshake, no banner follows.
    int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind, and getsockname below tells
    // which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int silentPort = ntohs(addr.sin_port);
    const int closedPort = tests::support::FreePort();

    const auto& shared = SharedSshd();
    const auto& changed = changedKeySshd();
    const std::string sharedKey = keygenFingerprint(shared.Dir() + "/host_ed25519.pub");
    const std::string changedKey = keygenFingerprint(changed.Dir() + "/host_ed25519.pub");
    // keygenFingerprint() returns an empty text on failure, and with that the cause texts below
    // would match without checking a fingerprint.
    ASSERT_TRUE(sharedKey.starts_with("SHA256:") && changedKey.starts_with("SHA256:"));
    struct Case {
        std::string name;
        Machine machine;
        std::string address;
        std::vector<std::string> cause;
    };
    const std::string sharedAt = "127.0.0.1:" + std::to_string(shared.Port());
    // The expected address uses the name from the row, so the unknown-key case has localhost and
    // not 127.0.0.1. The silent host is reported as a failed connect although its TCP handshake
    // succeeds, because no SSH banner follows.
    const Case cases[] = {
        {"closed port",
         {.Port = closedPort},
         "127.0.0.1:" + std::to_string(closedPort),
         {"connect to 127.0.0.1:" + std::to_string(closedPort) + " failed"}},
        {"wrong password",
         {.Password = "not-the-password"},
         sharedAt,
         {"password authentication of " + shared.User() + " at " + sharedAt + " failed"}},
        {"unknown host key",
         {.Ip = "localhost"},
         "localhost:" + std::to_string(shared.Port()),
         {"unknown host key ssh-ed25519 " + sharedKey, "not listed in"}},
        {"changed host key",
         {.Port = changed.Port()},
         "127.0.0.1:" + std::to_string(changed.Port()),
         {"changed host key ssh-ed25519 " + changedKey, "lists another key"}},
        {"host that never speaks",
         {.Port = silentPort},
         "127.0.0.1:" + std::to_string(silentPort),
         {"connect to 127.0.0.1:" + std::to_string(silentPort) + " failed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = addMachine(c.machine);
        // Read after the row is added and before the request, so that a warning from the case
        // before cannot satisfy this one.
        const std::size_t mark = server().Stderr().size();
        EXPECT_EQ(run(id, "echo hi"), bizError("获取客户端错误"));
        std::vector<std::string> parts = c.cause;
        parts.push_back("ssh connection to machine " + id + " (" + c.address + ") failed: ");
        EXPECT_NE(warnLine(mark, parts), "") << server().Stderr().substr(mark);
        // The operation-log entry is the one every client failure writes.
        EXPECT_TRUE(server().WaitForStderr(
            " : 执行机器命令\n--> \"echo hi\"\n<-e errCode: 400, errMsg: 获取客户端错误\n",
            std::chrono::seconds(5), mark));
    }
    ::close(silent);
}

// The answer hides both output and status; the warning has to carry the status and the first line
// of standard error, here first-e91.
TEST_F(MachineEndpointsTest, FailedCommandWarnsWithItsStatusAndFirstErrorLine) {
    const std::string id = addMachine();
    const std::size_t mark = server().Stderr().size();
    EXPECT_EQ(run(id, "echo out-1; echo first-e91 >&2; echo second >&2; exit 3"),
              bizError("执行命令失败"));
    EXPECT_NE(warnLine(mark, {"command on machine " + id + " (127.0.0.1:",
                              "failed: remote command exited with status 3: first-e91"}),
              "")
        << server().Stderr().substr(mark);
    EXPECT_EQ(run(id, "exit 5"), bizError("执行命令失败"));
    EXPECT_NE(warnLine(mark, {"remote command exited with status 5 (no error output)"}), "");
}

TEST_F(MachineEndpointsTest, RunAnswersCombinedOutputOrFailure) {
    const std::string id = addMachine();
    struct Case {
        std::string_view name, cmd;
        std::string want;
    };
    const Case cases[] = {
        {"standard output", "echo hello", success(R"("hello\n")")},
        {"standard error only, exit 0", "echo only-err >&2", success(R"("only-err\n")")},
        {"no output", "true", success(R"("")")},
        {"JSON escapes and UTF-8", "printf '%s\\t%s' '<a&b>' '机器'",
         success(R"("\u003ca\u0026b\u003e\t机器")")},
        {"non-zero exit drops the output", "echo partial; exit 3", bizError("执行命令失败")},
        {"unknown command", "no-such-command-4f2a", bizError("执行命令失败")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(id, c.cmd), c.want);
    }
    // The client survives a failed command.
    EXPECT_EQ(run(id, "echo again"), success(R"("again\n")"));
}

// The first line of the log entry whose message begins at pos.
std::string entryHead(const std::string& log, std::size_t pos) {
    // rfind gives the last line break at or before pos, and the text between it and pos is
    // returned. In "a\nhead : msg" with pos 6, the break is at 1 and the result is "head"; without
    // a break the line starts at 0. pos must not itself be a line break.
    const std::size_t start = log.rfind('\n', pos);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return log.substr(from, pos - from);
}

std::size_t count(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

TEST_F(MachineEndpointsTest, RunWritesOneOperationLogEntryWithTheCommand) {
    const std::string id = addMachine();
    const std::size_t mark = server().Stderr().size();
    ASSERT_EQ(run(id, "echo ok-7d41 '<x>'"), success(R"("ok-7d41 \u003cx\u003e\n")"));
    ASSERT_EQ(run(id, "echo bad-7d41; exit 4"), bizError("执行命令失败"));
    ASSERT_EQ(get("/api/machines/" + id + "/run").Body, bizError("cmd不能为空"));

    // The requests run one after the other, so once the entry of the third is there, those of the
    // two before it are expected in the log too.
    const std::string last = " : 执行机器命令\n<-e errCode: 400, errMsg: cmd不能为空\n";
    ASSERT_TRUE(server().WaitForStderr(last, std::chrono::seconds(10), mark))
        << server().Stderr().substr(mark);
    const std::string log = server().Stderr().substr(mark);
    EXPECT_EQ(count(log, "执行机器命令"), 3u) << log;

    // The logged path has no query, so the command shows up in the parameter line and not here.
    const std::string path = "[GET=/api/machines/" + id + "/run]";
    std::smatch ok;
    // The duration varies, hence a regular expression. It is expected in the entry of the
    // successful run; the failed ones go straight from the title to the next line.
    ASSERT_TRUE(std::regex_search(
        log, ok,
        std::regex(R"( : 执行机器命令 ->[0-9]+ms\n--> "echo ok-7d41 '\\u003cx\\u003e'"\n)")))
        << log;
    const std::string okHead = entryHead(log, static_cast<std::size_t>(ok.position(0)));
    for (std::string_view part : {std::string_view("[INFO]"), std::string_view("[uid=7]"),
                                  std::string_view("[uname=alice]"), std::string_view(path)}) {
        EXPECT_NE(okHead.find(part), std::string::npos) << part << " in " << okHead;
    }
    // The answer is not logged: the output's marker appears once, in the parameter.
    EXPECT_EQ(count(log, "ok-7d41"), 1u) << log;
    EXPECT_EQ(log.find("<--"), std::string::npos) << log;

    const std::string failed =
        " : 执行机器命令\n--> \"echo bad-7d41; exit 4\"\n<-e errCode: 400, errMsg: 执行命令失败\n";
    const std::size_t failedAt = log.find(failed);
    ASSERT_NE(failedAt, std::string::npos) << log;
    EXPECT_NE(entryHead(log, failedAt).find("[ERROR]"), std::string::npos);
    EXPECT_NE(entryHead(log, log.find(last)).find(path), std::string::npos);
}

TEST_F(MachineEndpointsTest, SixteenRunsAtOnceOnOneMachine) {
    // More than the sshd's 10 sessions per connection, on a machine not connected yet.
    const std::string id = addMachine();
    constexpr int kRuns = 16;
    // Sized before the threads start: every thread writes to its own element, so no lock is
    // needed, whereas growing the vector could move the elements.
    std::vector<std::string> answers(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&answers, &id, i] {
            answers[i] = run(id, "sleep 0.3; echo run-" + std::to_string(i));
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < kRuns; ++i) {
        EXPECT_EQ(answers[i], success(R"("run-)" + std::to_string(i) + R"(\n")"));
    }
}

// Makes the machine's `top` print text until destroyed.
class CannedTop {
  public:
    explicit CannedTop(const std::string& text) { SharedSshd().SetTopOutput(text); }
    // The sshd is shared, so the real top has to come back even when a test leaves early; a
    // destructor does that on each way out of the scope.
    ~CannedTop() { SharedSshd().SetTopOutput(std::nullopt); }
    CannedTop(const CannedTop&) = delete;
    CannedTop& operator=(const CannedTop&) = delete;
};

constexpr std::string_view kTopWorkedExample =
    "top - 14:01:22 up 10 days,  3:05,  2 users,  load average: 0.00, 0.01, 0.05\n"
    "Tasks: 120 total,   1 running, 119 sleeping,   0 stopped,   0 zombie\n"
    "%Cpu(s):  0.3 us,  0.2 sy,  0.0 ni, 99.5 id,  0.0 wa,  0.0 hi,  0.0 si,  0.0 st\n"
    "KiB Mem :  3881904 total,   170320 free,   590224 used,  3121360 buff/cache\n"
    "KiB Swap:        0 total,        0 free,        0 used.  2962604 avail Mem \n";

// The real top gives changing numbers, so the test fixes the names and order of the fields and
// checks some values for form and plausible size.
TEST_F(MachineEndpointsTest, TopAnswersTheParsedSummaryOfTheRealTop) {
    const std::string id = addMachine();
    HttpAnswer answer = get("/api/machines/" + id + "/top");
    auto env = boost::json::parse(answer.Body).as_object();
    ASSERT_EQ(env.at("code"), 200) << answer.Body;
    const auto& top = env.at("data").as_object();
    const std::vector<std::string_view> keys = {"time",           "up",
                                                "nowUsers",       "oneMinLoadavg",
                                                "fiveMinLoadavg", "fifteenMinLoadavg",
                                                "totalTask",      "runningTask",
                                                "sleepingTask",   "stoppedTask",
                                                "zombieTask",     "cpuUs",
                                                "cpuSy",          "cpuNi",
                                                "cpuId",          "cpuWa",
                                                "cpuHi",          "cpuSi",
                                                "cpuSt",          "totalMem",
                                                "freeMem",        "usedMem",
                                                "cacheMem",       "totalSwap",
                                                "freeSwap",       "usedSwap",
                                                "availMem"};
    // boost::json keeps the members in the order they were parsed, so got shows the order of the
    // answer. The views point into env, which must outlive them.
    std::vector<std::string_view> got;
    for (const auto& kv : top) {
        got.push_back(kv.key());
    }
    EXPECT_EQ(got, keys) << answer.Body;
    EXPECT_TRUE(std::regex_match(std::string(top.at("time").as_string()),
                                 std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << answer.Body;
    EXPECT_FALSE(top.at("up").as_string().empty()) << answer.Body;
    EXPECT_GT(top.at("totalTask").as_int64(), 0) << answer.Body;
    EXPECT_GT(top.at("totalMem").as_int64(), 0) << answer.Body;
    EXPECT_GE(top.at("totalMem").as_int64(), top.at("freeMem").as_int64()) << answer.Body;
}

TEST_F(MachineEndpointsTest, TopFailuresByKind) {
    const std::string id = addMachine();
    const std::string target = "/api/machines/" + id + "/top";
    std::string overflow(kTopWorkedExample);
    // Both texts are 14 characters long, so the line keeps its width. With the plus sign touching
    // the word, the layout is still recognised but the value is no number, which gives another
    // error than an unknown layout does.
    overflow.replace(overflow.find(" 3881904 total"), 14, "99999999+total");
    struct Case {
        std::string_view name;
        std::string output;
        std::string want;
    };
    // In the worked example the comma in the uptime disappears, "10 days,  3:05" becoming "10 days
    // 3:05", and 0.00 comes out as the number 0.
    const Case cases[] = {
        {"worked example", std::string(kTopWorkedExample),
         success(R"({"time":"14:01:22","up":"10 days  3:05","nowUsers":2,"oneMinLoadavg":0,)"
                 R"("fiveMinLoadavg":0.01,"fifteenMinLoadavg":0.05,"totalTask":120,)"
                 R"("runningTask":1,"sleepingTask":119,"stoppedTask":0,"zombieTask":0,)"
                 R"("cpuUs":0.3,"cpuSy":0.2,"cpuNi":0,"cpuId":99.5,"cpuWa":0,"cpuHi":0,)"
                 R"("cpuSi":0,"cpuSt":0,"totalMem":3881904,"freeMem":170320,"usedMem":590224,)"
                 R"("cacheMem":3121360,"totalSwap":0,"freeSwap":0,"usedSwap":0,)"
                 R"("availMem":2962604})")},
        {"value that does not parse", overflow, bizError("解析top出错")},
        {"another layout", "top: unknown option\n", std::string(kServerError)},
        {"no output", "", std::string(kServerError)},
    };
    const std::size_t mark = server().Stderr().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CannedTop canned(c.output);
        EXPECT_EQ(get(target).Body, c.want);
    }
    // The unmatched output is a server error, and so logged.
    EXPECT_TRUE(server().WaitForStderr("[ERROR]", std::chrono::seconds(10), mark))
        << server().Stderr().substr(mark);
}

TEST_F(MachineEndpointsTest, SysInfoAndProcessAnswerTheScriptsText) {
    const std::string id = addMachine();
    struct Case {
        std::string_view name, route;
        std::vector<std::string_view> has;
    };
    // The content depends on the host, so only fixed headings are looked for. The last name is 机器
    // in URL escapes, and the heading line is expected whether or not a process matches it.
    const Case cases[] = {
        {"system information", "sysinfo", {"Hostname : ", "Kernel   : ", "Memory:", "Disks:"}},
        {"processes", "process?name=sshd", {"PID", "%CPU", "COMMAND"}},
        {"processes, any name", "process?name=%E6%9C%BA%E5%99%A8", {"PID", "%CPU", "COMMAND"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpAnswer answer = get("/api/machines/" + id + "/" + std::string(c.route));
        auto env = boost::json::parse(answer.Body).as_object();
        ASSERT_EQ(env.at("code"), 200) << answer.Body;
        ASSERT_TRUE(env.at("data").is_string()) << answer.Body;
        const std::string text(env.at("data").as_string());
        for (std::string_view part : c.has) {
            EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
        }
    }
}

// Idle processes started on the machine, each a `sleep` of its own length; killed when the
// object goes.
class IdleProcesses {
  public:
    explicit IdleProcesses(int count) {
        for (int i = 0; i < count; ++i) {
            lengths_.push_back("300." + std::to_string(1000 + i));
            std::string name = "sleep";
            char* argv[] = {name.data(), lengths_.back().data(), nullptr};
            pid_t pid = 0;
            if (::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0) {
                pids_.push_back(pid);
            }
        }
    }
    ~IdleProcesses() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    IdleProcesses(const IdleProcesses&) = delete;
    IdleProcesses& operator=(const IdleProcesses&) = delete;
    const std::vector<std::string>& Lengths() const { return lengths_; }

  private:
    std::vector<std::string> lengths_;
    std::vector<pid_t> pids_;
};

// The process list holds every process, idle ones too (more than a busiest-first page of 30),
// each with its pid, user, start and whole command line.
TEST_F(MachineEndpointsTest, ProcessListFindsIdleProcesses) {
    const std::string id = addMachine();
    IdleProcesses idle(40);
    HttpAnswer answer = get("/api/machines/" + id + "/process?name=sleep");
    auto env = boost::json::parse(answer.Body).as_object();
    ASSERT_EQ(env.at("code"), 200) << answer.Body;
    const std::string text(env.at("data").as_string());
    EXPECT_TRUE(text.starts_with("  PID USER")) << text.substr(0, 200);
    for (const auto& length : idle.Lengths()) {
        EXPECT_NE(text.find(" sleep " + length + "\n"), std::string::npos) << length;
    }
    const std::regex row(R"(\n *[0-9]+ root +[0-9.]+ +[0-9.]+ +\S+ sleep 300\.1000\n)");
    EXPECT_TRUE(std::regex_search(text, row)) << text.substr(0, 2000);
}

TEST(MachineScriptFailuresTest, ScriptsThatFailOrAreMissing) {
    if (auto why = tests::support::SshdSkipReason()) {
        GTEST_SKIP() << *why;
    }
    server();  // the database and its tables
    // Declared before own, so it is destroyed after it, and the second server loses its directory
    // only once it has ended.
    TempDir workDir;
    const fs::path shell = workDir.Path() / "machine" / "shell";
    fs::create_directories(shell);
    // The sysinfo route does not use this file: its first request still finds its script missing.
    // Both scripts print something before failing, so the answers also show that partial output is
    // dropped.
    std::ofstream(shell / "sys_info.sh") << "echo partial\nexit 1\n";
    ServerProcess own(configFor(workDir));
    const std::string id = addMachine();
    auto fetch = [&](const std::string& route) {
        return own
            .Fetch("GET", "/api/machines/" + id + "/" + route, {}, {{"Authorization", token()}})
            .Body;
    };

    // A missing script is a server error; it is not cached, so it is read again later.
    EXPECT_EQ(fetch("sysinfo"), kServerError);
    std::ofstream(shell / "system_info.sh") << "echo partial\nexit 2\n";
    EXPECT_EQ(fetch("sysinfo"), bizError("获取系统基本信息失败"));
    EXPECT_EQ(fetch("process?name=x"), bizError("获取失败"));
}

}  // namespace
