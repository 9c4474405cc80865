#pragma once

#include <memory>

#include "base/webx/router.h"

namespace base::starter {

// Plain HTTP on all interfaces, one thread per connection, its requests one after another.
class WebServer {
  public:
    // Listens on port (0: the operating system picks one). Throws std::runtime_error, its
    // text like "listen tcp :8080: bind: Address already in use", when it cannot listen. The router
    // must outlive the server and its connections.
    WebServer(const webx::Engine& router, int port);
    ~WebServer();  // stops accepting and joins a Start()ed accept loop
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // The port actually bound.
    int Port() const;
    // Accepts until Stop(); each connection is served on a detached thread of its own.
    void Serve();
    // Runs Serve() on a background thread (tests, benchmarks).
    void Start();
    // Ends the accept loop; connections already accepted go on.
    void Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Logs the start-up line, then serves the router on the configured server.port until the
// process is killed. Returns only when listening fails: the error is printed on standard
// error in debug mode and logged on the program's logger otherwise.
void RunWebServer(const webx::Engine& router);

}  // namespace base::starter
