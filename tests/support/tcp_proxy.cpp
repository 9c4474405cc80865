/*
 * Forwards TCP connections to a loopback port and can stall them on demand. One thread accepts
 * clients and gives each its own thread, which connects to the target and copies bytes both ways.
 * Those threads watch two atomic flags, one that pauses copying and one that ends the loops.
 */
#include "tests/support/tcp_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tests::support {
namespace {

// Bounds each idle wait, so a thread notices stopping_ or frozen_ within about 50 ms.
constexpr int kPollMs = 50;

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

TcpProxy::TcpProxy(int targetPort, const char* listenAddress) : targetPort_(targetPort) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    if (listenFd_ < 0 || ::inet_pton(AF_INET, listenAddress, &a.sin_addr) != 1 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        throw std::runtime_error("tcp proxy: cannot listen");
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The acceptor is joined first, so no thread is added to threads_ while it is walked. Holding mu_
// during the joins cannot deadlock, because pump never takes it.
TcpProxy::~TcpProxy() {
    stopping_ = true;
    acceptor_.join();
    ::close(listenFd_);
    std::lock_guard lk(mu_);
    for (auto& t : threads_) {
        t.join();
    }
}

void TcpProxy::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) {
            continue;
        }
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        ++accepted_;
        std::lock_guard lk(mu_);
        threads_.emplace_back([this, client] { pump(client); });
    }
}

void TcpProxy::pump(int client) {
    int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(targetPort_);
    if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        if (server >= 0) {
            ::close(server);
        }
        return;
    }
    char buf[65536];
    while (!stopping_) {
        // Neither socket is read while frozen, so sent bytes wait in the kernel's buffers and flow
        // on after Thaw.
        if (frozen_) {
            ::usleep(kPollMs * 1000);
            continue;
        }
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, kPollMs) <= 0) {
            continue;
        }
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
            if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            ssize_t n = ::read(p[i].fd, buf, sizeof buf);
            int to = i == 0 ? server : client;
            // End of file, a read error or an incomplete send on either side ends the whole
            // connection. MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE.
            closed = n <= 0 || ::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n;
        }
        if (closed) {
            break;
        }
    }
    ::close(client);
    ::close(server);
}

}  // namespace tests::support
