#include "tests/support/test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tests::support {

int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    }
    // Bound on every address, so that the port is free on all of them: tests connect from
    // 127.0.0.x addresses of their own, whose ports the servers' wildcard listen would meet.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        int err = errno;
        ::close(fd);
        throw std::runtime_error("bind 0.0.0.0:0: " + std::string(std::strerror(err)));
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

std::string MakeTempDir(std::string_view prefix) {
    std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    }
    return pattern;
}

bool KeepTestDirs() {
    const char* keep = std::getenv("OPSCONSOLE_KEEP_TEST_DIRS");
    // Just the exact text "1" counts; "true", an empty value or an unset variable gives false.
    return keep != nullptr && std::string_view(keep) == "1";
}

}  // namespace tests::support
