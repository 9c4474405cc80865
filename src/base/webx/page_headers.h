#pragma once

#include <string>
#include <string_view>

#include "base/webx/http.h"

namespace base::webx {

// The Content-Security-Policy of the page and its assets: scripts, styles, fonts and images
// from this origin only (no inline script; styles may be inline, as the terminal widget sets
// its own), requests to this origin and its WebSocket (ws:/wss: of host, a Host header value;
// left out when host is not a plain host[:port]), never framed.
std::string ContentSecurityPolicy(std::string_view host);

// Sets the headers every static answer carries (the page, its assets, their 304 and 404):
// the policy above, X-Frame-Options, X-Content-Type-Options and Referrer-Policy.
void SetPageHeaders(RouterCtx& ctx);

}  // namespace base::webx
