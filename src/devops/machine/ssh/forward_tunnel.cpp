#include "devops/machine/ssh/forward_tunnel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/utils/thread_name.h"
#include "devops/machine/ssh/ssh_session.h"

namespace devops::machine {
namespace {

// Bytes from the channel kept for the pump before libssh is asked to hold the rest.
constexpr std::size_t kHoldAt = 1 << 20;
constexpr std::size_t kReadChunk = 32768;
// The pump looks at the channel at least this often, to notice a jump connection that ended.
constexpr int kIdlePollMs = 100;

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

base::biz::Expected<std::shared_ptr<ForwardTunnel>> ForwardTunnel::Start(
    std::shared_ptr<SshSession> channel) {
    std::shared_ptr<ForwardTunnel> tunnel(new ForwardTunnel(std::move(channel)));
    if (tunnel->outer_ < 0 || tunnel->wakeFd_ < 0) {
        return base::biz::Error("cannot create the tunnel's socket pair");
    }
    ForwardTunnel* self = tunnel.get();
    self->channel_->SetOutputSink(
        [self](std::string_view bytes, OutputStream) { return self->accept(bytes); });
    self->pump_ = std::thread([self] {
        base::utils::NameThisThread("tunnel-pump");
        self->pump();
    });
    return tunnel;
}

ForwardTunnel::ForwardTunnel(std::shared_ptr<SshSession> channel) : channel_(std::move(channel)) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        outer_ = fds[0];
        inner_ = fds[1];
    }
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ForwardTunnel::~ForwardTunnel() {
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    wake();
    // First: it ends a write the pump waits in, and the sink (which refers to this object).
    channel_->Close();
    if (pump_.joinable()) {
        pump_.join();
    }
    for (int fd : {outer_, inner_, wakeFd_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

int ForwardTunnel::TakeInnerFd() { return std::exchange(inner_, -1); }

bool ForwardTunnel::accept(std::string_view bytes) {
    {
        std::lock_guard lk(mu_);
        // What DeliverHeld hands over has left libssh already: it cannot be refused.
        if (!delivering_ && fromChannel_.size() >= kHoldAt) {
            held_ = true;
            return false;
        }
        if (fromChannel_.empty() && !writing_) {
            // Nothing is ahead of these bytes: straight into the socket, sparing the hand-over
            // to the pump; what does not fit goes the pump's way.
            const ssize_t n =
                ::send(outer_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            }
            if (bytes.empty()) {
                return true;
            }
        }
        fromChannel_.append(bytes);
    }
    wake();
    return true;
}

void ForwardTunnel::setDelivering(bool on) {
    std::lock_guard lk(mu_);
    delivering_ = on;
}

void ForwardTunnel::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof(one));
}

void ForwardTunnel::pump() {
    std::string chunk(kReadChunk, '\0');
    bool eofPassed = false;
    for (;;) {
        pollfd fds[2] = {{outer_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        ::poll(fds, 2, kIdlePollMs);
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof(count));
        }
        std::string toInner;
        bool wasHeld = false;
        {
            std::lock_guard lk(mu_);
            if (stopping_) {
                break;
            }
            toInner.swap(fromChannel_);
            writing_ = !toInner.empty();
            wasHeld = std::exchange(held_, false);
        }
        if (!toInner.empty()) {
            const bool written = writeAll(outer_, toInner);
            std::lock_guard lk(mu_);
            writing_ = false;
            if (!written) {
                break;  // the inner session is gone
            }
        }
        if (wasHeld) {
            setDelivering(true);
            channel_->DeliverHeld();
            setDelivering(false);
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::recv(outer_, chunk.data(), chunk.size(), 0);
            if (n > 0) {
                if (channel_->Write(std::string_view(chunk.data(), static_cast<std::size_t>(n)))
                        .has_error()) {
                    break;
                }
            } else if (n == 0 || errno != EINTR) {
                // The inner session closed its socket: nothing more will come.
                break;
            }
        }
        if (channel_->IsClosed()) {
            std::lock_guard lk(mu_);
            if (fromChannel_.empty() && !held_) {
                break;
            }
        } else if (channel_->IsEof() && !eofPassed) {
            std::lock_guard lk(mu_);
            if (fromChannel_.empty() && !held_) {
                ::shutdown(outer_, SHUT_WR);
                eofPassed = true;
            }
        }
    }
    // The inner session sees its socket end; the channel is closed with this object.
    ::shutdown(outer_, SHUT_RDWR);
    channel_->Close();
}

}  // namespace devops::machine
