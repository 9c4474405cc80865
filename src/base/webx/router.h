#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/webx/http.h"

namespace base::webx {

// How chatty the HTTP layer is: Debug prints each route, a warning and the listening address
// on standard output and server errors on standard error; Release and Test print none of it.
enum class RunMode { Debug, Release, Test };

// The mode named by server.model: "" and "debug" are Debug, "release", "test".
// Throws std::invalid_argument naming any other value.
RunMode ParseRunMode(std::string_view model);

// A route that cannot be registered (conflict, bad wildcard, static path with ":" or "*").
class RouteError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

class Engine;

// A path prefix with the middleware that its routes run first. Copies share the engine;
// Use on a group applies to routes registered through that group afterwards.
class RouterGroup {
  public:
    // A sub-group: path joined to this group's, middleware copied as it stands now.
    RouterGroup Group(std::string_view relativePath) const;
    // Adds middleware ahead of every route registered through this group from now on.
    // On the engine itself it also runs ahead of the answer for unmatched paths.
    void Use(HandlerFunc middleware);

    // Registers a route; path segments ":name" take one segment, a final "*name" the rest
    // (with its leading "/"). Throws RouteError on a conflict with an existing route.
    void Handle(std::string_view method, std::string_view relativePath, HandlerFunc handler);
    void GET(std::string_view relativePath, HandlerFunc handler);
    void POST(std::string_view relativePath, HandlerFunc handler);
    void PUT(std::string_view relativePath, HandlerFunc handler);
    void DELETE(std::string_view relativePath, HandlerFunc handler);
    void PATCH(std::string_view relativePath, HandlerFunc handler);
    void HEAD(std::string_view relativePath, HandlerFunc handler);
    void OPTIONS(std::string_view relativePath, HandlerFunc handler);

    // Serves the files below root at relativePath + "/<file path>", for GET and HEAD: a
    // missing file answers 404 with an empty body, a directory its index.html, never a
    // listing, and nothing outside root. Throws RouteError when relativePath holds ":" or "*".
    void Static(std::string_view relativePath, std::string root);
    // Serves one file at relativePath, for GET and HEAD. Same refusals as Static.
    void StaticFile(std::string_view relativePath, std::string filepath);

  protected:
    RouterGroup(Engine* engine, std::string basePath, std::vector<HandlerFunc> handlers)
        : engine_(engine), basePath_(std::move(basePath)), handlers_(std::move(handlers)) {}

    Engine* engine_;
    std::string basePath_;
    std::vector<HandlerFunc> handlers_;
};

// The router: route trees per method, the not-found answer and the trailing-slash redirects.
// Built on one thread at start, then shared read-only by every connection thread.
class Engine : public RouterGroup {
  public:
    explicit Engine(RunMode mode);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    RunMode Mode() const { return mode_; }
    // In debug mode, writes "[webx-debug] " + text on standard output (DebugPrintError:
    // "[webx-debug] [ERROR] " + text on standard error); text ends with a line feed.
    void DebugPrint(std::string_view text) const;
    void DebugPrintError(std::string_view text) const;

    // Answers one request: the matching route's handlers in order until one aborts; else a
    // redirect when only a trailing "/" differs (301 for GET, 307 otherwise); else the
    // engine middleware and "404 page not found" (also for a known path with another method).
    void ServeHTTP(RouterCtx& ctx) const;

  private:
    friend class RouterGroup;
    struct Trees;

    void addRoute(std::string_view method, const std::string& path,
                  std::vector<HandlerFunc> handlers);

    RunMode mode_;
    std::unique_ptr<Trees> trees_;
    std::vector<HandlerFunc> noRoute_;
};

}  // namespace base::webx
