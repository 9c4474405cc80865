#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/webx/router.h"

namespace base::starter {

// The pool of threads that run route handlers (WorkerPool): Threads of them (0: four per
// core), and at most Queue requests waiting for one (0: no bound) before more are refused
// with 503.
struct WorkerLimits {
    std::size_t Threads = 0;
    std::size_t Queue = 1000;
};

// Plain HTTP on all interfaces. Connections wait on one I/O thread per core with asynchronous
// reads and writes, each under its deadline (limits); a connection's requests come one after
// another, each handled on a worker of a bounded pool (workers) while its loop goes on with
// the other connections, so idle and slow connections hold no thread, and handlers that wait
// for the database or a machine hold no loop.
class WebServer {
  public:
    // Listens on port (0: the operating system picks one). Throws std::runtime_error, its
    // text like "listen tcp :8080: bind: Address already in use", when it cannot listen. The router
    // must outlive the server. Connections from trustedProxies (IP addresses) speak for many
    // clients: they are not held to one client address's limits, and their X-Forwarded-For
    // names each request's client address.
    WebServer(const webx::Engine& router, int port, const config::Http& limits = {},
              const std::vector<std::string>& trustedProxies = {},
              const WorkerLimits& workers = {});
    ~WebServer();  // Stop()
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // The port actually bound.
    int Port() const;
    // Serves until Stop().
    void Serve();
    // Serves in the background and returns at once (tests, benchmarks).
    void Start();
    // The first step of an orderly stop: closes the listening socket (new connections are
    // refused) and has every connection end after the answer in progress. Returns at once.
    void StopAccepting();
    // Waits until no request is being read, handled or answered, or until deadline; whether
    // none is. Idle connections do not count.
    bool Drain(std::chrono::steady_clock::time_point deadline);
    // Stops accepting and serving, closes the connections and waits for handlers still
    // running.
    void Stop();
    // Connections being served now.
    std::int64_t OpenConnections() const;
    // Requests being read, handled or answered now.
    std::int64_t InFlight() const;
    // Bytes of request heads and bodies held now in the budget they share (max-body-memory).
    std::int64_t BodyMemory() const;
    // Requests read and waiting for a free worker now.
    std::int64_t WaitingForWorkers() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// How RunWebServer ended.
enum class ServeEnd {
    ListenFailed,  // nothing was served
    Stopped,       // on SIGTERM or SIGINT, once every request had finished
    RequestsLeft,  // on SIGTERM or SIGINT, with handlers still running after kStopGrace: they
                   // use what main owns, so the process must end without tearing it down
};

// How long the requests in flight when a stop begins get to finish. Most take milliseconds
// and a terminal session's closing handshake at most 5 s; a longer one (a SQL statement may
// run for the database's statement-timeout, 30 s by default) is not worth delaying a restart
// for. It leaves room within systemd's stop timeout (deploy/opsconsole@.service).
inline constexpr std::chrono::seconds kStopGrace{10};

// Logs the start-up line, then serves the router on server.port of conf until SIGTERM or
// SIGINT (blocked beforehand with BlockStopSignals). Then it logs that the stop began, stops
// accepting, runs endLongRequests (it ends requests that would not end by themselves, such as
// terminal sessions), and waits up to kStopGrace for the requests in flight. A second signal
// meanwhile ends the process at once. When listening fails, the error is printed on standard
// error in debug mode and logged on the program's logger otherwise.
// listening, when given, is called with the server once it serves and with nullptr before the
// server goes away (the metrics read its counters meanwhile).
ServeEnd RunWebServer(const webx::Engine& router, const config::Config& conf,
                      const std::function<void()>& endLongRequests = {},
                      const std::function<void(const WebServer*)>& listening = {});

}  // namespace base::starter
