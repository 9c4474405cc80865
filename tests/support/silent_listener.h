#pragma once

// A TCP listener on a free loopback port that accepts connections and never answers: the
// kernel completes each handshake into the listen queue and nothing is ever read or written.
// It stands for a server that hangs (a stopped process, a firewall that lets SYNs through).
//
//   tests::support::SilentListener silent;
//   connect to 127.0.0.1:silent.Port() ... succeeds, then every read waits
//
// The port closes when the object is destroyed. Throws std::runtime_error when no socket can
// be bound.

namespace tests::support {

class SilentListener {
  public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int Port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace tests::support
