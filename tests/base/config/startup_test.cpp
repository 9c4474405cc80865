// The start-up sequence of the real executable: command line, configuration file, refusals,
// and the first lines of a server that comes up.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/local_server.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/test_env.h"

#ifndef OPSCONSOLE_BINARY
#error "OPSCONSOLE_BINARY must name the server executable"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opens the file afresh on each call, so a caller that polls sees what the process has written
// since. A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The executable run in a directory of its own, its output kept in files there.
class Opsconsole {
  public:
    // A directory for each instance keeps the configuration and output files of one run away from
    // those of another.
    Opsconsole() { dir_ = tests::support::MakeTempDir("opsconsole-startup"); }
    // The process is killed and reaped before its working directory is removed, so a failed
    // assertion leaves neither a server nor files behind.
    ~Opsconsole() {
        kill();
        fs::remove_all(dir_);
    }

    const fs::path& Dir() const { return dir_; }
    // Creates the parent directories, so a name such as "conf/ops.yml" works, and returns the full
    // path for comparison with messages. The stream is a temporary that closes at the end of its
    // statement, so the text is on disk before the process starts.
    std::string Write(const std::string& name, std::string_view text) const {
        fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p.string();
    }

    void Start(std::vector<std::string> args) {
        // The program name must come first, and must be inserted before the pointers below are
        // taken, because an insertion moves the strings.
        args.insert(args.begin(), OPSCONSOLE_BINARY);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        // posix_spawn finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // File actions run in the child in the order they were added, before the program is
        // executed. A relative OPSCONSOLE_BINARY would therefore be looked up from this directory.
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Both outputs are truncated at each start, so a second Start on one object does not show
        // the text of the first.
        posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "stdout.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Passing environ hands the test's own environment to the server.
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // A fatal check returns from Start only, not from the test that called it.
        ASSERT_EQ(rc, 0) << "spawn " << OPSCONSOLE_BINARY;
    }

    // The exit status once the process ended by itself; nullopt when it still runs after
    // the timeout (it is then killed).
    std::optional<int> Wait(std::chrono::milliseconds timeout = 30s) {
        // The steady clock keeps the timeout right when the system time is changed.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            // With WNOHANG the call returns 0 while the child runs. It comes before the deadline
            // check, so a child that has ended is reported even when the time is already up.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the process id may be given to another process. Clearing it keeps
                // the destructor from signalling that one.
                pid_ = -1;
                // A death by signal is mapped as shells do it: signal 11 gives 128 + 11 = 139,
                // which cannot be taken for the statuses 0, 1 and 2 expected here.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill();
                return std::nullopt;
            }
            std::this_thread::sleep_for(5ms);
        }
        // Reached only when there is no process to wait for, either because none was started or
        // because it was reaped before.
        return std::nullopt;
    }

    // Runs to the end: the exit status.
    std::optional<int> Run(std::vector<std::string> args) {
        Start(std::move(args));
        return Wait();
    }

    // Polls standard error until it holds text, while the process runs.
    bool WaitForStderr(std::string_view text, std::chrono::milliseconds timeout = 30s) const {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // The whole file is read again on each round, so text that arrives in several writes
            // is still found.
            if (Stderr().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    std::string Stdout() const { return readFile(dir_ / "stdout.log"); }
    std::string Stderr() const { return readFile(dir_ / "stderr.log"); }

  private:
    // Does nothing without a process. Otherwise it waits after SIGKILL, so no zombie stays and the
    // child writes nothing more into its directory. The global functions need their :: because
    // this member hides the name.
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    fs::path dir_;
    // Above zero only between a start and the reaping of that process. Wait and kill both rely on
    // this.
    pid_t pid_ = -1;
};

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// A server section that is complete in itself, so the cases that use it are refused for their
// mysql part alone.
constexpr std::string_view kServer = "server:\n  port: 0\n  model: release\n  token-key: k\n";

TEST(Startup, CommandLineHelpAndUndefinedOption) {
    // Help that was asked for goes to standard output with status 0, while the usage shown for a
    // bad option goes to standard error with status 2.
    Opsconsole help;
    EXPECT_EQ(help.Run({"-h"}), 0);
    EXPECT_TRUE(contains(help.Stdout(), "配置文件路径，默认为工作目录下的 config.yml"))
        << help.Stdout();

    Opsconsole bad;
    EXPECT_EQ(bad.Run({"-port", "80"}), 2);
    EXPECT_TRUE(contains(bad.Stderr(), "flag provided but not defined: -port")) << bad.Stderr();
    EXPECT_TRUE(contains(bad.Stderr(), "(default \"./config.yml\")")) << bad.Stderr();
}

TEST(Startup, MissingFileNamesTheAbsolutePath) {
    Opsconsole noOption;  // reads config.yml in its working directory
    EXPECT_EQ(noOption.Run({}), 2);
    std::string path = (noOption.Dir() / "config.yml").string();
    // Compares the whole output, so one extra line before or after the message fails the test.
    EXPECT_EQ(noOption.Stderr(),
              "读取配置文件[" + path + "]失败: open " + path + ": No such file or directory\n");

    Opsconsole relative;
    EXPECT_EQ(relative.Run({"-e", "relative/x.yml"}), 2);
    EXPECT_TRUE(contains(relative.Stderr(),
                         "读取配置文件[" + (relative.Dir() / "relative/x.yml").string() + "]失败"))
        << relative.Stderr();
}

TEST(Startup, RefusesConfigurationsThatCannotBeServed) {
    struct Case {
        std::string_view name;
        std::string yaml;
        std::string_view inStderr;
    };
    // Each case breaks one rule. The two bad secret keys fail for different reasons: "0123abcd"
    // has 8 characters instead of 64, while 63 times "a" plus "g" has the right length but ends in
    // a character that is not hexadecimal.
    const Case kCases[] = {
        {"invalid YAML", "server: [1,\n", "无法解析 ["},
        {"quoted port", "server:\n  port: \"8080\"\n  token-key: k\n", "!!str `8080`"},
        {"no server section", "app:\n  name: x\n", "缺少server配置"},
        {"missing token key", "server:\n  port: 0\n", "server.token-key为空"},
        {"empty token key", "server:\n  port: 0\n  token-key: \"\"\n", "server.token-key为空"},
        {"short secret key", "server:\n  token-key: k\n  secret-key: 0123abcd\n",
         "server.secret-key必须是64个十六进制字符"},
        {"secret key not hex",
         "server:\n  token-key: k\n  secret-key: " + std::string(63, 'a') + "g\n",
         "server.secret-key必须是64个十六进制字符"},
        {"unknown asset access", "server:\n  token-key: k\n  asset-access: some\n",
         "server.asset-access必须是grants或all"},
        {"no password length", "server:\n  token-key: k\n  password-min-length: 0\n",
         "server.password-min-length必须在1-255之间"},
        {"advertise address with a path",
         "server:\n  token-key: k\n  advertise-address: \"10.0.0.1:8080/x\"\n",
         "server.advertise-address必须是host:port"},
        {"advertise address without its port number",
         "server:\n  token-key: k\n  advertise-address: \"10.0.0.1:\"\n",
         "server.advertise-address必须是host:port"},
        {"no mysql section", std::string(kServer), "未找到数据库配置信息"},
        {"empty db-name", std::string(kServer) + "mysql:\n  host: 127.0.0.1:1\n  db-name: \"\"\n",
         "未找到数据库配置信息"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Opsconsole ops;
        std::string path = ops.Write("conf/ops.yml", c.yaml);
        // The path is given relative to the working directory, yet the message is expected to name
        // the absolute path that Write returned.
        EXPECT_EQ(ops.Run({"-e=conf/ops.yml"}), 2);
        EXPECT_TRUE(contains(ops.Stderr(), c.inStderr)) << ops.Stderr();
        // The prefix about reading the file is not asked of the two database cases, whose refusal
        // is told apart by its text.
        if (c.inStderr != "未找到数据库配置信息") {
            EXPECT_TRUE(ops.Stderr().starts_with("读取配置文件[" + path + "]失败: "))
                << ops.Stderr();
        }
        // This text appears in the log of a server that comes up, so its absence shows that the
        // refusal came before the database was contacted.
        EXPECT_FALSE(contains(ops.Stderr(), "连接mysql ["));
    }
}

// The cases below reach the application database.
std::string mysqlSection() {
    // The section is built from the settings of the shared test database, so these cases need that
    // server to be available.
    auto m = tests::support::SharedMariaDb().MysqlConfig();
    std::ostringstream y;
    // The config and password values are quoted because characters such as "#" or ": " would
    // otherwise change how YAML reads them. A double quote or a backslash inside them would still
    // need escaping.
    y << "mysql:\n  host: " << m.Host << "\n  config: \"" << m.Config
      << "\"\n  db-name: " << m.Dbname << "\n  username: " << m.Username << "\n  password: \""
      << m.Password << "\"\n  max-idle-conns: 2\n";
    return y.str();
}

// The extra text is appended inside the server map, so each of its lines must be indented by at
// least two spaces and end with a newline, as in "  cors: true\n".
std::string serverSection(int port, std::string_view more = {}) {
    return "server:\n  port: " + std::to_string(port) + "\n  token-key: k\n" + std::string(more);
}

int freePort() {
    base::webx::Engine engine(base::webx::RunMode::Release);
    // Port 0 lets the system pick an unused port. The probe ends with this function, which leaves
    // the number for the executable to bind, though nothing reserves it in between.
    base::starter::WebServer probe(engine, 0);
    return probe.Port();
}

// The start-up line is written just before the socket listens: poll until it accepts.
bool waitUntilAccepting(int port) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each try takes a new socket, because POSIX leaves the state of a socket unspecified
        // after a failed connect.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Success only means that the connection was accepted by the system. It is closed at once
        // without sending a request.
        bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (up) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(Startup, ServesWithoutAppSectionAndIgnoresRedis) {
    int port = freePort();
    Opsconsole ops;
    // There is no app section, and the redis value is a list that mixes text with a map, which
    // shows that its shape does not matter.
    ops.Write("config.yml", serverSection(port, "  model: release\n") + mysqlSection() +
                                "redis: [whatever, {a: 1}]\n");
    ops.Start({});
    // Fatal, since the checks that follow read the log and connect to the port of a running
    // server.
    ASSERT_TRUE(ops.WaitForStderr("Listening and serving HTTP on")) << ops.Stderr();
    std::string err = ops.Stderr();
    EXPECT_TRUE(contains(err, "[INFO]")) << err;
    EXPECT_TRUE(contains(err, " : Listening and serving HTTP on :" + std::to_string(port) + "\n"))
        << err;
    EXPECT_TRUE(contains(err, "连接mysql [")) << err;
    ASSERT_TRUE(waitUntilAccepting(port));
    // The start-up line alone would not prove that requests are answered, so one is sent for a
    // path without a route.
    auto answer = tests::support::RawFetch(port, tests::support::RawRequest("GET", "/nowhere"));
    EXPECT_EQ(answer.Body, "404 page not found");
    EXPECT_EQ(ops.Stdout(), "");  // release mode prints nothing of the HTTP layer
}

TEST(Startup, DebugModePrintsRoutesAndTheAddress) {
    int port = freePort();
    Opsconsole ops;
    // No model is configured here, so the debug output expected below also shows which mode is the
    // default.
    ops.Write("config.yml", "app:\n  name: console\n  version: 1.4.0\n" +
                                serverSection(port, "  cors: true\n") + mysqlSection());
    ops.Start({});
    ASSERT_TRUE(ops.WaitForStderr("Listening and serving HTTP on")) << ops.Stderr();
    // The log line carries the name and version from the app section, in the form
    // "[name:version]-".
    EXPECT_TRUE(contains(ops.Stderr(),
                         "[console:1.4.0]- Listening and serving HTTP on :" + std::to_string(port)))
        << ops.Stderr();
    // The debug line follows the log line; the port accepting shows it was printed.
    ASSERT_TRUE(waitUntilAccepting(port));
    // With cors switched on, an OPTIONS request gets an empty success answer instead of the 404
    // seen in the test above.
    auto answer = tests::support::RawFetch(port, tests::support::RawRequest("OPTIONS", "/x"));
    EXPECT_EQ(answer.Status, 204);
    std::string out = ops.Stdout();
    EXPECT_TRUE(contains(out, "\"debug\" mode")) << out;
    EXPECT_TRUE(contains(out, "Listening and serving HTTP on :" + std::to_string(port))) << out;
}

TEST(Startup, RefusalsAfterTheDatabaseOpened) {
    struct Case {
        std::string_view name, server, inStderr;
    };
    // These values pass the reading of the file and are refused later, when the server is set up,
    // which is why the cases need a working mysql section.
    constexpr Case kCases[] = {
        {"unknown model", "  model: production\n", "production"},
        {"static path with a parameter",
         "  static:\n    - relative-path: /web/:x\n      root: /tmp\n", "/web/:x"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Opsconsole ops;
        ops.Write("config.yml", serverSection(0, c.server) + mysqlSection());
        EXPECT_EQ(ops.Run({}), 2);
        EXPECT_TRUE(contains(ops.Stderr(), c.inStderr)) << ops.Stderr();
        // A refusal must end the process before it announces that it serves.
        EXPECT_FALSE(contains(ops.Stderr(), "Listening")) << ops.Stderr();
    }
}

TEST(Startup, ListeningFailureEndsTheProcess) {
    base::webx::Engine engine(base::webx::RunMode::Release);
    // Holds a port chosen by the system for the whole test, so the executable is certain to find
    // it in use.
    base::starter::WebServer taken(engine, 0);
    // Both modes must report the failure in the same way, although debug mode prints more while
    // starting.
    for (std::string_view model : {"debug", "release"}) {
        SCOPED_TRACE(model);
        Opsconsole ops;
        ops.Write(
            "config.yml",
            serverSection(taken.Port(), "  model: " + std::string(model) + "\n") + mysqlSection());
        auto status = ops.Run({});
        // An empty status means that the process was still running at the timeout, so it must be
        // ruled out before the value is read.
        ASSERT_TRUE(status);
        // A failure to listen ends with 1, unlike the 2 of a refused configuration.
        EXPECT_EQ(*status, 1);
        EXPECT_TRUE(contains(ops.Stderr(), "bind: Address already in use")) << ops.Stderr();
    }
}

}  // namespace
