#include "base/starter/open_mysql.h"

#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/mlog/logger.h"
#include "base/model/mysql/connect_options.h"
#include "base/model/mysql/mysql_pool.h"

namespace base::starter {
namespace {

constexpr int kProbeTimeoutMs = 3000;

// What a plain TCP connect to host:port says ("Connection refused", "timed out", ...): the
// client library reports a refused connection with the errno of its non-blocking connect.
std::string tcpProbe(const std::string& hostPort) {
    const auto colon = hostPort.rfind(':');
    if (colon == std::string::npos) {
        return "no port in the address";
    }
    const std::string host = hostPort.substr(0, colon);
    const std::string port = hostPort.substr(colon + 1);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        return ::gai_strerror(rc);
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::strerror(errno);
    }
    int err = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, kProbeTimeoutMs) == 0) {
            err = ETIMEDOUT;
        } else {
            socklen_t len = sizeof err;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        }
    }
    ::close(fd);
    return err == 0 ? "accepts connections" : std::strerror(err);
}

// The PANIC line, then the cause on a line of its own; ends the process as Panic does.
[[noreturn]] void panicWithCause(std::string_view panicLine, std::string_view cause) {
    mlog::Log().Log(mlog::Level::Panic, panicLine);
    mlog::Log().Error(cause);
    std::fflush(nullptr);
    std::_Exit(2);
}

}  // namespace

std::shared_ptr<model::MysqlPool> OpenMysql(const std::optional<config::Mysql>& mysql) {
    if (!mysql || mysql->Dbname.empty()) {
        mlog::Log().Panic("未找到数据库配置信息");
    }
    mlog::Log().Info(fmt::format("连接mysql [{}]", mysql->Host));

    // The options never carry the password into an error text.
    model::ConnectOptions options;
    if (auto err = model::MysqlOptionsFromConfig(*mysql, options); err.has_error()) {
        mlog::Log().Panic(
            fmt::format("mysql连接参数错误 [{}]: {}", mysql->Host, err.error().Message()));
    }
    auto pool = model::MysqlPool::Open(std::move(options));
    // Every statement on this pool is the server's own: saved SQL, admin writes, audit rows.
    pool->RetryConflicts();

    // The connection is tried at once.
    bool versionRead = false;
    auto err = pool->Query("SELECT VERSION()",
                           [&](const model::ResultRow& row) { versionRead = row.Size() > 0; });
    if (err.has_error() || !versionRead) {
        // The operator needs the cause (refused, access denied, unknown database) to act on.
        std::string cause =
            err.has_error() ? err.error().Message() : "SELECT VERSION() returned no row";
        cause += fmt::format("; tcp {}: {}", mysql->Host, tcpProbe(mysql->Host));
        panicWithCause(fmt::format("连接mysql失败 [{}]", mysql->Host),
                       fmt::format("mysql [{}]: {}", mysql->Host, cause));
    }

    pool->SetMaxIdleConns(mysql->MaxIdleConns);
    pool->SetMaxOpenConns(mysql->MaxOpenConns);
    return pool;
}

}  // namespace base::starter
