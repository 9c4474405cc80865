#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/biz/error.h"

namespace devops::machine {

class SshSession;

// Carries an SSH connection over a direct-tcpip channel of another (a jump host's) connection:
// the channel is bridged to one end of a socketpair, whose other end the inner libssh session
// uses as its socket. No port is ever listened on.
//
// Carries a database connection the same way (the client library then uses the socket).
//
// What the channel delivers goes into the socket at once when nothing waits before it, else
// through a pump thread, which also copies what the inner session writes into the channel; it
// ends, shutting the socket, when either side closes or the jump host's connection ends, so
// that the inner connection sees its socket closed.
class ForwardTunnel {
  public:
    // Takes over channel, an open direct-tcpip channel.
    static base::biz::Expected<std::shared_ptr<ForwardTunnel>> Start(
        std::shared_ptr<SshSession> channel);
    // Stops the pump and closes the channel, giving its place back.
    ~ForwardTunnel();
    ForwardTunnel(const ForwardTunnel&) = delete;
    ForwardTunnel& operator=(const ForwardTunnel&) = delete;

    // The inner end of the socketpair, once; the caller owns it from then on (-1 afterwards).
    int TakeInnerFd();

  private:
    explicit ForwardTunnel(std::shared_ptr<SshSession> channel);
    void pump();
    // Called by the channel's sink under the jump connection's lock: keeps the bytes for the
    // pump, or refuses them (libssh holds them, its window shut) while the pump is behind.
    bool accept(std::string_view bytes);
    void wake();
    void setDelivering(bool on);

    std::shared_ptr<SshSession> channel_;
    int outer_ = -1;  // the pump's end
    int inner_ = -1;  // the inner session's end, until taken
    int wakeFd_ = -1;
    std::mutex mu_;
    std::string fromChannel_;  // under mu_
    bool held_ = false;        // under mu_: the sink refused bytes that libssh keeps
    bool stopping_ = false;    // under mu_
    bool delivering_ = false;  // under mu_: the pump hands over what libssh held
    bool writing_ = false;     // under mu_: the pump writes bytes taken from fromChannel_
    std::thread pump_;
};

}  // namespace devops::machine
