#include "devops/machine/ssh/sftp_client.h"

#include <fcntl.h>

#include <algorithm>

#include "base/biz/biz_error.h"
#include "devops/machine/ssh/cli.h"

namespace devops::machine {
namespace {

using base::biz::Error;
using base::biz::ErrorCode;

std::string sftpError(sftp_session sftp, ssh_session session, const std::string& what) {
    return what + ": " + ssh_get_error(session) + " (sftp error " +
           std::to_string(sftp_get_error(sftp)) + ")";
}

}  // namespace

base::biz::Expected<std::unique_ptr<SftpClient>> SshConnection::OpenSftp() {
    if (!slots_.Acquire(SessionAcquire::WaitForFree, sessionWait_)) {
        return IsOpen()
                   ? Error(std::string(kMachineBusy) + ": no free session", ErrorCode::Exhausted)
                   : Error("the ssh connection is closed");
    }
    base::biz::Expected<> err;
    sftp_session sftp = WithBlockingSession([&](ssh_session s) -> sftp_session {
        if (dead_) {
            err = Error("the ssh connection is closed");
            return nullptr;
        }
        sftp_session opened = sftp_new(s);
        if (opened == nullptr) {
            err = Error(std::string("opening the sftp channel failed: ") + ssh_get_error(s));
            return nullptr;
        }
        if (sftp_init(opened) != SSH_OK) {
            err = Error(sftpError(opened, s, "starting sftp failed"));
            sftp_free(opened);
            return nullptr;
        }
        return opened;
    });
    if (err.has_error()) {
        slots_.Release();
        return err.error();
    }
    return std::unique_ptr<SftpClient>(new SftpClient(shared_from_this(), sftp));
}

// The channel is freed before the place, so a waiter woken by Release doesn't open its channel
// while this one still counts against the server's limit.
SftpClient::~SftpClient() {
    conn_->WithBlockingSession([&](ssh_session) {
        sftp_free(sftp_);
        return 0;
    });
    conn_->slots_.Release();
}

base::biz::Expected<std::string> SftpClient::ReadFile(const std::string& path) {
    return Use([&](sftp_session sftp) -> base::biz::Expected<std::string> {
        sftp_file file = sftp_open(sftp, path.c_str(), O_RDONLY, 0);
        if (file == nullptr) {
            return Error(sftpError(sftp, sftp->session, "open " + path));
        }
        std::string data;
        char buf[kMaxPacket];
        for (;;) {
            // A read may give less than asked; only 0 means the end of the file.
            ssize_t n = sftp_read(file, buf, sizeof(buf));
            if (n < 0) {
                // Taken before sftp_close, which is a request of its own and may replace the
                // recorded error.
                std::string text = sftpError(sftp, sftp->session, "read " + path);
                sftp_close(file);
                return Error(text);
            }
            if (n == 0) {
                break;
            }
            data.append(buf, static_cast<std::size_t>(n));
        }
        sftp_close(file);
        return data;
    });
}

base::biz::Expected<> SftpClient::WriteFile(const std::string& path, std::string_view data) {
    return Use([&](sftp_session sftp) -> base::biz::Expected<> {
        sftp_file file = sftp_open(sftp, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file == nullptr) {
            return Error(sftpError(sftp, sftp->session, "create " + path));
        }
        // Sends at most kMaxPacket per call and advances by what was accepted: 70000 bytes go as
        // 32768, 32768 and 4464 if each is taken whole. Empty data skips the loop and leaves an
        // empty file.
        while (!data.empty()) {
            std::size_t chunk = std::min<std::size_t>(data.size(), kMaxPacket);
            ssize_t n = sftp_write(file, data.data(), chunk);
            // Zero counts as failure too, since without progress the loop would never end.
            if (n <= 0) {
                std::string text = sftpError(sftp, sftp->session, "write " + path);
                sftp_close(file);
                return Error(text);
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        // A failed close fails the write, even though every chunk was accepted.
        if (sftp_close(file) != SSH_NO_ERROR) {
            return Error(sftpError(sftp, sftp->session, "close " + path));
        }
        return {};
    });
}

std::unique_ptr<SftpClient> Cli::GetSftpCli() {
    if (auto failure = connect()) {
        throw base::biz::NewBizErr("连接ssh失败：" + failure->Text);
    }
    auto sftp = connection()->OpenSftp();
    if (sftp.has_error()) {
        throw base::biz::NewBizErr("获取sftp client失败：" + sftp.error().Message());
    }
    return std::move(*sftp);
}

}  // namespace devops::machine
