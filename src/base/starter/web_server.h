#pragma once

#include <cstdint>
#include <memory>

#include "base/config/config.h"
#include "base/webx/router.h"

namespace base::starter {

// Plain HTTP on all interfaces. Connections wait on a few I/O threads with asynchronous reads
// and writes, each under its deadline (limits); a connection's requests come one after another,
// each handled on the thread that read it, and a handler that blocks lets another thread take
// over the I/O (IoThreads), so idle and slow connections hold no thread.
class WebServer {
  public:
    // Listens on port (0: the operating system picks one). Throws std::runtime_error, its
    // text like "listen tcp :8080: bind: Address already in use", when it cannot listen. The router
    // must outlive the server.
    WebServer(const webx::Engine& router, int port, const config::Http& limits = {});
    ~WebServer();  // Stop()
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // The port actually bound.
    int Port() const;
    // Serves until Stop().
    void Serve();
    // Serves in the background and returns at once (tests, benchmarks).
    void Start();
    // Stops accepting and serving, closes the connections and waits for handlers still
    // running.
    void Stop();
    // Connections being served now.
    std::int64_t OpenConnections() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Logs the start-up line, then serves the router on server.port of conf until the process is
// killed. Returns only when listening fails: the error is printed on standard error in debug
// mode and logged on the program's logger otherwise.
void RunWebServer(const webx::Engine& router, const config::Config& conf);

}  // namespace base::starter
