/*
 * Runs a real sshd as a child process for tests, under a system account that belongs to this test
 * process. Constructing a server makes the account if needed, generates two host keys, picks a
 * port, writes the configuration and known-hosts file into a temporary directory, and starts the
 * daemon. Starting waits for an SSH banner; stopping kills the session processes before the
 * listener. All servers of the process share one account and password, while each has its own
 * port, keys and directory. Further helpers store a server as a machine row and build client
 * settings.
 */
#include "support/ssh_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "devops/machine/probes/shell_content.h"
#include "support/mariadb_server.h"
#include "tests/support/test_env.h"

namespace tests::support {
namespace {

namespace fs = std::filesystem;
constexpr auto kStartTimeout = std::chrono::seconds(15);

// A file that cannot be opened gives an empty string, not an exception; childrenOf relies on this
// when a process ends during its scan.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The inner block flushes and closes the file before its permissions are set. Setting them
// explicitly makes the mode independent of the umask.
void writeFile(const std::string& path, const std::string& text, fs::perms perms) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            throw std::runtime_error("cannot write " + path);
        }
    }
    fs::permissions(path, perms);
}

// Runs argv[0] with argv, stdin fed from input; throws when it does not exit with 0.
// Whether a tool's standard error reaches the test's.
enum class ToolErrors { Shown, Dropped };

// The child reports a failed close_range or execvp as exit status 127, so a missing tool raises
// the same exception as one that fails or dies from a signal.
void runTool(const std::vector<std::string>& argv, const std::string& input = {},
             ToolErrors errors = ToolErrors::Shown) {
    int in[2];
    if (pipe(in) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        close(in[0]);
        close(in[1]);
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        if (errors == ToolErrors::Dropped) {
            dup2(devNull, STDERR_FILENO);
        }
        // Descriptors from 3 up can include the test's sockets; a tool that inherited them would
        // hold them open after the test closed its own copies.
        if (close_range(3, ~0U, 0) != 0) {
            _exit(127);
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
        close(in[1]);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot feed " + argv[0]);
    }
    // End of file tells a tool such as chpasswd that its input is complete; waiting for the child
    // before this close could leave both processes waiting on each other.
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " failed");
    }
}

}  // namespace

namespace {

// Whether something on port answers with an SSH banner within a short wait.
bool answersSsh(const std::string& host, int port) {
    // Only the first four bytes of the version line are compared, "SSH-" of "SSH-2.0-...". A
    // refused connection, a second of silence or a short read gives false.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        pollfd p{fd, POLLIN, 0};
        char buf[8] = {};
        if (poll(&p, 1, 1000) == 1 && read(fd, buf, 4) == 4) {
            ok = std::string(buf, 4) == "SSH-";
        }
    }
    close(fd);
    return ok;
}

// The alphabet holds 25 small letters, 24 capitals and 8 digits, which is the 57 of the modulus.
// It has no colon or newline, the separators in the input of chpasswd.
std::string randomPassword() {
    std::random_device rd;
    const char* alphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string pw;
    for (int i = 0; i < 20; ++i) {
        pw += alphabet[rd() % 57];
    }
    return pw;
}

// "ssh-ed25519 AAAA..." from a public key file (the comment dropped).
std::string publicKey(const std::string& path) {
    std::istringstream in(readFile(path));
    std::string type, blob;
    in >> type >> blob;
    return type + " " + blob;
}

constexpr std::string_view kTestUserPrefix = "opstest-";

// Removes the test users (and their homes) of test processes that ended without removing
// their own: killed, or crashed.
void removeLeftoverTestUsers() {
    std::istringstream passwd(readFile("/etc/passwd"));
    for (std::string line; std::getline(passwd, line);) {
        std::string name = line.substr(0, line.find(':'));
        if (!name.starts_with(kTestUserPrefix)) {
            continue;
        }
        std::string pid = name.substr(kTestUserPrefix.size());
        // An account is stale only when its suffix is a number and no process has that pid: for
        // opstest-4242, signal 0 delivers nothing and fails with ESRCH once 4242 is gone. Success
        // or another error, such as EPERM, means the process exists, so its account stays.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
            kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH) {
            continue;
        }
        try {
            runTool({"userdel", "-r", "-f", name}, {}, ToolErrors::Dropped);
        } catch (const std::exception&) {
            // Another test process removed it first.
        }
    }
}

// The system user of this test process, opstest-<pid>, with a random password: made on first
// use and removed with its home when the process exits, so that no account with a password
// stays on the host.
class TestUser {
  public:
    TestUser()
        : name_(std::string(kTestUserPrefix) + std::to_string(getpid())),
          password_(randomPassword()) {
        removeLeftoverTestUsers();
        runTool({"useradd", "-m", "-s", "/bin/bash", name_});
        // The password travels through standard input, which keeps it out of the process list.
        runTool({"chpasswd"}, name_ + ":" + password_ + "\n");
    }
    ~TestUser() {
        try {
            runTool({"userdel", "-r", "-f", name_}, {}, ToolErrors::Dropped);
        } catch (...) {
        }
    }
    TestUser(const TestUser&) = delete;
    TestUser& operator=(const TestUser&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& Password() const { return password_; }

  private:
    std::string name_;
    std::string password_;
};

// Made inside the first SshServer's constructor, so it outlives every server of the process
// and is removed after their sessions have ended.
const TestUser& testUser() {
    static const TestUser user;
    return user;
}

std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::string stat = readFile(e.path().string() + "/stat");
        // The command name stands in parentheses and may itself contain spaces or parentheses, so
        // parsing starts after the last one. "4242 (sshd) S 4200 ..." leaves "S 4200 ...", which
        // gives parent 4200.
        auto close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) {
            out.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> SshdSkipReason() {
    if (geteuid() != 0) {
        return "the sshd fixture needs root (to run /usr/sbin/sshd and create the test user)";
    }
    if (access("/usr/sbin/sshd", X_OK) != 0) {
        return "/usr/sbin/sshd is not installed";
    }
    return std::nullopt;
}

// The order matters: the account must exist before its home is looked up, the port and keys before
// the known-hosts lines are built, and the configuration before Start. host_ can read options_
// because options_ is declared first.
SshServer::SshServer(SshdOptions options) : options_(options), host_(options_.ListenHost) {
    if (auto why = SshdSkipReason()) {
        throw std::runtime_error(*why);
    }
    dir_ = MakeTempDir("opsconsole-sshd");
    // The test user runs the `top` stand-in from here.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // Debian-family builds of sshd use this as their privilege separation directory and refuse to
    // start when it is missing or writable by group or others.
    fs::create_directories("/run/sshd");
    fs::permissions("/run/sshd", fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);

    user_ = testUser().Name();
    password_ = testUser().Password();
    home_ = getpwnam(user_.c_str())->pw_dir;

    runTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "opsconsole-host", "-f",
             dir_ + "/host_ed25519"});
    runTool({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "opsconsole-other", "-f",
             dir_ + "/other_ed25519"});

    fs::create_directories(dir_ + "/bin");
    fs::permissions(dir_ + "/bin", fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
    // Prints the canned text when one is set, else hands over to the real top.
    writeFile(dir_ + "/bin/top",
              "#!/bin/sh\n"
              "if [ -f '" +
                  dir_ + "/top_output' ]; then cat '" + dir_ +
                  "/top_output'; exit 0; fi\n"
                  "exec /usr/bin/top \"$@\"\n",
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);

    port_ = FreePort();
    std::string addr = "[" + host_ + "]:" + std::to_string(port_);
    knownHostsLine_ = addr + " " + publicKey(dir_ + "/host_ed25519.pub");
    otherKeyLine_ = addr + " " + publicKey(dir_ + "/other_ed25519.pub");
    knownHosts_ = WriteFile("known_hosts", knownHostsLine_ + "\n");
    writeConfig();
    Start();
}

SshServer::~SshServer() {
    try {
        Stop();
        if (!KeepTestDirs()) {
            fs::remove_all(dir_);
        }
    } catch (...) {
    }
}

// Replaces a file of the same name. With mode 0600 and the test process as owner, the test user
// cannot read it.
std::string SshServer::WriteFile(const std::string& name, const std::string& text) const {
    std::string path = dir_ + "/" + name;
    writeFile(path, text, fs::perms::owner_read | fs::perms::owner_write);
    return path;
}

// Rewrites the whole file from the current members; a running daemon is unaffected until it is
// started again.
void SshServer::writeConfig() const {
    std::ostringstream cfg;
    cfg << "Port " << port_ << "\n"
        << "ListenAddress " << host_ << "\n"
        << "AddressFamily inet\n"
        << "HostKey " << dir_ << "/" << hostKey_ << "\n"
        << "PidFile " << dir_ << "/sshd.pid\n"
        << "PasswordAuthentication " << (options_.KeysOnly ? "no" : "yes") << "\n"
        << "KbdInteractiveAuthentication no\n"
        << "PubkeyAuthentication yes\n"
        << "AuthorizedKeysFile " << AuthorizedKeysPath() << "\n"
        << "UsePAM no\n"
        << "PermitRootLogin no\n"
        << "AllowUsers " << user_ << "\n"
        << "StrictModes no\n"
        << "UseDNS no\n"
        << "PrintMotd no\n"
        << "PrintLastLog no\n"
        << "MaxSessions " << options_.MaxSessions << "\n"
        << "MaxStartups 100:30:200\n"
        << "LoginGraceTime 30\n"
        << "SetEnv PATH=" << dir_ << "/bin:/usr/local/bin:/usr/bin:/bin\n"
        << "Subsystem sftp internal-sftp\n"
        << "AllowTcpForwarding yes\n"
        << "LogLevel ERROR\n";
    writeFile(dir_ + "/sshd_config", cfg.str(), fs::perms::owner_read | fs::perms::owner_write);
}

std::string SshServer::AuthorizedKeysPath() const { return dir_ + "/authorized_keys"; }

void SshServer::AuthorizeKey(const std::string& publicLine) const {
    std::ofstream(AuthorizedKeysPath(), std::ios::app) << publicLine << "\n";
}

void SshServer::Start() {
    if (pid_ > 0) {
        return;
    }
    std::string config = dir_ + "/sshd_config";
    std::string log = dir_ + "/sshd.log";
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        // Only the three standard streams reach the child: an inherited client socket or
        // server socket would keep that connection alive for as long as the child runs.
        if (close_range(3, ~0U, 0) != 0) {
            _exit(127);
        }
        // With -D sshd stays in the foreground, so pid_ is the listener itself and can be waited
        // for; -e sends its messages to standard error, here the log file. argv[0] is an absolute
        // path because sshd re-executes itself and demands one.
        execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    pid_ = pid;
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!answersSsh(host_, port_)) {
        int status = 0;
        // WNOHANG notices a daemon that died early without waiting out the time limit. The child
        // is reaped by this call, so pid_ is cleared to keep Stop from signalling a number that
        // may be reused.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("sshd exited at start: " + readFile(log));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            Stop();
            throw std::runtime_error("sshd did not answer on port " + std::to_string(port_));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void SshServer::killConnections() const {
    // Connection processes detach into their own sessions, so they are found by parent pid.
    std::vector<pid_t> pending = childrenOf(pid_);
    std::vector<pid_t> all;
    // The whole tree is collected before a signal is sent, since killing a parent would give its
    // children a new parent and break the links followed here. A listener 100 with child 200 and
    // grandchild 300 yields 200, then 300.
    while (!pending.empty()) {
        pid_t p = pending.back();
        pending.pop_back();
        all.push_back(p);
        for (pid_t c : childrenOf(p)) {
            pending.push_back(c);
        }
    }
    for (pid_t p : all) {
        kill(p, SIGKILL);
    }
}

// Connections go first because they are found as descendants of the living listener. waitpid then
// reaps the listener, so no zombie remains and Start may run again. When nothing is running, this
// does nothing.
void SshServer::Stop() {
    if (pid_ <= 0) {
        return;
    }
    killConnections();
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void SshServer::Restart() {
    Stop();
    Start();
}

// The known-hosts file is left alone, so a client using it now meets a mismatch, while one that
// trusts OtherKeyLine connects.
void SshServer::ChangeHostKey() {
    hostKey_ = "other_ed25519";
    writeConfig();
    Restart();
}

std::string SshServer::HostKeyFingerprint() const {
    const std::string command = "ssh-keygen -lf '" + dir_ + "/" + hostKey_ + ".pub'";
    // The deleter runs pclose on each way out, including the exceptions below.
    std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), &pclose);
    if (!out) {
        throw std::runtime_error("cannot run ssh-keygen");
    }
    char line[512] = {};
    if (fgets(line, sizeof line, out.get()) == nullptr) {
        throw std::runtime_error("ssh-keygen printed nothing for " + hostKey_);
    }
    // "256 SHA256:… comment (ED25519)"
    std::istringstream fields(line);
    std::string bits, fingerprint;
    fields >> bits >> fingerprint;
    return fingerprint;
}

void SshServer::SetTopOutput(const std::optional<std::string>& text) const {
    std::string path = dir_ + "/top_output";
    if (text) {
        writeFile(path, *text,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read);
    } else {
        fs::remove(path);
    }
}

// Changes made through this reference, such as a top text or an added key, stay for later users in
// the process.
SshServer& SharedSshd() {
    static SshServer server(SshdOptions{});
    return server;
}

SshServer& WideSshd() {
    static SshServer server(SshdOptions{.MaxSessions = 256});
    return server;
}

std::uint64_t InsertMachine(const SshServer& server, MachineRow row) {
    // The counter separates names within a process and the pid separates processes: the first in
    // process 4242 is fixture-4242-1.
    static std::atomic<int> counter = 0;
    // Makes an SQL string literal, with a backslash before each quote or backslash: it's becomes
    // 'it\'s'.
    auto quote = [](const std::string& text) {
        std::string out = "'";
        for (char c : text) {
            if (c == '\'' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        return out + "'";
    };
    if (row.Name.empty()) {
        row.Name = "fixture-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    }
    const auto& db = SharedMariaDb();
    // Empty text or port 0 selects the server's value. Password is an optional instead, so that an
    // explicitly empty password can be stored.
    db.ExecAsRoot(
        "INSERT INTO t_machine (create_time, creator_id, creator, name, ip, username, "
        "password, port) VALUES (NOW(), 1, 'fixture', " +
        quote(row.Name) + ", " + quote(row.Ip.empty() ? server.Host() : row.Ip) + ", " +
        quote(row.Username.empty() ? server.User() : row.Username) + ", " +
        quote(row.Password.value_or(server.Password())) + ", " +
        std::to_string(row.Port == 0 ? server.Port() : row.Port) + ")");
    // The new id is looked up by name, so a caller's name must not be in the table already; a
    // duplicate throws here, after the insert.
    auto rows = db.QueryAsRoot("SELECT id FROM t_machine WHERE name = " + quote(row.Name));
    if (rows.size() != 1 || !rows[0][0]) {
        throw std::runtime_error("inserted machine row not found");
    }
    return std::stoull(*rows[0][0]);
}

std::shared_ptr<devops::machine::CliSettings> CliSettingsFor(const std::string& knownHosts) {
    auto settings = std::make_shared<devops::machine::CliSettings>();
    settings->KnownHosts = knownHosts;
    settings->Scripts = std::make_shared<devops::machine::ShellScripts>();
    return settings;
}

}  // namespace tests::support
