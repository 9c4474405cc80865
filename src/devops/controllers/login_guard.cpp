/*
 * Slows login floods by counting failures per user name and per client address, and by capping how
 * many password hashes run at once. The address is the connection's peer, or one taken from
 * X-Forwarded-For when the peer is a configured proxy; Blocked and Failed use it as the key of the
 * address table. User names pass through one folding function on every path, so a failure, a check
 * and a reset meet the same entry.
 */
#include "devops/controllers/login_guard.h"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>
#include <thread>

#include "base/mlog/logger.h"
#include "base/starter/connection.h"

namespace devops::controllers {
namespace {

namespace ip = boost::asio::ip;

// Longest part of a user name that counts as its key: names longer than any account's are
// still one key each, without holding the whole text.
constexpr std::size_t kMaxUserKey = 256;

// An IPv4-mapped IPv6 address becomes plain IPv4, because asio treats the two forms as unequal.
// Otherwise a proxy configured in IPv4 form would not match the same peer seen through a
// dual-stack socket.
std::optional<ip::address> parseAddress(std::string_view text) {
    boost::system::error_code ec;
    ip::address a = ip::make_address(std::string(text), ec);
    if (ec) {
        return std::nullopt;
    }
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

// The database compares user names without regard to ASCII letter case; so does the limit.
std::string userKey(std::string_view username) {
    // Names that agree in their first 256 bytes share one count. "Admin" and "ADMIN" both give
    // "admin"; bytes outside A to Z, including those of UTF-8 letters, pass unchanged.
    std::string key(username.substr(0, kMaxUserKey));
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return key;
}

std::ptrdiff_t hashConcurrency(std::int64_t configured) {
    if (configured > 0) {
        // A configured 2000000 is cut to 1048576.
        return static_cast<std::ptrdiff_t>(std::min<std::int64_t>(configured, 1 << 20));
    }
    // hardware_concurrency may return 0 when the number is unknown, and a semaphore started at 0
    // would never give out a slot.
    return std::max(1U, std::thread::hardware_concurrency());
}

std::vector<ip::address> trustedAddresses(const std::vector<std::string>& configured) {
    std::vector<ip::address> out;
    for (const auto& text : configured) {
        if (auto a = parseAddress(text)) {
            out.push_back(*a);
        } else {
            base::mlog::Log().Error(
                fmt::format("server.trusted-proxies: \"{}\" is not an IP address; ignored", text));
        }
    }
    return out;
}

}  // namespace

std::string ResolveClientAddress(std::string_view peer,
                                 const std::vector<std::string_view>& forwardedFor,
                                 const std::vector<ip::address>& trusted) {
    std::optional<ip::address> hop = parseAddress(peer);
    if (!hop) {
        return std::string(peer);
    }
    std::vector<std::string_view> entries;
    for (std::string_view value : forwardedFor) {
        while (true) {
            const auto comma = value.find(',');
            entries.push_back(trimBlanks(value.substr(0, comma)));
            if (comma == std::string_view::npos) {
                break;
            }
            value.remove_prefix(comma + 1);
        }
    }
    // With P and Q trusted, peer P and the header "A, B, Q" move hop from P to Q to B; B is not
    // trusted, so the walk stops and A is not read. An entry counts only once the hop that
    // reported it is found in trusted, since a client can put any text further left. If the
    // entries run out, the last hop stands, even a trusted one.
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

// A negative wait becomes 0, so AcquireHashSlot then tries without waiting. Both tables share one
// window length but have separate limits.
LoginGuard::LoginGuard(const base::config::Server& server)
    : hashSlots_(hashConcurrency(server.LoginHashConcurrency)),
      hashWait_(std::max<std::int64_t>(server.LoginHashWait, 0)),
      byUser_(server.LoginFailuresPerUser, std::chrono::seconds(server.LoginFailureWindow),
              kMaxKeys),
      byAddress_(server.LoginFailuresPerAddress, std::chrono::seconds(server.LoginFailureWindow),
                 kMaxKeys),
      trustedProxies_(trustedAddresses(server.TrustedProxies)) {}

std::string LoginGuard::ClientAddress(const base::webx::RouterCtx& ctx) const {
    std::string peer;
    if (ctx.Conn != nullptr) {
        boost::system::error_code ec;
        auto endpoint = ctx.Conn->Socket.remote_endpoint(ec);
        if (!ec) {
            peer = endpoint.address().to_string();
        }
    }
    std::vector<std::string_view> forwardedFor;
    if (!trustedProxies_.empty()) {
        for (const auto& h : ctx.Req.headers) {
            if (h.name.size() == 15 && strncasecmp(h.name.c_str(), "X-Forwarded-For", 15) == 0) {
                forwardedFor.push_back(h.value);
            }
        }
    }
    return ResolveClientAddress(peer, forwardedFor, trustedProxies_);
}

bool LoginGuard::Blocked(std::string_view username, std::string_view address) {
    // Both tables are asked, so neither check is skipped by the other's answer.
    const bool user = byUser_.Blocked(userKey(username));
    const bool addr = byAddress_.Blocked(address);
    return user || addr;
}

void LoginGuard::Failed(std::string_view username, std::string_view address) {
    byUser_.Fail(userKey(username));
    byAddress_.Fail(address);
}

// The address keeps its failures, so one good login does not wipe out those made against other
// names from the same place.
void LoginGuard::Succeeded(std::string_view username) { byUser_.Clear(userKey(username)); }

std::optional<LoginGuard::HashSlot> LoginGuard::AcquireHashSlot() {
    if (!hashSlots_.try_acquire_for(hashWait_)) {
        return std::nullopt;
    }
    // The permit just taken now belongs to the HashSlot. Moving a slot nulls its source, so the
    // permit is returned once. The slot points into this guard and must not outlive it.
    return HashSlot(hashSlots_);
}

}  // namespace devops::controllers
