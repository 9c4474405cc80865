/*
 * Works out which address a request really comes from when proxies stand in front of the server.
 * Configured proxy texts are parsed once into a trusted list. For each request the walk starts at
 * the socket's peer and steps back through X-Forwarded-For as long as the current hop is on that
 * list. Both sides pass through the same parser, so they compare in one form.
 */
#include "base/webx/client_address.h"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <optional>

#include "base/mlog/logger.h"
#include "base/webx/http.h"

namespace base::webx {
namespace {

namespace ip = boost::asio::ip;

std::optional<ip::address> parseAddress(std::string_view text) {
    boost::system::error_code ec;
    ip::address a = ip::make_address(std::string(text), ec);
    if (ec) {
        return std::nullopt;
    }
    // An IPv4 peer on a dual-stack socket shows up as "::ffff:a.b.c.d". Unwrapped to plain IPv4,
    // it equals a proxy configured as "a.b.c.d"; otherwise the two would compare unequal.
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return ip::make_address_v4(ip::v4_mapped, a.to_v6());
    }
    return a;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

std::vector<ip::address> TrustedProxyAddresses(const std::vector<std::string>& configured) {
    std::vector<ip::address> out;
    for (const auto& text : configured) {
        if (auto a = parseAddress(text)) {
            out.push_back(*a);
        } else {
            mlog::Log().Error(
                fmt::format("server.trusted-proxies: \"{}\" is not an IP address; ignored", text));
        }
    }
    return out;
}

std::string ResolveClientAddress(std::string_view peer,
                                 const std::vector<std::string_view>& forwardedFor,
                                 const std::vector<ip::address>& trusted) {
    std::optional<ip::address> hop = parseAddress(peer);
    // A peer text that does not parse is returned unchanged, and the headers are not consulted.
    if (!hop) {
        return std::string(peer);
    }
    std::vector<std::string_view> entries;
    for (std::string_view value : forwardedFor) {
        while (true) {
            const auto comma = value.find(',');
            // An empty value or ",," yields an empty entry, which later fails to parse and ends
            // the walk there.
            entries.push_back(trimBlanks(value.substr(0, comma)));
            if (comma == std::string_view::npos) {
                break;
            }
            value.remove_prefix(comma + 1);
        }
    }
    // With trusted {P, Q}, peer P and the header "A, B, Q", hop goes P, Q, B and stops, since B is
    // not trusted; A, which B could have made up, is never read.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (std::find(trusted.begin(), trusted.end(), *hop) == trusted.end()) {
            break;
        }
        auto before = parseAddress(*it);
        if (!before) {
            break;
        }
        hop = before;
    }
    return hop->to_string();
}

std::string ResolveClientAddress(const HttpRequest& req, const std::vector<ip::address>& trusted) {
    std::vector<std::string_view> forwardedFor;
    if (!trusted.empty()) {
        for (const auto& h : req.headers) {
            // The length test makes this a whole-name match, as strncasecmp alone would also
            // accept longer names with this prefix.
            if (h.name.size() == 15 && strncasecmp(h.name.c_str(), "X-Forwarded-For", 15) == 0) {
                forwardedFor.push_back(h.value);
            }
        }
    }
    return ResolveClientAddress(req.remoteAddress, forwardedFor, trusted);
}

}  // namespace base::webx
