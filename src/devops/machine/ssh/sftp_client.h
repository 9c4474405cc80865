#pragma once

#include <libssh/sftp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/biz/error.h"
#include "devops/machine/ssh/ssh_connection.h"

namespace devops::machine {

// An SFTP client over a machine's connection, holding one of its session places until it is
// destroyed. libssh's SFTP functions are blocking, so each use holds the connection's lock
// with the connection switched to blocking mode; the other sessions stall meanwhile.
class SftpClient {
  public:
    // The most data one read or write request carries.
    static constexpr std::uint32_t kMaxPacket = 32768;

    ~SftpClient();
    SftpClient(const SftpClient&) = delete;
    SftpClient& operator=(const SftpClient&) = delete;

    // Runs fn(sftp_session) under the connection's lock, for any libssh SFTP call.
    template <class F>
    auto Use(F&& fn) {
        return conn_->WithBlockingSession([&](ssh_session) { return fn(sftp_); });
    }

    // The whole remote file at path.
    base::biz::Expected<std::string> ReadFile(const std::string& path);
    // Creates or replaces the remote file at path with data (mode 0644 when created).
    base::biz::Expected<> WriteFile(const std::string& path, std::string_view data);

  private:
    friend class SshConnection;
    SftpClient(std::shared_ptr<SshConnection> conn, sftp_session sftp)
        : conn_(std::move(conn)), sftp_(sftp) {}

    std::shared_ptr<SshConnection> conn_;
    sftp_session sftp_;
};

}  // namespace devops::machine
