// A tunnel over a real sshd's direct-tcpip channel carrying a bulk stream to a reader that stalls
// again and again: every byte arrives, in order, though the tunnel holds back and hands over
// what libssh kept while the reader stood still.
#include "devops/machine/ssh/forward_tunnel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "devops/machine/ssh/ssh_connection.h"
#include "devops/machine/ssh/ssh_session.h"
#include "support/ssh_server.h"

namespace devops::machine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTotal = 24u << 20;
constexpr std::size_t kStallEvery = 3u << 20;

char patternAt(std::size_t i) { return static_cast<char>('a' + (i / 7 + i) % 26); }

// Sends kTotal bytes of the pattern to its one client, never blocking, and tells when the
// path to the reader is full (its send would block).
class Source {
  public:
    Source() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listen_, 1), 0);
        EXPECT_EQ(::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Source() {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }
    int Port() const { return port_; }
    // Bumped each time a send would block.
    int Blocked() const { return blocked_; }
    // Everything was sent.
    bool Done() const { return done_; }

  private:
    void serve() {
        pollfd p{listen_, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 50) <= 0) {
        }
        if (stop_) {
            return;
        }
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        std::string chunk(65536, '\0');
        std::size_t sent = 0;
        while (!stop_ && sent < kTotal) {
            const std::size_t n = std::min(chunk.size(), kTotal - sent);
            for (std::size_t i = 0; i < n; ++i) {
                chunk[i] = patternAt(sent + i);
            }
            const ssize_t wrote = ::send(fd, chunk.data(), n, MSG_NOSIGNAL);
            if (wrote > 0) {
                sent += static_cast<std::size_t>(wrote);
                continue;
            }
            ++blocked_;
            pollfd out{fd, POLLOUT, 0};
            ::poll(&out, 1, 50);
        }
        done_ = sent == kTotal;
        ::close(fd);
    }

    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> blocked_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(ForwardTunnel, ABulkStreamToAReaderThatStallsArrivesWholeAndInOrder) {
    if (auto why = tests::support::SshdSkipReason()) {
        GTEST_SKIP() << *why;
    }
    const auto& sshd = tests::support::SharedSshd();
    SshEndpoint ep;
    ep.Host = sshd.Host();
    ep.Port = sshd.Port();
    ep.User = sshd.User();
    ep.Password = sshd.Password();
    ep.KnownHosts = sshd.KnownHostsPath();
    auto conn = SshConnection::Open(ep);
    ASSERT_TRUE(conn) << conn.error().Text;
    Source source;
    auto channel = (*conn)->OpenForward("127.0.0.1", source.Port());
    ASSERT_FALSE(channel.has_error()) << channel.error().Message();
    auto tunnel = ForwardTunnel::Start(std::move(*channel));
    ASSERT_FALSE(tunnel.has_error()) << tunnel.error().Message();
    const int fd = (*tunnel)->TakeInnerFd();

    std::string buf(65536, '\0');
    std::size_t got = 0;
    std::size_t nextStall = kStallEvery;
    while (got < kTotal) {
        if (got >= nextStall) {
            // Stand still until every buffer on the way is full and the source waits.
            const int before = source.Blocked();
            const auto deadline = Clock::now() + 10s;
            while (source.Blocked() < before + 3 && !source.Done() && Clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
            nextStall += kStallEvery;
        }
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        ASSERT_GT(n, 0) << "the stream ended after " << got << " bytes";
        for (ssize_t i = 0; i < n; ++i) {
            ASSERT_EQ(buf[static_cast<std::size_t>(i)],
                      patternAt(got + static_cast<std::size_t>(i)))
                << "byte " << got + static_cast<std::size_t>(i);
        }
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(::recv(fd, buf.data(), buf.size(), 0), 0) << "the end of the stream follows";
    ::close(fd);
}

}  // namespace
}  // namespace devops::machine
