#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::starter {
class Connection;  // the socket under a request; see base/starter/connection.h
}

namespace base::webx {

struct HttpHeader {
    std::string name;
    std::string value;
};

// A request as the router sees it, free of the HTTP library's types.
struct HttpRequest {
    std::string method;    // as sent, e.g. "GET"
    std::string target;    // the raw request target, e.g. "/api/x%20y?a=1"
    std::string path;      // percent-decoded path, without the query
    std::string rawQuery;  // the text after "?", not decoded
    std::vector<HttpHeader> headers;
    std::string body;
    std::string remoteAddress;  // the peer's IP address, as the socket sees it
    // The client's address, resolved once as the request arrives: remoteAddress, or, from a
    // trusted proxy, the hop its X-Forwarded-For names (see ResolveClientAddress). Empty
    // where no server made the request (ClientAddress then falls back to remoteAddress).
    std::string clientAddress;

    // The address the operation log, the terminal's records and the login limits use.
    const std::string& ClientAddress() const {
        return clientAddress.empty() ? remoteAddress : clientAddress;
    }

    // First value of a header, name compared ignoring case; nullopt when absent.
    std::optional<std::string_view> Header(std::string_view name) const;
    // First value of a query parameter, URL-decoded ("+" is a blank); nullopt when absent.
    std::optional<std::string> Query(std::string_view name) const;
};

// An open file sent as an answer's body: the server reads it as it writes, so a large file
// never sits in memory. Owns the descriptor.
class FileBody {
  public:
    FileBody() = default;
    FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileBody();
    FileBody(FileBody&& other) noexcept;
    FileBody& operator=(FileBody&& other) noexcept;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    std::uint64_t Size() const { return size_; }

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

struct HttpResponse {
    int status = 200;
    // Set once a handler committed the status; later status changes are ignored.
    bool statusCommitted = false;
    std::vector<HttpHeader> headers;
    std::string body;
    // When open, the body instead of `body` (static files).
    FileBody file;

    void SetStatus(int s) {
        if (!statusCommitted) {
            status = s;
        }
    }
    // Commits the status and, with it, the headers set so far: headers set afterwards are
    // not sent, and a body without a committed Content-Type is sent as sniffed text.
    void CommitStatus(int s) {
        SetStatus(s);
        if (!statusCommitted) {
            committedHeaders = headers;
        }
        statusCommitted = true;
    }
    // The headers as they stood when the status was committed.
    std::vector<HttpHeader> committedHeaders;
    // How long the server waits after the handler before it writes the answer: a handler that
    // slows a client down says so here instead of sleeping on its worker.
    std::chrono::milliseconds answerDelay{0};
    // Replaces every earlier value of the header.
    void SetHeader(std::string_view name, std::string_view value);
    std::optional<std::string_view> Header(std::string_view name) const;
};

// Whether a handler took its connection over, set with `= true`. The server hears of it at
// once (OnTakeover), since such a handler may keep its thread for the connection's life.
class TakeoverFlag {
  public:
    TakeoverFlag& operator=(bool taken) {
        if (taken && !taken_ && OnTakeover != nullptr) {
            OnTakeover();
        }
        taken_ = taken;
        return *this;
    }
    explicit operator bool() const { return taken_; }

    // Set by the server; runs on the handler's thread.
    void (*OnTakeover)() = nullptr;

  private:
    bool taken_ = false;
};

// The router's per-request context: the request, path parameters and the answer being built.
class RouterCtx {
  public:
    RouterCtx(HttpRequest& req, HttpResponse& resp) : Req(req), Resp(resp) {}

    HttpRequest& Req;
    HttpResponse& Resp;
    std::vector<std::pair<std::string, std::string>> Params;
    // The matched route's path as registered ("/api/machines/:id/run"); empty when no route
    // matched. Valid while the router lives.
    std::string_view RoutePattern;

    // The value of a path parameter (":name" in the route), "" when absent.
    std::string_view Param(std::string_view name) const;

    // Ends the handler chain after the current handler.
    void Abort() { aborted_ = true; }
    void AbortWithStatus(int status) {
        Resp.CommitStatus(status);
        Abort();
    }
    bool IsAborted() const { return aborted_; }

    // The connection under the request, for a handler that takes it over (WebSocket).
    starter::Connection* Conn = nullptr;
    // Set by a handler that took the connection over: the server writes no answer and
    // stops serving the connection.
    TakeoverFlag Hijacked;

    // Whether the client closed or broke the connection while the request runs (a
    // half-close counts). Never waits; false when the server cannot tell. Long handlers
    // poll it to stop work nobody waits for any more.
    bool PeerGone() const { return PeerGoneProbe ? PeerGoneProbe() : false; }
    // Set by the server for each request; answers PeerGone.
    std::function<bool()> PeerGoneProbe;

  private:
    bool aborted_ = false;
};

using HandlerFunc = std::function<void(RouterCtx&)>;

}  // namespace base::webx
