/*
 * Builds the security headers for static answers. The policy text depends on the request's Host
 * header, which is checked before it is pasted into the policy, because a blank or ";" in it could
 * add sources or directives.
 */
#include "base/webx/page_headers.h"

#include <algorithm>
#include <cctype>

namespace base::webx {
namespace {

// A host name, IPv4 or bracketed IPv6 address with an optional port: nothing that could end
// a CSP source expression or directive.
bool plainHost(std::string_view host) {
    if (host.empty() || host.size() > 255) {
        return false;
    }
    return std::all_of(host.begin(), host.end(), [](char c) {
        // isalnum is undefined for negative values, which a plain char may hold for bytes above
        // 127.
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) != 0 || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

}  // namespace

std::string ContentSecurityPolicy(std::string_view host) {
    std::string connect = "'self'";
    if (plainHost(host)) {
        connect += " ws://";
        connect += host;
        connect += " wss://";
        connect += host;
    }
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data:; connect-src " +
           connect +
           "; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
}

void SetPageHeaders(RouterCtx& ctx) {
    ctx.Resp.SetHeader("Content-Security-Policy",
                       ContentSecurityPolicy(ctx.Req.Header("Host").value_or("")));
    ctx.Resp.SetHeader("X-Frame-Options", "DENY");
    ctx.Resp.SetHeader("X-Content-Type-Options", "nosniff");
    ctx.Resp.SetHeader("Referrer-Policy", "no-referrer");
}

}  // namespace base::webx
