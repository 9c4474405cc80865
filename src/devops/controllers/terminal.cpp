#include "devops/controllers/terminal.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/biz/biz_error.h"
#include "base/biz/raised.h"
#include "base/ctx/handlers.h"
#include "base/ctx/permission_handler.h"
#include "base/ctx/req_ctx.h"
#include "base/ctx/token_revocations.h"
#include "base/mlog/logger.h"
#include "base/starter/connection.h"
#include "base/utils/id_param.h"
#include "base/webx/bind.h"
#include "base/webx/res.h"
#include "devops/access/asset_access.h"
#include "devops/controllers/asset_checks.h"
#include "devops/controllers/machine.h"
#include "devops/controllers/terminal_audit.h"
#include "devops/machine/ssh/cli.h"
#include "devops/machine/terminal/live_terminals.h"
#include "devops/machine/terminal/quit_chan.h"
#include "devops/machine/terminal/task_thread.h"
#include "devops/machine/terminal/terminal_session.h"

namespace devops::controllers {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using machine::LogicSshWsSession;
using machine::WsConn;

// An output message up to this size leaves as one frame (larger ones too: frames are never
// split).
constexpr std::size_t kWriteBufferBytes = 10 * 1024 * 1024;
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

void configure(WsConn::Stream& ws) {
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

// Ends a session on every way out: the rest of the output, the SSH side, then the WebSocket.
struct EndSession {
    LogicSshWsSession& session;
    ~EndSession() {
        try {
            session.Finish();
        } catch (const std::exception& e) {
            logError(std::string("closing the terminal failed: ") + e.what());
        }
    }
};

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

// The close reason of a terminal refused after the upgrade: the logged text, or "machine
// busy" when every session place of the machine is taken.
std::string refusalReason(const base::biz::Error& err, std::string_view logged) {
    if (err.Is(base::biz::ErrorCode::Exhausted)) {
        return "machine busy";
    }
    return std::string(logged);
}

// Completes the session's record once the session has ended, however it ends.
struct EndAudit {
    TerminalAudit* audit;
    std::optional<AuditedSession> audited;
    const LogicSshWsSession& session;
    ~EndAudit() {
        if (audit != nullptr && audited) {
            audit->End(*audited, session.BytesIn(), session.BytesOut());
        }
    }
};

// The size of a pty as the recording states it.
int ptySize(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, 0xFFFF)); }

// The life of a terminal after the upgrade, on the request's thread; recorded by audit when
// there is one.
void serveTerminal(base::webx::RouterCtx& g, const std::shared_ptr<WsConn>& conn,
                   const TerminalParty& party, const Services& s) {
    TerminalAudit* audit = s.Audit;
    std::int64_t cols = 0;
    std::int64_t rows = 0;
    std::shared_ptr<machine::Cli> cli;
    const std::int64_t machineId = base::utils::ParseIdParam(g.Param("machineId"));
    try {
        // Before the route's own checks, so that a refusal tells nothing about the machine.
        if (!s.Access.ReachesAll(party.User.Id) &&
            (machineId <= 0 ||
             !s.Access.Allows(party.User.Id, access::AssetKind::Machine,
                              static_cast<std::uint64_t>(machineId), access::Action::Terminal))) {
            logError(kNoPermission);
            conn->Close(websocket::close_code::internal_error, kNoPermission);
            return;
        }
        cols = base::webx::QueryInt(g, "cols", 80);
        rows = base::webx::QueryInt(g, "rows", 40);
        cli = getCli(g, s);
    } catch (const base::biz::BizError& e) {
        logError(e.Error());
        conn->Close(websocket::close_code::internal_error, e.Error());
        return;
    } catch (const std::exception& e) {
        // A server-side failure (the application database, say): its text stays in the log.
        logError(e.what());
        conn->Close(websocket::close_code::internal_error, "server error");
        return;
    }
    auto session =
        machine::NewLogicSshWsSession(cols, rows, *cli, conn, terminalLimits(s.Settings));
    if (session.has_error()) {
        logError("连接失败");
        conn->Close(websocket::close_code::internal_error,
                    refusalReason(session.error(), "连接失败"));
        return;
    }

    const auto opened = std::chrono::steady_clock::now();
    logInfo("terminal opened: " + party.Describe(*cli));
    EndAudit recorded{audit, std::nullopt, **session};
    if (audit != nullptr) {
        recorded.audited = audit->Begin(party.User, cli->Machine(), g.Req.ClientAddress(),
                                        ptySize(cols), ptySize(rows));
        if (recorded.audited) {
            (*session)->SetRecording(recorded.audited->Recording);
        }
    }
    auto quitChan = std::make_shared<machine::QuitChan>(3);
    // A stopping server, an account that may no longer use its token, or one that lost the
    // right to this terminal, ends the session as a closed browser connection would, with the
    // reason the page shows.
    auto live =
        s.Terminals.Add({party.User.Id, party.TokenExpires, cli->Machine().Id},
                        [weak = std::weak_ptr(*session), quitChan](machine::TerminalEnding ending) {
                            if (auto running = weak.lock()) {
                                running->MarkEnded(ending == machine::TerminalEnding::ServerStopping
                                                       ? websocket::close_code::going_away
                                                       : websocket::close_code::policy_error,
                                                   machine::TerminalEndingReason(ending));
                            }
                            quitChan->Post();
                        });
    {
        std::optional<machine::TaskThread> watcher;  // joined last, once the session is closed
        EndSession end{**session};
        (*session)->Start(quitChan);
        watcher.emplace([ws = *session, quitChan] { ws->Wait(quitChan); });
        // The first of the three tasks to stop ends the session.
        (*session)->TakeQuit(*quitChan);
    }
    std::chrono::duration<double> lasted = std::chrono::steady_clock::now() - opened;
    logInfo(fmt::format("terminal closed: {}, {:.1f} s, {} bytes in, {} bytes out",
                        party.Describe(*cli), lasted.count(), (*session)->BytesIn(),
                        (*session)->BytesOut()));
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

void WsSSH(base::ctx::ReqCtx& rc, const Services& s) {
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
    std::shared_ptr<WsConn> conn;
    try {
        conn = std::make_shared<WsConn>(g.Conn->Socket);
    } catch (const std::exception&) {
        logError(kUpgradeFailed);
        g.Hijacked = true;  // the socket is gone or unusable either way
        return;
    }
    g.Hijacked = true;
    configure(conn->Ws);
    // Bytes a client sent after its handshake but before our answer would break the protocol
    // (RFC 6455 has it wait), so none are carried over from the request's buffer.
    beast::error_code ec;
    conn->Ws.accept(g.Conn->Request, ec);
    if (ec) {
        logError(kUpgradeFailed);
        return;
    }
    try {
        serveTerminal(g, conn, party, s);
    } catch (const std::exception& e) {
        logError(std::string("terminal failed: ") + e.what());
    }
}

}  // namespace devops::controllers
