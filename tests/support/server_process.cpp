#include "tests/support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"

#ifndef OPSCONSOLE_BINARY
#error "OPSCONSOLE_BINARY must name the server executable"
#endif

namespace tests::support {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// A file that cannot be opened reads as empty text.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string tail(const std::string& text, std::size_t maxBytes = 4000) {
    return text.size() > maxBytes ? text.substr(text.size() - maxBytes) : text;
}

// The probe connects and closes without sending a byte, so the server sees an empty connection
// before the first real request.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A YAML double-quoted scalar.
std::string yamlQuoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string configYaml(const ServerConfig& c, int port) {
    std::ostringstream y;
    y << "app:\n  name: opsconsole-test\n  version: 0.0.0\n";
    y << "server:\n  port: " << port << "\n  model: " << yamlQuoted(c.Model)
      << "\n  token-key: " << yamlQuoted(c.TokenKey) << "\n";
    std::istringstream extra(c.ExtraServerYaml);
    for (std::string line; std::getline(extra, line);) {
        // Two spaces put the line inside the server section, so "cors: true" becomes "  cors:
        // true".
        y << "  " << line << "\n";
    }
    const auto& m = c.Mysql;
    y << "mysql:\n  host: " << yamlQuoted(m.Host) << "\n  config: " << yamlQuoted(m.Config)
      << "\n  db-name: " << yamlQuoted(m.Dbname) << "\n  username: " << yamlQuoted(m.Username)
      << "\n  password: " << yamlQuoted(m.Password) << "\n  max-idle-conns: " << m.MaxIdleConns
      << "\n  max-open-conns: " << m.MaxOpenConns << "\n";
    y << c.ExtraYaml;
    return y.str();
}

// The inherited environment with the entries of extra replacing those of the same name.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
    // "TZ=UTC" gives "TZ"; without an equals sign find returns npos and the whole entry is the
    // name.
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& x : extra) {
            replaced = replaced || nameOf(x) == nameOf(entry);
        }
        if (!replaced) {
            env.emplace_back(entry);
        }
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

}  // namespace

ServerProcess::ServerProcess(ServerConfig config) : config_(std::move(config)) {
    keepDir_ = KeepTestDirs();
    dir_ = MakeTempDir("opsconsole-server");
    configPath_ = dir_ + "/config.yml";
    try {
        start();
    } catch (...) {
        // A constructor that throws gets no destructor call, so the child and the directory are
        // dealt with here.
        stop();
        throw;
    }
}

ServerProcess::~ServerProcess() { stop(); }

void ServerProcess::start() {
    const std::string binary = OPSCONSOLE_BINARY;
    const std::string workDir = config_.WorkDir.empty() ? dir_ : config_.WorkDir;
    const std::string outPath = dir_ + "/stdout.log";
    const std::string errPath = dir_ + "/stderr.log";

    // The port is free when probed but may be taken before the server binds it: retry then.
    for (int attempt = 0;; ++attempt) {
        port_ = FreePort();
        {
            std::ofstream out(configPath_, std::ios::trunc);
            out << configYaml(config_, port_);
        }
        std::vector<std::string> args = {binary, "-e", configPath_};
        // argv holds pointers into args, and envp below into env, so neither vector may change
        // before execve. Building them before the fork keeps allocation out of the child, where a
        // heap lock of another thread could still be held.
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env = environment(config_.Environment);
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        int inFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // O_TRUNC empties the log for each attempt, so the search for "in use" below sees the
        // messages of this attempt alone.
        int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (inFd < 0 || outFd < 0 || errFd < 0) {
            // Saved first, since the close calls may overwrite errno.
            int err = errno;
            for (int fd : {inFd, outFd, errFd}) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            throw std::runtime_error("open logs in " + dir_ + ": " + std::strerror(err));
        }
        // The death signal set by prctl follows the thread that forked, not the whole process.
        // Requested from a worker thread, it would kill the server as soon as that worker ends, so
        // it is set only when thread id and process id are equal, which marks the main thread.
        const bool onMainThread = ::syscall(SYS_gettid) == ::getpid();
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (onMainThread) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                // The parent may have died between fork and prctl. No signal would come then, but
                // the parent pid has changed.
                if (::getppid() != parent) {
                    ::_exit(127);
                }
            }
            if (::chdir(workDir.c_str()) != 0) {
                ::_exit(127);
            }
            ::dup2(inFd, 0);
            ::dup2(outFd, 1);
            ::dup2(errFd, 2);
            // Only the three standard streams reach the child: an inherited client socket or
            // server socket would keep that connection alive for as long as the child runs.
            if (::close_range(3, ~0U, 0) != 0) {
                ::_exit(127);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        int forkErr = errno;
        ::close(inFd);
        ::close(outFd);
        ::close(errFd);
        if (pid_ < 0) {
            throw std::runtime_error("fork: " + std::string(std::strerror(forkErr)));
        }

        const auto deadline = Clock::now() + kStartTimeout;
        bool up = false;
        int status = 0;
        while (Clock::now() < deadline) {
            // WNOHANG returns 0 while the child runs. Looking here before probing the port catches
            // a child that has already ended although another program's listener on that port
            // would pass the probe.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            if (accepts(port_)) {
                up = true;
                break;
            }
            std::this_thread::sleep_for(kPollInterval);
        }
        if (up) {
            return;
        }
        std::string err = Stderr();
        // Still above zero means that the child runs but never opened its port; the constructor's
        // handler then kills it.
        if (pid_ > 0) {
            throw std::runtime_error(binary + " did not listen on port " + std::to_string(port_) +
                                     " within a minute:\n" + tail(err));
        }
        // Attempts 0, 1 and 2 may go on with a new port, so a fourth failed start throws.
        if (attempt < 3 && err.find("in use") != std::string::npos) {
            continue;
        }
        throw std::runtime_error(binary + " stopped at start (status " + std::to_string(status) +
                                 "):\n" + tail(err));
    }
}

void ServerProcess::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // A signal handled during the wait interrupts it with EINTR; giving up there would leave a
        // zombie.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (dir_.empty()) {
        return;
    }
    if (keepDir_) {
        std::cerr << "server test directory kept: " << dir_ << "\n";
    } else {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

// A child that ends is reaped and its raw wait status returned, for example 0 after exit(0) or 9
// after death by SIGKILL. On timeout pid_ stays set, so a further call or the destructor can still
// end the process.
std::optional<int> ServerProcess::SignalAndWait(int signal, std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return std::nullopt;
    }
    ::kill(pid_, signal);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::string ServerProcess::Stderr() const { return readFile(dir_ + "/stderr.log"); }

std::string ServerProcess::Stdout() const { return readFile(dir_ + "/stdout.log"); }

bool ServerProcess::WaitForStderr(std::string_view text, std::chrono::milliseconds timeout,
                                  std::size_t offset) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The whole log is read again each round, so a text written in two parts is still found.
        // Passing an earlier Stderr().size() as offset skips what was there before.
        std::string err = Stderr();
        if (err.size() > offset && err.find(text, offset) != std::string::npos) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

HttpAnswer ServerProcess::Fetch(std::string_view method, std::string_view target,
                                std::string_view body, const HttpHeaders& headers) const {
    return HttpFetch(port_, method, target, body, headers);
}

}  // namespace tests::support
