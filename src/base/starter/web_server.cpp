#include "base/starter/web_server.h"

#include <fmt/format.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/mlog/logger.h"
#include "base/starter/address_counts.h"
#include "base/starter/arriving_body.h"
#include "base/starter/body_budget.h"
#include "base/starter/connection.h"
#include "base/starter/fresh_connections.h"
#include "base/starter/io_threads.h"
#include "base/starter/request_framing.h"
#include "base/starter/response_head.h"
#include "base/starter/socket_states.h"
#include "base/starter/stop_signals.h"
#include "base/starter/worker_pool.h"
#include "base/utils/url.h"
#include "base/webx/client_address.h"

namespace base::starter {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using BeastRequest = http::request<http::string_body>;
using Clock = std::chrono::steady_clock;

// Completion as a tuple (error first), so no I/O failure is thrown.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// Read for the first bytes of a request.
constexpr std::size_t kFirstReadBytes = 4096;
// A connection's read buffer larger than this is given back while the connection idles; a
// request head that needs more takes it from the budget that bodies share.
constexpr std::size_t kKeepBufferBytes = std::size_t{16} * 1024;
// The request line and headers together (long queries travel in the target).
constexpr std::uint32_t kMaxHeadBytes = 256 * 1024;
// A file body is read and sent in chunks of this size.
constexpr std::size_t kFileChunkBytes = std::size_t{64} * 1024;
// Connections over the limit that are being answered 503 at once; beyond, they are closed.
constexpr std::int64_t kMaxRefusing = 256;
// Sockets whose reactor state is made at start when max-connections sets no limit.
constexpr std::int64_t kReservedWithoutLimit = 10000;
// Time to write a refusal and see the client close, before the connection is dropped.
constexpr auto kRefusalTimeout = std::chrono::seconds(1);
// The connection-limit warning is written at most this often.
constexpr auto kWarnEvery = std::chrono::seconds(10);
// Connections open at once that make a burst, whose memory is given back as they close.
constexpr std::int64_t kTrimAfterPeak = 1000;
// After a failed accept (out of descriptors), accepting resumes after this pause.
constexpr auto kAcceptPause = std::chrono::milliseconds(10);
// How often a stopping server looks whether the requests in flight are done.
constexpr auto kDrainPoll = std::chrono::milliseconds(10);

constexpr std::string_view kRetryAfter = "Retry-After: 1\r\n";

webx::HttpRequest toHttpRequest(BeastRequest& req) {
    webx::HttpRequest r;
    r.method = std::string(req.method_string());
    r.target = std::string(req.target());
    std::string_view t = r.target;
    if (t.starts_with("http://") || t.starts_with("https://")) {  // absolute form
        auto slash = t.find('/', t.find("//") + 2);
        t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
    }
    auto question = t.find('?');
    r.path = utils::UrlDecode(t.substr(0, question), false);
    if (question != std::string_view::npos) {
        r.rawQuery = std::string(t.substr(question + 1));
    }
    for (const auto& field : req) {
        r.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    r.body = std::move(req.body());
    return r;
}

// The status answered to a request that could not be read; empty when nobody is left to
// answer (the client closed, the socket failed, a deadline passed).
std::string_view readErrorStatus(const beast::error_code& ec) {
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) {
        return {};
    }
    if (ec == http::error::header_limit) {
        return "431 Request Header Fields Too Large";
    }
    if (ec == http::error::body_limit) {
        return "413 Request Entity Too Large";
    }
    if (ec.category() == make_error_code(http::error::bad_target).category()) {
        return "400 Bad Request";
    }
    return {};
}

// The peer's IP address (an IPv4 peer of the dual-stack socket without its IPv6 form); empty
// when the socket cannot tell.
std::string peerAddressOf(const tcp::socket& socket) {
    beast::error_code ec;
    auto address = socket.remote_endpoint(ec).address();
    if (ec) {
        return {};
    }
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address.to_string();
}

// The IP addresses among texts, written as peerAddressOf writes them; others are left out
// (the login guard warns of them).
std::vector<std::string> normalizedAddresses(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& text : texts) {
        beast::error_code ec;
        auto address = asio::ip::make_address(text, ec);
        if (ec) {
            continue;
        }
        if (address.is_v6() && address.to_v6().is_v4_mapped()) {
            address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
        }
        out.push_back(address.to_string());
    }
    return out;
}

// Whether the peer of a connected socket closed its side or the connection broke. Bytes of a
// next request waiting to be read do not count.
bool peerClosed(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// A connection that a handler serves on after it returned: its coroutine waits, holding the
// connection's counts, until the handler lets go (Release, from any thread).
class KeptServing : public std::enable_shared_from_this<KeptServing> {
  public:
    explicit KeptServing(const asio::any_io_executor& strand) : wait_(strand) {}

    void Release() {
        asio::post(wait_.get_executor(), [self = shared_from_this()] {
            self->released_ = true;
            self->wait_.cancel();
        });
    }

    // On the connection's strand.
    asio::awaitable<void> Wait() {
        while (!released_) {
            wait_.expires_at(asio::steady_timer::time_point::max());
            co_await wait_.async_wait(kNoThrow);
        }
    }

  private:
    asio::steady_timer wait_;
    bool released_ = false;  // on the strand
};

// Event loops, each with a thread of its own: the cores this process may run on, at least two.
std::size_t ioThreadCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
    return static_cast<std::size_t>(std::max(cores, 2));
}

std::vector<std::unique_ptr<boost::asio::io_context>> makeContexts(std::size_t n) {
    std::vector<std::unique_ptr<boost::asio::io_context>> out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(std::make_unique<boost::asio::io_context>());
    }
    return out;
}

std::vector<boost::asio::io_context*> pointersTo(
    const std::vector<std::unique_ptr<boost::asio::io_context>>& contexts) {
    std::vector<boost::asio::io_context*> out;
    out.reserve(contexts.size());
    for (const auto& c : contexts) {
        out.push_back(c.get());
    }
    return out;
}

// Lets the process hold as many descriptors as its hard limit allows, since every open
// connection holds one.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Sets the deadline of the stream's next reads and writes; zero means none.
void arm(beast::tcp_stream& stream, std::chrono::milliseconds timeout) {
    if (timeout.count() == 0) {
        stream.expires_never();
    } else {
        stream.expires_after(timeout);
    }
}

// Requests of one event loop that are being read, handled or answered, apart from the other
// loops' so that counting them costs a request no cache line shared across cores.
struct alignas(64) InFlightCount {
    std::atomic<std::int64_t> n{0};
};

// Counts events and tells, at most every kWarnEvery, how many came since it last told.
class WarnEvery {
  public:
    // The events since the last warning (this one included) when one is due, else nothing.
    std::optional<std::int64_t> Count() {
        std::lock_guard lock(mu_);
        ++since_;
        const auto now = Clock::now();
        if (last_ != Clock::time_point{} && now - last_ < kWarnEvery) {
            return std::nullopt;
        }
        last_ = now;
        return std::exchange(since_, 0);
    }

  private:
    std::mutex mu_;
    Clock::time_point last_{};  // guarded by mu_
    std::int64_t since_ = 0;    // guarded by mu_
};

// Counts a connection for as long as it is served.
class Counted {
  public:
    explicit Counted(std::atomic<std::int64_t>& count) : count_(count) {}
    ~Counted() { count_.fetch_sub(1, std::memory_order_relaxed); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

  private:
    std::atomic<std::int64_t>& count_;
};

}  // namespace

struct WebServer::Impl {
    Impl(const webx::Engine& r, const config::Http& l, const std::vector<std::string>& proxies,
         const WorkerLimits& w)
        : router(r),
          limits(l),
          trustedProxies(normalizedAddresses(proxies)),
          trustedProxyAddresses(webx::TrustedProxyAddresses(proxies)),
          workers(w.Threads, w.Queue) {}

    const webx::Engine& router;
    const config::Http limits;
    // In the form peerAddressOf gives.
    const std::vector<std::string> trustedProxies;
    // The same, for resolving each request's client address.
    const std::vector<asio::ip::address> trustedProxyAddresses;
    BodyBudget bodies{limits.MaxBodyMemory > 0 ? limits.MaxBodyMemory : INT64_MAX};
    std::atomic<std::int64_t> open{0};
    // The most connections open at once since memory was last given back; raised by the
    // acceptor, lowered by the connection whose close gives it back.
    std::atomic<std::int64_t> mostOpen{0};
    // Whether connections of a burst are still closing (trimMemoryAfterClose).
    std::atomic<bool> followingBurst{false};
    std::atomic<std::int64_t> refusing{0};
    // Set by StopAccepting: every connection ends after the answer in progress.
    std::atomic<bool> stopping{false};
    // Set by Stop before the loops stop: connections closing from then on (as the loops and
    // the workers go) hand nothing to the workers.
    std::atomic<bool> loopsStopped{false};
    WarnEvery refusedWarning;
    WarnEvery madeRoomWarning;
    WarnEvery addressFullWarning;
    // Connections per client address, and those that have not sent a complete request yet;
    // a connection's coroutine leaves them when the loops destroy it, so they outlive the loops.
    AddressCounts addressCounts;
    FreshConnections freshConnections;
    const std::size_t loopCount = ioThreadCount();
    // One per event loop; a connection's coroutine still counts itself out when the loops
    // destroy it, so these outlive the loops.
    std::unique_ptr<InFlightCount[]> inFlight = std::make_unique<InFlightCount[]>(loopCount);

    // Declared after what the connections use, so that they (with the connections they still
    // hold) go first. Connections are spread over the event loops in turn; the first also
    // accepts.
    std::vector<std::unique_ptr<asio::io_context>> loops = makeContexts(loopCount);
    asio::io_context& io = *loops.front();
    std::size_t nextLoop = 0;  // by the accepting coroutine only
    // The accepting coroutine and the acceptor's close run here, never at once.
    asio::strand<asio::io_context::executor_type> acceptStrand = asio::make_strand(io);
    tcp::acceptor acceptor{io};
    IoThreads threads{pointersTo(loops)};
    // After the loops: handlers still queued when it goes hold connections of the loops.
    WorkerPool workers;

    std::mutex stateMu;
    std::condition_variable stateChanged;
    bool started = false;  // guarded by stateMu
    bool stopped = false;  // guarded by stateMu

    asio::awaitable<void> acceptConnections();
    void trimMemoryAfterClose();
    asio::awaitable<void> serveConnection(beast::tcp_stream stream, InFlightCount& inFlight,
                                          std::string remoteAddress, std::string countedAddress);
    void refuseSoon(tcp::socket socket);
    asio::awaitable<void> refuseConnection(tcp::socket socket);
    asio::awaitable<void> refuse(beast::tcp_stream& stream, std::string_view status,
                                 std::string_view extraHeaders = {});
    asio::awaitable<bool> writeAnswer(beast::tcp_stream& stream, const BeastRequest& req,
                                      webx::HttpResponse& resp, bool keepAlive);
    bool route(webx::RouterCtx& ctx);
    void warnRefused();
    void warnMadeRoom();
    void warnAddressFull(const std::string& address);
    bool trusted(const std::string& peer) const {
        return std::find(trustedProxies.begin(), trustedProxies.end(), peer) !=
               trustedProxies.end();
    }
};

// Accepts until the server stops; a connection beyond max-connections is answered 503.
asio::awaitable<void> WebServer::Impl::acceptConnections() {
    asio::steady_timer pause(io);
    for (;;) {
        // Each connection gets a strand: its coroutine and its stream's deadline handlers may
        // run on several threads of its loop and must never run at once.
        const std::size_t loopIndex = nextLoop++ % loops.size();
        auto& loop = *loops[loopIndex];
        auto [ec, accepted] = co_await acceptor.async_accept(asio::make_strand(loop), kNoThrow);
        tcp::socket socket(std::move(accepted));
        auto connection = socket.get_executor();
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
            co_return;
        }
        if (ec) {
            // Out of descriptors or memory: let running connections finish some work.
            pause.expires_after(kAcceptPause);
            co_await pause.async_wait(kNoThrow);
            continue;
        }
        std::string peer = peerAddressOf(socket);
        // A trusted proxy speaks for many clients: its connections are not counted per address.
        std::string countedAddress;
        if (limits.MaxConnectionsPerAddress > 0 && !peer.empty() && !trusted(peer)) {
            if (!addressCounts.TryAdd(peer, limits.MaxConnectionsPerAddress)) {
                warnAddressFull(peer);
                refuseSoon(std::move(socket));
                continue;
            }
            countedAddress = peer;
        }
        if (limits.MaxConnections > 0 &&
            open.load(std::memory_order_relaxed) >= limits.MaxConnections) {
            // Silent and crawling clients make room; those that sent a request keep theirs.
            if (!freshConnections.CloseOldest()) {
                if (!countedAddress.empty()) {
                    addressCounts.Remove(countedAddress);
                }
                warnRefused();
                refuseSoon(std::move(socket));
                continue;
            }
            warnMadeRoom();
        }
        const std::int64_t nowOpen = open.fetch_add(1, std::memory_order_relaxed) + 1;
        if (nowOpen > mostOpen.load(std::memory_order_relaxed)) {
            mostOpen.store(nowOpen, std::memory_order_relaxed);
        }
        asio::co_spawn(connection,
                       serveConnection(beast::tcp_stream(std::move(socket)), inFlight[loopIndex],
                                       std::move(peer), std::move(countedAddress)),
                       asio::detached);
    }
}

// Freed connection memory stays with the allocator; once many connections have closed it is
// given back (on a worker: it takes a while), so a burst of connections does not leave the
// process large. Looked at as connections close, so an idle server has no timer for it: after
// a burst of kTrimAfterPeak connections, each time half of those left have closed, down to
// none.
void WebServer::Impl::trimMemoryAfterClose() {
    if (loopsStopped.load(std::memory_order_relaxed)) {
        return;
    }
    const std::int64_t now = open.load(std::memory_order_relaxed);
    std::int64_t most = mostOpen.load(std::memory_order_relaxed);
    const bool burst = most >= kTrimAfterPeak || followingBurst.load(std::memory_order_relaxed);
    if (!burst || now * 2 >= most ||
        !mostOpen.compare_exchange_strong(most, now, std::memory_order_relaxed)) {
        return;
    }
    followingBurst.store(now > 0, std::memory_order_relaxed);
    workers.Post([] { ::malloc_trim(0); });
}

// The life of one connection: wait for a request, read its head and body, route it on a
// worker, write the answer, and again while the client keeps the connection alive. Every
// read and write has its deadline. A handler that took the connection over ends it.
asio::awaitable<void> WebServer::Impl::serveConnection(beast::tcp_stream stream,
                                                       InFlightCount& inFlight,
                                                       std::string remoteAddress,
                                                       std::string countedAddress) {
    struct Closed {
        Impl& server;
        ~Closed() {
            server.open.fetch_sub(1, std::memory_order_relaxed);
            server.trimMemoryAfterClose();
        }
    } closed{*this};
    struct AddressSlot {
        AddressCounts& counts;
        const std::string address;
        ~AddressSlot() {
            if (!address.empty()) {
                counts.Remove(address);
            }
        }
    } slot{addressCounts, std::move(countedAddress)};
    // Until its first complete request the connection may be closed to make room.
    struct Fresh {
        FreshConnections& list;
        FreshConnections::Handle entry;
        void Leave() {
            if (entry) {
                list.Leave(entry);
                entry.reset();
            }
        }
        ~Fresh() { Leave(); }
    } fresh{freshConnections, freshConnections.Add(stream.get_executor(), [&stream] {
                beast::error_code ignored;
                stream.socket().close(ignored);
            })};
    beast::error_code ec;
    stream.socket().set_option(tcp::no_delay(true), ec);
    beast::flat_buffer buffer;
    // A trusted proxy speaks for many clients: it is not held to one client's share.
    const std::string budgetAddress = trusted(remoteAddress) ? std::string() : remoteAddress;
    for (;;) {
        // Idle until the first byte of the next request, unless it came with the last one.
        if (buffer.size() == 0) {
            if (buffer.capacity() > kKeepBufferBytes) {
                buffer.shrink_to_fit();
            }
            // A new connection gets a shorter deadline: a client that means to talk does.
            arm(stream, fresh.entry && limits.FirstByteTimeout.count() > 0 ? limits.FirstByteTimeout
                                                                           : limits.IdleTimeout);
            auto [readEc, n] =
                co_await stream.async_read_some(buffer.prepare(kFirstReadBytes), kNoThrow);
            if (readEc) {
                break;
            }
            buffer.commit(n);
        }
        // From its first byte to its answer a request is in flight: a stopping server waits.
        inFlight.n.fetch_add(1, std::memory_order_relaxed);
        struct Landed {
            InFlightCount& count;
            ~Landed() { count.n.fetch_sub(1, std::memory_order_release); }
        } landed{inFlight};

        // The head, complete within its deadline from that first byte; one larger than a
        // connection keeps for itself is held in the budget of bodies as it grows.
        http::request_parser<ArrivingBody> parser;
        parser.header_limit(kMaxHeadBytes);
        if (limits.MaxBodyBytes > 0) {
            parser.body_limit(static_cast<std::uint64_t>(limits.MaxBodyBytes));
        } else {
            parser.body_limit(boost::none);
        }
        BodyShare share(bodies, budgetAddress);
        arm(stream, limits.HeaderTimeout);
        std::int64_t headBytes = 0;
        bool overBudget = false;
        for (;;) {
            // The parser takes a head whole or not at all.
            if (buffer.size() != 0) {
                const std::size_t used = parser.put(buffer.data(), ec);
                buffer.consume(used);
                headBytes += static_cast<std::int64_t>(used);
                if (ec != http::error::need_more) {
                    break;
                }
                ec = {};
            }
            if (buffer.capacity() > kKeepBufferBytes &&
                !share.Hold(static_cast<std::int64_t>(buffer.capacity()))) {
                overBudget = true;
                break;
            }
            std::size_t n = 0;
            std::tie(ec, n) = co_await stream.async_read_some(
                buffer.prepare(beast::read_size(buffer, kFileChunkBytes)), kNoThrow);
            if (ec) {
                break;
            }
            buffer.commit(n);
        }
        if (overBudget) {
            co_await refuse(stream, "503 Service Unavailable", kRetryAfter);
            break;
        }
        if (ec) {
            co_await refuse(stream, readErrorStatus(ec));
            break;
        }
        // The fields keep a copy of the head while the request lasts.
        const std::int64_t headHeld = buffer.capacity() > kKeepBufferBytes
                                          ? static_cast<std::int64_t>(buffer.capacity()) + headBytes
                                          : 0;
        if (!share.Hold(headHeld)) {
            co_await refuse(stream, "503 Service Unavailable", kRetryAfter);
            break;
        }
        if (Framing framing = CheckFraming(parser.get()); framing != Framing::Trusted) {
            co_await refuse(
                stream, framing == Framing::Refused ? "400 Bad Request" : "501 Not Implemented");
            break;
        }

        // The body, within its deadline and the memory that all bodies share, counted as its
        // bytes arrive (a declared length is only a promise).
        if (!parser.is_done()) {
            arm(stream, limits.WriteTimeout);
            if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
                static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                std::tie(ec, std::ignore) =
                    co_await asio::async_write(stream, asio::buffer(kContinue), kNoThrow);
            }
            arm(stream, limits.BodyTimeout);
            while (!ec && !parser.is_done() && !overBudget) {
                std::tie(ec, std::ignore) =
                    co_await http::async_read_some(stream, buffer, parser, kNoThrow);
                const auto body = static_cast<std::int64_t>(parser.get().body().capacity());
                overBudget =
                    !share.Hold(headHeld + body + static_cast<std::int64_t>(buffer.capacity()));
            }
            if (overBudget) {
                co_await refuse(stream, "503 Service Unavailable", kRetryAfter);
                break;
            }
            if (ec) {
                co_await refuse(stream, readErrorStatus(ec));
                break;
            }
        }

        fresh.Leave();

        // The handler, on a worker: it may wait for the database, a machine or a password
        // hash while this loop serves its other connections; the answer is written here.
        auto parsed = parser.release();
        BeastRequest req(std::move(static_cast<http::request_header<>&>(parsed)),
                         std::move(parsed.body()));
        bool keepAlive = req.keep_alive();
        webx::HttpResponse response;
        bool hijacked = false;
        bool routed = false;
        std::shared_ptr<KeptServing> kept;
        {
            webx::HttpRequest request = toHttpRequest(req);
            request.remoteAddress = remoteAddress;
            request.clientAddress = webx::ResolveClientAddress(request, trustedProxyAddresses);
            webx::RouterCtx ctx(request, response);
            Connection conn(stream.socket(), buffer, req);
            conn.KeepServing = [&kept, executor = stream.get_executor()] {
                kept = std::make_shared<KeptServing>(executor);
                return std::shared_ptr<void>(nullptr, [kept](void*) { kept->Release(); });
            };
            ctx.Conn = &conn;
            ctx.PeerGoneProbe = [fd = stream.socket().native_handle()] { return peerClosed(fd); };
            // A handler that takes the connection over may keep its worker for long.
            ctx.Hijacked.OnTakeover = &WorkerPool::HoldThread;
            auto handle = [&] { routed = route(ctx); };
            WorkerPool::Handover handover(workers, stream.get_executor());
            if (!handover.Start(handle)) {
                // Too many requests wait for a worker already.
                co_await refuse(stream, "503 Service Unavailable", kRetryAfter);
                break;
            }
            while (!handover.Done()) {
                co_await handover.Wait(kNoThrow);
            }
            handover.RethrowFailure();
            keepAlive = routed && keepAlive && !stopping.load(std::memory_order_relaxed);
            hijacked = static_cast<bool>(ctx.Hijacked);
        }
        if (hijacked) {
            // The handler owns the connection now; while it serves it on, the connection and
            // its request stay counted.
            if (kept) {
                co_await kept->Wait();
            }
            co_return;
        }
        if (response.answerDelay.count() > 0) {
            asio::steady_timer delay(stream.get_executor(), response.answerDelay);
            co_await delay.async_wait(kNoThrow);
        }
        if (!co_await writeAnswer(stream, req, response, keepAlive) || !keepAlive) {
            break;
        }
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

// Runs the router; a failure that escapes it answers 500 and ends the connection.
bool WebServer::Impl::route(webx::RouterCtx& ctx) {
    try {
        router.ServeHTTP(ctx);
        return true;
    } catch (const std::exception& e) {
        mlog::Log().Error(fmt::format("{} {}: {}", ctx.Req.method, ctx.Req.path, e.what()));
    } catch (...) {
        mlog::Log().Error(fmt::format("{} {}: unknown failure", ctx.Req.method, ctx.Req.path));
    }
    ctx.Resp = webx::HttpResponse{};
    ctx.Resp.status = 500;
    return false;
}

// Writes the router's answer within the write deadline: the head and a body in memory in one
// gathered write; a file body in chunks read as they go, the first with the head.
asio::awaitable<bool> WebServer::Impl::writeAnswer(beast::tcp_stream& stream,
                                                   const BeastRequest& req,
                                                   webx::HttpResponse& resp, bool keepAlive) {
    const bool fromFile = resp.file.IsOpen();
    const std::uint64_t bytes = fromFile ? resp.file.Size() : resp.body.size();
    const bool withBody = BodyAllowed(resp.status) && req.method() != http::verb::head;
    const std::string head = ResponseHead(req, resp, resp.body, bytes, keepAlive);
    arm(stream, limits.WriteTimeout);
    if (!fromFile || !withBody || bytes == 0) {
        std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::const_buffer()};
        if (withBody) {
            buffers[1] = asio::buffer(resp.body);
        }
        auto [ec, n] = co_await asio::async_write(stream, buffers, kNoThrow);
        co_return !ec;
    }
    std::vector<char> chunk(
        static_cast<std::size_t>(std::min<std::uint64_t>(kFileChunkBytes, bytes)));
    std::uint64_t sent = 0;
    while (sent < bytes) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bytes - sent));
        ssize_t got = -1;
        do {
            got = ::pread(resp.file.Fd(), chunk.data(), want, static_cast<off_t>(sent));
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            co_return false;  // the file shrank: the announced length cannot be sent
        }
        std::array<asio::const_buffer, 2> buffers{
            asio::buffer(sent == 0 ? std::string_view(head) : std::string_view()),
            asio::buffer(chunk.data(), static_cast<std::size_t>(got))};
        arm(stream, limits.WriteTimeout);
        auto [ec, n] = co_await asio::async_write(stream, buffers, kNoThrow);
        if (ec) {
            co_return false;
        }
        sent += static_cast<std::uint64_t>(got);
    }
    co_return true;
}

// Answers a request that is not served (status empty: none) and ends the connection, after
// the client had a moment to read the answer and close.
asio::awaitable<void> WebServer::Impl::refuse(beast::tcp_stream& stream, std::string_view status,
                                              std::string_view extraHeaders) {
    if (status.empty() || !stream.socket().is_open()) {
        co_return;
    }
    const std::string answer = RefusalAnswer(status, extraHeaders);
    stream.expires_after(kRefusalTimeout);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(answer), kNoThrow);
    if (ec) {
        co_return;
    }
    // Closing with unread bytes would reset the connection, and the answer with it.
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    std::array<char, 4096> discard;
    while (!ec) {
        std::tie(ec, n) = co_await stream.async_read_some(asio::buffer(discard), kNoThrow);
    }
}

// Answers 503 to a connection that is not served, unless too many are being answered so
// already: then it is closed at once.
void WebServer::Impl::refuseSoon(tcp::socket socket) {
    if (refusing.fetch_add(1, std::memory_order_relaxed) < kMaxRefusing) {
        auto executor = socket.get_executor();
        asio::co_spawn(executor, refuseConnection(std::move(socket)), asio::detached);
    } else {
        refusing.fetch_sub(1, std::memory_order_relaxed);
    }
}

// A connection beyond max-connections: 503 with Retry-After, then closed.
asio::awaitable<void> WebServer::Impl::refuseConnection(tcp::socket socket) {
    Counted counted(refusing);
    beast::tcp_stream stream(std::move(socket));
    co_await refuse(stream, "503 Service Unavailable", kRetryAfter);
}

// One WARNING line at most every kWarnEvery while connections are refused.
void WebServer::Impl::warnRefused() {
    if (auto refused = refusedWarning.Count()) {
        mlog::Log().Log(mlog::Level::Warning,
                        fmt::format("connection limit reached: {} connections open, {} refused "
                                    "with 503 since the last warning",
                                    open.load(std::memory_order_relaxed), *refused));
    }
}

void WebServer::Impl::warnMadeRoom() {
    if (auto closed = madeRoomWarning.Count()) {
        mlog::Log().Log(
            mlog::Level::Warning,
            fmt::format("connection limit reached: {} connections open, {} that had sent no "
                        "complete request closed for new ones since the last warning",
                        open.load(std::memory_order_relaxed), *closed));
    }
}

void WebServer::Impl::warnAddressFull(const std::string& address) {
    if (auto refused = addressFullWarning.Count()) {
        mlog::Log().Log(mlog::Level::Warning,
                        fmt::format("connection limit per address reached: {} has {} connections "
                                    "open, {} refused with 503 since the last warning",
                                    address, addressCounts.Of(address), *refused));
    }
}

WebServer::WebServer(const webx::Engine& router, int port, const config::Http& limits,
                     const std::vector<std::string>& trustedProxies, const WorkerLimits& workers)
    : impl_(std::make_unique<Impl>(router, limits, trustedProxies, workers)) {
    if (port < 0 || port > 65535) {
        throw std::runtime_error(fmt::format("listen tcp: address {}: invalid port", port));
    }
    auto& acceptor = impl_->acceptor;
    auto listen = [&](const tcp::endpoint& endpoint, std::string_view& op) {
        beast::error_code ec;
        acceptor.close(ec);
        op = "socket";
        acceptor.open(endpoint.protocol(), ec);
        if (!ec && endpoint.address().is_v6()) {
            acceptor.set_option(asio::ip::v6_only(false), ec);
        }
        if (!ec) {
            acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        }
        if (!ec) {
            op = "bind";
            acceptor.bind(endpoint, ec);
        }
        if (!ec) {
            op = "listen";
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        }
        return ec;
    };
    // Dual-stack where the host has IPv6, else IPv4 alone: all interfaces either way.
    const auto p = static_cast<unsigned short>(port);
    std::string_view op;
    beast::error_code ec = listen(tcp::endpoint(asio::ip::address_v6::any(), p), op);
    if (ec && ec != asio::error::address_in_use && ec != asio::error::access_denied) {
        ec = listen(tcp::endpoint(asio::ip::address_v4::any(), p), op);
    }
    if (ec) {
        throw std::runtime_error(fmt::format("listen tcp :{}: {}: {}", port, op, ec.message()));
    }
}

WebServer::~WebServer() { Stop(); }

int WebServer::Port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

std::int64_t WebServer::OpenConnections() const {
    return impl_->open.load(std::memory_order_relaxed);
}

void WebServer::Serve() {
    Start();
    std::unique_lock lock(impl_->stateMu);
    impl_->stateChanged.wait(lock, [&] { return impl_->stopped; });
}

void WebServer::Start() {
    {
        std::lock_guard lock(impl_->stateMu);
        if (impl_->started || impl_->stopped) {
            return;
        }
        impl_->started = true;
    }
    const std::int64_t most =
        impl_->limits.MaxConnections > 0 ? impl_->limits.MaxConnections : kReservedWithoutLimit;
    // Each loop's reactor keeps its own states; connections go to the loops in turn.
    const auto loops = static_cast<std::int64_t>(impl_->loops.size());
    for (const auto& loop : impl_->loops) {
        ReserveSocketStates(*loop, static_cast<std::size_t>((most + kMaxRefusing) / loops + 1));
    }
    asio::co_spawn(impl_->acceptStrand, impl_->acceptConnections(), asio::detached);
    impl_->threads.Start();
}

void WebServer::StopAccepting() {
    impl_->stopping.store(true, std::memory_order_relaxed);
    asio::post(impl_->acceptStrand, [impl = impl_.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
    });
}

bool WebServer::Drain(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (InFlight() == 0) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kDrainPoll);
    }
}

std::int64_t WebServer::InFlight() const {
    std::int64_t busy = 0;
    for (std::size_t i = 0; i < impl_->loops.size(); ++i) {
        busy += impl_->inFlight[i].n.load(std::memory_order_acquire);
    }
    return busy;
}

std::int64_t WebServer::BodyMemory() const { return impl_->bodies.Used(); }

std::int64_t WebServer::WaitingForWorkers() const {
    return static_cast<std::int64_t>(impl_->workers.Waiting());
}

void WebServer::Stop() {
    {
        std::lock_guard lock(impl_->stateMu);
        if (impl_->stopped) {
            return;
        }
        impl_->stopped = true;
    }
    // The loops first, so that no connection goes on; then the handlers still running, whose
    // connections resume in no loop any more.
    impl_->loopsStopped.store(true, std::memory_order_relaxed);
    impl_->threads.Stop();
    impl_->workers.Stop();
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->stateChanged.notify_all();
}

ServeEnd RunWebServer(const webx::Engine& router, const config::Config& conf,
                      const std::function<void()>& endLongRequests,
                      const std::function<void(const WebServer*)>& listening) {
    const config::Server server = conf.Server.value_or(config::Server{});
    const std::string address = server.GetPort();
    if (conf.App) {
        mlog::Log().Info(
            fmt::format("{}- Listening and serving HTTP on {}", conf.App->GetAppInfo(), address));
    } else {
        mlog::Log().Info(fmt::format("Listening and serving HTTP on {}", address));
    }
    std::unique_ptr<WebServer> web;
    try {
        if (server.Port < 0 || server.Port > 65535) {
            throw std::runtime_error(
                fmt::format("listen tcp: address {}: invalid port", server.Port));
        }
        raiseDescriptorLimit();
        WorkerLimits workers;
        workers.Threads = static_cast<std::size_t>(server.WorkerThreads);
        workers.Queue = static_cast<std::size_t>(server.WorkerQueue);
        web = std::make_unique<WebServer>(router, static_cast<int>(server.Port),
                                          conf.Http.value_or(config::Http{}), server.TrustedProxies,
                                          workers);
        router.DebugPrint(fmt::format("Listening and serving HTTP on {}\n", address));
        if (server.Port == 0) {
            router.DebugPrint(fmt::format("The operating system picked port {}\n", web->Port()));
        }
        web->Start();
        if (listening) {
            listening(web.get());
        }
    } catch (const std::exception& e) {
        // The start-up line above already claimed the address: say that it failed, once.
        if (router.Mode() == webx::RunMode::Debug) {
            router.DebugPrintError(fmt::format("{}\n", e.what()));
        } else {
            mlog::Log().Error(e.what());
        }
        return ServeEnd::ListenFailed;
    }

    const int signal = WaitForStopSignal();
    mlog::Log().Info(fmt::format("收到信号[{}]，开始停止服务", SignalName(signal)));
    ExitOnNextStopSignal();
    web->StopAccepting();
    if (endLongRequests) {
        endLongRequests();
    }
    if (!web->Drain(std::chrono::steady_clock::now() + kStopGrace)) {
        mlog::Log().Log(mlog::Level::Warning, fmt::format("停止时限{}秒已过，仍有{}个请求未结束",
                                                          kStopGrace.count(), web->InFlight()));
        // Their threads still use the server: it is left to the end of the process.
        (void)web.release();
        return ServeEnd::RequestsLeft;
    }
    if (listening) {
        listening(nullptr);
    }
    web->Stop();
    return ServeEnd::Stopped;
}

}  // namespace base::starter
