// Benchmark of key logins and jump hosts (see bench/jump.sh), on the server's own SSH client
// against real sshd processes started like the integration tests' fixtures:
//   connect  a new connection (TCP, key exchange, host-key check, login) with an Ed25519 key
//            and with a password, alternating in ROUNDS rounds; the medians, their difference
//            beside the time of one Ed25519 signature (goal: the key adds at most one), and
//            OpenSSH's client doing the same two logins as the anchor
//   command  `true` on the machine behind the jump host over its cached connection (a
//            direct-tcpip channel of the jump's cached connection) and on the same machine
//            over a direct cached connection, alternating in rounds of 50; medians and their
//            ratio (goal: through the jump <= 1.5x direct)
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "devops/machine/ssh/forward_tunnel.h"
#include "devops/machine/ssh/private_key.h"
#include "devops/machine/ssh/run_command.h"
#include "devops/machine/ssh/ssh_connection.h"
#include "devops/machine/ssh/ssh_session.h"
#include "tests/support/ssh_server.h"

namespace {

using namespace devops::machine;
using Clock = std::chrono::steady_clock;
using tests::support::SshServer;

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Works on a copy. For 40 values it takes index 20, the upper of the two middle ones; an empty
// list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The index is p times the count, rounded down: p = 0.9 of 40 values takes index 36. The cap at
// the last index keeps p = 1 inside the list.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// Turns a failed connection into an exception, so callers can use the result without a check and
// main reports the reason.
std::shared_ptr<SshConnection> open(const SshEndpoint& ep) {
    auto conn = SshConnection::Open(ep);
    if (!conn) {
        throw std::runtime_error("connect to " + ep.Host + " failed: " + conn.error().Text);
    }
    return *conn;
}

// Describes a direct login by password. Callers change the copy they get for the other cases:
// connectBench swaps the password for a key, and commandBench sets the tunnel to go through.
SshEndpoint endpointOf(const SshServer& sshd, const std::string& knownHosts) {
    SshEndpoint ep;
    ep.Host = sshd.Host();
    ep.Port = sshd.Port();
    ep.User = sshd.User();
    ep.Password = sshd.Password();
    ep.KnownHosts = knownHosts;
    return ep;
}

// Opens a session on the existing connection for this one command, so a measured run has the cost
// of a session but not of a login. An error in either step throws and is not recorded as a time.
void runTrue(SshConnection& conn) {
    auto session = conn.OpenSession(SessionAcquire::WaitForFree);
    if (session.has_error()) {
        throw std::runtime_error("no session: " + session.error().Message());
    }
    auto out = RunCommand(**session, "true");
    if (out.has_error()) {
        throw std::runtime_error("true failed: " + out.error().Message());
    }
}

// The time of one Ed25519 signature of a 64-byte message (what a public-key login signs is
// about that long), with OpenSSL's implementation, as libssh uses it.
double signatureMillis() {
    std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> kctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!kctx || EVP_PKEY_keygen_init(kctx.get()) != 1 || EVP_PKEY_keygen(kctx.get(), &raw) != 1) {
        throw std::runtime_error("cannot make an Ed25519 key");
    }
    // Key generation hands over a raw pointer that the caller must free, so it gets an owner
    // before anything below can throw.
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(raw, &EVP_PKEY_free);
    unsigned char message[64] = {};
    unsigned char signature[64];
    // One signature is very short, so the total of many is timed and divided: 100 ms for 2000
    // would be 0.050 ms each.
    constexpr int kSignatures = 2000;
    const auto start = Clock::now();
    for (int i = 0; i < kSignatures; ++i) {
        // A fresh context for each signature, so its setup is part of the measured time.
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // The length goes in as the size of the buffer and comes back as the size of the
        // signature, so it is set anew on each pass.
        std::size_t length = sizeof signature;
        message[0] = static_cast<unsigned char>(i);
        // The digest argument is null because Ed25519 does its own hashing. For the same reason
        // OpenSSL signs the whole message in one call here and offers no update steps for this
        // kind of key.
        if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
            EVP_DigestSign(ctx.get(), signature, &length, message, sizeof message) != 1) {
            throw std::runtime_error("cannot sign");
        }
    }
    return millisSince(start) / kSignatures;
}

// Runs argv to its end; whether it exited with 0.
bool runTool(const std::vector<std::string>& argv) {
    std::fflush(nullptr);  // the child would write what this process holds unwritten
    pid_t pid = fork();
    if (pid == 0) {
        // Only the child gets here. The pointers refer to the strings in argv, which stay alive
        // until the exec, and execvp needs the null at the end of the list.
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        // The tool can neither wait for input on standard input nor mix its output into the
        // report.
        std::freopen("/dev/null", "r", stdin);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        // Returns only if the program could not be started. _exit then ends the child without
        // running the parent's exit handlers or flushing its copied buffers, and the status 127
        // makes runTool return false.
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Times the whole of open() for both kinds of login against one sshd, and in some rounds the same
// logins by the ssh program. The signature time measured afterwards is the yardstick for the
// difference of the medians.
void connectBench(int rounds) {
    SshServer sshd;
    auto key = GenerateKey(KeyKind::Ed25519, "jump-bench");
    if (key.has_error()) {
        throw std::runtime_error(key.error().Message());
    }
    sshd.AuthorizeKey(key->PublicLine);
    // The ssh program takes its key as a file, while the server's own client gets the key text in
    // the endpoint.
    const std::string keyFile = sshd.WriteFile("login_ed25519", key->PrivateKey);

    SshEndpoint byPassword = endpointOf(sshd, sshd.KnownHostsPath());
    SshEndpoint byKey = byPassword;
    // Without a password the login cannot fall back to one, so a key that is refused shows up as
    // an error and not as a wrong time.
    byKey.Password.clear();
    byKey.PrivateKey = key->PrivateKey;

    // OpenSSH's client, the anchor: the same two logins.
    const std::vector<std::string> ssh = {"ssh",
                                          "-F",
                                          "/dev/null",
                                          "-p",
                                          std::to_string(sshd.Port()),
                                          "-o",
                                          "UserKnownHostsFile=" + sshd.KnownHostsPath(),
                                          "-o",
                                          "GlobalKnownHostsFile=/dev/null",
                                          "-o",
                                          "StrictHostKeyChecking=yes",
                                          "-o",
                                          "BatchMode=no",
                                          "-o",
                                          "LogLevel=ERROR"};
    // Builds the command line in the order the tools need: sshpass with the password if wanted,
    // ssh with the common options, the options of this login, then the target and the remote
    // command.
    auto sshWith = [&](std::vector<std::string> options, bool password) {
        std::vector<std::string> argv;
        if (password) {
            // OpenSSH does not accept a password as an argument and asks for it on a terminal;
            // sshpass answers that prompt.
            argv = {"sshpass", "-p", sshd.Password()};
        }
        argv.insert(argv.end(), ssh.begin(), ssh.end());
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(sshd.User() + "@" + sshd.Host());
        argv.push_back("true");
        return argv;
    };
    // The options leave only the given key to try: no agent, no other identities and no other
    // method. The password variant below rules out keys in the same way.
    const auto sshKey = sshWith({"-i", keyFile, "-o", "IdentitiesOnly=yes", "-o",
                                 "PreferredAuthentications=publickey", "-o", "IdentityAgent=none"},
                                false);
    const auto sshPassword =
        sshWith({"-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password"}, true);
    // Without sshpass at this path both anchor logins are left out, the key login too, and the
    // rest of the benchmark runs as usual.
    const bool anchor = access("/usr/bin/sshpass", X_OK) == 0;

    std::vector<double> keyTimes, passwordTimes, sshKeyTimes, sshPasswordTimes;
    open(byKey)->Close();  // warm-up
    open(byPassword)->Close();
    for (int round = 0; round < rounds; ++round) {
        // Which goes first alternates, so that neither always finds a warmer server.
        for (int turn = 0; turn < 2; ++turn) {
            // Even rounds start with the key and odd rounds with the password.
            const bool key = (round + turn) % 2 == 0;
            const auto start = Clock::now();
            // The clock stops before Close, so only setting up the connection is measured.
            auto conn = open(key ? byKey : byPassword);
            (key ? keyTimes : passwordTimes).push_back(millisSince(start));
            conn->Close();
        }
        // Each anchor run starts a process, so it is done in every fourth round only: 40 rounds
        // give 10 runs of each login.
        if (anchor && round % 4 == 0) {
            for (int turn = 0; turn < 2; ++turn) {
                // The round number is always even here, so it is divided by 4 before it picks the
                // order: round 0 starts with the key, round 4 with the password, round 8 with the
                // key again.
                const bool key = (round / 4 + turn) % 2 == 0;
                const auto start = Clock::now();
                if (!runTool(key ? sshKey : sshPassword)) {
                    throw std::runtime_error("OpenSSH's client failed");
                }
                (key ? sshKeyTimes : sshPasswordTimes).push_back(millisSince(start));
            }
        }
    }
    const double signature = signatureMillis();
    const double keyMedian = median(keyTimes), passwordMedian = median(passwordTimes);
    std::printf("connect x%d each, alternating:\n", rounds);
    std::printf("  Ed25519 key   median %7.2f ms  p90 %7.2f\n", keyMedian,
                percentile(keyTimes, 0.9));
    std::printf("  password      median %7.2f ms  p90 %7.2f\n", passwordMedian,
                percentile(passwordTimes, 0.9));
    // A key median of 12.30 ms against 12.25 ms for the password prints +0.05 ms, to be held
    // against the signature time. A negative value means that the key login was faster.
    std::printf(
        "  key - password: %+.2f ms; one Ed25519 signature: %.3f ms (goal: difference <= "
        "one signature)\n",
        keyMedian - passwordMedian, signature);
    if (anchor) {
        std::printf(
            "  anchor, OpenSSH client + `true` x%zu each: key median %.2f ms, password "
            "median %.2f ms\n",
            sshKeyTimes.size(), median(sshKeyTimes), median(sshPasswordTimes));
    }
}

// OpenSSH's client, the anchor: `true` over a multiplexed master connection to the machine
// through the jump host (ProxyCommand ssh -W, what ProxyJump runs) and over a direct one.
void openSshAnchor(const SshServer& jump, const SshServer& inner, const std::string& knownHosts,
                   int rounds) {
    auto key = GenerateKey(KeyKind::Ed25519, "jump-bench-anchor");
    if (key.has_error()) {
        throw std::runtime_error(key.error().Message());
    }
    // The key must be accepted by both servers, because the proxy command logs in to the jump host
    // and the outer ssh to the machine behind it, with the same identity file.
    jump.AuthorizeKey(key->PublicLine);
    inner.AuthorizeKey(key->PublicLine);
    const std::string keyFile = jump.WriteFile("anchor_ed25519", key->PrivateKey);
    const std::vector<std::string> base = {"ssh",
                                           "-F",
                                           "/dev/null",
                                           "-o",
                                           "UserKnownHostsFile=" + knownHosts,
                                           "-o",
                                           "GlobalKnownHostsFile=/dev/null",
                                           "-o",
                                           "StrictHostKeyChecking=yes",
                                           "-o",
                                           "LogLevel=ERROR",
                                           "-i",
                                           keyFile,
                                           "-o",
                                           "IdentitiesOnly=yes",
                                           "-o",
                                           "IdentityAgent=none",
                                           "-o",
                                           "PreferredAuthentications=publickey"};
    // ProxyCommand is one string that ssh hands to a shell, so the arguments are joined with
    // blanks and must not contain blanks or shell characters themselves. The outer ssh replaces %h
    // and %p with the target's host and port.
    std::string proxy;
    for (const auto& arg : base) {
        proxy += arg + " ";
    }
    proxy += "-p " + std::to_string(jump.Port()) + " -W %h:%p " + jump.User() + "@" + jump.Host();
    const std::string target = inner.User() + "@" + inner.Host();
    // An empty last argument means no remote command, as needed for starting the masters and for
    // the control requests at the end.
    const auto with = [&](std::vector<std::string> options, const std::string& last) {
        std::vector<std::string> argv = base;
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("-p");
        argv.push_back(std::to_string(inner.Port()));
        argv.push_back(target);
        if (!last.empty()) {
            argv.push_back(last);
        }
        return argv;
    };
    // Each way has its own control socket; with a shared one the two ways would use the same
    // connection.
    const std::string directSocket = jump.Dir() + "/mux-direct";
    const std::string jumpSocket = jump.Dir() + "/mux-jump";
    // With -f ssh goes into the background only after it has logged in, so runTool returns when
    // the master is ready. -N runs no command, and ControlPersist ends a master that has been idle
    // for 300 seconds.
    const std::vector<std::string> master = {
        "-o", "ControlMaster=yes", "-o", "ControlPersist=300", "-f", "-N"};
    auto directMaster = master;
    directMaster.insert(directMaster.end(), {"-o", "ControlPath=" + directSocket});
    auto jumpMaster = master;
    jumpMaster.insert(jumpMaster.end(),
                      {"-o", "ControlPath=" + jumpSocket, "-o", "ProxyCommand=" + proxy});
    if (!runTool(with(directMaster, "")) || !runTool(with(jumpMaster, ""))) {
        throw std::runtime_error("OpenSSH's master connections failed");
    }
    // These commands find the running master through the control path and need no login of their
    // own, but each time includes starting an ssh process.
    const auto directRun = with({"-o", "ControlPath=" + directSocket}, "true");
    const auto jumpRun = with({"-o", "ControlPath=" + jumpSocket}, "true");
    std::vector<double> directTimes, jumpTimes;
    // With the default ROUNDS of 40 this function gets 10 rounds, which makes 200 runs for each
    // way.
    constexpr int kPerRound = 20;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool viaJump = (round + turn) % 2 == 0;
            for (int i = 0; i < kPerRound; ++i) {
                const auto start = Clock::now();
                if (!runTool(viaJump ? jumpRun : directRun)) {
                    throw std::runtime_error("OpenSSH's client failed");
                }
                (viaJump ? jumpTimes : directTimes).push_back(millisSince(start));
            }
        }
    }
    // Asks the masters to end now; otherwise they would stay in the background until their idle
    // time has passed. The result does not matter to the figures.
    runTool(with({"-o", "ControlPath=" + directSocket, "-O", "exit"}, ""));
    runTool(with({"-o", "ControlPath=" + jumpSocket, "-O", "exit"}, ""));
    std::printf(
        "  anchor, OpenSSH client on multiplexed connections x%zu each: through the jump "
        "median %.2f ms, direct median %.2f ms, ratio %.2f\n",
        jumpTimes.size(), median(jumpTimes), median(directTimes),
        median(jumpTimes) / median(directTimes));
}

// Holds two connections to the same inner sshd, one direct and one through the jump host, and
// times the same command on both. The sshd and the command are the same, so the ratio shows what
// the detour costs.
void commandBench(int rounds) {
    SshServer jump;
    SshServer inner(tests::support::SshdOptions{.ListenHost = "127.0.0.2"});
    // Both host keys go into one file, since the endpoints of both servers are given the same
    // path.
    const std::string knownHosts = jump.WriteFile(
        "known_hosts_bench", jump.KnownHostsLine() + "\n" + inner.KnownHostsLine() + "\n");

    auto direct = open(endpointOf(inner, knownHosts));
    auto jumpConn = open(endpointOf(jump, knownHosts));
    // Asks the jump host's sshd to connect to the inner one. The channel is then moved into the
    // tunnel, so it must not be used here afterwards.
    auto channel = jumpConn->OpenForward(inner.Host(), inner.Port());
    if (channel.has_error()) {
        throw std::runtime_error("no forward: " + channel.error().Message());
    }
    auto tunnel = ForwardTunnel::Start(std::move(*channel));
    if (tunnel.has_error()) {
        throw std::runtime_error(tunnel.error().Message());
    }
    // Host, port, login and known hosts are those of the direct endpoint; only the way there
    // differs.
    SshEndpoint behind = endpointOf(inner, knownHosts);
    behind.Through = *tunnel;
    auto throughJump = open(behind);

    std::vector<double> directTimes, jumpTimes;
    // Untimed runs on both connections, so that first-use costs do not fall into the first round.
    for (int i = 0; i < 20; ++i) {  // warm-up
        runTrue(*direct);
        runTrue(*throughJump);
    }
    constexpr int kPerRound = 50;
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            // Even rounds start with the jump and odd rounds with the direct connection, in blocks
            // of 50 commands.
            const bool viaJump = (round + turn) % 2 == 0;
            for (int i = 0; i < kPerRound; ++i) {
                const auto start = Clock::now();
                runTrue(viaJump ? *throughJump : *direct);
                (viaJump ? jumpTimes : directTimes).push_back(millisSince(start));
            }
        }
    }
    const double jumpMedian = median(jumpTimes), directMedian = median(directTimes);
    std::printf("`true` on cached connections x%zu each, alternating in rounds of %d:\n",
                jumpTimes.size(), kPerRound);
    std::printf("  through the jump  median %6.2f ms  p90 %6.2f  p99 %6.2f\n", jumpMedian,
                percentile(jumpTimes, 0.9), percentile(jumpTimes, 0.99));
    std::printf("  direct            median %6.2f ms  p90 %6.2f  p99 %6.2f\n", directMedian,
                percentile(directTimes, 0.9), percentile(directTimes, 0.99));
    // Medians of 3.0 ms through the jump and 2.0 ms direct give 1.50, which just meets the goal.
    std::printf("  through / direct: %.2f (goal <= 1.5)\n", jumpMedian / directMedian);
    // The connection through the jump is closed first, because its traffic runs over the jump's
    // connection.
    throughJump->Close();
    jumpConn->Close();
    direct->Close();
    // Runs last, on the same two servers, after the connections above are closed and can no longer
    // compete with it.
    openSshAnchor(jump, inner, knownHosts, rounds);
}

}  // namespace

int main() {
    try {
        // A value here is the reason why sshd cannot be used; the benchmark then ends with status
        // 1 before any server is started.
        if (auto why = tests::support::SshdSkipReason()) {
            std::cerr << "jump_bench: " << *why << "\n";
            return 1;
        }
        const char* rounds = std::getenv("ROUNDS");
        // Unset means 40. Zero, a negative number or text without digits becomes 1, so there is at
        // least one round to take medians from.
        const int n = rounds != nullptr ? std::max(1, std::atoi(rounds)) : 40;
        std::printf("jump bench: %ld cores, ROUNDS %d\n", sysconf(_SC_NPROCESSORS_ONLN), n);
        connectBench(n);
        // Each round here runs 50 commands per way, so a quarter of the rounds is enough: 40
        // becomes 10, or 500 commands each way. The minimum of 2 lets both orders occur.
        commandBench(std::max(2, n / 4));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "jump_bench: " << e.what() << "\n";
        return 1;
    }
}
