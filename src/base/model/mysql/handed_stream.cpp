#include "base/model/mysql/handed_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mysql.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace base::model {
namespace {

// Connector/C has no option that takes a connected socket, and its transport plugins cannot be
// replaced; a local listener (TCP or a Unix socket path) would let other local users in. So the
// library is asked to connect to a loopback port this process holds bound but never listens
// on: its non-blocking connect returns "in progress" (the kernel's reset is handled only after
// the call) and the library waits for it through its I/O wait hook (MARIADB_OPT_IO_WAIT). In
// that first wait the socket's descriptor is replaced by the handed stream (dup3), whose
// connect "completes" with no error; the library then logs in over it, never knowing. No port
// is ever listened on, and the loopback port is held only so that nothing else can listen there.
class UnusedLoopbackPort {
  public:
    UnusedLoopbackPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    unsigned Port() const { return port_; }

  private:
    int fd_ = -1;  // held for the process's life
    unsigned port_ = 0;
};

// The stream to put in place of the socket the library connects on this thread; -1 when none.
thread_local int pendingStream = -1;

int waitForSocket(my_socket fd, my_bool isRead, int timeoutMs) {
    if (pendingStream >= 0 && !isRead) {
        // Keep the library's view of the socket's flags (non-blocking while it connects).
        ::fcntl(pendingStream, F_SETFL, ::fcntl(fd, F_GETFL));
        const int taken = std::exchange(pendingStream, -1);
        const bool replaced = ::dup3(taken, fd, O_CLOEXEC) == fd;
        ::close(taken);
        if (!replaced) {
            return -1;
        }
    }
    pollfd p{fd, static_cast<short>(isRead ? POLLIN : POLLOUT), 0};
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int left = timeoutMs;
        if (timeoutMs >= 0) {
            left = static_cast<int>(
                std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                           deadline - std::chrono::steady_clock::now())
                                           .count()));
        }
        const int n = ::poll(&p, 1, left);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

}  // namespace

bool ConnectOverStream(st_mysql* h, int fd, const char* user, const char* password,
                       const char* database, unsigned long flags) {
    static const UnusedLoopbackPort target;
    if (target.Port() == 0) {
        ::close(fd);
        return false;
    }
    mysql_optionsv(h, MARIADB_OPT_IO_WAIT, &waitForSocket);
    pendingStream = fd;
    MYSQL* connected =
        mysql_real_connect(h, "127.0.0.1", user, password, database, target.Port(), nullptr, flags);
    // The library never waited (its connect failed at once): the stream was not used.
    if (pendingStream >= 0) {
        ::close(std::exchange(pendingStream, -1));
        return false;
    }
    return connected != nullptr;
}

}  // namespace base::model
