// Fleet jobs through the real server process, MariaDB and sshd: results of a mixed set of
// machines, the per-machine bounds, cancel, the events stream, refusals, and what a restart
// does to the jobs an instance left behind. The server allows 2 sessions per machine and lets
// a job's command run at most 5 s.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/devops/controllers/request_text.h"
#include "tests/support/local_server.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_token.h"
#include "tests/support/ws_client.h"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using tests::controllers::SqlText;
using tests::support::ServerConfig;
using tests::support::ServerProcess;
using tests::support::SharedMariaDb;
using tests::support::SharedSshd;

constexpr std::string_view kDb = "opsconsole_jobs";
constexpr std::string_view kTokenKey = "jobs-token-key-5d1c2e9a";
constexpr std::string_view kInstance = "jobs-test-instance";

// The instance name is the only thing that varies: a second process with another name works on the
// same database as a separate instance. The limits are small so that tests can go just past them:
// six machines against 5, concurrency 9 against 8, a timeout of 6 against 5.
ServerConfig config(std::string_view instance = kInstance) {
    ServerConfig c;
    c.Mysql = SharedMariaDb().MysqlConfig(kDb);
    c.TokenKey = std::string(kTokenKey);
    c.ExtraServerYaml = "known-hosts: \"" + SharedSshd().KnownHostsPath() +
                        "\"\n"
                        "ssh-max-sessions: 2\n"
                        "session-wait-limit: 20\n"
                        "run-time-limit: 5\n"
                        "job-max-machines: 5\n"
                        "job-max-concurrency: 8\n"
                        "instance-name: " +
                        std::string(instance) + "\n";
    return c;
}

// The process is kept apart from server() so that a test can kill it and empty the slot; the next
// server() call then starts a new one.
std::unique_ptr<ServerProcess>& serverSlot() {
    static std::unique_ptr<ServerProcess> process;
    return process;
}

// Two separate conditions: the database is made once per run, the process whenever the slot is
// empty. Making the database again along with the process would wipe the rows that the restart
// test expects to find.
ServerProcess& server() {
    auto& process = serverSlot();
    static bool made = false;
    if (!made) {
        made = true;
        SharedMariaDb().CreateDatabase(kDb, tests::support::Schema::Load);
        // Only account 1 holds the admin role. Accounts 2 and 3 are ordinary users, 2 being the
        // default caller in the helpers below and 3 the outsider.
        SharedMariaDb().ExecAsRoot(
            "INSERT INTO t_account (id, username, password, status) VALUES (1, 'boss', 'x', 1), "
            "(2, 'dora', 'x', 1), (3, 'emil', 'x', 1); "
            "INSERT INTO t_role (name, account_id) VALUES ('admin', 1)",
            kDb);
    }
    if (!process) {
        process = std::make_unique<ServerProcess>(config());
    }
    return *process;
}

// The first column of the first row as text. No row and a NULL both come back as an empty string,
// so a caller cannot tell them apart.
std::string cell(const std::string& sql) {
    auto rows = SharedMariaDb().QueryAsRoot(sql, kDb);
    return rows.empty() || !rows[0][0] ? "" : *rows[0][0];
}

// A machine row; password and port default to the fixture sshd's.
std::uint64_t addMachine(std::string_view name, std::string password = {}, int port = 0) {
    const auto& sshd = SharedSshd();
    // The row goes straight into the table, without the server's checks, so a wrong password or a
    // dead port can be stored as it is. An empty password or port 0 means the fixture's own.
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_machine (create_time, name, ip, username, password, port) VALUES (NOW(), " +
            SqlText(name) + ", " + SqlText(sshd.Host()) + ", " + SqlText(sshd.User()) + ", " +
            SqlText(password.empty() ? sshd.Password() : password) + ", " +
            std::to_string(port == 0 ? sshd.Port() : port) + ")",
        kDb);
    // The highest id is the new row's only because the tests add machines one at a time.
    return std::stoull(cell("SELECT MAX(id) FROM t_machine"));
}

// A loopback port where nothing listens: one the system gave out and took back.
int closedPort() {
    // Port 0 in the zeroed address makes the system choose a free port, and getsockname reads back
    // which one. The socket never listens, and after the close a connection to that port is
    // refused, unless something else takes it meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The port is held in network byte order and the machine row needs the plain number.
    return ntohs(addr.sin_port);
}

// The id doubles as the index into the names, so it must not exceed 3, and the names must match
// the accounts inserted by server().
std::string token(std::uint64_t id = 2) {
    const char* names[] = {"", "boss", "dora", "emil"};
    return tests::support::TestToken(id, names[id], kTokenKey);
}

// Returns the body's JSON and drops the HTTP status: the tests judge success and refusal by the
// "code" and "msg" inside the body.
json::value call(std::string_view method, const std::string& target, const std::string& body = {},
                 std::uint64_t account = 2) {
    auto answer =
        server().Fetch(method, target, body,
                       {{"Authorization", token(account)}, {"Content-Type", "application/json"}});
    return json::parse(answer.Body);
}

// For jobs that must be accepted. A refusal is reported here with the whole answer, which says
// more than the later failure to find an id.
std::uint64_t startJob(const std::string& body, std::uint64_t account = 2) {
    auto answer = call("POST", "/api/jobs", body, account);
    EXPECT_EQ(answer.at("code").as_int64(), 200) << json::serialize(answer);
    return answer.at("data").at("id").to_number<std::uint64_t>();
}

// A page of 100 holds every result, as the server allows no more than 5 machines in a job.
json::value job(std::uint64_t id, std::uint64_t account = 2) {
    return call("GET", "/api/jobs/" + std::to_string(id) + "?pageSize=100", {}, account);
}

// The job once it is no longer running.
json::value finished(std::uint64_t id) {
    // After 30 s the job is returned even if it still runs, so a stuck job fails the caller's
    // check of the state instead of hanging the run.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        auto answer = job(id);
        if (answer.at("data").at("state").as_string() != "running" ||
            std::chrono::steady_clock::now() > deadline) {
            return answer.at("data");
        }
        std::this_thread::sleep_for(50ms);
    }
}

// The reference points into the given data, so the caller must keep that value in a variable for
// as long as it uses the result. A machine without a result throws, which fails the test.
const json::object& resultOf(const json::value& data, std::uint64_t machineId) {
    for (const auto& r : data.at("results").at("list").as_array()) {
        if (r.at("machineId").to_number<std::uint64_t>() == machineId) {
            return r.as_object();
        }
    }
    throw std::runtime_error("no result for machine " + std::to_string(machineId));
}

// Joins with commas and no brackets, so ids({3, 4}) gives "3,4", which fits both a JSON array and
// an SQL IN list.
std::string ids(std::initializer_list<std::uint64_t> list) {
    std::string out;
    for (auto id : list) {
        out += (out.empty() ? "" : ",") + std::to_string(id);
    }
    return out;
}

// The tests share one server, one database and one sshd, and rows of earlier tests stay. Each test
// therefore adds machines of its own and looks at its own job ids.
class JobsTest : public testing::Test {
  protected:
    void SetUp() override {
        // Must come before server(), whose configuration already asks the sshd for its known-hosts
        // file. A skip leaves SetUp at once and the test body does not run.
        if (auto why = tests::support::SshdSkipReason()) {
            GTEST_SKIP() << *why;
        }
        server();
    }
};

TEST_F(JobsTest, MixedSetEndsDoneWithEachMachinesStateAndStreams) {
    // Three machines for three different ends. Only one thing is wrong with each bad one: the
    // second has the right port, the third the right password.
    const auto ok = addMachine("job-ok");
    const auto badPassword = addMachine("job-bad-password", "not-the-password");
    const auto unreachable = addMachine("job-unreachable", {}, closedPort());
    // The good machine stands first and last in the list, so four ids are sent for three machines.
    // The command writes to both streams to show that they are kept apart.
    const auto id = startJob(R"({"machines":[)" + ids({ok, badPassword, unreachable, ok}) +
                             R"(],"command":"echo out; echo err >&2"})");
    auto data = finished(id);
    EXPECT_EQ(data.at("state"), "done");
    EXPECT_EQ(data.at("accountId"), 2);
    EXPECT_EQ(data.at("results").at("total"), 3);  // the machine named twice runs once
    const auto& counts = data.at("counts");
    // One each, which adds up to the three distinct machines.
    EXPECT_EQ(counts.at("ok"), 1);
    EXPECT_EQ(counts.at("failed"), 1);
    EXPECT_EQ(counts.at("unreachable"), 1);

    const auto& good = resultOf(data, ok);
    EXPECT_EQ(good.at("state"), "ok");
    EXPECT_EQ(good.at("exitStatus"), 0);
    EXPECT_EQ(good.at("stdout"), "out\n");
    EXPECT_EQ(good.at("stderr"), "err\n");
    EXPECT_EQ(good.at("machineName"), "job-ok");
    EXPECT_TRUE(good.at("cause").is_null());
    EXPECT_TRUE(good.at("startedAt").as_string().ends_with("Z"));
    EXPECT_TRUE(good.at("endedAt").as_string().ends_with("Z"));

    // A refused login counts as failed, since the machine did answer; a refused connection counts
    // as unreachable. Both carry a cause, where the good machine has null.
    const auto& refused = resultOf(data, badPassword);
    EXPECT_EQ(refused.at("state"), "failed");
    EXPECT_EQ(refused.at("cause"), "登录失败: 用户名或密码错误");
    EXPECT_EQ(resultOf(data, unreachable).at("cause"), "无法连接: 地址不可达或端口未开放");
}

TEST_F(JobsTest, EachMachineIsBoundByTheJobsLimits) {
    const auto m = addMachine("job-bounds");
    struct Case {
        std::string_view name, body, state;
        int exitStatus;  // -1: none
        bool stdoutCut;
    };
    // The timeout case asks for 1 s, below the server's 5, so the job's own value is what ends it.
    // In the output case 5000 bytes are produced and 1000 kept, and the command still ends ok with
    // status 0: cutting the output is not a failure. The doubled backslash is JSON's, so the shell
    // sees '\0'. The here-string in the script case needs bash, and a plain sh may reject it.
    const Case cases[] = {
        {"failing command", R"("command":"echo half; exit 3")", "failed", 3, false},
        {"timeout", R"("command":"sleep 30","timeout":1)", "timeout", -1, false},
        {"output beyond the limit",
         R"("command":"head -c 5000 /dev/zero | tr '\\0' a","outputLimit":1000)", "ok", 0, true},
        {"script on standard input", R"("script":"read -r x <<< ok\necho \"$x from $0\"")", "ok", 0,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id =
            startJob(R"({"machines":[)" + std::to_string(m) + "]," + std::string(c.body) + "}");
        auto data = finished(id);
        const auto& r = resultOf(data, m);
        EXPECT_EQ(r.at("state").as_string(), c.state);
        // A command stopped by the timeout never reported a status, so the field is null rather
        // than some number.
        if (c.exitStatus >= 0) {
            EXPECT_EQ(r.at("exitStatus"), c.exitStatus);
        } else {
            EXPECT_TRUE(r.at("exitStatus").is_null());
        }
        EXPECT_EQ(r.at("stdoutTruncated").as_bool(), c.stdoutCut);
        // Cut at exactly the limit asked for, with no marker added to the text.
        if (c.stdoutCut) {
            EXPECT_EQ(r.at("stdout").as_string().size(), 1000u);
        }
    }
    // A script read from standard input sees the shell's name as $0. A script run from a file
    // would print the file's path here.
    auto script = finished(
        startJob(R"({"machines":[)" + std::to_string(m) + R"(],"script":"echo \"from $0\""})"));
    EXPECT_EQ(resultOf(script, m).at("stdout"), "from bash\n");
}

TEST_F(JobsTest, CancelEndsWhatRunsAndMarksTheRestCancelled) {
    const auto a = addMachine("job-cancel-a");
    const auto b = addMachine("job-cancel-b");
    const auto c = addMachine("job-cancel-c");
    // Three machines with a concurrency of 2: two commands run while the third waits, so the
    // cancel meets both kinds.
    const auto id = startJob(R"({"machines":[)" + ids({a, b, c}) +
                             R"(],"command":"sleep 20","concurrency":2})");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits until both slots are taken. A cancel sent earlier could find nothing running and would
    // not show that running commands are ended.
    while (job(id).at("data").at("counts").at("running") != 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const auto started = std::chrono::steady_clock::now();
    auto answer = call("POST", "/api/jobs/" + std::to_string(id) + "/cancel");
    EXPECT_EQ(json::serialize(answer), R"({"code":200,"msg":"success","data":null})");
    auto data = finished(id);
    // The command would sleep for 20 s, so an end within 5 s of the request comes from the cancel
    // and not from the command finishing.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(data.at("state"), "cancelled");
    // All three, including the machine whose command never started.
    EXPECT_EQ(data.at("counts").at("cancelled"), 3);
    // Counts over the whole table, not this job alone, so a cancelling test placed before this one
    // could change the number.
    EXPECT_EQ(cell("SELECT COUNT(*) FROM t_operation_log WHERE description = '取消作业'"), "1");
}

TEST_F(JobsTest, EventsGiveEveryStateChangeOnceInOrder) {
    const auto a = addMachine("job-events-a");
    const auto b = addMachine("job-events-b");
    // The sleep leaves a second for the stream to be opened while the job still runs. The output
    // comes after it, so it can be seen arriving as events.
    const auto id =
        startJob(R"({"machines":[)" + ids({a, b}) + R"(],"command":"sleep 1; echo done"})");
    // A raw connection, because the answer is a stream that lasts as long as the job. Reading to
    // its end gives all events in one string.
    tests::support::RawConnection conn(server().Port());
    conn.Send("GET /api/jobs/" + std::to_string(id) + "/events HTTP/1.1\r\nHost: t\r\n" +
              "Authorization: " + token() + "\r\n\r\n");
    const std::string stream = conn.ReadToEnd();
    ASSERT_NE(stream.find("Content-Type: text/event-stream"), std::string::npos) << stream;
    std::map<std::uint64_t, std::vector<std::string>> states;
    std::string output;
    // An event's JSON lies between "data: ", which is 6 characters, and the blank line that closes
    // the event. With the marker at 10 and the blank line at 40, it starts at 16 and is 24 long.
    for (std::size_t at = stream.find("data: "); at != std::string::npos;
         at = stream.find("data: ", at + 1)) {
        const auto end = stream.find("\n\n", at);
        auto event = json::parse(stream.substr(at + 6, end - at - 6)).as_object();
        // Three kinds of event are told apart by their fields: "stream" marks a piece of output,
        // "machineId" without it a machine's state, and neither of them the end of the job.
        if (event.contains("stream")) {
            output += json::value_to<std::string>(event.at("data"));
            continue;
        }
        if (!event.contains("machineId")) {
            continue;  // the job's end
        }
        auto& seen = states[event.at("machineId").to_number<std::uint64_t>()];
        const std::string state = json::value_to<std::string>(event.at("state"));
        // Compares with the last state seen for the same machine only, as events of the two
        // machines may be mixed.
        if (seen.empty() || seen.back() != state) {
            seen.push_back(state);
        } else {
            ADD_FAILURE() << "state " << state << " sent twice";
        }
    }
    // The stream may be opened before or after a machine leaves the queue, so the number of states
    // is bounded from above and only the last one is fixed.
    for (auto m : {a, b}) {
        SCOPED_TRACE(m);
        ASSERT_FALSE(states[m].empty());
        EXPECT_EQ(states[m].back(), "ok");
        EXPECT_LE(states[m].size(), 3u);  // [queued,] running, ok
    }
    // Both machines print the same text, so the joined output is the same whichever finishes
    // first.
    EXPECT_EQ(output, "done\ndone\n");
    EXPECT_NE(stream.find("event: end\ndata: {\"state\":\"done\"}"), std::string::npos);
}

TEST_F(JobsTest, RefusalsNameWhatIsWrong) {
    const auto m = addMachine("job-refusals");
    const std::string one = std::to_string(m);
    struct Case {
        std::string_view name;
        std::string body, msg;
    };
    // Each body has one thing wrong, so the message can only be about that. The numeric cases sit
    // one above the limits in config(). The six ids need not exist, as the expected answer is
    // about their number.
    const Case cases[] = {
        {"no machines", R"({"machines":[],"command":"true"})", "机器不能为空"},
        {"blank command", R"({"machines":[)" + one + R"(],"command":"  "})", "命令不能为空"},
        {"too many machines", R"({"machines":[1,2,3,4,5,6],"command":"true"})",
         "机器数量超过上限5（server.job-max-machines）"},
        {"concurrency", R"({"machines":[)" + one + R"(],"command":"true","concurrency":9})",
         "concurrency超过上限8（server.job-max-concurrency）"},
        {"timeout", R"({"machines":[)" + one + R"(],"command":"true","timeout":6})",
         "timeout超过上限5（server.run-time-limit）"},
        {"unknown machine", R"({"machines":[999999],"command":"true"})", "机器999999不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call("POST", "/api/jobs", c.body);
        EXPECT_EQ(answer.at("code"), 400);
        EXPECT_EQ(answer.at("msg").as_string(), c.msg);
    }
}

// Account 2 owns the job, account 3 is neither owner nor admin, and account 1 is an admin who did
// not start it.
TEST_F(JobsTest, OnlyTheOwnerAndAdminsReadAJob) {
    const auto m = addMachine("job-owner");
    const auto id = startJob(R"({"machines":[)" + std::to_string(m) + R"(],"command":"true"})");
    // Waits for the end, so that the admin's read below can expect "done" and not a passing state.
    finished(id);
    EXPECT_EQ(job(id, 3).at("msg"), "无权限");
    EXPECT_EQ(job(999999, 3).at("msg"), "无权限");  // the same whether it exists or not
    EXPECT_EQ(job(id, 1).at("data").at("state"), "done");
    EXPECT_EQ(job(999999, 1).at("msg"), "作业不存在");
    // Passes on an empty list too: what is checked is that no one else's job appears in it.
    auto mine = call("GET", "/api/jobs?pageSize=1000", {}, 3);
    for (const auto& j : mine.at("data").at("list").as_array()) {
        EXPECT_EQ(j.at("accountId"), 3);
    }
    // No test starts a job as account 1, so anything listed here belongs to others.
    EXPECT_GE(call("GET", "/api/jobs", {}, 1).at("data").at("total").to_number<int>(), 1);
}

TEST_F(JobsTest, JobsLeaveAMachinesLastChannelToATerminal) {
    // The server allows 2 sessions on a machine. One job holds the first, the second job has to
    // wait, and the terminal must still get the other.
    const auto m = addMachine("job-beside-terminal");
    const std::string body =
        R"({"machines":[)" + std::to_string(m) + R"(],"command":"sleep 2; echo slept"})";
    const auto first = startJob(body);
    const auto second = startJob(body);  // waits: the machine's other channel stays free
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // Reads the rows directly, to see both jobs at once. The job that waits for a channel also
    // counts as running here, so 2 is reached before either command ends.
    while (cell("SELECT COUNT(*) FROM t_job_result WHERE state = 'running' AND job_id IN (" +
                ids({first, second}) + ")") != "2" &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    tests::support::WsClient ws(
        server().Port(), "/api/machines/" + std::to_string(m) + "/terminal?token=" + token(1));
    ASSERT_TRUE(ws.Upgraded());
    // The terminal echoes what is typed, so the sum is left to the shell: "UP_23" occurs only in
    // the command's output, never in the echoed keys. The \r is JSON's escape for the Enter key.
    ws.Send(R"({"type":"cmd","msg":"echo UP_$((20+3))\r"})");
    EXPECT_NE(ws.ReadUntil("UP_23", 5s).find("UP_23"), std::string::npos);
    ws.Close();
    // The waiting job must get its turn once the first is done, and both must end with their full
    // output.
    for (auto id : {first, second}) {
        auto data = finished(id);
        EXPECT_EQ(resultOf(data, m).at("stdout"), "slept\n");
    }
}

TEST_F(JobsTest, AnotherInstanceCancelsAndFollowsAJobThroughItsRows) {
    // A second process on the same database under another instance name. The job is started
    // through server(), so this one does not run it and can know of it only from the rows.
    ServerProcess other(config("jobs-test-other-instance"));
    const auto a = addMachine("job-elsewhere-a");
    const auto b = addMachine("job-elsewhere-b");
    const auto id = startJob(R"({"machines":[)" + ids({a, b}) + R"(],"command":"sleep 20"})");
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (job(id).at("data").at("counts").at("running") != 2 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    // Written by the follower thread and read only after the join, which is what makes the
    // unguarded string sound to use.
    std::string stream;
    // Runs beside the cancel, since reading to the end blocks until the job is over. Nothing
    // orders the two, so only the final states are expected in the stream.
    std::thread follower([&] {
        tests::support::RawConnection conn(other.Port());
        conn.Send("GET /api/jobs/" + std::to_string(id) + "/events HTTP/1.1\r\nHost: t\r\n" +
                  "Authorization: " + token() + "\r\n\r\n");
        stream = conn.ReadToEnd();
    });
    const auto asked = std::chrono::steady_clock::now();
    auto answer = json::parse(other
                                  .Fetch("POST", "/api/jobs/" + std::to_string(id) + "/cancel", "",
                                         {{"Authorization", token()}})
                                  .Body);
    EXPECT_EQ(json::serialize(answer), R"({"code":200,"msg":"success","data":null})");
    // Asks the instance that runs the job, so the cancel given to the other one must have reached
    // it.
    auto data = finished(id);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_EQ(data.at("state"), "cancelled");
    // Must come before the first look at the stream, and shows as well that the other instance
    // closes it when the job ends.
    follower.join();
    EXPECT_NE(stream.find(R"("machineId":)" + std::to_string(a) +
                          R"(,"machineName":"job-elsewhere-a","state":"cancelled")"),
              std::string::npos)
        << stream;
    EXPECT_NE(stream.find("event: end\ndata: {\"state\":\"cancelled\"}"), std::string::npos);
}

TEST_F(JobsTest, RestartFailsTheJobsItLeftAndPrunesOldOnes) {
    const auto m = addMachine("job-restart");
    const auto id = startJob(R"({"machines":[)" + std::to_string(m) + R"(],"command":"sleep 20"})");
    // Two rows that the restart must treat differently: a finished job 100 days old, which is to
    // be pruned, and a running job of another instance, which is to be left alone.
    SharedMariaDb().ExecAsRoot(
        "INSERT INTO t_job (account_id, command, concurrency, timeout_s, output_limit, state, "
        "instance, created_at) VALUES (2, 'old', 1, 1, 1, 'done', 'x', UTC_TIMESTAMP() - INTERVAL "
        "100 DAY); INSERT INTO t_job (account_id, command, concurrency, timeout_s, output_limit, "
        "state, instance, created_at) VALUES (2, 'elsewhere', 1, 1, 1, 'running', 'other', "
        "UTC_TIMESTAMP())",
        kDb);
    // SIGKILL cannot be handled, so the process has no chance to settle its job and the row stays
    // as it was.
    ASSERT_TRUE(serverSlot()->SignalAndWait(SIGKILL, 5s).has_value());
    // Without an empty slot server() would return the dead process. The database is not made
    // again, so the rows above are still there.
    serverSlot().reset();
    server();  // a new process of the same instance
    auto data = job(id).at("data");
    EXPECT_EQ(data.at("state"), "failed");
    EXPECT_EQ(resultOf(data, m).at("cause"), "server stopped");
    EXPECT_EQ(cell("SELECT COUNT(*) FROM t_job WHERE command = 'old'"), "0");
    // A new process fails only the jobs under its own instance name; another instance may still be
    // running this one.
    EXPECT_EQ(cell("SELECT state FROM t_job WHERE command = 'elsewhere'"), "running");
}

}  // namespace
