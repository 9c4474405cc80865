#pragma once

// The real opsconsole executable (OPSCONSOLE_BINARY) as a child process, for tests that go
// through the whole server: configuration file, start-up, router, handler chain, logs.
//
//   tests::support::ServerConfig config;
//   config.Mysql = SharedMariaDb().MysqlConfig("opsconsole_x");  // the application database
//   config.TokenKey = "...";                        // default: a fixed test key
//   config.ExtraServerYaml = "cors: true\n";        // more keys of the server section
//   tests::support::ServerProcess server(config);   // writes config.yml, starts, waits
//   server.Fetch("GET", "/api/accounts")             // an HttpAnswer (see http_client.h)
//   server.WaitForStderr("获取账号列表")             // polls the captured standard error
//   server.Stderr(), server.Stdout()                 // everything written so far
//   server.WaitForStderr("text", timeout, offset)    // ... in what came after byte offset
//
// The process runs in its own directory /tmp/opsconsole-server-XXXXXX (or config.WorkDir),
// which holds config.yml, stdout.log and stderr.log. It listens on a free port written into
// the configuration (a port taken meanwhile is retried) and counts as started once the port
// accepts connections. It is killed by pid (SIGKILL) when the object is destroyed, unless
// SignalAndWait saw it end before; the directory is
// removed then unless the environment holds OPSCONSOLE_KEEP_TEST_DIRS=1. When the object is
// made on the main thread, the child also dies with the test process.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config/config.h"
#include "tests/support/http_client.h"

namespace tests::support {

struct ServerConfig {
    base::config::Mysql Mysql;
    std::string TokenKey = "integration-test-token-key-0123456789";
    std::string Model = "release";
    // Lines added to the server section as written (each "key: value\n", no indentation).
    std::string ExtraServerYaml;
    // Text appended after the sections (whole top-level sections).
    std::string ExtraYaml;
    // The working directory of the process; empty: the fixture's own directory.
    std::string WorkDir;
    // "NAME=value" entries that replace or add to the inherited environment (e.g. "TZ=UTC").
    std::vector<std::string> Environment;
};

class ServerProcess {
  public:
    // Throws std::runtime_error, with the tail of standard error, when the process does not
    // come up within a minute.
    explicit ServerProcess(ServerConfig config);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int Port() const { return port_; }
    pid_t Pid() const { return pid_; }
    const std::string& Directory() const { return dir_; }
    const std::string& ConfigPath() const { return configPath_; }

    std::string Stderr() const;
    std::string Stdout() const;
    // Polls standard error until it holds text; whether it did before the timeout.
    bool WaitForStderr(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10),
                       std::size_t offset = 0) const;

    HttpAnswer Fetch(std::string_view method, std::string_view target, std::string_view body = {},
                     const HttpHeaders& headers = {}) const;

    // Sends signal to the process and waits up to timeout for it to end: its wait status (see
    // waitpid), or none when it still runs then (it is killed with the object).
    std::optional<int> SignalAndWait(int signal, std::chrono::milliseconds timeout);

  private:
    void start();
    void stop();

    ServerConfig config_;
    std::string dir_;
    std::string configPath_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool keepDir_ = false;
};

}  // namespace tests::support
