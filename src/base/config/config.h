#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace base::config {

struct App {
    std::string Name;
    std::string Version;

    // "[name:version]"
    std::string GetAppInfo() const;
};

struct Static {
    std::string RelativePath;  // YAML relative-path: URL path prefix
    std::string Root;          // YAML root: directory served under it
};

struct StaticFile {
    std::string RelativePath;  // YAML relative-path: URL path
    std::string Filepath;      // YAML filepath: the file served there
};

struct Server {
    std::int64_t Port = 0;
    std::string Model;  // "debug" (also when empty), "release" or "test"
    bool Cors = false;
    std::vector<config::Static> Static;
    std::vector<config::StaticFile> StaticFile;
    std::string TokenKey;    // YAML token-key: a secret, never logged or answered
    std::string KnownHosts;  // YAML known-hosts: OpenSSH known-hosts file
    // YAML host-keys: "file" (also when empty): host keys are trusted from known-hosts only;
    // "database": also from t_host_key, which approvals write, shared by every instance.
    std::string HostKeys;
    // YAML secret-key: 64 hexadecimal characters, the AES-256 key of the machine and database
    // passwords stored by the console; empty when not set. A secret, never logged or answered.
    std::string SecretKey;
    // YAML audit-key: the key of the operation log's chains when set; otherwise one derived
    // from secret-key. A secret, never logged or answered.
    std::string AuditKey;
    // YAML audit-anchor-interval: how often each writer's chain head goes to the log.
    std::chrono::milliseconds AuditAnchorInterval{std::chrono::minutes(5)};
    // YAML ssh-max-sessions: channels one machine's connection carries at once.
    std::int64_t SshMaxSessions = 10;
    // YAML ssh-failure-cache: how long a failed connection attempt answers for its machine
    // (0: not remembered).
    std::chrono::milliseconds SshFailureCache{std::chrono::seconds(5)};
    // YAML recordings: directory of the terminal recordings; empty: none are written.
    std::string Recordings;
    // YAML record-input: keystrokes are recorded too (they carry passwords typed at prompts).
    bool RecordInput = false;
    // YAML recording-limit: most bytes of one recording file.
    std::int64_t RecordingLimit = std::int64_t{64} * 1024 * 1024;
    // YAML oplog-queue-limit: operation-log entries waiting for t_operation_log at most.
    std::int64_t OplogQueueLimit = 10000;
    // YAML migrate-on-start: apply the pending schema migrations at start rather than refuse.
    bool MigrateOnStart = false;
    // YAML metrics: GET /metrics is served; metrics-allow: the client addresses or CIDR ranges
    // it answers (others get 403).
    bool Metrics = true;
    std::vector<std::string> MetricsAllow = {"127.0.0.0/8", "::1"};
    // YAML oplog-spool: file where entries wait while t_operation_log cannot be written;
    // empty: none. oplog-spool-limit: its most bytes.
    std::string OplogSpool;
    std::int64_t OplogSpoolLimit = std::int64_t{1} << 30;
    // Login flood limits. Password hashes computed at once (0: the number of cores) and the
    // longest wait for one, in seconds; failed logins per user name and per client address
    // within the window (seconds) before logins are refused unchecked (0: no limit).
    std::int64_t LoginHashConcurrency = 0;
    std::int64_t LoginHashWait = 5;
    std::int64_t LoginFailuresPerUser = 0;
    std::int64_t LoginFailuresPerAddress = 0;
    std::int64_t LoginFailureWindow = 60;
    // YAML trusted-proxies: peers whose X-Forwarded-For names the client address.
    std::vector<std::string> TrustedProxies;
    // YAML password-min-length: fewest characters of a password set through the console.
    std::int64_t PasswordMinLength = 10;
    // YAML allow-link-local: machines may have addresses in 169.254.0.0/16 and fe80::/10
    // (where cloud metadata services answer).
    bool AllowLinkLocal = false;
    // Bounds of machine commands and terminals (YAML names in the comments).
    std::int64_t RunOutputLimit =
        std::int64_t{16} * 1024 * 1024;  // run-output-limit: bytes of output
    std::int64_t RunTimeLimit = 60;      // run-time-limit: seconds
    std::int64_t SessionWaitLimit = 10;  // session-wait-limit: seconds a command waits for a place
    std::int64_t TerminalTranscriptLimit =
        std::int64_t{1024} * 1024;  // terminal-transcript-limit: bytes kept
    std::int64_t TerminalSendQueueLimit =
        std::int64_t{8} * 1024 * 1024;  // terminal-send-queue-limit: bytes
    // YAML asset-access: "grants" (an account reaches only what its grants give) or "all"
    // (every account reaches every machine and database; also when empty).
    std::string AssetAccess;
    // YAML instance-name: this instance among several (its jobs, the operation log's writer);
    // empty: the host name and the port.
    std::string InstanceName;
    // YAML advertise-address: "host:port" (or "host", with this server's port) where the other
    // instances reach this one, e.g. for its recordings; empty: they do not.
    std::string AdvertiseAddress;
    // Fleet jobs (YAML names in the comments).
    std::int64_t JobMaxConcurrency = 64;  // job-max-concurrency: machines one job runs on at once
    std::int64_t JobMaxMachines = 1000;   // job-max-machines: machines of one job
    std::int64_t JobRetentionDays = 90;   // job-retention-days: jobs older than this are removed
    // YAML worker-threads: threads that run route handlers (0: four per core); worker-queue:
    // requests that may wait for one (0: no bound) before more are answered 503.
    std::int64_t WorkerThreads = 0;
    std::int64_t WorkerQueue = 1000;

    // ":port"
    std::string GetPort() const;
    // InstanceName, or "<host name>:<port>" when it is empty.
    std::string InstanceNameOrDefault() const;
    // AdvertiseAddress with the port added when it names none; empty when it is empty.
    std::string AdvertiseHostPort() const;
};

// Accepted and ignored.
struct Redis {
    std::string Host;
    std::int64_t Port = 0;
    std::string Password;
    std::int64_t Db = 0;
};

struct Mysql {
    std::string Host;    // host:port
    std::string Config;  // connection options, name=value pairs joined by "&"
    std::string Dbname;  // YAML db-name
    std::string Username;
    std::string Password;  // never logged
    std::int64_t MaxIdleConns = 0;
    std::int64_t MaxOpenConns = 0;
    bool LogMode = false;  // accepted and ignored
    std::string LogZap;    // accepted and ignored

    // user:password@tcp(host)/dbname?config; holds the password, never logged.
    std::string Dsn() const;
};

// Limits of the registered databases' connections and queries (YAML section dbs). A zero
// duration or count means no limit.
struct Dbs {
    // YAML connect-timeout: TCP connect and the server's greeting.
    std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(5)};
    // YAML read-timeout: each read and each write on a connection.
    std::chrono::milliseconds ReadTimeout{std::chrono::seconds(60)};
    // YAML statement-timeout: one query's run time at the server (max_statement_time).
    std::chrono::milliseconds StatementTimeout{std::chrono::seconds(30)};
    // YAML pool-wait: how long a query waits for a free connection of its database.
    std::chrono::milliseconds PoolWait{std::chrono::seconds(10)};
    // YAML max-rows: rows of one query's answer.
    std::int64_t MaxRows = 200000;
    // YAML max-answer-bytes: bytes of one query's rows written as JSON.
    std::int64_t MaxAnswerBytes = std::int64_t{64} << 20;
};

// Limits of the HTTP server's connections (YAML section http). A zero duration or count
// means no limit.
struct Http {
    // YAML header-timeout: a request's head must arrive this soon after its first byte.
    std::chrono::milliseconds HeaderTimeout{std::chrono::seconds(10)};
    // YAML body-timeout: its body this soon after the head.
    std::chrono::milliseconds BodyTimeout{std::chrono::seconds(30)};
    // YAML idle-timeout: a kept-alive connection waits this long for its next request.
    std::chrono::milliseconds IdleTimeout{std::chrono::seconds(60)};
    // YAML write-timeout: each write of an answer.
    std::chrono::milliseconds WriteTimeout{std::chrono::seconds(30)};
    // YAML first-byte-timeout: a new connection's first request must begin this soon (zero:
    // the idle timeout applies).
    std::chrono::milliseconds FirstByteTimeout{std::chrono::seconds(10)};
    // YAML max-connections: connections open at once. At the limit a newcomer takes the place
    // of the oldest connection that has not sent a complete request; without one it is
    // answered 503.
    std::int64_t MaxConnections = 10000;
    // YAML max-connections-per-address: connections one client address may have open (trusted
    // proxies are not counted); more are answered 503.
    std::int64_t MaxConnectionsPerAddress = 1000;
    // YAML max-body-bytes: one request's body; a larger one is answered 413.
    std::int64_t MaxBodyBytes = std::int64_t{8} << 20;
    // YAML max-body-memory: the bodies of all requests being read or handled together; a
    // body beyond it is answered 503.
    std::int64_t MaxBodyMemory = std::int64_t{64} << 20;
};

// The parsed configuration file; a section missing from the file is absent.
struct Config {
    std::optional<config::App> App;
    std::optional<config::Server> Server;
    std::optional<config::Redis> Redis;
    std::optional<config::Mysql> Mysql;
    std::optional<config::Dbs> Dbs;
    std::optional<config::Http> Http;
};

struct CmdConfigParam {
    std::string ConfigFilePath;  // absolute
};

// The parsed configuration (the same object as global::Config()).
const Config& Conf();
void SetConf(std::shared_ptr<const Config> conf);

}  // namespace base::config
