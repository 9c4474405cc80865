#include "devops/controllers/terminal.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/biz/biz_error.h"
#include "base/biz/failure.h"
#include "base/biz/raised.h"
#include "base/ctx/handlers.h"
#include "base/ctx/permission_handler.h"
#include "base/ctx/req_ctx.h"
#include "base/ctx/token_revocations.h"
#include "base/mlog/logger.h"
#include "base/starter/connection.h"
#include "base/utils/id_param.h"
#include "base/webx/bind.h"
#include "base/webx/error_answer.h"
#include "base/webx/res.h"
#include "devops/access/asset_access.h"
#include "devops/controllers/asset_checks.h"
#include "devops/controllers/machine.h"
#include "devops/controllers/terminal_audit.h"
#include "devops/controllers/terminal_steps.h"
#include "devops/machine/ssh/cli.h"
#include "devops/machine/terminal/live_terminals.h"
#include "devops/machine/terminal/terminal_bridge.h"

namespace devops::controllers {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace asio = boost::asio;
using machine::TerminalBridge;
using machine::TerminalSocket;

// An output message up to this size leaves as one frame (larger ones too: frames are never
// split).
constexpr std::size_t kWriteBufferBytes = std::size_t{10} * 1024 * 1024;
constexpr std::string_view kUpgradeFailed = "获取requst responsewirte错误";

// Logs on the program's logger at ERROR, with the caller's position.
void logError(std::string_view text,
              base::mlog::SourceLocation where = base::mlog::SourceLocation::current()) {
    base::mlog::Log().Error(text, where);
}

// The authority (host and port) of an origin such as "https://Example.com:8443"; empty for
// an origin without one ("null").
std::optional<std::string_view> originHost(std::string_view origin) {
    auto colon = origin.find(':');
    if (colon == std::string_view::npos) {
        return std::string_view();
    }
    std::string_view scheme = origin.substr(0, colon);
    auto schemeChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '-' || c == '.';
    };
    if (scheme.empty() || !((scheme[0] | 0x20) >= 'a' && (scheme[0] | 0x20) <= 'z') ||
        !std::all_of(scheme.begin(), scheme.end(), schemeChar)) {
        return std::nullopt;
    }
    std::string_view rest = origin.substr(colon + 1);
    if (!rest.starts_with("//")) {
        return std::string_view();
    }
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    return authority;
}

// A Sec-WebSocket-Key is the base64 form of 16 bytes.
bool validKey(std::string_view key) {
    if (key.size() != 24 || !key.ends_with("==")) {
        return false;
    }
    auto b64 = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    };
    return std::all_of(key.begin(), key.end() - 2, b64);
}

// The status that refuses a request which cannot be upgraded, or none.
std::optional<http::status> handshakeRefusal(const base::webx::RouterCtx& g,
                                             const base::config::Server& settings) {
    if (g.Conn == nullptr) {
        return http::status::bad_request;
    }
    const auto& req = g.Conn->Request;
    if (!websocket::is_upgrade(req) || req[http::field::sec_websocket_version] != "13") {
        return http::status::bad_request;
    }
    std::optional<std::string_view> origin;
    if (auto it = req.find(http::field::origin); it != req.end()) {
        origin = it->value();
    }
    if (!CheckOrigin(origin, req[http::field::host], settings.Cors)) {
        return http::status::forbidden;
    }
    if (!validKey(req[http::field::sec_websocket_key])) {
        return http::status::bad_request;
    }
    return std::nullopt;
}

void refuse(base::webx::RouterCtx& g, http::status status) {
    g.Resp.SetStatus(static_cast<int>(status));
    g.Resp.SetHeader("Content-Type", "text/plain; charset=utf-8");
    if (status == http::status::bad_request) {
        g.Resp.SetHeader("Sec-WebSocket-Version", "13");
    }
    g.Resp.body = std::string(http::obsolete_reason(status));
}

void configure(TerminalSocket& ws) {
    websocket::permessage_deflate noCompression;
    noCompression.server_enable = false;
    noCompression.client_enable = false;
    ws.set_option(noCompression);
    ws.auto_fragment(false);
    ws.write_buffer_bytes(kWriteBufferBytes);
    // No handshake timeout, no idle timeout, no pings of our own.
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                  websocket::stream_base::none(), false});
    // No headers beyond the handshake's own; no subprotocol is ever chosen.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.erase(http::field::server); }));
}

// Who opened a terminal to which machine, for its open and close lines.
struct TerminalParty {
    base::model::LoginAccount User;
    std::optional<std::int64_t> TokenExpires;  // of the token that opened the terminal
    std::string Client;                        // the browser's address (and port, without a proxy)

    std::string Describe(const machine::Cli& cli) const {
        const auto& m = cli.Machine();
        return fmt::format("user {} ({}), machine {} ({}:{}), client {}", User.Username, User.Id,
                           m.Id, m.Ip, m.Port, Client);
    }
};

void logInfo(std::string_view text) { base::mlog::Log().Info(text); }

machine::TerminalLimits terminalLimits(const base::config::Server& settings) {
    machine::TerminalLimits limits;
    if (settings.TerminalSendQueueLimit > 0) {
        limits.SendQueueBytes = static_cast<std::size_t>(settings.TerminalSendQueueLimit);
    }
    if (settings.TerminalTranscriptLimit > 0) {
        limits.TranscriptBytes = static_cast<std::size_t>(settings.TerminalTranscriptLimit);
    }
    return limits;
}

// The close reason of a terminal refused after the upgrade: the words for the error's kind
// (every session place of the machine taken, say), or else the logged text.
std::string refusalReason(const base::biz::Error& err, std::string_view logged) {
    const std::string_view reason = base::webx::AnswerFor(err.Kind()).RefusalReason;
    return std::string(reason.empty() ? logged : reason);
}

// The kind of a failure caught as an exception; Other when it came from no Error.
base::biz::ErrorCode kindOf(const std::exception& e) {
    const auto* failure = dynamic_cast<const base::biz::Failure*>(&e);
    return failure != nullptr ? failure->Kind() : base::biz::ErrorCode::Other;
}

// The size of a pty as the recording states it.
int ptySize(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, 0xFFFF)); }

// What the terminal needs of its request, read before the handler returns.
struct TerminalRequest {
    TerminalParty Party;
    std::int64_t PathMachineId = 0;  // as the path has it (0 or less: not an id)
    std::int64_t Cols = 0;
    std::int64_t Rows = 0;
    std::uint64_t MachineId = 0;
    // The parameters' refusal (raised while reading them), told after the access check.
    std::exception_ptr BadParameters;
    std::string ClientAddress;  // as resolved for the request
    std::function<bool()> PeerGone;
};

TerminalRequest readRequest(base::webx::RouterCtx& g, TerminalParty party) {
    TerminalRequest r;
    r.Party = std::move(party);
    r.PathMachineId = base::utils::ParseIdParam(g.Param("machineId"));
    try {
        r.Cols = base::webx::QueryInt(g, "cols", 80);
        r.Rows = base::webx::QueryInt(g, "rows", 40);
        r.MachineId = GetMachineId(g);
    } catch (...) {
        r.BadParameters = std::current_exception();
    }
    r.ClientAddress = g.Req.ClientAddress();
    r.PeerGone = g.PeerGoneProbe;
    return r;
}

// A terminal whose shell is open, or the close that refuses it.
struct Opening {
    std::shared_ptr<TerminalBridge> Bridge;
    std::shared_ptr<machine::Cli> Cli;
    std::optional<AuditedSession> Audited;
    std::chrono::steady_clock::time_point Opened;
    websocket::close_code RefusalCode = websocket::close_code::internal_error;
    std::string Refusal;
};

Opening refused(std::string reason,
                websocket::close_code code = websocket::close_code::internal_error) {
    Opening o;
    o.RefusalCode = code;
    o.Refusal = std::move(reason);
    return o;
}

// The blocking part of the start, on a thread that may wait: the checks, the machine's
// connection, the shell, the opening line and the session's record.
Opening openTerminal(const TerminalRequest& r, const std::shared_ptr<TerminalSocket>& ws,
                     const Services& s) {
    const TerminalParty& party = r.Party;
    std::shared_ptr<machine::Cli> cli;
    try {
        // Before the route's own checks, so that a refusal tells nothing about the machine.
        if (!s.Access.ReachesAll(party.User.Id) &&
            (r.PathMachineId <= 0 || !s.Access.Allows(party.User.Id, access::AssetKind::Machine,
                                                      static_cast<std::uint64_t>(r.PathMachineId),
                                                      access::Action::Terminal))) {
            logError(kNoPermission);
            return refused(std::string(kNoPermission));
        }
        if (r.BadParameters) {
            std::rethrow_exception(r.BadParameters);
        }
        // A client that gave up stops waiting for the machine's connection.
        cli = getCli(r.MachineId, r.PeerGone, s);
    } catch (const base::biz::BizError& e) {
        logError(e.Error());
        return refused(e.Error());
    } catch (const std::exception& e) {
        // A server-side failure (the application database, say): its text stays in the log.
        logError(e.what());
        const base::webx::ErrorAnswer& answer = base::webx::AnswerFor(kindOf(e));
        return refused(std::string(answer.Text), answer.CloseCode);
    }
    auto bridge = machine::OpenTerminalBridge(r.Cols, r.Rows, *cli, ws, terminalLimits(s.Settings));
    if (bridge.has_error()) {
        logError("连接失败");
        return refused(refusalReason(bridge.error(), "连接失败"),
                       base::webx::AnswerFor(bridge.error().Kind()).CloseCode);
    }
    Opening o;
    o.Bridge = *bridge;
    o.Cli = cli;
    o.Opened = std::chrono::steady_clock::now();
    logInfo("terminal opened: " + party.Describe(*cli));
    if (s.Audit != nullptr) {
        o.Audited = s.Audit->Begin(party.User, cli->Machine(), r.ClientAddress, ptySize(r.Cols),
                                   ptySize(r.Rows));
        if (o.Audited) {
            o.Bridge->SetRecording(o.Audited->Recording);
        }
    }
    return o;
}

// The blocking part of the end: the session's record and its closing line.
void closeTerminal(const Opening& o, const TerminalParty& party, const Services& s) {
    std::chrono::duration<double> lasted = std::chrono::steady_clock::now() - o.Opened;
    logInfo(fmt::format("terminal closed: {}, {:.1f} s, {} bytes in, {} bytes out",
                        party.Describe(*o.Cli), lasted.count(), o.Bridge->BytesIn(),
                        o.Bridge->BytesOut()));
    if (s.Audit != nullptr && o.Audited) {
        s.Audit->End(*o.Audited, o.Bridge->BytesIn(), o.Bridge->BytesOut());
    }
}

// The life of a terminal once its handler returned, on the connection's executor: the
// upgrade, the start on a thread that may wait, the session, the end. While it runs the
// connection stays counted (keep).
asio::awaitable<void> serveTerminal(std::shared_ptr<TerminalSocket> ws,
                                    http::request<http::string_body> upgrade, TerminalRequest r,
                                    const Services& s, std::shared_ptr<void> keep) {
    (void)keep;  // held for the coroutine's life
    // Bytes a client sent after its handshake but before our answer would break the protocol
    // (RFC 6455 has it wait), so none are carried over from the request's buffer.
    beast::error_code ec;
    co_await ws->async_accept(upgrade, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        logError(kUpgradeFailed);
        co_return;
    }
    Opening o = co_await TerminalSteps::Run([&] { return openTerminal(r, ws, s); });
    if (!o.Bridge) {
        co_await machine::CloseTerminalSocket(*ws, o.RefusalCode, o.Refusal);
        co_return;
    }
    std::exception_ptr failed;
    {
        // A stopping server, an account that may no longer use its token, or one that lost
        // the right to this terminal, ends the session as a closed browser connection would,
        // with the reason the page shows.
        auto live =
            s.Terminals.Add({r.Party.User.Id, r.Party.TokenExpires, o.Cli->Machine().Id},
                            [weak = std::weak_ptr(o.Bridge)](machine::TerminalEnding ending) {
                                if (auto running = weak.lock()) {
                                    running->End(ending == machine::TerminalEnding::ServerStopping
                                                     ? websocket::close_code::going_away
                                                     : websocket::close_code::policy_error,
                                                 machine::TerminalEndingReason(ending));
                                }
                            });
        try {
            co_await o.Bridge->Run();
        } catch (...) {
            failed = std::current_exception();
        }
    }
    co_await TerminalSteps::Run([&] { closeTerminal(o, r.Party, s); });
    if (failed) {
        std::rethrow_exception(failed);
    }
}

}  // namespace

void EndRefusedTerminals(machine::LiveTerminals& terminals,
                         const base::ctx::TokenRevocations& revocations, std::int64_t nowSeconds) {
    using Refusal = base::ctx::TokenRevocations::Refusal;
    using machine::TerminalEnding;
    terminals.EndWhere(
        [&](const machine::LiveTerminals::Owner& owner) -> std::optional<TerminalEnding> {
            switch (revocations.Check(owner.AccountId, owner.TokenExpires)) {
                case Refusal::Disabled:
                    return TerminalEnding::AccountDisabled;
                case Refusal::Removed:
                    return TerminalEnding::AccountRemoved;
                case Refusal::SignedOut:
                    return TerminalEnding::SignedOut;
                case Refusal::None:
                    break;
            }
            // A token is valid to the end of its "exp" second, as the permission check has it.
            if (owner.TokenExpires && *owner.TokenExpires < nowSeconds) {
                return TerminalEnding::TokenExpired;
            }
            return std::nullopt;
        });
}

bool CheckOrigin(std::optional<std::string_view> origin, std::string_view host, bool cors) {
    if (cors || !origin) {
        return true;
    }
    auto authority = originHost(*origin);
    return authority && beast::iequals(*authority, host);
}

void Terminal(base::ctx::ReqCtx& rc, const Services& s) {
    base::webx::RouterCtx& g = *rc.Router;
    if (auto status = handshakeRefusal(g, s.Settings)) {
        refuse(g, *status);
        logError(kUpgradeFailed);
        return;
    }
    TerminalParty party{CallerOf(rc), rc.CallerTokenExpires, {}};
    // The address resolved for the request; with the peer's port when it is the peer's own.
    const std::string& client = g.Req.ClientAddress();
    beast::error_code endpointEc;
    auto peer = g.Conn->Socket.remote_endpoint(endpointEc);
    if (client.empty()) {
        party.Client = "unknown";
    } else if (client == g.Req.remoteAddress && !endpointEc) {
        party.Client = fmt::format("{}:{}", client, peer.port());
    } else {
        party.Client = client;
    }
    std::shared_ptr<TerminalSocket> ws;
    try {
        if (!g.Conn->Socket.is_open()) {
            throw std::runtime_error("the terminal's socket is closed");
        }
        ws = std::make_shared<TerminalSocket>(std::move(g.Conn->Socket));
    } catch (const std::exception&) {
        logError(kUpgradeFailed);
        g.Hijacked = true;  // the socket is gone or unusable either way
        return;
    }
    g.Hijacked = true;
    configure(*ws);
    // The session goes on on the connection's executor; the handler returns at once.
    auto executor = ws->get_executor();
    asio::co_spawn(executor,
                   serveTerminal(ws, g.Conn->Request, readRequest(g, std::move(party)), s,
                                 g.Conn->KeepServing ? g.Conn->KeepServing() : nullptr),
                   [](const std::exception_ptr& e) {
                       if (!e) {
                           return;
                       }
                       try {
                           std::rethrow_exception(e);
                       } catch (const std::exception& x) {
                           logError(std::string("terminal failed: ") + x.what());
                       } catch (...) {
                           logError("terminal failed");
                       }
                   });
}

}  // namespace devops::controllers
