/*
 * Maps a request's method and path to a chain of handlers. Registration goes through groups, which
 * join paths and prepend their middleware, into one segment tree per method. Serving walks the
 * tree of the request's method, fills the path parameters and runs the chain found; failing that,
 * it tries a redirect that adds or drops the trailing slash, then the engine's own middleware and
 * a plain 404. Trees and middleware lists are used without a lock, so registration has to be
 * finished before requests are served on other threads.
 */
#include "base/webx/router.h"

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <utility>

#include "base/webx/file_server.h"

namespace base::webx {
namespace {

constexpr std::string_view kNotFoundBody = "404 page not found";

// One path segment of a route tree. A node has either static and parameter children or a
// single catch-all child, never both, so matching is unambiguous.
struct Node {
    // The transparent comparator std::less<> lets lookup search with a string_view without
    // building a string for each segment.
    std::map<std::string, std::unique_ptr<Node>, std::less<>> children;
    std::unique_ptr<Node> param;
    std::string paramName;
    std::unique_ptr<Node> catchAll;
    std::string catchAllName;
    // Tells a route's end from a node that is just on the way: with "/a/b" alone registered, node
    // "a" exists but must not match "/a".
    bool hasRoute = false;
    std::vector<HandlerFunc> handlers;
    std::string pattern;  // the route's path as registered
};

// "/a/b/" -> {"a", "b", ""}; the views point into path, which must start with "/".
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> segs;
    path.remove_prefix(1);
    // A lone "/" gives {""}, so the root route sits on a child with an empty name, and "/a" and
    // "/a/" end on different nodes.
    for (;;) {
        auto slash = path.find('/');
        segs.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) {
            return segs;
        }
        path.remove_prefix(slash + 1);
    }
}

// Lexical clean of a rooted path: no empty or "." segments, ".." resolved.
std::string cleanPath(std::string_view p) {
    std::vector<std::string_view> out;
    while (!p.empty()) {
        auto slash = p.find('/');
        std::string_view seg = p.substr(0, slash);
        p = slash == std::string_view::npos ? std::string_view{} : p.substr(slash + 1);
        if (seg.empty() || seg == ".") {
            continue;
        }
        if (seg == "..") {
            // A ".." at the top has nothing to remove and is dropped, so "/../a" becomes "/a".
            if (!out.empty()) {
                out.pop_back();
            }
            continue;
        }
        out.push_back(seg);
    }
    std::string clean;
    for (auto seg : out) {
        clean += '/';
        clean += seg;
    }
    return clean.empty() ? "/" : clean;
}

// The group's path joined with a relative one; a trailing "/" of the relative path stays.
std::string joinPaths(const std::string& base, std::string_view relative) {
    if (relative.empty()) {
        return base;
    }
    std::string joined = cleanPath(base + "/" + std::string(relative));
    // cleanPath drops a trailing slash, so it is put back here: "/api" with "x/" gives "/api/x/".
    // When the joined path is just "/", nothing is added.
    if (relative.back() == '/' && joined.back() != '/') {
        joined += '/';
    }
    return joined;
}

// Walks the tree segment by segment, creating missing nodes, and stores the chain on the last one.
// Conflicts raise RouteError at registration, so lookup can rely on the tree's shape and need not
// check it.
void insertRoute(Node& root, const std::string& path, std::vector<HandlerFunc> handlers) {
    if (path.empty() || path[0] != '/') {
        throw RouteError(fmt::format("path must begin with '/' in path '{}'", path));
    }
    auto segs = splitPath(path);
    Node* node = &root;
    for (size_t i = 0; i < segs.size(); ++i) {
        std::string_view seg = segs[i];
        bool wildcard = !seg.empty() && (seg[0] == ':' || seg[0] == '*');
        std::string_view name = wildcard ? seg.substr(1) : seg;
        // The leading ":" or "*" is already cut off, so a marker still present means a segment
        // such as "a:b" or ":a*b".
        if (name.find_first_of(":*") != std::string_view::npos) {
            throw RouteError(
                fmt::format("only one wildcard per path segment is allowed in path '{}'", path));
        }
        if (wildcard && name.empty()) {
            throw RouteError(
                fmt::format("wildcards must be named with a non-empty name in path '{}'", path));
        }
        const bool catchAll = wildcard && seg[0] == '*';
        // Keeps the rule that a catch-all has no siblings when the catch-all came first; the check
        // in the last branch covers the opposite order.
        if (!catchAll && node->catchAll) {
            throw RouteError(
                fmt::format("'{}' in new path '{}' conflicts with existing catch-all '*{}'", seg,
                            path, node->catchAllName));
        }
        if (!wildcard) {
            auto it = node->children.find(seg);
            if (it == node->children.end()) {
                it = node->children.emplace(std::string(seg), std::make_unique<Node>()).first;
            }
            node = it->second.get();
        } else if (seg[0] == ':') {
            // A node holds a single parameter name, so routes that share the position must agree
            // on it: "/u/:id" and "/u/:id/run" fit together, while adding "/u/:name" throws.
            if (node->param && node->paramName != name) {
                throw RouteError(
                    fmt::format("'{}' in new path '{}' conflicts with existing wildcard ':{}'", seg,
                                path, node->paramName));
            }
            if (!node->param) {
                node->param = std::make_unique<Node>();
                node->paramName = std::string(name);
            }
            node = node->param.get();
        } else {
            if (i + 1 != segs.size()) {
                throw RouteError(fmt::format(
                    "catch-all routes are only allowed at the end of the path in path '{}'", path));
            }
            if (!node->children.empty() || node->param ||
                (node->catchAll && node->catchAllName != name)) {
                throw RouteError(fmt::format(
                    "catch-all wildcard '{}' in new path '{}' conflicts with existing routes", seg,
                    path));
            }
            if (!node->catchAll) {
                node->catchAll = std::make_unique<Node>();
                node->catchAllName = std::string(name);
            }
            node = node->catchAll.get();
        }
    }
    if (node->hasRoute) {
        throw RouteError(fmt::format("handlers are already registered for path '{}'", path));
    }
    node->hasRoute = true;
    node->handlers = std::move(handlers);
    node->pattern = path;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// Static segments first, then the parameter, then the catch-all, backing out of dead ends.
const Node* lookup(const Node& node, std::string_view path,
                   const std::vector<std::string_view>& segs, size_t i, Params& params) {
    // All segments are used up, so the path matches just when a route ends at this node.
    if (i == segs.size()) {
        return node.hasRoute ? &node : nullptr;
    }
    std::string_view seg = segs[i];
    // A static match can still be a dead end. With "/u/me/x" and "/u/:id/y", the path "/u/me/y"
    // first enters "me", fails at "y", then falls through to the parameter with id = "me".
    if (auto it = node.children.find(seg); it != node.children.end()) {
        if (const Node* found = lookup(*it->second, path, segs, i + 1, params)) {
            return found;
        }
    }
    // An empty segment never fills a parameter, so "/u/" does not match "/u/:id".
    if (node.param && !seg.empty()) {
        params.emplace_back(node.paramName, std::string(seg));
        if (const Node* found = lookup(*node.param, path, segs, i + 1, params)) {
            return found;
        }
        // Takes back the value of the failed branch, so that params holds just what the final
        // match captured.
        params.pop_back();
    }
    if (node.catchAll) {
        // The rest of the path, with the "/" in front of this segment.
        auto offset = static_cast<size_t>(seg.data() - path.data()) - 1;
        params.emplace_back(node.catchAllName, std::string(path.substr(offset)));
        return node.catchAll.get();
    }
    return nullptr;
}

bool matches(const Node& root, std::string_view path) {
    Params ignored;
    return lookup(root, path, splitPath(path), 0, ignored) != nullptr;
}

// Percent-escapes a decoded path for a Location header, the way URL paths are written.
std::string escapePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Reading the bytes as unsigned keeps c >> 4 within 0 to 15 for bytes above 127. A blank
    // (0x20) becomes "%20", and a decoded "?" is escaped too, so it cannot start a query.
    for (unsigned char c : path) {
        bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::string_view("-_.~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Makes text fit for a double-quoted attribute. The redirect link needs it because escapePath
// leaves "&" as it is and the raw query is appended unchanged.
std::string escapeHtml(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

void redirect(RouterCtx& ctx, std::string_view path) {
    // A leading "//" would make the Location protocol-relative, i.e. another host.
    while (path.size() > 1 && path[0] == '/' && path[1] == '/') {
        path.remove_prefix(1);
    }
    std::string location = escapePath(path);
    // The query was never decoded, so it is appended as received; escaping it would turn its "%"
    // signs into "%25".
    if (!ctx.Req.rawQuery.empty()) {
        location += '?';
        location += ctx.Req.rawQuery;
    }
    const bool get = ctx.Req.method == "GET";
    // Clients may turn a redirected POST into a GET after a 301, whereas 307 makes them repeat the
    // same method and body.
    ctx.Resp.SetStatus(get ? 301 : 307);
    ctx.Resp.SetHeader("Location", location);
    if (get || ctx.Req.method == "HEAD") {
        ctx.Resp.SetHeader("Content-Type", "text/html; charset=utf-8");
    }
    if (get) {
        ctx.Resp.body =
            fmt::format("<a href=\"{}\">Moved Permanently</a>.\n\n", escapeHtml(location));
    }
}

// Runs the handlers in order on the caller's thread. A handler stops the ones after it by aborting
// or by taking the connection over; an exception leaves the loop and reaches the caller.
void runChain(const std::vector<HandlerFunc>& handlers, RouterCtx& ctx) {
    for (const auto& h : handlers) {
        h(ctx);
        if (ctx.IsAborted() || ctx.Hijacked) {
            return;
        }
    }
}

}  // namespace

// An empty setting counts as debug; an unknown one throws std::invalid_argument instead of falling
// back to a mode.
RunMode ParseRunMode(std::string_view model) {
    if (model.empty() || model == "debug") {
        return RunMode::Debug;
    }
    if (model == "release") {
        return RunMode::Release;
    }
    if (model == "test") {
        return RunMode::Test;
    }
    throw std::invalid_argument(
        fmt::format("server.model unknown: {} (available mode: debug release test)", model));
}

struct Engine::Trees {
    std::vector<std::pair<std::string, Node>> byMethod;

    const Node* find(std::string_view method) const {
        for (const auto& [m, root] : byMethod) {
            if (m == method) {
                return &root;
            }
        }
        return nullptr;
    }
    // Creates the method's tree on first use. The reference holds only until another method is
    // added, since the vector may then move its elements; addRoute uses it at once.
    Node& get(std::string_view method) {
        for (auto& [m, root] : byMethod) {
            if (m == method) {
                return root;
            }
        }
        return byMethod.emplace_back(std::string(method), Node{}).second;
    }
};

// The engine is itself the root group, with base path "/" and engine_ pointing to itself; Use
// relies on this to recognise it. DebugPrint prints in debug mode alone, so the warning needs no
// test here.
Engine::Engine(RunMode mode)
    : RouterGroup(this, "/", {}), mode_(mode), trees_(std::make_unique<Trees>()) {
    DebugPrint(
        "[WARNING] Running in \"debug\" mode. Set server.model to \"release\" in production.\n");
}

Engine::~Engine() = default;

void Engine::DebugPrint(std::string_view text) const {
    if (mode_ != RunMode::Debug) {
        return;
    }
    std::string line = fmt::format("[webx-debug] {}", text);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void Engine::DebugPrintError(std::string_view text) const {
    if (mode_ != RunMode::Debug) {
        return;
    }
    std::string line = fmt::format("[webx-debug] [ERROR] {}", text);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Engine::addRoute(std::string_view method, const std::string& path,
                      std::vector<HandlerFunc> handlers) {
    if (method.empty()) {
        throw RouteError("HTTP method can not be empty");
    }
    // Taken before the move, which leaves handlers without its contents for the debug line.
    const size_t count = handlers.size();
    insertRoute(trees_->get(method), path, std::move(handlers));
    DebugPrint(fmt::format("{:<6} {:<25} ({} handlers)\n", method, path, count));
}

// Answers one request, trying in turn a matching route, a redirect to the same path with its
// trailing slash toggled, and the unmatched chain. A path that does not start with "/" goes
// straight to the last, because splitPath and lookup depend on that slash.
void Engine::ServeHTTP(RouterCtx& ctx) const {
    const std::string& method = ctx.Req.method;
    std::string_view path = ctx.Req.path;
    const Node* root = trees_->find(method);
    if (root != nullptr && !path.empty() && path[0] == '/') {
        if (const Node* route = lookup(*root, path, splitPath(path), 0, ctx.Params)) {
            ctx.RoutePattern = route->pattern;
            runChain(route->handlers, ctx);
            return;
        }
        ctx.Params.clear();
        // Toggling "/" would give an empty path, which splitPath cannot take. CONNECT requests are
        // not redirected either.
        if (method != "CONNECT" && path != "/") {
            std::string other(path);
            if (other.back() == '/') {
                other.pop_back();
            } else {
                other += '/';
            }
            if (matches(*root, other)) {
                redirect(ctx, other);
                return;
            }
        }
    }
    // Unmatched: the engine middleware may answer (CORS ends OPTIONS with 204); otherwise
    // the plain-text 404.
    ctx.Resp.SetStatus(404);
    runChain(noRoute_, ctx);
    // Middleware that took the connection over, committed a status or wrote a body has given the
    // answer, which must not be overwritten.
    if (ctx.Hijacked || ctx.Resp.statusCommitted || !ctx.Resp.body.empty()) {
        return;
    }
    // Middleware may also have changed the status without committing it, for example to 204, and
    // then no 404 text is added.
    if (ctx.Resp.status == 404) {
        ctx.Resp.SetHeader("Content-Type", "text/plain");
        ctx.Resp.body = kNotFoundBody;
    }
}

// The new group gets a copy of the middleware registered so far. Later Use calls on the parent do
// not reach it, nor do its own reach the parent.
RouterGroup RouterGroup::Group(std::string_view relativePath) const {
    return RouterGroup(engine_, joinPaths(basePath_, relativePath), handlers_);
}

void RouterGroup::Use(HandlerFunc middleware) {
    handlers_.push_back(std::move(middleware));
    // Only middleware added on the engine itself also runs for unmatched requests; a subgroup's
    // middleware runs just for its routes.
    if (this == static_cast<RouterGroup*>(engine_)) {
        engine_->noRoute_ = handlers_;
    }
}

void RouterGroup::Handle(std::string_view method, std::string_view relativePath,
                         HandlerFunc handler) {
    // The chain is copied at registration, so middleware has to be added with Use before the
    // routes it should cover. The route's handler runs last.
    std::vector<HandlerFunc> chain = handlers_;
    chain.push_back(std::move(handler));
    engine_->addRoute(method, joinPaths(basePath_, relativePath), std::move(chain));
}

void RouterGroup::GET(std::string_view p, HandlerFunc h) { Handle("GET", p, std::move(h)); }
void RouterGroup::POST(std::string_view p, HandlerFunc h) { Handle("POST", p, std::move(h)); }
void RouterGroup::PUT(std::string_view p, HandlerFunc h) { Handle("PUT", p, std::move(h)); }
void RouterGroup::DELETE(std::string_view p, HandlerFunc h) { Handle("DELETE", p, std::move(h)); }
void RouterGroup::PATCH(std::string_view p, HandlerFunc h) { Handle("PATCH", p, std::move(h)); }
void RouterGroup::HEAD(std::string_view p, HandlerFunc h) { Handle("HEAD", p, std::move(h)); }
void RouterGroup::OPTIONS(std::string_view p, HandlerFunc h) { Handle("OPTIONS", p, std::move(h)); }

// Serves a folder below relativePath. The prefix may hold no wildcards, as the catch-all added
// here is meant to be the pattern's only one.
void RouterGroup::Static(std::string_view relativePath, std::string root) {
    if (relativePath.find_first_of(":*") != std::string_view::npos) {
        throw RouteError(fmt::format(
            "URL parameters can not be used when serving a static folder: '{}'", relativePath));
    }
    std::string pattern = cleanPath(std::string(relativePath) + "/*filepath");
    auto handler = [root = std::move(root)](RouterCtx& ctx) {
        ServeDirFile(ctx, root, ctx.Param("filepath"));
    };
    // Trees are kept per method, so HEAD needs its own registration. Each gets a copy of the
    // handler with its own root string.
    Handle("GET", pattern, handler);
    Handle("HEAD", pattern, handler);
}

void RouterGroup::StaticFile(std::string_view relativePath, std::string filepath) {
    if (relativePath.find_first_of(":*") != std::string_view::npos) {
        throw RouteError(fmt::format(
            "URL parameters can not be used when serving a static file: '{}'", relativePath));
    }
    // The lambda owns the file path, so the route does not depend on the caller's string staying
    // alive.
    auto handler = [filepath = std::move(filepath)](RouterCtx& ctx) { ServeFile(ctx, filepath); };
    Handle("GET", relativePath, handler);
    Handle("HEAD", relativePath, handler);
}

}  // namespace base::webx
