#pragma once

// An in-process router served on a free port, and a raw HTTP/1.1 client that sends bytes as
// written (no path clean-up, so traversal attempts reach the server unchanged):
//
//   auto engine = std::make_unique<base::webx::Engine>(base::webx::RunMode::Release);
//   engine->GET("/x", handler);
//   tests::support::LocalServer server(std::move(engine));  // (engine, limits): other deadlines
//   // (engine, limits, proxies, workers): another pool of handler threads
//   auto answer = tests::support::RawFetch(server.Port(), "GET /x HTTP/1.1\r\nHost: t\r\n\r\n");
//   tests::support::RawConnection conn(server.Port());  // several requests on one connection
//   tests::support::RawConnection other(server.Port(), "127.0.0.2");  // from another address
//   conn.Send(...); conn.Read(); conn.Read(ReadMode::HeadersOnly); conn.PeerClosed();
//
// The server lives as long as the object; reads time out after ten seconds (the test fails
// with a std::runtime_error instead of hanging).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/starter/web_server.h"
#include "base/webx/router.h"

namespace tests::support {

class LocalServer {
  public:
    explicit LocalServer(std::unique_ptr<base::webx::Engine> router,
                         const base::config::Http& limits = {},
                         const std::vector<std::string>& trustedProxies = {},
                         const base::starter::WorkerLimits& workers = {});
    ~LocalServer();

    int Port() const { return server_->Port(); }
    base::starter::WebServer& Server() { return *server_; }

  private:
    std::unique_ptr<base::webx::Engine> router_;
    std::unique_ptr<base::starter::WebServer> server_;
};

struct RawAnswer {
    int Status = 0;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;

    // The first value of a header, name compared ignoring case.
    std::optional<std::string> Header(std::string_view name) const;
};

// HeadersOnly: the answer to a HEAD request, whose Content-Length announces no body.
enum class ReadMode { Full, HeadersOnly };

class RawConnection {
  public:
    explicit RawConnection(int port);
    // From a loopback address of its own (127.0.0.2, ...), as another client would.
    RawConnection(int port, const std::string& source);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    void Send(std::string_view bytes);
    RawAnswer Read(ReadMode mode = ReadMode::Full);
    // Every byte until the server closes the connection.
    std::string ReadToEnd();
    // Whether the server closed the connection (reads end of stream, nothing left over).
    bool PeerClosed();

  private:
    bool fill();

    int fd_ = -1;
    std::string buffered_;
};

// One request (the bytes as written) on a fresh connection.
RawAnswer RawFetch(int port, std::string_view request, ReadMode mode = ReadMode::Full);
// "METHOD target HTTP/1.1" with Host, Connection: close and the extra header lines.
std::string RawRequest(std::string_view method, std::string_view target,
                       std::string_view extraHeaders = {}, std::string_view body = {});

}  // namespace tests::support
