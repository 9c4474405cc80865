#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/ctx/req_ctx.h"
#include "base/webx/http.h"
#include "devops/controllers/services.h"

namespace base::ctx {
class TokenRevocations;
}
namespace devops::machine {
class LiveTerminals;
}

namespace devops::controllers {

// GET /api/machines/:machineId/terminal?cols=…&rows=…: the browser terminal, on a route that
// takes the connection over (the token check before it, which also takes the query parameter
// token for browsers, which cannot set headers on a WebSocket, answers its envelope); refuses
// requests that are no WebSocket handshake (400) or come from a foreign origin (403). Otherwise
// upgrades, opens a shell of cols x rows (default 80 x 40) on the machine and bridges the two until
// either side ends; failures after the upgrade are logged and close the WebSocket. With an audit
// (s.Audit, may be null) the session is recorded.
void Terminal(base::ctx::ReqCtx& rc, const Services& s);

// Ends the terminals whose account revocations now refuse (disabled: "account disabled",
// removed: "account removed", revoked by a new password: "signed out") or whose token has
// expired at nowSeconds ("token expired"). Meant to run after each read of the revocations.
void EndRefusedTerminals(machine::LiveTerminals& terminals,
                         const base::ctx::TokenRevocations& revocations, std::int64_t nowSeconds);

// Whether the upgrade accepts a request whose Origin header is origin (none: no header) and
// whose Host header is host: no origin, an origin whose host[:port] equals host ignoring case,
// or any origin when the CORS switch is on.
bool CheckOrigin(std::optional<std::string_view> origin, std::string_view host, bool cors);

}  // namespace devops::controllers
