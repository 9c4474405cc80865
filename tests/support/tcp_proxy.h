#pragma once

// A TCP forwarder on a free loopback port in front of another server, that can be frozen: a
// frozen proxy keeps every connection open and accepts new ones but passes no byte in either
// direction, which is what a database that stopped answering looks like to its clients.
//
//   tests::support::TcpProxy proxy(db.Port());  // 127.0.0.1:proxy.Port() -> 127.0.0.1:db port
//   proxy.Freeze();  proxy.Thaw();
//   tests::support::TcpProxy inner(db.Port(), "127.0.0.2");  // listens on another loopback
//   proxy.Accepted()                            // connections accepted so far
//
// Its threads stop, and its connections close, when the object is destroyed.

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tests::support {

class TcpProxy {
  public:
    explicit TcpProxy(int targetPort, const char* listenAddress = "127.0.0.1");
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    int Port() const { return port_; }
    void Freeze() { frozen_ = true; }
    void Thaw() { frozen_ = false; }
    int Accepted() const { return accepted_; }

  private:
    void acceptLoop();
    void pump(int client);

    int targetPort_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> frozen_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::mutex mu_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace tests::support
