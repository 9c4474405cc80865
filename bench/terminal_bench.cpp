// Benchmark of the browser terminal through the real server (see bench/terminal.sh): output
// throughput beside `ssh -tt`, keystroke echo latency, memory per idle session and many
// sessions at once. Starts its own MariaDB, an sshd allowing 256 sessions per connection and
// the server with ssh-max-sessions 256.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/ctx/token.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/server_process.h"
#include "tests/support/ssh_server.h"
#include "tests/support/test_env.h"
#include "tests/support/ws_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tests::support::WsClient;

// Drives terminal sessions over WebSocket against a real server and sshd, and prints their figures
// beside those of plain ssh. main runs the parts in order: output floods, floods with recording
// on, single-key echo, then many sessions held open and used together. Each session comes from
// openTerminal, which returns only once the shell has answered and gone quiet, so later reads see
// only what the test causes. Shell markers are typed as arithmetic and searched for as the sum, so
// the echo of the typed command cannot match. Failed measurements are left out of the medians.
constexpr std::string_view kTokenKey = "terminal-bench-token-key-91c3";
constexpr std::string_view kOutputCommand = "head -c 150000000 /dev/zero | base64 -w 0";
// 150,000,000 divides by 3, so there is no padding: 50,000,000 groups of 4 characters. The MB/s
// figures divide this constant by the time, not the bytes counted, which also hold the echoed
// command and the prompt.
constexpr std::size_t kOutputBytes = 200000000;  // base64 of 150 MB, no line breaks

// An unset or empty variable gives the fallback. Text that is not a number becomes 0 through atoi,
// so RUNS=0 and RUNS=x both skip the flood rounds.
int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Made anew for every terminal with the current time in whole seconds. The key must be the one
// main puts into the server's TokenKey.
std::string token() {
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return base::ctx::CreateToken(1, "bench", kTokenKey, now.time_since_epoch().count());
}

std::string cmd(std::string_view keys) {
    std::string out = R"({"type":"cmd","msg":")";
    for (char c : keys) {
        if (c == '"' || c == '\\') {
            out += '\\';
            // The cast in the next test matters where char is signed: a UTF-8 byte such as 0xE4
            // would be negative, pass as below 0x20 and be escaped wrongly. As unsigned it is
            // copied through.
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"}";
}

// Reads messages until their text holds needle (looking only at what is new), counting
// bytes and messages; false on timeout or close.
struct Received {
    std::size_t bytes = 0;
    int messages = 0;
    bool found = false;
};
Received readUntil(WsClient& ws, std::string_view needle, std::chrono::milliseconds timeout) {
    Received r;
    std::string tail;
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        auto m =
            ws.Next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (!m) {
            break;
        }
        r.bytes += m->size();
        ++r.messages;
        // The needle may lie anywhere in a message (a long prompt can follow it) or span two.
        tail += *m;
        if (tail.find(needle) != std::string::npos) {
            r.found = true;
            break;
        }
        // Keeps just enough to join a needle split over two messages: with "END_42", a message
        // ending in "END" leaves those letters in tail, and "_42" at the start of the next
        // completes it. It also keeps tail from growing to the whole flood of 200 MB.
        if (tail.size() > needle.size()) {
            tail.erase(0, tail.size() - needle.size());
        }
    }
    return r;
}

// A terminal whose shell has answered; *ready is the time that took.
std::unique_ptr<WsClient> openTerminal(int port, std::uint64_t machine, std::string_view size,
                                       Clock::duration* ready = nullptr) {
    // Gives each terminal its own marker number. It is a plain int, so openTerminal must be called
    // from one thread, as main does.
    static int counter = 0;
    auto start = Clock::now();
    auto ws = std::make_unique<WsClient>(port, "/api/machines/" + std::to_string(machine) +
                                                   "/terminal?token=" + token() + "&" +
                                                   std::string(size));
    if (!ws->Upgraded()) {
        return nullptr;
    }
    int n = ++counter;
    // The first call types READY_$((1+100000)) and waits for READY_100001. The pty echoes the
    // typed form, which does not contain the sum, so a match proves that the shell ran the
    // command.
    ws->Send(cmd("echo READY_$((" + std::to_string(n) + "+100000))\r"));
    if (!readUntil(*ws, "READY_" + std::to_string(n + 100000), 30s).found) {
        return nullptr;
    }
    if (ready != nullptr) {
        *ready = Clock::now() - start;
    }
    // Reads on until 200 ms pass without a message, so that the rest of the prompt is not taken
    // for later output. This comes after *ready is set and does not count in it.
    while (ws->Next(200ms)) {
    }
    return ws;
}

// Reads one number from /proc/PID/status, or gives -1 when the process or the line is missing. The
// + 1 skips the character after the key: the tab after "VmRSS:", the colon after "Threads". atol
// then skips the remaining blanks.
long statusKb(pid_t pid, std::string_view key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key)) {
            return std::atol(line.c_str() + key.size() + 1);
        }
    }
    return -1;
}

int threadsOf(pid_t pid) { return static_cast<int>(statusKb(pid, "Threads")); }

// Runs the output command over `ssh -tt` (sshpass gives the password) and gives its time.
double sshTtSeconds(const tests::support::SshServer& sshd) {
    pid_t pid = fork();
    if (pid == 0) {
        // Standard input and output go to /dev/null, so printing 200 MB costs no terminal time
        // here. Standard error stays open for messages from ssh. With -tt a remote pty is made
        // although the input is no terminal.
        int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        // sshpass -e reads the password from this variable. It is set after the fork, so only the
        // child's environment has it.
        setenv("SSHPASS", sshd.Password().c_str(), 1);
        std::string port = std::to_string(sshd.Port());
        std::string knownHosts = "UserKnownHostsFile=" + sshd.KnownHostsPath();
        std::string target = sshd.User() + "@" + sshd.Host();
        std::string command(kOutputCommand);
        execlp("sshpass", "sshpass", "-e", "ssh", "-tt", "-p", port.c_str(), "-o",
               knownHosts.c_str(), "-o", "StrictHostKeyChecking=yes", "-o",
               "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password", "-o",
               "LogLevel=ERROR", target.c_str(), command.c_str(), static_cast<char*>(nullptr));
        // Reached only when execlp fails. _exit leaves the output buffers copied from the parent
        // unflushed, so nothing is printed twice, and the status 127 makes the parent report a
        // failure.
        _exit(127);
    }
    // The time runs from the fork to the exit of the child, so it covers connecting and login as
    // well as the output. A failure gives -1, which main filters out with s > 0.
    auto start = Clock::now();
    int status = 0;
    waitpid(pid, &status, 0);
    double s = seconds(Clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "ssh -tt failed, status " << status << "\n";
        return -1;
    }
    return s;
}

// An interactive `ssh -tt` login shell on pipes: keystrokes written to its standard input
// are echoed by the remote pty and read back from its standard output.
class SshTtShell {
  public:
    explicit SshTtShell(const tests::support::SshServer& sshd) {
        int in[2], out[2];
        // On failure the descriptors and pid_ stay at -1 and ready_ stays false, so the destructor
        // has nothing to close or to wait for.
        if (pipe(in) != 0 || pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            // The child drops the parent's ends. If it kept in[1], it would hold a writer to its
            // own input and see no end of file when the parent closes its side.
            close(in[1]);
            close(out[0]);
            setenv("SSHPASS", sshd.Password().c_str(), 1);
            std::string port = std::to_string(sshd.Port());
            std::string knownHosts = "UserKnownHostsFile=" + sshd.KnownHostsPath();
            std::string target = sshd.User() + "@" + sshd.Host();
            execlp("sshpass", "sshpass", "-e", "ssh", "-tt", "-p", port.c_str(), "-o",
                   knownHosts.c_str(), "-o", "StrictHostKeyChecking=yes", "-o",
                   "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password", "-o",
                   "LogLevel=ERROR", target.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent drops the child's ends for the same reason: while it held out[1] itself, read
        // would not report end of file after ssh has gone.
        close(in[0]);
        close(out[1]);
        toShell_ = in[1];
        fromShell_ = out[0];
        Send("echo READY_$((40+2))\r");
        ready_ = ReadUntil("READY_42", 30s);
        // Shell output is not expected to hold this needle, so the call throws away whatever
        // arrives during 300 ms, then returns false and ends the loop.
        while (ReadUntil("\x01never", 300ms)) {
        }
    }
    ~SshTtShell() {
        // First asks the shell to leave and closes its input, then sends SIGTERM in case ssh is
        // still there. waitpid collects the child so that no zombie remains.
        if (toShell_ >= 0) {
            Send("exit\r");
            close(toShell_);
        }
        if (fromShell_ >= 0) {
            close(fromShell_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Ready() const { return ready_; }
    void Send(std::string_view keys) {
        [[maybe_unused]] auto n = write(toShell_, keys.data(), keys.size());
    }
    // Reads until the bytes read hold needle; false at the timeout.
    bool ReadUntil(std::string_view needle, std::chrono::milliseconds timeout) {
        // Starts empty in each call: text read by an earlier call cannot match, and whatever
        // arrived behind the needle is dropped with it.
        std::string seen;
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            pollfd p{fromShell_, POLLIN, 0};
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // The deadline may pass between the loop test and this line. poll takes a negative
            // timeout as waiting without end, hence the floor of 0.
            if (poll(&p, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) {
                return false;
            }
            char buf[4096];
            ssize_t n = read(fromShell_, buf, sizeof buf);
            if (n <= 0) {
                return false;
            }
            seen.append(buf, static_cast<std::size_t>(n));
            if (seen.find(needle) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

  private:
    pid_t pid_ = -1;
    int toShell_ = -1;
    int fromShell_ = -1;
    bool ready_ = false;
};

// Times one flood through a terminal and gives -1 on failure. *bytes and *messages are set even
// when the end marker is missing, but stay untouched when the terminal does not open, so callers
// set them to 0 first.
double terminalSeconds(int port, std::uint64_t machine, std::size_t* bytes, int* messages) {
    auto ws = openTerminal(port, machine, "cols=200&rows=50");
    if (!ws) {
        std::cerr << "terminal did not open\n";
        return -1;
    }
    // The shell has already answered here, so opening the session is not part of the time.
    auto start = Clock::now();
    // base64 -w 0 ends without a newline; the bare echo supplies it, so the marker stands on its
    // own line. The typed END_$((40+2)) does not match END_42, so the search cannot stop at the
    // echoed command.
    ws->Send(cmd(std::string(kOutputCommand) + "; echo; echo END_$((40+2))\r"));
    Received r = readUntil(*ws, "END_42", 600s);
    double s = seconds(Clock::now() - start);
    *bytes = r.bytes;
    *messages = r.messages;
    if (!r.found) {
        std::cerr << "terminal output did not end\n";
        return -1;
    }
    ws->Close();
    return s;
}

// Takes the value at the nearest rank, without interpolation: for 200 values and p = 0.99, 0.99 *
// 199 + 0.5 = 197.51 gives index 197; for 4 values the median is the upper middle one. v must not
// be empty, which the callers check. It is a copy, so the caller's order is kept.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main() {
    const int runs = envInt("RUNS", 3);
    const int keystrokes = envInt("KEYSTROKES", 200);
    const int sessions = envInt("SESSIONS", 200);

    auto& db = tests::support::SharedMariaDb();
    auto& sshd = tests::support::WideSshd();
    const std::uint64_t machine = tests::support::InsertMachine(sshd);
    tests::support::ServerConfig config;
    config.Mysql = db.MysqlConfig();
    config.TokenKey = std::string(kTokenKey);
    config.ExtraServerYaml =
        "known-hosts: \"" + sshd.KnownHostsPath() + "\"\nssh-max-sessions: 256\n";
    tests::support::ServerProcess server(config);
    const pid_t pid = server.Pid();
    std::cout << "server pid " << pid << ", sshd port " << sshd.Port() << "\n";

    // 1. Output throughput, terminal and ssh -tt alternating in every round (which goes
    // first alternates too), so that both see the same load.
    std::vector<double> term, ssh, ratios;
    bool batched = true;
    for (int i = 0; i < runs; ++i) {
        std::size_t bytes = 0;
        int messages = 0;
        double t = -1, s = -1;
        if (i % 2 == 0) {
            t = terminalSeconds(server.Port(), machine, &bytes, &messages);
            s = sshTtSeconds(sshd);
        } else {
            s = sshTtSeconds(sshd);
            t = terminalSeconds(server.Port(), machine, &bytes, &messages);
        }
        if (t > 0) {
            term.push_back(t);
        }
        if (s > 0) {
            ssh.push_back(s);
        }
        if (t > 0 && s > 0) {
            ratios.push_back(s / t);
        }
        // About one message per 60 ms period of the flood: the bucket's two tokens and one per
        // period.
        const long ticks = static_cast<long>(t / 0.060) + 1;
        batched = batched && messages <= ticks + 2;
        std::printf(
            "run %d: terminal %.2f s (%zu bytes in %d messages, %ld ticks of 60 ms: %s), "
            "ssh -tt %.2f s, ratio %.2f\n",
            i + 1, t, bytes, messages, ticks, messages <= ticks + 2 ? "ok" : "TOO MANY", s,
            t > 0 && s > 0 ? s / t : 0.0);
    }
    if (!term.empty() && !ssh.empty()) {
        double tm = percentile(term, 0.5), sm = percentile(ssh, 0.5);
        std::printf(
            "throughput (median of %d): terminal %.1f MB/s, ssh -tt %.1f MB/s, ratio of medians "
            "%.2f, median of round ratios %.2f (goal >= 0.9); messages <= ticks + 2 in every "
            "flood: "
            "%s\n",
            runs, kOutputBytes / tm / 1e6, kOutputBytes / sm / 1e6, sm / tm,
            ratios.empty() ? 0.0 : percentile(ratios, 0.5), batched ? "yes" : "NO");
    }

    // 1b. The same flood with the session recorded (every byte of it: the size limit is set
    // above the flood) against the server above, which records nothing; alternating rounds.
    {
        const std::string castDir = tests::support::MakeTempDir("opsconsole-bench-casts");
        tests::support::ServerConfig recordingConfig = config;
        recordingConfig.ExtraServerYaml +=
            "recordings: \"" + castDir + "\"\nrecording-limit: 1073741824\n";
        tests::support::ServerProcess recorded(recordingConfig);
        std::vector<double> off, on, onOff;
        for (int i = 0; i < runs; ++i) {
            std::size_t bytes = 0;
            int messages = 0;
            double a = -1, b = -1;
            if (i % 2 == 0) {
                a = terminalSeconds(server.Port(), machine, &bytes, &messages);
                b = terminalSeconds(recorded.Port(), machine, &bytes, &messages);
            } else {
                b = terminalSeconds(recorded.Port(), machine, &bytes, &messages);
                a = terminalSeconds(server.Port(), machine, &bytes, &messages);
            }
            std::error_code ec;
            std::uintmax_t cast = 0;
            for (const auto& f : std::filesystem::directory_iterator(castDir, ec)) {
                cast += f.file_size(ec);
                std::filesystem::remove(f.path(), ec);
            }
            if (a > 0 && b > 0) {
                off.push_back(a);
                on.push_back(b);
                onOff.push_back(a / b);
            }
            std::printf("recording run %d: off %.2f s, on %.2f s (file %.1f MB), ratio %.2f\n",
                        i + 1, a, b, static_cast<double>(cast) / 1e6, a > 0 && b > 0 ? a / b : 0.0);
        }
        if (!onOff.empty()) {
            std::printf(
                "throughput with recording (median of %zu): off %.1f MB/s, on %.1f MB/s, median "
                "of round ratios %.2f (goal >= 0.95)\n",
                onOff.size(), kOutputBytes / percentile(off, 0.5) / 1e6,
                kOutputBytes / percentile(on, 0.5) / 1e6, percentile(onOff, 0.5));
        }
        std::filesystem::remove_all(castDir);
    }

    // 2. Echo latency of single keystrokes at random moments, the terminal and an
    // interactive `ssh -tt` to the same sshd alternating in rounds of 50 keys.
    {
        auto ws = openTerminal(server.Port(), machine, "cols=200&rows=50");
        SshTtShell anchor(sshd);
        if (!anchor.Ready()) {
            std::cerr << "ssh -tt shell did not answer\n";
        }
        std::mt19937 rng(12345);
        std::uniform_int_distribution<int> pause(20, 300);
        std::vector<double> termMs, sshMs;
        // Keys typed 60 ms or more after the terminal's last message.
        std::vector<double> termAfterQuietMs;
        Clock::time_point lastMessage{};
        constexpr int kRound = 50;
        for (int i = 0; i < keystrokes; ++i) {
            const bool viaSsh = (i / kRound) % 2 == 1;
            if (i % kRound == 0 && i > 0) {
                // Erase the line typed in the last round.
                if (viaSsh) {
                    ws->Send(cmd("\x15"));
                    while (ws->Next(300ms)) {
                    }
                } else if (anchor.Ready()) {
                    anchor.Send("\x15");
                    anchor.ReadUntil("\x01never", 300ms);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(rng)));
            char key = static_cast<char>('a' + i % 26);
            if (viaSsh) {
                if (!anchor.Ready()) {
                    continue;
                }
                auto sent = Clock::now();
                anchor.Send(std::string(1, key));
                if (anchor.ReadUntil(std::string(1, key), 2s)) {
                    sshMs.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                }
                continue;
            }
            auto sent = Clock::now();
            ws->Send(cmd(std::string(1, key)));
            auto m = ws->Next(2s);
            if (!m || m->find(key) == std::string::npos) {
                std::cerr << "keystroke " << i << " not echoed\n";
                continue;
            }
            double took =
                std::chrono::duration<double, std::milli>(ws->LastArrival() - sent).count();
            termMs.push_back(took);
            if (sent - lastMessage >= 60ms) {
                termAfterQuietMs.push_back(took);
            }
            lastMessage = ws->LastArrival();
        }
        if (!termMs.empty()) {
            std::printf(
                "echo latency, terminal (%zu keys): median %.1f ms, p99 %.1f ms, max %.1f ms "
                "(goals: median <= 2, p99 <= 10)\n",
                termMs.size(), percentile(termMs, 0.5), percentile(termMs, 0.99),
                percentile(termMs, 1.0));
        }
        if (!termAfterQuietMs.empty()) {
            std::printf(
                "echo latency, terminal, %zu keys typed >= 60 ms after its last message: "
                "median %.1f ms, p99 %.1f ms, max %.1f ms\n",
                termAfterQuietMs.size(), percentile(termAfterQuietMs, 0.5),
                percentile(termAfterQuietMs, 0.99), percentile(termAfterQuietMs, 1.0));
        }
        if (!sshMs.empty()) {
            std::printf(
                "echo latency, ssh -tt (%zu keys): median %.1f ms, p99 %.1f ms, max %.1f ms "
                "(anchor)\n",
                sshMs.size(), percentile(sshMs, 0.5), percentile(sshMs, 0.99),
                percentile(sshMs, 1.0));
        }
        ws->Close();
    }

    // 3 and 4. Many idle sessions at once: memory per session, then all busy at once.
    {
        std::this_thread::sleep_for(1s);
        long rssBefore = statusKb(pid, "VmRSS:");
        int threadsBefore = threadsOf(pid);
        std::vector<std::unique_ptr<WsClient>> open;
        std::vector<double> openMs;
        for (int i = 0; i < sessions; ++i) {
            Clock::duration ready{};
            auto ws = openTerminal(server.Port(), machine, "cols=80&rows=24", &ready);
            if (!ws) {
                std::cerr << "session " << i << " did not open\n";
                break;
            }
            openMs.push_back(std::chrono::duration<double, std::milli>(ready).count());
            open.push_back(std::move(ws));
        }
        std::this_thread::sleep_for(2s);
        long rssIdle = statusKb(pid, "VmRSS:");
        int threadsIdle = threadsOf(pid);
        if (!openMs.empty()) {
            std::printf(
                "%zu sessions open, one after another: upgrade to first shell answer "
                "median %.1f ms, max %.1f ms; server threads %d -> %d\n",
                open.size(), percentile(openMs, 0.5), percentile(openMs, 1.0), threadsBefore,
                threadsIdle);
        }
        if (!open.empty()) {
            std::printf("memory per idle session: %.1f KiB RSS (%ld -> %ld KiB; goal < 512)\n",
                        double(rssIdle - rssBefore) / double(open.size()), rssBefore, rssIdle);
        }

        // Every session runs a command at the same moment.
        auto burst = Clock::now();
        for (std::size_t i = 0; i < open.size(); ++i) {
            open[i]->Send(cmd("echo ALL_$((" + std::to_string(i) + "+7000))\r"));
        }
        // One reader per session, so that each answer is timed when it arrives.
        std::vector<double> answer(open.size(), -1);
        {
            std::vector<std::thread> readers;
            for (std::size_t i = 0; i < open.size(); ++i) {
                readers.emplace_back([&, i] {
                    if (readUntil(*open[i], "ALL_" + std::to_string(i + 7000), 30s).found) {
                        answer[i] = std::chrono::duration<double, std::milli>(
                                        open[i]->LastArrival() - burst)
                                        .count();
                    }
                });
            }
            for (auto& t : readers) {
                t.join();
            }
        }
        std::vector<double> answered;
        std::copy_if(answer.begin(), answer.end(), std::back_inserter(answered),
                     [](double v) { return v >= 0; });
        if (!answered.empty()) {
            std::printf(
                "all %zu sessions at once: %zu answered; median %.1f ms, max %.1f ms "
                "after the burst\n",
                open.size(), answered.size(), percentile(answered, 0.5), percentile(answered, 1.0));
        }
        for (auto& ws : open) {
            ws->Close();
        }
        open.clear();
        auto settle = Clock::now() + 20s;
        while (threadsOf(pid) > threadsBefore && Clock::now() < settle) {
            std::this_thread::sleep_for(100ms);
        }
        std::printf("after closing: server threads %d, RSS %ld KiB\n", threadsOf(pid),
                    statusKb(pid, "VmRSS:"));
    }
    return 0;
}
